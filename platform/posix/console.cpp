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

#include <atomic>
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

// The host console once made, for the termination handler.
std::atomic<Console*> hostConsole{nullptr};

static_assert(std::atomic<Console*>::is_always_lock_free, "the handler reads the pointer without locks");

}  // namespace

Console& Console::Host() {
  static Console host(File::StandardOutput(), ColoursWanted(STDOUT_FILENO));
  hostConsole.store(&host, std::memory_order_release);
  return host;
}

void Console::FlushOnTermination() {
  Console* host = hostConsole.load(std::memory_order_acquire);
  if (host == nullptr || host->flushing_ || host->silenced_) return;
  const int fd = static_cast<int>(host->out_.Handle());
  std::size_t done = 0;
  while (done < host->pendingSize_) {
    const ssize_t n = ::write(fd, host->pending_.data() + done, host->pendingSize_ - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // a full non-blocking pipe or a gone reader: the end is near anyway
    }
  }
  host->pendingSize_ = 0;
}

void Console::Flush() {
  flushing_ = true;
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
  flushing_ = false;
}

}  // namespace qv::platform
