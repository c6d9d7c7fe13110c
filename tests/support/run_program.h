// Test support: runs a built program in a scratch directory and captures its
// standard output and exit code, and makes scratch directories that clean
// up after themselves.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

struct ProgramResult {
  int exitCode = -1;
  std::string output;  // standard output, byte for byte
};

// How a program is started.
struct RunSettings {
  std::string tz = "UTC";  // "" keeps the test's own
  // The file creation mask of the program (the test's own when not given).
  std::optional<unsigned> umask;
  // Variables set (or, without a value, removed) after NO_COLOR is removed.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  // Standard output is a terminal (a pseudo-terminal) rather than a pipe.
  bool terminal = false;
};

// Runs `program` with `args` in `directory`, with NO_COLOR unset and TZ as
// given ("" keeps the test's own).  Standard error is discarded.
ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& directory, const std::string& tz = "UTC");
ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& directory, const RunSettings& settings);

// A built program of this tree, by target name ("QVPack", "QVRev206", ...).
std::filesystem::path BuiltProgram(const std::string& name);

// A fresh, empty directory under the system's temporary folder, removed
// (with everything in it, read-only files included) when it goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace qv::test
