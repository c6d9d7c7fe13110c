// The shared file operations under each program's rules: the checks on a
// source's length (missing, 2 GiB and more, changed while packed), the
// archive-longer-than-source rule, and the damaged, empty and file-info
// rules of an unpack.  Every failure leaves no output and an older file of
// the same name as it was.
#include "host/file_operations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/console_sink.h"
#include "platform/console.h"
#include "tests/support/bytes.h"
#include "tests/support/memory_coding.h"
#include "tests/support/run_program.h"

namespace qv::host {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

constexpr std::string_view kBullet = "\xE2\x96\xA0";  // the status bullet as the console shows it

std::string NoiseBytes(std::size_t size) { return test::AsString(test::Noise(size, 7)); }

// Appends whole 29-byte phrases until there are enough, then cuts the excess: a size of 2000 takes
// 69 copies, 2001 bytes, and drops the last one.
std::string TextBytes(std::size_t size) {
  std::string bytes;
  while (bytes.size() < size) bytes += "a line of text that repeats, ";
  bytes.resize(size);
  return bytes;
}

// The coded stream of `data` by the engine alone (a 4-byte prefix and bits).
using test::CodedStreamOf;

// A run in a scratch directory (names are looked up in the current one),
// its console captured.
class FileOperations : public ::testing::Test {
 protected:
  std::unique_ptr<FileCoder> Coder() { return MakeFileCoder(ConsoleSink(console_)); }
  std::string Shown() {
    // Pushes out whatever the console still holds, so that shown_ is complete before it is
    // returned. Tests that clear shown_ between cases read it through here first.
    console_.Flush();
    return shown_;
  }

  // The order of these members is needed: inside_ uses the path of dir_, and console_ keeps the
  // address of shown_. Destruction runs backwards, so inside_ is gone before dir_ and console_
  // before shown_.
  test::ScratchDir dir_;
  test::InDirectory inside_{dir_.Path()};
  std::string shown_;
  platform::Console console_{&shown_};
};

// Stands in for a program's header. The tests expect these bytes unchanged in front of the coded
// stream, and OpenPastHeader reads exactly 7, so a change in length has to be made there too.
const std::vector<std::uint8_t> kHeader = {'H', 'E', 'A', 'D', 'E', 'R', 0};

TEST_F(FileOperations, ASourceIsOpenedAndMeasuredAndRefusedWhenTheHeaderCannotHoldIt) {
  // The sizes meet at the limit of a signed 32-bit number: 2147483647 is still measured, while one
  // byte more is refused with a message and yields no size.
  const struct {
    const char* name;
    std::optional<std::uintmax_t> length;  // nothing: no such file
    std::optional<std::int32_t> size;
    std::string shown;
  } cases[] = {
      {"MISSING.TXT", std::nullopt, std::nullopt, "Input File \"MISSING.TXT\" Not Found\n"},
      {"EMPTY.TXT", 0, 0, ""},
      {"FIVE.TXT", 5, 5, ""},
      {"LARGEST.BIN", 2147483647, 2147483647, ""},
      {"TWO_GIB.BIN", 2147483648, std::nullopt,
       std::string(kBullet) + " TWO_GIB.BIN Is Too Large To Compress (2 GB Limit)\n"},
      {"HUGE.BIN", 5000000000, std::nullopt,
       std::string(kBullet) + " HUGE.BIN Is Too Large To Compress (2 GB Limit)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.length) {
      WriteFile(c.name, "");
      fs::resize_file(c.name, *c.length);  // sparse: no disk space is used
    }
    shown_.clear();
    const auto coder = Coder();
    platform::File source;
    std::optional<std::int32_t> size;
    // The steps run in this order and stop at the first failure, leaving `size` empty. For the
    // missing file, this also shows that its message is printed just once.
    if (OpenSource(*coder, c.name, source) && StartReading(*coder, source, c.name)) {
      size = MeasureSource(*coder, c.name, source);
    }
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(Shown(), c.shown);
    if (c.length) fs::remove(c.name);
  }
}

// The source grows or shrinks between its measuring and the end of the pack:
// the archive would not hold the file that was named.
TEST_F(FileOperations, ASourceWhoseLengthChangesFailsAsAReadErrorAndKeepsTheOlderArchive) {
  // With input blocks of 10240 bytes, the growing source fits in one block before and after, while
  // the shrinking one goes from three blocks to two. The change is thus tried both within a block
  // and across blocks.
  const struct {
    const char* what;
    std::size_t before;
    std::size_t after;
  } cases[] = {{"grows", 3000, 3500}, {"shrinks", 30000, 15000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("CHANGES.TXT", TextBytes(c.before));
    WriteFile("OUT.QVP", "older archive");
    shown_.clear();
    const auto coder = Coder();
    platform::File source;
    ASSERT_TRUE(OpenSource(*coder, "CHANGES.TXT", source) && StartReading(*coder, source, "CHANGES.TXT"));
    const std::optional<std::int32_t> size = MeasureSource(*coder, "CHANGES.TXT", source);
    ASSERT_EQ(size, static_cast<std::int32_t>(c.before));
    // Must come after MeasureSource and before the pack: `source` is still open on the same file,
    // so the size handed to PackBehindHeader no longer matches what the file holds.
    fs::resize_file("CHANGES.TXT", c.after);
    // The final true refuses an archive longer than its source. The repeating text packs well
    // below its own length, so that rule stays out of play and the failure comes from the changed
    // length.
    const PackRules rules{&engine::PackStream<engine::Revision::Current>, "CHANGES.TXT", "CHANGES.TXT", "OUT.QVP",
                          true};
    EXPECT_FALSE(PackBehindHeader(*coder, source, *size, kHeader, rules));
    const std::string shown = Shown();
    // The statistics line ends in a percent sign, so this pins the error directly after it and as
    // the last thing shown.
    EXPECT_TRUE(shown.ends_with("%\nError Reading Input File: \"CHANGES.TXT\" \n")) << "after the statistics:\n"
                                                                                    << shown;
    EXPECT_EQ(ReadFile("OUT.QVP"), "older archive");
    // The two entries are CHANGES.TXT and OUT.QVP; a temporary output left behind would make it
    // three.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2) << "no staged file left";
  }
}

TEST_F(FileOperations, AnArchiveLongerThanItsSourceIsKeptOnlyWhereTheRulesAllowIt) {
  // Noise does not shrink when coded, and the 7 header bytes and the 4-byte prefix come on top, so
  // the archive is sure to exceed 300 bytes.
  const std::string noise = NoiseBytes(300);
  for (const bool refuse : {true, false}) {
    SCOPED_TRACE(refuse);
    WriteFile("NOISE.BIN", noise);
    // Clears the result of an earlier pass, so that OUT.QVP can only come from this one. Removing
    // a file that does not exist is no error.
    fs::remove("OUT.QVP");
    shown_.clear();
    const auto coder = Coder();
    platform::File source;
    ASSERT_TRUE(OpenSource(*coder, "NOISE.BIN", source) && StartReading(*coder, source, "NOISE.BIN"));
    const std::optional<std::int32_t> size = MeasureSource(*coder, "NOISE.BIN", source);
    ASSERT_EQ(size, 300);
    const PackRules rules{&engine::PackStream<engine::Revision::Current>, "NOISE.BIN", "NOISE.BIN", "OUT.QVP", refuse};
    EXPECT_EQ(PackBehindHeader(*coder, source, *size, kHeader, rules), !refuse);
    const std::string refusal =
        std::string(kBullet) + " OUT.QVP File Size Exceeds NOISE.BIN File Size -> Output File Deleted\n";
    if (refuse) {
      EXPECT_TRUE(Shown().ends_with("%\n" + refusal)) << Shown();
      EXPECT_FALSE(fs::exists("OUT.QVP"));
    } else {
      EXPECT_EQ(Shown().find(refusal), std::string::npos);
      // The expected stream comes from the engine alone, so this also shows that packing through
      // files adds nothing but the header.
      EXPECT_EQ(ReadFile("OUT.QVP"), std::string(kHeader.begin(), kHeader.end()) + CodedStreamOf(noise));
    }
  }
}

// An archive: the 7 header bytes, then a coded stream.
void WriteArchive(const std::string& name, const std::string& stream) {
  WriteFile(name, std::string(kHeader.begin(), kHeader.end()) + stream);
}

// Opens `name` and reads past its 7 header bytes.
platform::File OpenPastHeader(const std::string& name) {
  platform::File archive;
  // EXPECT rather than ASSERT, because ASSERT macros return without a value and so cannot be used
  // in a function that returns a File.
  EXPECT_TRUE(platform::OpenDosName(name, archive).ok());
  std::uint8_t header[7];
  std::size_t got = 0;
  EXPECT_TRUE(platform::Read(archive, header, sizeof header, got).ok());
  EXPECT_EQ(got, 7u);
  // The file is handed over positioned at byte 7, the first byte of the coded stream, which is
  // where the unpack has to start.
  return archive;
}

// Without `expectedSize` the stream's prefix is taken as it is; with one, the two must agree.
// `emptyIsDamaged` decides whether a prefix of zero restores an empty file or fails.
UnpackRules Rules(std::optional<std::int32_t> expectedSize, bool emptyIsDamaged) {
  return UnpackRules{
      .unpack = &engine::UnpackStream<engine::Revision::Current>,
      .archiveName = "IN.QVP",
      .storedName = "OUT.TXT",
      .targetName = "OUT.TXT",
      .damagedMessage = "DAMAGED",
      .expectedSize = expectedSize,
      .emptyIsDamaged = emptyIsDamaged,
      .restoredInfo = std::nullopt,
  };
}

TEST_F(FileOperations, UnpackRulesDecideOnPrefixAndEmptyStreams) {
  const std::string text = TextBytes(2000);
  const std::string stream = CodedStreamOf(text);
  // Four zero bytes are a size prefix of 0 with no coded bits after it.
  const std::string empty(4, '\0');
  // The first lines shown tell where a run was refused. An expected 1999 against a prefix of 2000
  // fails before the "Uncompressing" line, while an expected 0 agrees with the empty stream's
  // prefix, so that case fails only after the line.
  const struct {
    const char* what;
    std::string stream;
    UnpackRules rules;
    bool restored;
    std::string shownStart;  // what the run shows first
  } cases[] = {
      {"intact, no expected size", stream, Rules(std::nullopt, false), true, "Uncompressing OUT.TXT...\n"},
      {"intact, size as expected", stream, Rules(2000, true), true, "Uncompressing OUT.TXT...\n"},
      {"prefix disagrees: refused before decoding", stream, Rules(1999, true), false, "DAMAGED\n"},
      {"empty stream accepted", empty, Rules(std::nullopt, false), true, "Uncompressing OUT.TXT...\n"},
      {"empty stream damaged", empty, Rules(0, true), false, "Uncompressing OUT.TXT...\nDAMAGED\n"},
      {"cut short", stream.substr(0, stream.size() / 2), Rules(std::nullopt, false), false,
       "Uncompressing OUT.TXT...\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteArchive("IN.QVP", c.stream);
    // Put back for each case: a failed unpack must leave this text alone, and a successful one
    // must replace it.
    WriteFile("OUT.TXT", "older file");
    shown_.clear();
    const auto coder = Coder();
    platform::File archive = OpenPastHeader("IN.QVP");
    EXPECT_EQ(UnpackIntoStagedFile(*coder, archive, c.rules), c.restored);
    const std::string shown = Shown();
    EXPECT_EQ(shown.rfind(c.shownStart, 0), 0u) << shown;
    if (c.restored) {
      const bool isEmpty = c.stream == empty;
      EXPECT_EQ(ReadFile("OUT.TXT"), isEmpty ? "" : text);
    } else {
      EXPECT_TRUE(shown.ends_with("DAMAGED\n")) << shown;
      EXPECT_EQ(ReadFile("OUT.TXT"), "older file");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2) << "no staged file left";
  }
}

TEST_F(FileOperations, TheRestoredFileTakesAttributeWordAndDateOnlyWhenTheRulesSaySo) {
  const std::string stream = CodedStreamOf(TextBytes(500));
  // 2021-06-15 10:20:30 local time, packed as the format packs it.
  const std::uint32_t date = (2021 - 1980) << 9 | 6 << 5 | 15;
  // Seconds are stored halved, so only even ones survive the round trip; 30 becomes 15 and comes
  // back as 30. The whole word is 20480 + 640 + 15 = 21135.
  const std::uint32_t time = 10 << 11 | 20 << 5 | 30 / 2;
  std::tm local{};
  local.tm_year = 2021 - 1900;
  // Months count from 0 here but from 1 in the packed date, so June is 5 here and 6 above.
  local.tm_mon = 5;
  local.tm_mday = 15;
  local.tm_hour = 10;
  local.tm_min = 20;
  local.tm_sec = 30;
  // A negative value lets mktime work out whether daylight saving time applies on that date; a
  // fixed 0 or 1 could put the expected time off by an hour.
  local.tm_isdst = -1;
  const std::time_t expected = std::mktime(&local);

  for (const bool withInfo : {true, false}) {
    SCOPED_TRACE(withInfo);
    WriteArchive("IN.QVP", stream);
    // The pass with file info leaves OUT.TXT read-only, so the owner's write permission is added
    // back before the file is removed for the next pass.
    if (fs::exists("OUT.TXT")) fs::permissions("OUT.TXT", fs::perms::owner_write, fs::perm_options::add);
    fs::remove("OUT.TXT");
    const auto coder = Coder();
    platform::File archive = OpenPastHeader("IN.QVP");
    UnpackRules rules = Rules(500, true);
    // The date goes in the upper 16 bits and the time in the lower 16.
    if (withInfo) rules.restoredInfo = RestoredFileInfo{1, date << 16 | time};  // read-only
    ASSERT_TRUE(UnpackIntoStagedFile(*coder, archive, rules)) << Shown();
    struct stat st {};
    ASSERT_EQ(::stat("OUT.TXT", &st), 0);
    // Both checks work in both directions: without file info, the restored file must keep some
    // write permission and must not carry the 2021 date.
    EXPECT_EQ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0, withInfo);
    EXPECT_EQ(st.st_mtime == expected, withInfo);
  }
}

}  // namespace
}  // namespace qv::host
