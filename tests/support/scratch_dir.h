// Test support: the one scratch directory type of the tests and the fuzz
// harness, a fresh, empty directory under the system's temporary folder
// ($TMPDIR or /tmp), removed with everything in it when it goes, read-only
// files and folders included.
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

}  // namespace qv::test
