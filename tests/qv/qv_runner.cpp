// Program runs for the qv tests (see qv_runner.h): fork and exec with three
// pipes, fed and drained through poll so that no side waits on the other.
#include "tests/qv/qv_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace qv::test {

namespace fs = std::filesystem;

namespace {

// Runs a program in a child process and collects its output and exit code, over three pipes or
// over a pseudo-terminal. Both runners fork, let the child enter ExecIn, read until the output
// ends, and reap the child through Status last. RunWithInput leaves SIGPIPE ignored in the test
// process, and exec would pass that on, so ExecIn restores the default. ExecIn never returns: a
// failed chdir or exec ends the child with 127, through _exit so that the parent's exit handlers
// do not run twice.
[[noreturn]] void ExecIn(const fs::path& program, const std::vector<std::string>& args, const fs::path& directory,
                         const std::string& tz) {
  if (::chdir(directory.c_str()) != 0) ::_exit(127);
  ::unsetenv("NO_COLOR");
  if (!tz.empty()) ::setenv("TZ", tz.c_str(), 1);
  ::signal(SIGPIPE, SIG_DFL);
  // execv wants writable char pointers, so argv points into these copies, which must stay
  // unchanged until the call.
  std::vector<std::string> copies(args);
  std::string programText = program.string();
  std::vector<char*> argv{programText.data()};
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(programText.c_str(), argv.data());
  ::_exit(127);
}

int Status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program killed by SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

QvResult RunWithInput(const fs::path& program, const std::vector<std::string>& args, const fs::path& directory,
                      const std::string& input, const std::string& tz) {
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // The child must drop its copy of in[1] too, or it would never see the end of its own input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    ExecIn(program, args, directory, tz);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);  // a program that does not read its input must not kill the test
  QvResult result;
  std::size_t written = 0;
  int inFd = in[1];
  // With nothing to send, closing at once gives the program end of file on its first read.
  if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  char buffer[65536];
  while (outOpen || errOpen) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    if (::poll(fds, inFd >= 0 ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll");
    }
    // POLLERR means the reader has gone; the write then fails and the branch below closes the
    // pipe.
    if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = ::write(inFd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == input.size()) {
        ::close(inFd);
        inFd = -1;
      }
    }
    for (int k = 0; k < 2; ++k) {
      // POLLHUP can arrive with bytes still in the pipe, so reading goes on until read returns 0.
      if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        (k == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[k].fd);
        (k == 0 ? out[0] : err[0]) = -1;  // a negative descriptor leaves the poll set
        (k == 0 ? outOpen : errOpen) = false;
      }
    }
  }
  // The program may close both outputs with input left over; closing here lets it see end of file
  // before the wait.
  if (inFd >= 0) ::close(inFd);
  result.exitCode = Status(pid);
  return result;
}

fs::path QvProgram() {
  const fs::path program = fs::path(QV_BINARY_DIR) / "qv" / "qv";
  if (!fs::exists(program)) throw std::runtime_error("qv is not built");
  return program;
}

QvResult RunOnTerminal(const fs::path& program, const std::vector<std::string>& args, const fs::path& directory,
                       const std::string& waitFor, const std::string& typed) {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) ExecIn(program, args, directory, "UTC");
  QvResult result;
  bool typedYet = false;
  char buffer[4096];
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    // The 20 seconds start again after each read, so they limit silence, not the whole run.
    if (::poll(&fd, 1, 20000) <= 0) break;  // a program that hangs ends the test, not the suite
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO: the program has gone and the terminal closed
    result.out.append(buffer, static_cast<std::size_t>(n));
    // The search covers all output so far, since waitFor may be split between two reads; typedYet
    // stops later reads from typing again.
    if (!typedYet && result.out.find(waitFor) != std::string::npos) {
      typedYet = true;
      if (::write(master, typed.data(), typed.size()) < 0) break;
    }
  }
  ::close(master);
  // The wait follows the close because closing the master hangs up the terminal, which by default
  // ends a program still running there.
  result.exitCode = Status(pid);
  return result;
}

}  // namespace qv::test
