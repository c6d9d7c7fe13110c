// The terminal on a POSIX host (see terminal.h): isatty and termios, each
// through the fault seam.
#include "platform/terminal.h"

#include "platform/posix/host_calls.h"

namespace qv::platform {

bool IsTerminal(const File& file) { return file.IsOpen() && os::IsTerminal(static_cast<int>(file.Handle())); }

Status ReadSecretLine(File& from, File& promptTo, const std::string& prompt, std::string& line) {
  line.clear();
  const int fd = static_cast<int>(from.Handle());
  termios saved{};
  const bool isTerminal = os::GetTerminal(fd, &saved) == 0;
  if (isTerminal) {
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    (void)os::SetTerminal(fd, &quiet);  // a terminal that keeps its echo still gets its line read
  }
  (void)WriteAll(promptTo, prompt.data(), prompt.size());  // a prompt nobody sees does not stop the typing
  Status status = Status::Error(ENODATA);
  for (;;) {
    char c = 0;
    const ssize_t n = os::Read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && !status.ok()) status = Status::FromErrno();  // a line begun is kept
    if (n <= 0) break;
    status = Status::Ok();
    if (c == '\n') break;
    line.push_back(c);
  }
  if (isTerminal) (void)os::SetTerminal(fd, &saved);  // nothing more can be done if the echo stays off
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return status;
}

}  // namespace qv::platform
