// Over-reads: archives cut short at every length.  Each cut is the
// damaged-data failure ("Corrupt Header!" when the cut leaves the header
// unsound), never a restored file of garbage, and the file that stood at
// the target before stays as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/channels.h"
#include "tests/fuzz/fault_fixture.h"

namespace qv::fuzz::testing {
namespace {

const std::string kOlder = "an older file of that name\n";

struct QVPackArchive {
  const char* what;
  Bytes archive;
  bool guarded;
  std::vector<std::size_t> cuts;  // empty: every length below the whole
};

class QVPackCutShort : public ScratchFolder {
 protected:
  // An archive as QVPack -c writes it, made here by the program itself.
  Bytes Compressed(const std::string& name, std::span<const std::uint8_t> data, const std::vector<std::string>& extra) {
    Put(name, data);
    std::vector<std::string> words = {"-c", name};
    words.insert(words.end(), extra.begin(), extra.end());
    EXPECT_EQ(RunQVPack(words).exitCode, 0);
    const std::string archiveName = name.substr(0, name.find('.')) + ".QVP";
    const std::string bytes = Files().at(archiveName);
    std::filesystem::remove(archiveName);
    std::filesystem::remove(name);
    return Bytes(bytes.begin(), bytes.end());
  }

  // What QVPack prints for the archive cut to `cut` bytes, progress lines
  // aside.
  static std::string Expected(const Bytes& whole, std::size_t cut, bool guarded) {
    Bytes read(kHeader206Size, 0);
    std::copy(whole.begin(), whole.begin() + static_cast<long>(std::min(cut, read.size())), read.begin());
    const auto size = static_cast<std::int32_t>(read[44] | read[45] << 8 | read[46] << 16 |
                                                static_cast<std::uint32_t>(read[47]) << 24);
    if (cut <= 44 || size < 2) return QVPackHead() + kCorruptHeader;
    const std::string passwordLines =
        guarded ? kBullet + "Archive is Password-Protected\n" + kBullet + "User Supplied Password Valid\n" : "";
    const std::string head = QVPackHead() + kHeaderSound + passwordLines;
    if (cut < kHeader206Size + 4) return head + kCorruptData;  // no whole size prefix
    return head + "Uncompressing NOTE.TXT...\n\n" + kCorruptData;
  }
};

TEST_F(QVPackCutShort, EveryCutIsReportedAndNothingIsRestored) {
  // The blocks of the input channel end 10240 bytes apart from byte 48 on.
  const Bytes spanning = Compressed("NOTE.TXT",
                                    [] {
                                      Bytes data = WordText(20000, 5);
                                      const Bytes noise = Noise(14000, 5);
                                      data.insert(data.end(), noise.begin(), noise.end());
                                      return data;
                                    }(),
                                    {});
  std::vector<std::size_t> aroundBlockEnds;
  for (std::size_t end = 48 + engine::BlockSize; end < spanning.size(); end += engine::BlockSize) {
    aroundBlockEnds.insert(aroundBlockEnds.end(), {end - 2, end - 1, end, end + 1, end + 2});
  }
  aroundBlockEnds.insert(aroundBlockEnds.end(), {spanning.size() - 2, spanning.size() - 1});

  const QVPackArchive cases[] = {
      {"short text, built from its parts",
       Archive206("NOTE.TXT", "", AsBytes("hello, hello, hello world\n")),
       false,
       {}},
      {"text made by QVPack -c -t", Compressed("NOTE.TXT", WordText(2500, 3), {"-t", "kelpie"}), true, {}},
      {"noise made by QVPack -c",
       Compressed("NOTE.TXT",
                  [] {
                    Bytes data = Noise(500, 4);
                    data.resize(1500, 'z');
                    return data;
                  }(),
                  {}),
       false,
       {}},
      {"an archive of four blocks, cut near their ends", spanning, false, aroundBlockEnds},
  };
  for (const QVPackArchive& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::size_t> cuts = c.cuts;
    if (cuts.empty()) {
      for (std::size_t cut = 0; cut < c.archive.size(); ++cut) cuts.push_back(cut);
    }
    for (const std::size_t cut : cuts) {
      const Bytes archive = Cut(c.archive, cut);
      Put("NOTE.QVP", archive);
      Put("NOTE.TXT", kOlder);
      const ProgramRun run = RunQVPack({"-e", "NOTE", "-t", "kelpie"});
      ASSERT_EQ(run.exitCode, 1) << "cut to " << cut;
      ASSERT_EQ(WithoutProgress(run.console), Expected(c.archive, cut, c.guarded)) << "cut to " << cut;
      ASSERT_EQ(Files(), (Snapshot{{"NOTE.QVP", AsText(archive)}, {"NOTE.TXT", kOlder}})) << "cut to " << cut;
    }
  }
}

// --- the converters --------------------------------------------------------

class ConverterCutShort : public ScratchFolder, public ::testing::WithParamInterface<Converter> {
 protected:
  // What the converter prints for the old archive cut to `cut` bytes,
  // progress lines aside: the stored name is checked first (a cut inside
  // it leaves zero bytes, shown as "?"), then the coded data.
  std::string Expected(std::string_view storedName, std::size_t cut) const {
    const Converter c = GetParam();
    const std::size_t nameStart = OldNameOffset(c) + 1;
    if (cut < nameStart + storedName.size()) {
      std::string shown;
      if (cut >= nameStart) {
        for (std::size_t i = 0; i < storedName.size(); ++i) shown += nameStart + i < cut ? storedName[i] : '?';
      }
      return ConverterHead(c) + "Invalid Stored File Name: \"" + shown + "\"\n" + kFailureTail;
    }
    return ConverterHead(c) + UnpackHeading(c, storedName) + "\nCorrupt Archive Data: \"OLD.QVP\"\n" + kFailureTail;
  }
};

TEST_P(ConverterCutShort, EveryCutIsReportedAndNothingIsCreated) {
  const Converter converter = GetParam();
  const struct {
    const char* storedName;
    Bytes data;
  } cases[] = {
      {"DATA.TXT", Bytes{'h', 'e', 'l', 'l', 'o', ',', ' ', 'h', 'e', 'l', 'l', 'o', '\n'}},
      {"NOTES.TXT", WordText(1500, 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.storedName);
    const Bytes whole = OldArchive(converter, c.storedName, c.data);
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
      const Bytes archive = Cut(whole, cut);
      Put("OLD.QVP", archive);
      Put(c.storedName, kOlder);
      const ProgramRun run = RunConverter(converter, {"OLD.QVP", "NEW.QVP"});
      ASSERT_EQ(run.exitCode, 1) << "cut to " << cut;
      ASSERT_EQ(WithoutProgress(run.console), Expected(c.storedName, cut)) << "cut to " << cut;
      ASSERT_EQ(Files(), (Snapshot{{"OLD.QVP", AsText(archive)}, {c.storedName, kOlder}})) << "cut to " << cut;
    }
    std::filesystem::remove(c.storedName);
  }
}

INSTANTIATE_TEST_SUITE_P(BothConverters, ConverterCutShort,
                         ::testing::Values(Converter::ToVersion206, Converter::ToVersion204B), ConverterTestName);

}  // namespace
}  // namespace qv::fuzz::testing
