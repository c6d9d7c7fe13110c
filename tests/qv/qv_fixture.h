// The fixture of the qv end-to-end tests: a scratch directory, runs of the
// built qv and of the three original programs in it, and file helpers.
// Every run pins TZ to UTC, so the times below are written as UTC.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace qv::test {

namespace fs = std::filesystem;

// 2024-03-05 10:20:30 and 2019-11-30 23:58:02 UTC (even seconds: DOS times
// keep two-second steps).
inline constexpr std::time_t kMarch2024 = 1709634030;
inline constexpr std::time_t kNovember2019 = 1575158282;

class QvFixture : public ::testing::Test {
 protected:
  const fs::path& Dir() const { return scratch_.Path(); }
  fs::path At(const std::string& name) const { return scratch_.Path() / name; }

  QvResult Qv(const std::vector<std::string>& args, const std::string& input = "") const {
    return RunWithInput(QvProgram(), args, Dir(), input);
  }
  QvResult QvIn(const fs::path& directory, const std::vector<std::string>& args) const {
    return RunWithInput(QvProgram(), args, directory);
  }
  // QVPack, QVRev206 or QVRev204B, in `directory` (default: the scratch one).
  QvResult Original(const std::string& program, const std::vector<std::string>& args,
                    const fs::path& directory = {}) const {
    return RunWithInput(BuiltProgram(program), args, directory.empty() ? Dir() : directory);
  }

  void Put(const std::string& name, const std::string& bytes, std::time_t mtime = kMarch2024) const {
    fs::create_directories(At(name).parent_path());
    WriteFile(At(name), bytes);
    SetTime(name, mtime);
  }
  void SetTime(const std::string& name, std::time_t mtime) const {
    fs::last_write_time(At(name), std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(mtime)));
  }
  std::string Get(const std::string& name) const { return ReadFile(At(name)); }
  bool Exists(const std::string& name) const { return fs::exists(fs::symlink_status(At(name))); }

  std::time_t MTime(const std::string& name) const {
    struct stat st {};
    ::stat(At(name).c_str(), &st);
    return st.st_mtime;
  }
  unsigned Mode(const std::string& name) const {
    struct stat st {};
    ::stat(At(name).c_str(), &st);
    return st.st_mode & 07777;
  }

  // Everything below the scratch directory, as sorted relative paths.
  std::vector<std::string> Entries(const fs::path& below = {}) const {
    const fs::path root = below.empty() ? Dir() : below;
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      names.push_back(entry.path().lexically_relative(root).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string Corpus(const std::string& name) { return ReadFile(fs::path(QV_TEST_DATA_DIR) / "corpus" / name); }

  // Text of words from a small generator of its own, compressible as prose.
  static std::string Words(std::size_t size, std::uint32_t seed) {
    static const char* const kWords[] = {"archive", "drawer",  "old",   "floppy", "disk", "the",   "of",
                                         "and",     "restore", "file",  "name",   "dos",  "bytes", "a",
                                         "version", "header",  "river", "kelpie", "to",   "in"};
    std::string text;
    std::uint32_t state = seed;
    while (text.size() < size) {
      state = state * 1664525u + 1013904223u;
      text += kWords[(state >> 16) % (sizeof kWords / sizeof kWords[0])];
      text += (state & 0x0F00) == 0 ? ".\n" : " ";
    }
    text.resize(size);
    return text;
  }

 private:
  ScratchDir scratch_;
};

}  // namespace qv::test
