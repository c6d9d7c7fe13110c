// The terminal on a Windows host (see terminal.h): a console is a handle
// whose console mode can be read; the secret line is read with the
// console's echo turned off, as wide text, and handed on as UTF-8.
#include "platform/terminal.h"

#include "platform/windows/host_calls.h"

namespace qv::platform {

bool IsTerminal(const File& file) {
  DWORD mode = 0;
  return file.IsOpen() && os::ConsoleMode(AsHandle(file.Handle()), mode);
}

namespace {

// One line from a console, echo off: ReadConsoleW with line input returns
// once Enter is pressed, with the line end; what is typed ahead stays in
// the console's buffer for the read.
Status ReadConsoleLine(HANDLE in, std::string& line) {
  std::wstring typed;
  for (;;) {
    wchar_t chunk[256];
    DWORD got = 0;
    if (os::Fails(HostCall::Read)) return Status::FromErrno();
    if (::ReadConsoleW(in, chunk, 256, &got, nullptr) == 0) {
      os::Refused();
      return typed.empty() ? Status::FromErrno() : Status::Ok();
    }
    if (got == 0) return typed.empty() ? Status::Error(ENODATA) : Status::Ok();
    typed.append(chunk, got);
    const std::size_t end = typed.find(L'\n');
    if (end != std::wstring::npos || typed.find(L'\r') != std::wstring::npos) {
      typed.resize(std::min(end, typed.find(L'\r')));
      line = Utf8(typed);
      return Status::Ok();
    }
  }
}

// One line from a file or pipe, byte by byte, so nothing after it is taken.
Status ReadPlainLine(File& from, std::string& line) {
  Status status = Status::Error(ENODATA);
  for (;;) {
    char c = 0;
    DWORD got = 0;
    if (!os::Read(AsHandle(from.Handle()), &c, 1, got)) return status.ok() ? status : Status::FromErrno();
    if (got == 0) break;
    status = Status::Ok();
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return status;
}

}  // namespace

Status ReadSecretLine(File& from, File& promptTo, const std::string& prompt, std::string& line) {
  line.clear();
  const HANDLE in = AsHandle(from.Handle());
  DWORD saved = 0;
  const bool isConsole = os::ConsoleMode(in, saved);
  if (isConsole) {
    // Echo goes off before the prompt shows; line input stays on, so the
    // console still lets the typist correct the line.
    (void)os::SetConsoleMode(in, (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                                     ENABLE_PROCESSED_INPUT);  // a console that keeps its echo still gets read
  }
  (void)WriteAll(promptTo, prompt.data(), prompt.size());  // a prompt nobody sees does not stop the typing
  const Status status = isConsole ? ReadConsoleLine(in, line) : ReadPlainLine(from, line);
  if (isConsole) {
    (void)os::SetConsoleMode(in, saved);  // nothing more can be done if the echo stays off
    (void)WriteAll(promptTo, "\n", 1);    // the line end the typist did not see
  }
  return status;
}

}  // namespace qv::platform
