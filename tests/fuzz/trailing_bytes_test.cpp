// Trailing bytes: whatever follows an intact coded stream is ignored.  The
// file restores (or converts) exactly as without them, with the same lines,
// whether the extra bytes supply the look-ahead byte the reader fetches
// past the stream or reach into the next block of the input channel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fuzz/fault_fixture.h"

namespace qv::fuzz::testing {
namespace {

struct Tail {
  const char* what;
  Bytes bytes;
};

std::vector<Tail> Tails(const Bytes& archive) {
  return {
      {"one zero byte", {0}},
      {"64 bytes of 0xFF", Bytes(64, 0xFF)},
      {"noise past the next block", Noise(12000, 11)},
      {"the archive once more", archive},
  };
}

Bytes Joined(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class QVPackTrailingBytes : public ScratchFolder {};

TEST_F(QVPackTrailingBytes, AreIgnored) {
  const Bytes data = WordText(3000, 12);
  const Bytes archive = Archive206("NOTE.TXT", "", data);
  Put("NOTE.QVP", archive);
  const ProgramRun clean = RunQVPack({"-e", "NOTE.QVP"});
  ASSERT_EQ(clean.exitCode, 0) << clean.console;
  for (const Tail& tail : Tails(archive)) {
    SCOPED_TRACE(tail.what);
    const Bytes longer = Joined(archive, tail.bytes);
    Put("NOTE.QVP", longer);
    Put("NOTE.TXT", "an older file of that name\n");
    const ProgramRun run = RunQVPack({"-e", "NOTE.QVP"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.console, clean.console);
    EXPECT_EQ(Files(), (Snapshot{{"NOTE.QVP", AsText(longer)}, {"NOTE.TXT", AsText(data)}}));
  }
}

class ConverterTrailingBytes : public ScratchFolder, public ::testing::WithParamInterface<Converter> {
 protected:
  // The new archive, with the date and time of a 2.06 header cleared: they
  // are those of the unpacked file, written by this very run.
  Bytes NewArchive() const {
    const std::string bytes = Files().at("NEW.QVP");
    Bytes archive(bytes.begin(), bytes.end());
    if (GetParam() == Converter::ToVersion206 && archive.size() >= kHeader206Size) {
      archive = WithU32(archive, kTimeStamp206At, 0);
    }
    return archive;
  }
};

TEST_P(ConverterTrailingBytes, AreIgnored) {
  const Converter converter = GetParam();
  const Bytes data = WordText(3000, 13);
  const Bytes archive = OldArchive(converter, "DATA.TXT", data);
  Put("OLD.QVP", archive);
  const ProgramRun clean = RunConverter(converter, {"OLD.QVP", "NEW.QVP"});
  ASSERT_EQ(clean.exitCode, 0) << clean.console;
  const Bytes cleanArchive = NewArchive();
  for (const Tail& tail : Tails(archive)) {
    SCOPED_TRACE(tail.what);
    std::filesystem::remove("NEW.QVP");
    Put("DATA.TXT", "an older file of that name\n");
    Put("OLD.QVP", Joined(archive, tail.bytes));
    const ProgramRun run = RunConverter(converter, {"OLD.QVP", "NEW.QVP"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.console, clean.console);
    EXPECT_EQ(Files().at("DATA.TXT"), AsText(data));
    EXPECT_EQ(NewArchive(), cleanArchive);
  }
}

INSTANTIATE_TEST_SUITE_P(BothConverters, ConverterTrailingBytes,
                         ::testing::Values(Converter::ToVersion206, Converter::ToVersion204B), ConverterTestName);

}  // namespace
}  // namespace qv::fuzz::testing
