// The text screen on a Windows host: the console of the program is its
// standard output.  On a console the UTF-8 text is written as wide text
// (WriteConsoleW), which shows every character whatever the console's code
// page; redirected to a file or a pipe it stays UTF-8 bytes.  Colours are
// the ANSI sequences of the portable part, on a console only, and only
// where the console takes them (virtual-terminal processing, Windows 10 and
// later); NO_COLOR turns them off.  The rest is platform/console.cpp.
//
// The console is never the work product: when its writes fail (a reader
// that closed the pipe, a full disk under a redirected log), the console
// falls silent for the rest of the run and the job goes on to its own
// result and exit code.
#include "platform/console.h"

#include <cstdlib>
#include <cstring>

#include "platform/windows/host_calls.h"

namespace qv::platform {
namespace {

bool ColoursWanted(HANDLE out) {
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor != nullptr && noColor[0] != '\0') return false;
  DWORD mode = 0;
  if (!os::ConsoleMode(out, mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         os::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

// The length of the longest prefix of `bytes` that ends with a whole UTF-8
// character: a character cut by a full buffer waits for its other bytes.
std::size_t WholeCharacters(const char* bytes, std::size_t size) {
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto b = static_cast<unsigned char>(bytes[size - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

// Whole characters as wide text on a console; false when it refuses.
bool WriteToConsole(HANDLE out, const char* utf8, std::size_t size) {
  const std::wstring wide = Wide(std::string(utf8, size));
  std::size_t done = 0;
  while (done < wide.size()) {
    DWORD n = 0;
    if (!os::WriteConsole(out, wide.data() + done, static_cast<DWORD>(wide.size() - done), n) || n == 0) return false;
    done += n;
  }
  return true;
}

bool WriteBytes(HANDLE out, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    DWORD n = 0;
    if (!os::Write(out, bytes + done, static_cast<DWORD>(size - done), n, HostCall::ConsoleWrite) || n == 0) {
      return false;
    }
    done += n;
  }
  return true;
}

}  // namespace

Console& Console::Host() {
  static Console host(File::StandardOutput(), ColoursWanted(::GetStdHandle(STD_OUTPUT_HANDLE)));
  return host;
}

void Console::Flush() {
  if (silenced_ || pendingSize_ == 0) {
    pendingSize_ = 0;
    return;
  }
  const HANDLE out = AsHandle(out_.Handle());
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode) != 0) {
    const std::size_t whole = WholeCharacters(pending_.data(), pendingSize_);
    // A buffer of one cut character can only be flushed as it is.
    const std::size_t now = whole == 0 ? pendingSize_ : whole;
    if (!WriteToConsole(out, pending_.data(), now)) silenced_ = true;
    std::memmove(pending_.data(), pending_.data() + now, pendingSize_ - now);
    pendingSize_ -= now;
    return;
  }
  // The reader is gone or the device refuses: later text would only be torn.
  if (!WriteBytes(out, pending_.data(), pendingSize_)) silenced_ = true;
  pendingSize_ = 0;
}

}  // namespace qv::platform
