// Test support: one built program run as a child process that the test
// steers while it runs: its console is a pipe the test reads, closes early
// or never drains (so the program blocks on it mid-run), or a full device;
// its files may be limited in size; it can be sent signals; and the test
// learns whether it exited or was ended by a signal.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

enum class ConsoleKind {
  Pipe,        // a pipe the test reads (or leaves full)
  ReaderGone,  // a pipe whose reading end is closed before the program starts
  FullDevice,  // /dev/full: every write fails with ENOSPC
  Closed,      // no standard output at all (descriptor 1 closed)
};

struct LaunchOptions {
  ConsoleKind console = ConsoleKind::Pipe;
  // The smallest pipe the host allows (one page), so that a program that is
  // not read blocks on its console after a few KB of output.
  bool smallPipe = false;
  std::optional<rlim_t> fileSizeLimit;  // RLIMIT_FSIZE in bytes
  std::vector<int> ignoredSignals;      // ignored when the program starts
};

// How a child ended.
struct Ending {
  bool bySignal = false;
  int value = -1;  // the exit code, or the signal number
  bool Exited(int code) const { return !bySignal && value == code; }
  bool Signalled(int signal) const { return bySignal && value == signal; }
};
std::string Describe(const Ending& ending);

class ChildProcess {
 public:
  // Starts `program` with `args` in `directory` (TZ=UTC, NO_COLOR unset,
  // standard input and error on /dev/null, every signal but the ignored ones
  // at its default).
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& directory, const LaunchOptions& options = {});
  ~ChildProcess();  // a child still running is killed
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads up to `atMost` bytes of console output, waiting for at least one;
  // "" at its end.
  std::string Read(std::size_t atMost);
  // Reads the console up to its end.
  std::string ReadToEnd();
  // Reads what the console holds now, without waiting.
  std::string ReadAvailable();
  // The reader goes away: later console writes of the child fail.
  void CloseConsole();

  void Signal(int signal);
  // Waits for the end of the child, reading its console meanwhile (so the
  // child cannot block on it) into Drained().
  Ending Wait();
  const std::string& Drained() const { return drained_; }
  // The end of the child when it has ended.
  std::optional<Ending> Poll();
  // Waits, polling every 200 microseconds, until `ready` holds while the
  // child runs (reading its console meanwhile when `drain` is set); false
  // when the child ended first.
  bool WaitUntil(const std::function<bool()>& ready, bool drain);
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int console_ = -1;  // reading end, when the console is a pipe
  std::optional<Ending> ending_;
  std::string drained_;
};

}  // namespace qv::test
