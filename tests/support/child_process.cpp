// Child processes for the tests (see child_process.h).
//
// Everything the child needs (argument and environment arrays, descriptors)
// is made before the fork, so the child only makes async-signal-safe calls
// until it execs: the test program may have other threads.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// The environment of the test without NO_COLOR, with TZ and the changes the
// options ask for.
std::vector<std::string> ChildEnvironment(const LaunchOptions& options) {
  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  // TZ goes in first, so a TZ entry in options.environment overrides it; an empty tz leaves the
  // inherited value.
  if (!options.tz.empty()) changes.emplace_back("TZ", options.tz);
  changes.insert(changes.end(), options.environment.begin(), options.environment.end());
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).rfind("NO_COLOR=", 0) != 0) entries.push_back(*entry);
  }
  for (const auto& change : changes) {  // a later change of a name wins
    const std::string prefix = change.first + "=";
    // The prefix includes the equals sign, so changing TZ does not drop a variable such as TZDIR.
    // A change without a value only removes the name.
    std::erase_if(entries, [&prefix](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
    if (change.second) entries.push_back(prefix + *change.second);
  }
  return entries;
}

// The pointers lead into the strings themselves, so `texts` must outlive them and stay unmodified
// until the exec. The closing null is the end mark execve needs.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The descriptors the child starts with; -1: /dev/null (standard output:
// closed), Inherited: as they are (a terminal's, set up by forkpty).
constexpr int Inherited = -2;
struct ChildDescriptors {
  int input = -1;
  int output = -1;
  int errors = -1;
};

// dup2 makes a copy without the close-on-exec flag, so the target stays open in the program while
// the original pipe end closes.
void Place(int fd, int target, int devNull) {
  if (fd == Inherited) return;
  ::dup2(fd >= 0 ? fd : devNull, target);
}

// Runs in the forked child and does not return. Failed set-up ends with status 126 and a failed
// exec with 127, which the parent sees as ordinary exits.
[[noreturn]] void ExecChild(const ChildDescriptors& fds, const fs::path& directory, const LaunchOptions& options,
                            char** argv, char** envp) {
  // Dispositions and the signal mask survive exec: start from the defaults.
  for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
  // Must follow the reset above, which would otherwise undo it; an ignored signal stays ignored
  // across exec.
  for (const int signal : options.ignoredSignals) ::signal(signal, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int devNull = ::open("/dev/null", O_RDWR);
  Place(fds.input, STDIN_FILENO, devNull);
  Place(fds.errors, STDERR_FILENO, devNull);
  // Closing comes after /dev/null is opened: open takes the lowest free number and would otherwise
  // land on standard output.
  if (fds.output == -1) {
    ::close(STDOUT_FILENO);
  } else {
    Place(fds.output, STDOUT_FILENO, devNull);
  }
  if (options.fileSizeLimit) {
    // Soft and hard limit are equal, so an unprivileged program cannot raise its own limit again.
    const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  if (options.umask) ::umask(static_cast<mode_t>(*options.umask));
  // The directory changes before the exec, so a relative program path would be looked up from the
  // new directory; execve does not search PATH.
  if (::chdir(directory.c_str()) != 0) ::_exit(126);
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

// A pipe whose ends the child does not keep past exec.
std::pair<int, int> Pipe() {
  int ends[2];
  // Without close-on-exec the program would hold the write end of its own input pipe and never see
  // end of file there.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  return {ends[0], ends[1]};
}

Ending FromStatus(int status) {
  if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
  return {false, WEXITSTATUS(status)};
}

}  // namespace

std::string Describe(const Ending& ending) {
  return ending.bySignal ? "ended by signal " + std::to_string(ending.value) + " (" + ::strsignal(ending.value) + ")"
                         : "exited with " + std::to_string(ending.value);
}

ChildProcess::ChildProcess(const fs::path& program, const std::vector<std::string>& args, const fs::path& directory,
                           const LaunchOptions& options) {
  std::vector<std::string> argvTexts = {program.string()};
  argvTexts.insert(argvTexts.end(), args.begin(), args.end());
  std::vector<std::string> envTexts = ChildEnvironment(options);
  std::vector<char*> argv = Pointers(argvTexts);
  std::vector<char*> envp = Pointers(envTexts);

  ChildDescriptors fds;
  std::vector<int> childEnds;  // closed in the parent once the child has them
  if (options.inputPipe) {
    const auto [read, write] = Pipe();
    fds.input = read;
    input_ = write;
    childEnds.push_back(read);
  }
  if (options.errorPipe) {
    const auto [read, write] = Pipe();
    fds.errors = write;
    errors_ = read;
    childEnds.push_back(write);
  }
  if (options.console == ConsoleKind::Terminal) {
    termios raw{};
    ::cfmakeraw(&raw);
    // forkpty puts the child's three standard descriptors on the new terminal; those marked
    // Inherited below keep it, and the others are replaced in ExecChild.
    pid_ = ::forkpty(&console_, nullptr, options.rawTerminal ? &raw : nullptr, nullptr);
    if (pid_ < 0) throw std::runtime_error("forkpty");
    if (pid_ == 0) {
      fds.output = Inherited;
      if (!options.inputPipe) fds.input = Inherited;
      if (options.errorsOnTerminal) fds.errors = Inherited;
      ExecChild(fds, directory, options, argv.data(), envp.data());
    }
  } else {
    if (options.console == ConsoleKind::FullDevice) {
      fds.output = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (fds.output < 0) throw std::runtime_error("cannot open /dev/full");
      childEnds.push_back(fds.output);
    } else if (options.console != ConsoleKind::Closed) {
      const auto [read, write] = Pipe();
      // With 4096 bytes of room, a program whose output is not read soon blocks in a write, which
      // holds it mid-run for a test.
      if (options.smallPipe) ::fcntl(write, F_SETPIPE_SZ, 4096);
      fds.output = write;
      console_ = read;
      childEnds.push_back(write);
      // Closed before the fork, so no reader exists when the child first writes: it gets SIGPIPE,
      // or EPIPE if that is ignored.
      if (options.console == ConsoleKind::ReaderGone) CloseConsole();
    }
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) ExecChild(fds, directory, options, argv.data(), envp.data());
  }
  // If the parent kept a write end, its reads would not reach end of file after the child has
  // gone.
  for (const int fd : childEnds) ::close(fd);
}

// SIGKILL cannot be caught, so the wait that follows ends; it also reaps the child, leaving no
// zombie.
ChildProcess::~ChildProcess() {
  if (!ending_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  CloseConsole();
  for (const int fd : {input_, errors_}) {
    if (fd >= 0) ::close(fd);
  }
}

ChildProcess::Transcript ChildProcess::Communicate(const std::string& input) {
  // A program that does not read its input must not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  Transcript transcript;
  std::size_t written = 0;
  // With nothing to send, closing at once gives the child end of file.
  if (input_ >= 0 && input.empty()) {
    ::close(input_);
    input_ = -1;
  }
  char buffer[65536];
  // The end of both output streams ends the loop, not the end of the input; input still open then
  // is closed below.
  while (console_ >= 0 || errors_ >= 0) {
    pollfd fds[3] = {{console_, POLLIN, 0}, {errors_, POLLIN, 0}, {input_, POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll");
    }
    if (input_ >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = ::write(input_, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == input.size()) {
        ::close(input_);
        input_ = -1;
      }
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      // Zero is end of file; a terminal whose program has gone fails with EIO instead, and both
      // close the stream here.
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        (k == 0 ? transcript.out : transcript.err).append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[k].fd);
        (k == 0 ? console_ : errors_) = -1;  // a negative descriptor leaves the poll set
      }
    }
  }
  if (input_ >= 0) {
    ::close(input_);
    input_ = -1;
  }
  return transcript;
}

// Sends `typed` once, when `waitFor` has appeared, and collects output until the program ends or
// falls silent. Typing needs a terminal console, because the parent's end of a console pipe can
// only be read.
std::string ChildProcess::Converse(const std::string& waitFor, const std::string& typed, int silenceMilliseconds) {
  std::string shown;
  bool typedYet = false;
  char buffer[4096];
  while (console_ >= 0) {
    pollfd fd{console_, POLLIN, 0};
    // The timeout starts afresh after each piece of output, so it bounds the silence and not the
    // whole conversation.
    if (::poll(&fd, 1, silenceMilliseconds) <= 0) break;
    const ssize_t n = ::read(console_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: the program has gone and the terminal closed
    shown.append(buffer, static_cast<std::size_t>(n));
    // Searches everything shown so far, so a prompt split over two reads is still found.
    if (!typedYet && shown.find(waitFor) != std::string::npos) {
      typedYet = true;
      if (!typed.empty() && ::write(console_, typed.data(), typed.size()) < 0) break;
    }
  }
  CloseConsole();
  return shown;
}

// Makes one read and blocks until something arrives. An empty result means end of file, an error
// or no console, and ReadToEnd stops on it.
std::string ChildProcess::Read(std::size_t atMost) {
  if (console_ < 0) return {};
  std::string bytes(atMost, '\0');
  for (;;) {
    const ssize_t n = ::read(console_, bytes.data(), atMost);
    if (n < 0 && errno == EINTR) continue;
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
  }
}

std::string ChildProcess::ReadToEnd() {
  std::string all;
  for (std::string part = Read(65536); !part.empty(); part = Read(65536)) all += part;
  return all;
}

// Does not wait for output: Read is called only once poll reports data or a hang-up. An empty
// result can mean nothing yet as well as the end.
std::string ChildProcess::ReadAvailable() {
  std::string all;
  for (;;) {
    pollfd readable{console_, POLLIN, 0};
    if (console_ < 0 || ::poll(&readable, 1, 0) <= 0 || (readable.revents & (POLLIN | POLLHUP)) == 0) return all;
    const std::string part = Read(65536);
    if (part.empty()) return all;
    all += part;
  }
}

void ChildProcess::CloseConsole() {
  if (console_ >= 0) ::close(console_);
  console_ = -1;
}

void ChildProcess::Signal(int signal) {
  // Once the child has been reaped its process number may belong to another process, so nothing is
  // sent then.
  if (!ending_) ::kill(pid_, signal);
}

// Keeps emptying the console while waiting, so a child blocked on a full pipe can go on to its
// end.
Ending ChildProcess::Wait() {
  while (!ending_) {
    drained_ += ReadAvailable();
    int status = 0;
    // While the console is open the check must not block, or draining would stop; without one, a
    // plain blocking wait will do.
    const pid_t done = ::waitpid(pid_, &status, console_ >= 0 ? WNOHANG : 0);
    if (done == pid_) {
      ending_ = FromStatus(status);
    } else if (done == 0) {
      pollfd readable{console_, POLLIN, 0};
      ::poll(&readable, 1, 5);
      // A hang-up with nothing left to read would make each poll return at once; closing the
      // console turns the loop into a blocking wait.
      if ((readable.revents & POLLHUP) != 0 && (readable.revents & POLLIN) == 0) CloseConsole();
    } else if (errno != EINTR) {
      throw std::runtime_error("waitpid");
    }
  }
  // Picks up what the child wrote between the last drain and its exit.
  drained_ += ReadAvailable();
  return *ending_;
}

// Checks without blocking or draining, and keeps the ending, since a child's status can be
// collected only once.
std::optional<Ending> ChildProcess::Poll() {
  if (ending_) return ending_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) ending_ = FromStatus(status);
  return ending_;
}

// The condition is tested before the child's state, so it counts even if the child has just ended.
// Without `drain` the console stays unread, and a child blocked on a small pipe remains where it
// is.
bool ChildProcess::WaitUntil(const std::function<bool()>& ready, bool drain) {
  while (!ready()) {
    if (Poll()) return false;
    if (drain) drained_ += ReadAvailable();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace qv::test
