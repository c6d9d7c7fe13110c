// Child processes for the resilience tests (see child_process.h).
//
// Everything the child needs (argument and environment arrays, descriptors)
// is made before the fork, so the child only makes async-signal-safe calls
// until it execs: the test program may have other threads.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// The environment of the test, with TZ=UTC and without NO_COLOR.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("NO_COLOR=", 0) == 0 || text.rfind("TZ=", 0) == 0) continue;
    entries.push_back(text);
  }
  entries.push_back("TZ=UTC");
  return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

[[noreturn]] void ExecChild(int consoleFd, const fs::path& directory, const LaunchOptions& options, char** argv,
                            char** envp) {
  // Dispositions and the signal mask survive exec: start from the defaults.
  for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
  for (const int signal : options.ignoredSignals) ::signal(signal, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int devNull = ::open("/dev/null", O_RDWR);
  ::dup2(devNull, STDIN_FILENO);
  ::dup2(devNull, STDERR_FILENO);
  if (consoleFd >= 0) {
    ::dup2(consoleFd, STDOUT_FILENO);
  } else {
    ::close(STDOUT_FILENO);
  }
  if (options.fileSizeLimit) {
    const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  if (::chdir(directory.c_str()) != 0) ::_exit(126);
  ::execve(argv[0], argv, envp);
  ::_exit(127);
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
  std::vector<std::string> envTexts = ChildEnvironment();
  std::vector<char*> argv = Pointers(argvTexts);
  std::vector<char*> envp = Pointers(envTexts);

  int consoleFd = -1;
  if (options.console == ConsoleKind::FullDevice) {
    consoleFd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (consoleFd < 0) throw std::runtime_error("cannot open /dev/full");
  } else if (options.console != ConsoleKind::Closed) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (options.smallPipe) ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    consoleFd = ends[1];
    console_ = ends[0];
    if (options.console == ConsoleKind::ReaderGone) CloseConsole();
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) ExecChild(consoleFd, directory, options, argv.data(), envp.data());
  if (consoleFd >= 0) ::close(consoleFd);
}

ChildProcess::~ChildProcess() {
  if (!ending_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  CloseConsole();
}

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
  if (!ending_) ::kill(pid_, signal);
}

Ending ChildProcess::Wait() {
  while (!ending_) {
    drained_ += ReadAvailable();
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, console_ >= 0 ? WNOHANG : 0);
    if (done == pid_) {
      ending_ = FromStatus(status);
    } else if (done == 0) {
      pollfd readable{console_, POLLIN, 0};
      ::poll(&readable, 1, 5);
      if ((readable.revents & POLLHUP) != 0 && (readable.revents & POLLIN) == 0) CloseConsole();
    } else if (errno != EINTR) {
      throw std::runtime_error("waitpid");
    }
  }
  drained_ += ReadAvailable();
  return *ending_;
}

std::optional<Ending> ChildProcess::Poll() {
  if (ending_) return ending_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) ending_ = FromStatus(status);
  return ending_;
}

bool ChildProcess::WaitUntil(const std::function<bool()>& ready, bool drain) {
  while (!ready()) {
    if (Poll()) return false;
    if (drain) drained_ += ReadAvailable();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace qv::test
