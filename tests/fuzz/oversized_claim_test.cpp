// Headers and size prefixes that claim far more data than the stream holds.
// Decoding stops where the coded data run out and the run fails as damaged
// data, so no claim can make a program restore garbage or leave a partial
// file; a claim that disagrees with the header is refused before decoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fuzz/fault_fixture.h"

namespace qv::fuzz::testing {
namespace {

constexpr std::size_t kPrefix206 = kHeader206Size;  // the stream's size prefix
const std::string kOlder = "an older file of that name\n";

class QVPackOversizedClaim : public ScratchFolder {};

TEST_F(QVPackOversizedClaim, FailsAsDamagedDataAndRestoresNothing) {
  const Bytes text = WordText(2000, 21);
  const Bytes archive = Archive206("NOTE.TXT", "", text);
  const Bytes zeros = Archive206("NOTE.TXT", "", Bytes(1 << 20, 0));  // a megabyte from a short stream
  const auto claim = [](const Bytes& a, std::uint32_t header, std::uint32_t prefix) {
    return WithU32(WithU32(a, kOriginalSize206At, header), kPrefix206, prefix);
  };
  const std::string decoded = QVPackHead() + kHeaderSound + "Uncompressing NOTE.TXT...\n\n" + kCorruptData;
  const std::string refused = QVPackHead() + kHeaderSound + kCorruptData;
  const struct {
    const char* what;
    Bytes archive;
    std::string lines;
  } cases[] = {
      {"header and prefix claim 2 GB", claim(archive, 0x7FFFFFFF, 0x7FFFFFFF), decoded},
      {"header and prefix claim ten times the data", claim(archive, 20000, 20000), decoded},
      {"a megabyte decoded, 2 GB claimed", claim(zeros, 0x7FFFFFFF, 0x7FFFFFFF), decoded},
      {"the header claims more than the prefix", claim(archive, 0x7FFFFFFF, 2000), refused},
      {"the prefix claims more than the header", claim(archive, 2000, 0x7FFFFFFF), refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put("NOTE.QVP", c.archive);
    Put("NOTE.TXT", kOlder);
    const ProgramRun run = RunQVPack({"-e", "NOTE"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(WithoutProgress(run.console), c.lines);
    EXPECT_EQ(Files(), (Snapshot{{"NOTE.QVP", AsText(c.archive)}, {"NOTE.TXT", kOlder}}));
  }
}

class ConverterOversizedClaim : public ScratchFolder, public ::testing::WithParamInterface<Converter> {};

TEST_P(ConverterOversizedClaim, FailsAsDamagedDataAndCreatesNothing) {
  const Converter converter = GetParam();
  const Bytes text = WordText(2000, 22);
  const std::size_t prefixAt = OldHeaderSize(converter);
  for (const std::uint32_t claim : {0x7FFFFFFFu, 20000u, 2001u}) {
    SCOPED_TRACE(claim);
    const Bytes archive = WithU32(OldArchive(converter, "DATA.TXT", text), prefixAt, claim);
    Put("OLD.QVP", archive);
    Put("DATA.TXT", kOlder);
    const ProgramRun run = RunConverter(converter, {"OLD.QVP", "NEW.QVP"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(WithoutProgress(run.console), ConverterHead(converter) + UnpackHeading(converter, "DATA.TXT") +
                                                "\nCorrupt Archive Data: \"OLD.QVP\"\n" + kFailureTail);
    EXPECT_EQ(Files(), (Snapshot{{"OLD.QVP", AsText(archive)}, {"DATA.TXT", kOlder}}));
  }
}

INSTANTIATE_TEST_SUITE_P(BothConverters, ConverterOversizedClaim,
                         ::testing::Values(Converter::ToVersion206, Converter::ToVersion204B), ConverterTestName);

// The size in a Rev B header is not what phase 1 goes by: the stream's own
// prefix is.  A header that claims 2 GB over an intact stream converts, and
// the new header holds the true size.
TEST_F(ConverterOversizedClaim, RevBHeaderSizeIsNotTrusted) {
  const Bytes text = WordText(2000, 23);
  Put("OLD.QVP", WithU32(Archive204B("DATA.TXT", text), kOriginalSize204BAt, 0x7FFFFFFF));
  const ProgramRun run = RunConverter(Converter::ToVersion206, {"OLD.QVP", "NEW.QVP"});
  EXPECT_EQ(run.exitCode, 0) << run.console;
  EXPECT_EQ(Files().at("DATA.TXT"), AsText(text));
  const std::string written = Files().at("NEW.QVP");
  EXPECT_EQ(test::ReadArchive206(written).originalSize, 2000);
}

}  // namespace
}  // namespace qv::fuzz::testing
