// The whole chain over every corpus file: a 2.04 archive, through QVRev204B
// to Rev B, through QVRev206 to 2.06, extracted by QVPack, gives back the
// original bytes.  Each converter must hand the very stream it read to the
// next step, and its repack must show no progress lines even for large files.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tests/convert/archives.h"
#include "tests/convert/converters.h"
#include "tests/support/run_program.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(QV_TEST_DATA_DIR) / "corpus";

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(kCorpus, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name != "README.md") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The output of a conversion of a stored file of any size: phase 1 shows
// progress lines (how many depends on the symbols), the repack none.
void ExpectConversionOutput(const Converter& c, const std::string& output, const std::string& stored, std::int32_t size,
                            std::int32_t codedBytes) {
  const std::string total = std::to_string(size);
  const std::string head = Head(c) + UnpackHeading(c, stored);
  const std::string closing = c.earlierRevision ? "Uncompressed: 100%\nUncompressed File Size: " + total + "\n"
                                                : std::string("\rUncompressed: 100.00%\n");
  const std::string tail = closing + "\n" + PackLines(c, stored, size, codedBytes) + SuccessTail(c);
  ASSERT_GE(output.size(), head.size() + tail.size()) << output;
  EXPECT_EQ(output.substr(0, head.size()), head);
  EXPECT_EQ(output.substr(output.size() - tail.size()), tail);
  const std::string progress = output.substr(head.size(), output.size() - head.size() - tail.size());
  const std::regex lines("(\r[0-9]+/" + total + (c.earlierRevision ? "" : " Bytes") + ")+\n");
  EXPECT_TRUE(std::regex_match(progress, lines)) << progress.substr(0, 200);
}

void Convert(const Converter& c, const fs::path& from, const std::string& oldArchive, const fs::path& to,
             const std::string& newArchive, const std::string& stored, const std::string& original,
             const std::string& stream) {
  ScratchDir dir;
  fs::copy_file(from / oldArchive, dir / oldArchive);
  const RunOutcome run = Convert(c, dir.Path(), {oldArchive, newArchive});
  EXPECT_EQ(run.exitCode, 0);
  ExpectConversionOutput(c, run.output, stored, static_cast<std::int32_t>(original.size()),
                         static_cast<std::int32_t>(stream.size()) - 4);
  EXPECT_TRUE(ReadFile(dir / stored) == original);
  const std::string converted = ReadFile(dir / newArchive);
  EXPECT_TRUE(converted.substr(c.newHeaderSize) == stream) << "the stream was coded differently";
  fs::copy_file(dir / newArchive, to / newArchive);
}

class ConversionChain : public ::testing::TestWithParam<std::string> {};

TEST_P(ConversionChain, FromVersion204ToExtraction) {
  const std::string original = ReadFile(kCorpus / GetParam());
  const std::string stored = ShortName(GetParam());
  const std::string stream = CodedStreamOf(original);
  ScratchDir start;
  ScratchDir revB;
  ScratchDir end;
  WriteFile(start / "OLD.QVP", Archive204(stored, stream));
  Convert(kQVRev204B, start.Path(), "OLD.QVP", revB.Path(), "REVB.QVP", stored, original, stream);
  Convert(kQVRev206, revB.Path(), "REVB.QVP", end.Path(), "NEW.QVP", stored, original, stream);

  const RunOutcome extract = RunIn("QVPack", end.Path(), {"-e", "NEW.QVP"});
  EXPECT_EQ(extract.exitCode, 0) << extract.output;
  ASSERT_TRUE(fs::exists(end / stored)) << extract.output;
  EXPECT_TRUE(ReadFile(end / stored) == original) << "extracted bytes differ";
}

INSTANTIATE_TEST_SUITE_P(Corpus, ConversionChain, ::testing::ValuesIn(CorpusFiles()), [](const auto& tc) {
  std::string name = tc.param;
  std::replace_if(
      name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
  return name;
});

TEST(ConversionChainData, CorpusIsThere) { EXPECT_FALSE(CorpusFiles().empty()) << kCorpus; }

}  // namespace
}  // namespace qv::test
