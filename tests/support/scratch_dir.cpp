// Scratch directories (see scratch_dir.h).
#include "tests/support/scratch_dir.h"

#include <stdlib.h>

#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qv::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
#ifdef _WIN32
  // No mkdtemp: a random name, made only where nothing is yet.
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = fs::temp_directory_path() / ("qv-test-" + std::to_string(seed()));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no scratch directory");
#else
  std::string pattern = (fs::temp_directory_path() / "qv-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
#endif
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Read-only files and folders must become writable before they can go.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

}  // namespace qv::test
