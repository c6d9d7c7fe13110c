// Runs the built `qv` (or any program) as a user would: in a directory,
// with bytes on standard input, capturing standard output and standard
// error apart, with TZ pinned.  Standard input is a pipe (never a
// terminal); PtyRun gives the program a terminal instead.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

struct QvResult {
  int exitCode = -1;  // 128 + signal when the program was killed
  std::string out;    // standard output, byte for byte
  std::string err;    // standard error
};

QvResult RunWithInput(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& directory, const std::string& input = "",
                      const std::string& tz = "UTC");

// The built qv of this tree.
std::filesystem::path QvProgram();

// Runs `program` on a pseudo-terminal (standard input, output and error),
// types `typed` once the program has printed `waitFor`, and returns what
// the terminal showed.
QvResult RunOnTerminal(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& directory, const std::string& waitFor, const std::string& typed);

}  // namespace qv::test
