// The text screen on the host: CP437 in, UTF-8 out, ANSI colours on a
// terminal.  Output is converted byte by byte into a fixed buffer and
// written when a line ends, a progress line is drawn or the buffer fills,
// so progress shows at once without a write per character and without an
// allocation per line.
//
// The console is never the work product: when its writes fail (a reader
// that closed the pipe, a full disk under a redirected log, a device
// error), the console falls silent for the rest of the run and the job goes
// on to its own result and exit code.
#include "platform/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "platform/codepage.h"
#include "platform/posix/host_calls.h"

namespace qv::platform {
namespace {

bool ColoursWanted(int fd) {
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor != nullptr && noColor[0] != '\0') return false;
  return os::IsTerminal(fd);
}

std::string_view ColourCode(Colour colour) { return colour == Colour::LightBlue ? "\x1b[94m" : "\x1b[97m"; }

constexpr std::string_view kColourReset = "\x1b[0m";

}  // namespace

Console& Console::Host() {
  static Console host(File::StandardOutput(), ColoursWanted(STDOUT_FILENO));
  return host;
}

Console::Console(std::string* capture, bool colours) : capture_(capture), colours_(colours) {}

Console::Console(File out, bool colours) : out_(std::move(out)), colours_(colours) {}

Console::~Console() { Flush(); }

void Console::CloseProgress() {
  if (progressOpen_) {
    progressOpen_ = false;
    Emit("\n");
  }
}

void Console::Text(std::string_view cp437) {
  CloseProgress();
  EmitCp437(cp437);
}

void Console::Number(std::int64_t value) {
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  Text(std::string_view(digits.data(), static_cast<std::size_t>(result.ptr - digits.data())));
}

void Console::EndLine() {
  progressOpen_ = false;
  Emit("\n");
  Flush();
}

void Console::Line(std::string_view cp437) {
  Text(cp437);
  EndLine();
}

void Console::Progress(std::string_view cp437) {
  Emit("\r");
  EmitCp437(cp437);
  progressOpen_ = true;
  Flush();
}

void Console::Coloured(Colour colour, std::string_view cp437) {
  CloseProgress();
  if (colours_) Emit(ColourCode(colour));
  EmitCp437(cp437);
  if (colours_) Emit(kColourReset);
}

void Console::EmitCp437(std::string_view cp437) {
  for (const char c : cp437) Emit(Cp437ByteToUtf8(static_cast<std::uint8_t>(c), true).View());
}

void Console::Emit(std::string_view utf8) {
  if (capture_ != nullptr) {
    capture_->append(utf8);
    return;
  }
  for (const char c : utf8) {
    if (pendingSize_ == pending_.size()) Flush();
    pending_[pendingSize_++] = c;
  }
}

void Console::Flush() {
  std::size_t done = 0;
  while (!silenced_ && done < pendingSize_) {
    const int fd = static_cast<int>(out_.Handle());
    const ssize_t n = os::Write(fd, pending_.data() + done, pendingSize_ - done, HostCall::ConsoleWrite);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{fd, POLLOUT, 0};  // a non-blocking descriptor from the caller: wait, as a blocking one would
      ::poll(&writable, 1, -1);
    } else {
      silenced_ = true;  // the reader is gone or the device refuses: later text would only be torn
    }
  }
  pendingSize_ = 0;
}

}  // namespace qv::platform
