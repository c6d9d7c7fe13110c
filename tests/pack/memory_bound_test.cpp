// QVPack's peak memory stays within its bound of 1 MiB in each direction,
// as the kernel counts it (ru_maxrss, through tests/support/peak_memory.cpp,
// which says why a child of the test itself would not do): the engine's state, the
// two blocks, the console's buffer and every page of the program file a
// run brings in.  That last part is most of it and depends on how the
// link lays the run-time libraries out (cmake/hot-text.ld), so a change of
// layout or a new table touched at start shows here, not in a timing.
// Only a statically linked QVPack is held to the bound: a dynamic one (a
// sanitizer build) counts the shared run-times it maps as well.
#include <elf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/pack/qvpack_fixture.h"
#include "tests/support/child_process.h"

namespace qv::test {
namespace {

constexpr long kBoundKiB = 1024;

// True when the executable names no program interpreter (PT_INTERP).
bool IsStaticallyLinked(const fs::path& program) {
  std::ifstream in(program, std::ios::binary);
  Elf64_Ehdr header{};
  in.read(reinterpret_cast<char*>(&header), sizeof header);
  if (!in || header.e_ident[EI_CLASS] != ELFCLASS64) return false;
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    in.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
    in.read(reinterpret_cast<char*>(&segment), sizeof segment);
    if (!in || segment.p_type == PT_INTERP) return false;
  }
  return true;
}

struct BoundedRun {
  const char* what;
  std::vector<std::string> args;
  int exitCode;
};

std::ostream& operator<<(std::ostream& out, const BoundedRun& run) { return out << run.what; }

// Runs `program` in `dir` through qv_peak_memory: its peak in KiB, or -1
// when the run did not end with `exitCode` or reported no figure.
long PeakKiB(const fs::path& program, const BoundedRun& run, const fs::path& dir) {
  std::vector<std::string> args{program.string()};
  args.insert(args.end(), run.args.begin(), run.args.end());
  LaunchOptions options;
  options.inputPipe = true;
  options.errorPipe = true;
  ChildProcess child(fs::path(QV_BINARY_DIR) / "tests" / "support" / "qv_peak_memory", args, dir, options);
  const ChildProcess::Transcript transcript = child.Communicate("");
  const Ending ending = child.Wait();
  std::smatch figure;
  if (!ending.Exited(run.exitCode) || !std::regex_search(transcript.err, figure, std::regex("peak_kib=([0-9]+)"))) {
    ADD_FAILURE() << run << ": " << Describe(ending) << ", standard error: " << transcript.err;
    return -1;
  }
  return std::stol(figure[1]);
}

TEST(MemoryBound, QVPackPeaksWithinOneMebibyteInEveryDirection) {
  const fs::path program = BuiltProgram("QVPack");
  if (!IsStaticallyLinked(program)) {
    GTEST_SKIP() << program << " is linked dynamically in this build, so its peak counts the shared run-times";
  }
  ScratchDir dir;
  // The largest corpus file: many blocks, every table of the coder in use.
  fs::copy_file(fs::path(QV_TEST_DATA_DIR) / "corpus" / "urls.10K", dir.Path() / "URLS.TXT");
  const std::vector<BoundedRun> runs = {
      {"usage text", {}, 1},
      {"compress", {"-c", "URLS.TXT"}, 0},
      {"compress with a password", {"-c", "URLS.TXT", "-t", "kelpie"}, 0},
      {"extract with a password", {"-e", "URLS.QVP", "-p", "OUT/", "-t", "kelpie"}, 0},
  };
  fs::create_directory(dir.Path() / "OUT");
  for (const BoundedRun& run : runs) {
    const long peak = PeakKiB(program, run, dir.Path());
    ASSERT_GT(peak, 0) << run;
    EXPECT_LE(peak, kBoundKiB) << "QVPack (" << run << ") peaked at " << peak << " KiB, above its " << kBoundKiB
                               << " KiB bound; cmake/hot-text.ld says what keeps it low";
  }
  EXPECT_EQ(ReadFile(dir.Path() / "OUT" / "URLS.TXT"), ReadFile(dir.Path() / "URLS.TXT"));
}

}  // namespace
}  // namespace qv::test
