// Test support: the one scratch directory type of the tests and the fuzz
// harness, a fresh, empty directory under the system's temporary folder
// ($TMPDIR or /tmp), removed with everything in it when it goes, read-only
// files and folders included; and a stay in a directory, for the code that
// names files relative to the current one.
#pragma once

#include <filesystem>
#include <string>

namespace qv::test {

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

// Makes `dir` the current directory for as long as it lives, then goes back
// to the one before.  A fixture declares it after its ScratchDir, so that it
// leaves the directory before the directory is removed.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(previous_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace qv::test
