// The text screen on a POSIX host: the console of the program is standard
// output, coloured when it is a terminal, and the converted text is written
// to its descriptor (the rest is platform/console.cpp).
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

#include "platform/posix/host_calls.h"

namespace qv::platform {
namespace {

bool ColoursWanted(int fd) {
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor != nullptr && noColor[0] != '\0') return false;
  return os::IsTerminal(fd);
}

}  // namespace

Console& Console::Host() {
  static Console host(File::StandardOutput(), ColoursWanted(STDOUT_FILENO));
  return host;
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
