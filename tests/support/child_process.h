// Test support: the one way the tests start a program.  A child process
// that the test steers while it runs: its console is a pipe the test reads,
// closes early or never drains (so the program blocks on it mid-run), a
// full device, or a terminal (a pseudo-terminal) the test types into; its
// standard input may be a pipe the test feeds, its standard error a pipe
// the test reads; its files may be limited in size, its umask, time zone
// and environment set; it can be sent signals; and the test learns whether
// it exited or was ended by a signal.  run_program.h runs a program to its
// end with this.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

enum class ConsoleKind {
  Pipe,        // a pipe the test reads (or leaves full)
  ReaderGone,  // a pipe whose reading end is closed before the program starts
  FullDevice,  // /dev/full: every write fails with ENOSPC
  Closed,      // no standard output at all (descriptor 1 closed)
  Terminal,    // a pseudo-terminal: standard input and output (see LaunchOptions)
};

struct LaunchOptions {
  ConsoleKind console = ConsoleKind::Pipe;
  // The smallest pipe the host allows (one page), so that a program that is
  // not read blocks on its console after a few KB of output.
  bool smallPipe = false;
  std::optional<rlim_t> fileSizeLimit;  // RLIMIT_FSIZE in bytes
  std::vector<int> ignoredSignals;      // ignored when the program starts
  std::string tz = "UTC";               // "" keeps the test's own
  std::optional<unsigned> umask;        // the test's own when not given
  // Variables set (or, without a value, removed) after NO_COLOR is removed.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  bool inputPipe = false;  // standard input a pipe the test feeds (Communicate), not /dev/null
  bool errorPipe = false;  // standard error a pipe the test reads (Communicate), not /dev/null
  // On a terminal: raw mode, so that the bytes read are the bytes written
  // (no "\r" before each line end), or the line discipline's defaults; and
  // standard error on the terminal too.
  bool rawTerminal = true;
  bool errorsOnTerminal = false;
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
  // Starts `program` with `args` in `directory` (TZ as the options say,
  // NO_COLOR unset, standard input and error on /dev/null unless the
  // options ask for pipes, every signal but the ignored ones at its
  // default).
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
  // Feeds `input` to standard input (then closes it) while reading the
  // console and standard error to their ends, so that no side waits on the
  // other; with a pipe for standard input and error (see LaunchOptions).
  struct Transcript {
    std::string out;
    std::string err;
  };
  Transcript Communicate(const std::string& input);
  // Reads the terminal until the child closes it, typing `typed` once the
  // output holds `waitFor`; a child that stays silent for `silence` ends
  // the reading (a hanging program fails its test, not the suite).
  std::string Converse(const std::string& waitFor, const std::string& typed, int silenceMilliseconds = 20000);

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
  int console_ = -1;  // reading end, when the console is a pipe (or the terminal's master side)
  int input_ = -1;    // writing end of standard input, when it is a pipe
  int errors_ = -1;   // reading end of standard error, when it is a pipe
  std::optional<Ending> ending_;
  std::string drained_;
};

}  // namespace qv::test
