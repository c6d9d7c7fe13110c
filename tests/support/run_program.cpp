// Programs run to their end (see run_program.h), through the one
// child-process runner, and scratch directories.
#include "tests/support/run_program.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/child_process.h"

namespace qv::test {

namespace fs = std::filesystem;

namespace {

// Follows the shell's convention: a child ended by signal 9 gives 137. An ordinary exit with code
// 137 looks the same.
int ExitCode(const Ending& ending) { return ending.bySignal ? 128 + ending.value : ending.value; }

}  // namespace

ProgramResult RunProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& directory,
                         const std::string& tz) {
  RunSettings settings;
  // Only the time zone is set; the other settings keep the defaults of RunSettings.
  settings.tz = tz;
  return RunProgram(program, args, directory, settings);
}

ProgramResult RunProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& directory,
                         const RunSettings& settings) {
  LaunchOptions options;
  options.console = settings.terminal ? ConsoleKind::Terminal : ConsoleKind::Pipe;
  options.tz = settings.tz;
  options.umask = settings.umask;
  options.environment = settings.environment;
  ChildProcess child(program, args, directory, options);
  ProgramResult result;
  // With nothing to wait for or type, Converse only reads until the child closes the terminal, or
  // until it has been silent for its default 20 seconds. Standard error is on /dev/null in both
  // cases, so `output` holds console text alone.
  result.output = settings.terminal ? child.Converse("", "") : child.ReadToEnd();
  // Wait comes after the reading, because console output it reads itself goes to Drained() and
  // would be missing from the result.
  result.exitCode = ExitCode(child.Wait());
  return result;
}

QvResult RunWithInput(const fs::path& program, const std::vector<std::string>& args, const fs::path& directory,
                      const std::string& input, const std::string& tz) {
  LaunchOptions options;
  options.tz = tz;
  // Communicate needs both pipes. It feeds and reads at the same time, so a large input cannot
  // leave the test and the child each waiting for the other.
  options.inputPipe = true;
  options.errorPipe = true;
  ChildProcess child(program, args, directory, options);
  const ChildProcess::Transcript transcript = child.Communicate(input);
  return QvResult{ExitCode(child.Wait()), transcript.out, transcript.err};
}

QvResult RunOnTerminal(const fs::path& program, const std::vector<std::string>& args, const fs::path& directory,
                       const std::string& waitFor, const std::string& typed) {
  LaunchOptions options;
  options.console = ConsoleKind::Terminal;
  // With the line discipline's defaults the output is what a user would see: line ends arrive as
  // "\r\n" and typed text is echoed while the child leaves echo on.
  options.rawTerminal = false;
  // Error messages are mixed into `out` in the order they reach the terminal; `err` is not filled.
  options.errorsOnTerminal = true;
  ChildProcess child(program, args, directory, options);
  QvResult result;
  result.out = child.Converse(waitFor, typed);
  result.exitCode = ExitCode(child.Wait());
  return result;
}

fs::path BuiltProgram(const std::string& name) {
  static const char* const kFolders[] = {"pack", "convert", "qv"};
  // The folders are tried in this order and the first match wins.
  for (const char* folder : kFolders) {
    const fs::path candidate = fs::path(QV_BINARY_DIR) / folder / name;
    if (fs::exists(candidate)) return candidate;
  }
  throw std::runtime_error("program not built: " + name);
}

fs::path QvProgram() { return BuiltProgram("qv"); }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // Stream buffer iterators take every byte as it is, white space included; an empty file gives
  // "".
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  // Replaces an existing file but creates no folders, so the parent must exist. A failed open is
  // caught by the check after the write.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace qv::test
