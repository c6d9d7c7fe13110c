// What the Windows tests share: the built programs run as child processes
// (CreateProcessW, standard output through a pipe), scratch folders, files
// as bytes, and the attributes and times the system keeps for a file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::windows_test {

namespace fs = std::filesystem;

struct ProgramRun {
  DWORD exitCode = 0;
  std::string output;  // standard output, byte for byte
};

// How a program is started: in `directory`, TZ=UTC, NO_COLOR unset.
struct RunOptions {
  // Bytes read from standard output before its pipe is closed (the reader
  // that goes away); -1 reads all.
  long closeOutputAfter = -1;
  // Standard error into the same pipe (interleaved as written), for the
  // messages of qv; otherwise it goes to NUL.
  bool errorsInOutput = false;
};

// Runs a program of this build ("QVPack", "qv", ...) with `args` (UTF-8).
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& directory,
                      const RunOptions& options = {});

// A fresh folder under the system's temporary folder, removed with
// everything in it (read-only and hidden files too) when it goes.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& Path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / fs::u8path(name); }

 private:
  fs::path path_;
};

std::string ReadBytes(const fs::path& path);
void WriteBytes(const fs::path& path, const std::string& bytes);
// The test data of the repository (corpus, coded streams, fixtures).
fs::path TestData();

// The file's attributes (GetFileAttributesW), INVALID_FILE_ATTRIBUTES when
// it is not there.
DWORD AttributesOf(const fs::path& path);
// The last-write time as Unix seconds, and setting it.
std::int64_t LastWriteOf(const fs::path& path);
void SetLastWrite(const fs::path& path, std::int64_t unixSeconds);
// The names in a folder (to see that no temporary file was left).
std::vector<std::string> NamesIn(const fs::path& directory);

}  // namespace qv::windows_test
