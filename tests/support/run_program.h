// Test support: runs a program to its end in a directory and captures what
// it wrote (through the one child-process runner, child_process.h), and
// names the built programs of this tree.  The scratch directories to run
// them in come with it (scratch_dir.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace qv::test {

struct ProgramResult {
  int exitCode = -1;   // 128 + signal when the program was killed
  std::string output;  // standard output, byte for byte
};

// How a program is started.
struct RunSettings {
  std::string tz = "UTC";  // "" keeps the test's own
  // The file creation mask of the program (the test's own when not given).
  std::optional<unsigned> umask;
  // Variables set (or, without a value, removed) after NO_COLOR is removed.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  // Standard output is a terminal (a pseudo-terminal in raw mode) rather
  // than a pipe.
  bool terminal = false;
};

// Runs `program` with `args` in `directory`, with NO_COLOR unset and TZ as
// given ("" keeps the test's own).  Standard input and error are /dev/null.
ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& directory, const std::string& tz = "UTC");
ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& directory, const RunSettings& settings);

// A run that kept standard output and standard error apart.
struct QvResult {
  int exitCode = -1;  // 128 + signal when the program was killed
  std::string out;    // standard output, byte for byte
  std::string err;    // standard error
};

// Runs `program` as a user would: in `directory`, with `input` on standard
// input (a pipe, never a terminal), capturing standard output and error,
// with TZ pinned.
QvResult RunWithInput(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& directory, const std::string& input = "",
                      const std::string& tz = "UTC");

// Runs `program` on a pseudo-terminal (standard input, output and error, the
// terminal's default line discipline), types `typed` once the program has
// printed `waitFor`, and returns what the terminal showed.
QvResult RunOnTerminal(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& directory, const std::string& waitFor, const std::string& typed);

// A built program of this tree, by target name ("QVPack", "QVRev206",
// "qv", ...).
std::filesystem::path BuiltProgram(const std::string& name);
// The built qv of this tree.
std::filesystem::path QvProgram();

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace qv::test
