// The text screen on the host: CP437 in, UTF-8 out, ANSI colours on a
// terminal.  Output is collected per line and written when a line ends or a
// progress line is drawn, so progress shows at once without a write per
// character.
//
// The console is never the work product: when its writes fail (a reader
// that closed the pipe, a full disk under a redirected log, a device
// error), the console falls silent for the rest of the run and the job goes
// on to its own result and exit code.
#include "platform/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/codepage.h"

namespace qv::platform {
namespace {

bool ColoursWanted(int fd) {
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor != nullptr && noColor[0] != '\0') return false;
  return ::isatty(fd) == 1;
}

std::string_view ColourCode(Colour colour) {
  return colour == Colour::LightBlue ? "\x1b[94m" : "\x1b[97m";
}

constexpr std::string_view kColourReset = "\x1b[0m";

}  // namespace

Console& Console::Host() {
  static Console host(STDOUT_FILENO, ColoursWanted(STDOUT_FILENO));
  return host;
}

Console::Console(std::string* capture, bool colours) : capture_(capture), colours_(colours) {}

Console::Console(int fd, bool colours) : fd_(fd), colours_(colours) {}

Console::~Console() { Flush(); }

void Console::CloseProgress() {
  if (progressOpen_) {
    progressOpen_ = false;
    Emit("\n");
  }
}

void Console::Text(std::string_view cp437) {
  CloseProgress();
  Emit(Cp437ToUtf8Display(cp437));
}

void Console::Number(std::int64_t value) { Text(std::to_string(value)); }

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
  Emit(Cp437ToUtf8Display(cp437));
  progressOpen_ = true;
  Flush();
}

void Console::Coloured(Colour colour, std::string_view cp437) {
  CloseProgress();
  if (colours_) Emit(ColourCode(colour));
  Emit(Cp437ToUtf8Display(cp437));
  if (colours_) Emit(kColourReset);
}

void Console::Emit(std::string_view utf8) {
  if (capture_ != nullptr) {
    capture_->append(utf8);
  } else {
    pending_.append(utf8);
  }
}

void Console::Flush() {
  std::size_t done = 0;
  while (!silenced_ && done < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{fd_, POLLOUT, 0};  // a non-blocking descriptor from the caller: wait, as a blocking one would
      ::poll(&writable, 1, -1);
    } else {
      silenced_ = true;  // the reader is gone or the device refuses: later text would only be torn
    }
  }
  pending_.clear();
}

}  // namespace qv::platform
