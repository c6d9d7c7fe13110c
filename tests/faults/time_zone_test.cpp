// Dates and times in local time, away from UTC: two time zones with
// daylight-saving changes (Europe/Berlin, America/New_York), and the far
// end of the packed date's range (2107; 2108 and later have no form).
//
// The archive holds the local date and time of the source's last write.
// Packing takes the host time in the zone of the run; extracting turns the
// stored value back into a host time in the zone of the run.  An hour that
// occurs twice in autumn packs to the same value from both instants, and
// such a value restores to one of them; an hour skipped in spring restores
// to one of its two readings.  Every expected value is typed here as a UTC
// instant and a local wall-clock time, worked out from the zones' rules
// (Berlin: UTC+1, summer UTC+2 from the last Sunday of March 01:00 UTC to
// the last Sunday of October 01:00 UTC; New York: UTC-5, summer UTC-4 from
// the second Sunday of March 07:00 UTC to the first Sunday of November
// 06:00 UTC).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "tests/convert/archives.h"
#include "tests/support/run_program.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

struct Clock {
  int year, month, day, hour, minute, second;
};

std::int64_t Utc(const Clock& c) {
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  return static_cast<std::int64_t>(::timegm(&tm));
}

// The packed date and time of the header (bytes 40 to 43, little-endian):
// time in the low half (hours 15..11, minutes 10..5, seconds / 2 4..0), date
// in the high half (years since 1980 15..9, month 8..5, day 4..0).
std::uint32_t StoredWord(const std::string& archive) {
  std::uint32_t word = 0;
  for (int i = 3; i >= 0; --i) word = (word << 8) | static_cast<unsigned char>(archive[40 + i]);
  return word;
}
Clock FieldsOf(std::uint32_t word) {
  const std::uint32_t date = word >> 16;
  const std::uint32_t time = word & 0xFFFF;
  return {static_cast<int>(1980 + (date >> 9)), static_cast<int>((date >> 5) & 15), static_cast<int>(date & 31),
          static_cast<int>(time >> 11),         static_cast<int>((time >> 5) & 63), static_cast<int>((time & 31) * 2)};
}
std::string WithStoredClock(std::string archive, const Clock& c) {
  const auto date = static_cast<std::uint32_t>(((c.year - 1980) << 9) | (c.month << 5) | c.day);
  const auto time = static_cast<std::uint32_t>((c.hour << 11) | (c.minute << 5) | (c.second / 2));
  const std::uint32_t word = (date << 16) | time;
  for (int i = 0; i < 4; ++i) archive[40 + i] = static_cast<char>(word >> (8 * i));
  return archive;
}

void SetWriteTime(const fs::path& path, std::int64_t seconds) {
  timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_sec = static_cast<time_t>(seconds);
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}
std::int64_t WriteTime(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return static_cast<std::int64_t>(st.st_mtime);
}

bool ZoneInstalled(const std::string& zone) { return fs::exists("/usr/share/zoneinfo/" + zone); }

ProgramResult RunQVPackIn(const std::string& zone, const fs::path& dir, const std::vector<std::string>& args) {
  RunSettings settings;
  settings.tz = zone;
  return RunProgram(BuiltProgram("QVPack"), args, dir, settings);
}

const std::string kText = WordBytes(5000, 11);

// Packing: the source's write time as a UTC instant, and the local clock
// the archive must hold (all zero: the date has no packed form).
struct PackCase {
  const char* name;
  const char* zone;
  Clock written;  // UTC
  Clock stored;   // local
};
void PrintTo(const PackCase& c, std::ostream* out) { *out << c.name; }

const PackCase kPackCases[] = {
    {"BerlinWinter", "Europe/Berlin", {2024, 1, 15, 12, 0, 0}, {2024, 1, 15, 13, 0, 0}},
    {"BerlinSummer", "Europe/Berlin", {2024, 7, 1, 12, 0, 0}, {2024, 7, 1, 14, 0, 0}},
    {"BerlinLastWinterSecond", "Europe/Berlin", {2024, 3, 31, 0, 59, 58}, {2024, 3, 31, 1, 59, 58}},
    {"BerlinFirstSummerSecond", "Europe/Berlin", {2024, 3, 31, 1, 0, 0}, {2024, 3, 31, 3, 0, 0}},
    {"BerlinRepeatedHourFirst", "Europe/Berlin", {2024, 10, 27, 0, 30, 0}, {2024, 10, 27, 2, 30, 0}},
    {"BerlinRepeatedHourSecond", "Europe/Berlin", {2024, 10, 27, 1, 30, 0}, {2024, 10, 27, 2, 30, 0}},
    {"BerlinOddSecondRoundsDown", "Europe/Berlin", {2024, 7, 1, 12, 0, 59}, {2024, 7, 1, 14, 0, 58}},
    {"BerlinLastRepresentable", "Europe/Berlin", {2107, 12, 31, 22, 59, 58}, {2107, 12, 31, 23, 59, 58}},
    {"BerlinAlready2108", "Europe/Berlin", {2107, 12, 31, 23, 0, 0}, {0, 0, 0, 0, 0, 0}},
    {"BerlinPast2099", "Europe/Berlin", {2100, 3, 1, 0, 0, 0}, {2100, 3, 1, 1, 0, 0}},
    {"NewYorkWinter", "America/New_York", {2024, 1, 15, 12, 0, 0}, {2024, 1, 15, 7, 0, 0}},
    {"NewYorkSummer", "America/New_York", {2024, 7, 1, 12, 0, 0}, {2024, 7, 1, 8, 0, 0}},
    {"NewYorkLastWinterSecond", "America/New_York", {2024, 3, 10, 6, 59, 58}, {2024, 3, 10, 1, 59, 58}},
    {"NewYorkFirstSummerSecond", "America/New_York", {2024, 3, 10, 7, 0, 0}, {2024, 3, 10, 3, 0, 0}},
    {"NewYorkRepeatedHourFirst", "America/New_York", {2024, 11, 3, 5, 30, 0}, {2024, 11, 3, 1, 30, 0}},
    {"NewYorkRepeatedHourSecond", "America/New_York", {2024, 11, 3, 6, 30, 0}, {2024, 11, 3, 1, 30, 0}},
    {"NewYorkLastRepresentable", "America/New_York", {2108, 1, 1, 4, 59, 58}, {2107, 12, 31, 23, 59, 58}},
    {"NewYorkAlready2108", "America/New_York", {2108, 1, 1, 5, 0, 0}, {0, 0, 0, 0, 0, 0}},
    {"NewYorkStill1979", "America/New_York", {1980, 1, 1, 4, 59, 58}, {0, 0, 0, 0, 0, 0}},
    {"NewYorkFirstRepresentable", "America/New_York", {1980, 1, 1, 5, 0, 0}, {1980, 1, 1, 0, 0, 0}},
};

class Packing : public ::testing::TestWithParam<PackCase> {};

TEST_P(Packing, StoresTheLocalClockOfTheLastWrite) {
  const PackCase& c = GetParam();
  if (!ZoneInstalled(c.zone)) GTEST_SKIP() << c.zone << " is not installed (tzdata)";
  ScratchDir dir;
  WriteFile(dir / "REPORT.TXT", kText);
  SetWriteTime(dir / "REPORT.TXT", Utc(c.written));
  ASSERT_EQ(RunQVPackIn(c.zone, dir.Path(), {"-c", "REPORT.TXT"}).exitCode, 0);
  const std::uint32_t word = StoredWord(ReadFile(dir / "REPORT.QVP"));
  if (c.stored.year == 0) {
    EXPECT_EQ(word, 0u);
    return;
  }
  const Clock stored = FieldsOf(word);
  EXPECT_EQ(stored.year, c.stored.year);
  EXPECT_EQ(stored.month, c.stored.month);
  EXPECT_EQ(stored.day, c.stored.day);
  EXPECT_EQ(stored.hour, c.stored.hour);
  EXPECT_EQ(stored.minute, c.stored.minute);
  EXPECT_EQ(stored.second, c.stored.second);
}

INSTANTIATE_TEST_SUITE_P(Zones, Packing, ::testing::ValuesIn(kPackCases),
                         [](const ::testing::TestParamInfo<PackCase>& param) { return param.param.name; });

// Extracting: the local clock stored, and the UTC instants the restored
// file may carry (one, or the two readings of an ambiguous or skipped
// hour; none: the value is no date and is not applied).
struct ExtractCase {
  const char* name;
  const char* zone;
  Clock stored;                 // local
  std::vector<Clock> restored;  // UTC
};
void PrintTo(const ExtractCase& c, std::ostream* out) { *out << c.name; }

const ExtractCase kExtractCases[] = {
    {"BerlinWinter", "Europe/Berlin", {2024, 1, 15, 13, 0, 0}, {{2024, 1, 15, 12, 0, 0}}},
    {"BerlinSummer", "Europe/Berlin", {2024, 7, 1, 14, 0, 0}, {{2024, 7, 1, 12, 0, 0}}},
    {"BerlinFirstSummerHour", "Europe/Berlin", {2024, 3, 31, 3, 0, 0}, {{2024, 3, 31, 1, 0, 0}}},
    {"BerlinSkippedHour", "Europe/Berlin", {2024, 3, 31, 2, 30, 0}, {{2024, 3, 31, 0, 30, 0}, {2024, 3, 31, 1, 30, 0}}},
    {"BerlinRepeatedHour",
     "Europe/Berlin",
     {2024, 10, 27, 2, 30, 0},
     {{2024, 10, 27, 0, 30, 0}, {2024, 10, 27, 1, 30, 0}}},
    {"BerlinLastRepresentable", "Europe/Berlin", {2107, 12, 31, 23, 59, 58}, {{2107, 12, 31, 22, 59, 58}}},
    {"BerlinNoSuchDay2100", "Europe/Berlin", {2100, 2, 29, 12, 0, 0}, {}},  // 2100 is no leap year
    {"BerlinLeapDay2104", "Europe/Berlin", {2104, 2, 29, 12, 0, 0}, {{2104, 2, 29, 11, 0, 0}}},
    {"NewYorkWinter", "America/New_York", {2024, 1, 15, 7, 0, 0}, {{2024, 1, 15, 12, 0, 0}}},
    {"NewYorkSummer", "America/New_York", {2024, 7, 1, 8, 0, 0}, {{2024, 7, 1, 12, 0, 0}}},
    {"NewYorkSkippedHour",
     "America/New_York",
     {2024, 3, 10, 2, 30, 0},
     {{2024, 3, 10, 6, 30, 0}, {2024, 3, 10, 7, 30, 0}}},
    {"NewYorkRepeatedHour",
     "America/New_York",
     {2024, 11, 3, 1, 30, 0},
     {{2024, 11, 3, 5, 30, 0}, {2024, 11, 3, 6, 30, 0}}},
    {"NewYorkLastRepresentable", "America/New_York", {2107, 12, 31, 23, 59, 58}, {{2108, 1, 1, 4, 59, 58}}},
    {"NewYorkFirstRepresentable", "America/New_York", {1980, 1, 1, 0, 0, 0}, {{1980, 1, 1, 5, 0, 0}}},
};

class Extracting : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(Extracting, RestoresTheInstantOfTheStoredLocalClock) {
  const ExtractCase& c = GetParam();
  if (!ZoneInstalled(c.zone)) GTEST_SKIP() << c.zone << " is not installed (tzdata)";
  ScratchDir dir;
  WriteFile(dir / "REPORT.TXT", kText);
  ASSERT_EQ(RunQVPackIn("UTC", dir.Path(), {"-c", "REPORT.TXT"}).exitCode, 0);
  WriteFile(dir / "REPORT.QVP", WithStoredClock(ReadFile(dir / "REPORT.QVP"), c.stored));
  fs::remove(dir / "REPORT.TXT");
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  ASSERT_EQ(RunQVPackIn(c.zone, dir.Path(), {"-e", "REPORT.QVP"}).exitCode, 0);
  ASSERT_EQ(ReadFile(dir / "REPORT.TXT"), kText);
  const std::int64_t restored = WriteTime(dir / "REPORT.TXT");
  if (c.restored.empty()) {  // left as written
    EXPECT_GE(restored, before);
    return;
  }
  bool matches = false;
  for (const Clock& instant : c.restored) matches = matches || restored == Utc(instant);
  EXPECT_TRUE(matches) << "restored at " << restored << ", expected " << Utc(c.restored.front());

  // Packed again in the same zone, the file gives back the stored clock.
  ASSERT_EQ(RunQVPackIn(c.zone, dir.Path(), {"-c", "REPORT.TXT"}).exitCode, 0);
  const Clock again = FieldsOf(StoredWord(ReadFile(dir / "REPORT.QVP")));
  const bool skippedHour = c.restored.size() == 2 && c.stored.month == 3;  // a clock that never showed
  if (!skippedHour) {
    EXPECT_EQ(again.day, c.stored.day);
    EXPECT_EQ(again.hour, c.stored.hour);
    EXPECT_EQ(again.minute, c.stored.minute);
    EXPECT_EQ(again.second, c.stored.second);
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, Extracting, ::testing::ValuesIn(kExtractCases),
                         [](const ::testing::TestParamInfo<ExtractCase>& param) { return param.param.name; });

}  // namespace
}  // namespace qv::test
