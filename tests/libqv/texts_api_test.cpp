// Names, code page 437, DOS dates and times and version names through the
// C API: the DOS form of host names, the judgement of stored names before a
// restore, both directions of the code page, and the two time conversions
// in a fixed time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "qv.h"

namespace {

std::string DosName(const std::string& host, int* changed = nullptr) {
  char out[QV_NAME_ROOM + 1];
  EXPECT_EQ(qv_dos_name(host.data(), host.size(), out, changed), QV_OK);
  return out;
}

TEST(DosName, EightThreeUpperCaseCodePage437) {
  struct Case {
    std::string host;  // UTF-8
    std::string dos;   // CP437
    bool changed;      // more than a change of letter case
  };
  const Case cases[] = {
      {"MYFILE.TXT", "MYFILE.TXT", false},
      {"readme.md", "README.MD", false},
      {"report-final.txt", "REPORT-F.TXT", true},
      {"archive.tar.gz", "ARCHIVE_.GZ", true},
      {"Makefile", "MAKEFILE", false},
      {".profile", "_PROFILE", true},
      {"notes.markdown", "NOTES.MAR", true},
      {"a b;c=d.t[x]", "A_B_C_D.T_X", true},
      {"trailing.", "TRAILING", true},
      {"\xC3\xBC"
       "ber.txt",
       "\x81"
       "BER.TXT",
       false},  // u-umlaut is CP437 0x81 and has no upper case here
      {"\xE2\x82\xAC"
       "uro.txt",
       "_URO.TXT", true},  // the euro sign has no CP437 form
      {"tab\there.txt", "TAB_HERE.TXT", true},
      {"x.QVP", "X.QVP", false},
      {"", "_", true},
      {"del\x7F", "DEL_", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    int changed = -1;
    EXPECT_EQ(DosName(c.host, &changed), c.dos);
    EXPECT_EQ(changed != 0, c.changed);
  }
  char out[QV_NAME_ROOM + 1];
  EXPECT_EQ(qv_dos_name("a", 1, nullptr, nullptr), QV_BAD_ARGUMENT);
  EXPECT_EQ(qv_dos_name(nullptr, 1, out, nullptr), QV_BAD_ARGUMENT);
  EXPECT_EQ(qv_dos_name(nullptr, 0, out, nullptr), QV_OK);
  EXPECT_STREQ(out, "_");
}

TEST(RestoredName, KeptCutOrRefusedWithItsReason) {
  struct Case {
    std::string stored;
    qv_name_verdict verdict;
    std::string restored;  // "" for a refusal
  };
  const Case cases[] = {
      {"A.TXT", QV_NAME_KEPT, "A.TXT"},
      {"\x80\x7F", QV_NAME_KEPT, "\x80\x7F"},
      {"..\\X.TXT", QV_NAME_DIRECTORY_CUT, "X.TXT"},
      {"C:X", QV_NAME_DIRECTORY_CUT, "X"},
      {"a/b", QV_NAME_DIRECTORY_CUT, "b"},
      {"ABCDEFGHIJKLM", QV_NAME_TOO_LONG, ""},
      {"", QV_NAME_MISSING, ""},
      {" ", QV_NAME_MISSING, ""},
      {std::string("A\0", 2), QV_NAME_CONTROL_CODE, ""},
      {"\x1B[2J", QV_NAME_CONTROL_CODE, ""},
      {"..", QV_NAME_NO_FILE, ""},
      {"X\\.", QV_NAME_NO_FILE, ""},
      {"C:", QV_NAME_NO_FILE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    char out[QV_NAME_ROOM + 1];
    const qv_name_verdict verdict = qv_restored_name(c.stored.data(), c.stored.size(), out);
    EXPECT_EQ(verdict, c.verdict) << qv_name_verdict_string(verdict);
    EXPECT_EQ(qv_name_refused(verdict) != 0, c.restored.empty());
    EXPECT_EQ(out, c.restored);
    EXPECT_EQ(qv_restored_name(c.stored.data(), c.stored.size(), nullptr), c.verdict);
  }
  EXPECT_EQ(qv_restored_name(nullptr, 0, nullptr), QV_NAME_MISSING);
  EXPECT_STREQ(qv_name_verdict_string(QV_NAME_NO_FILE), "names no file");
  EXPECT_STREQ(qv_name_verdict_string(static_cast<qv_name_verdict>(7)), "unknown verdict");
  EXPECT_NE(qv_name_refused(static_cast<qv_name_verdict>(7)), 0);
}

std::string ToUtf8(const std::string& cp437, int glyph) {
  std::string out(3 * cp437.size() + 1, 'x');
  std::size_t size = 0;
  EXPECT_EQ(qv_cp437_to_utf8(cp437.data(), cp437.size(), glyph, out.data(), out.size(), &size), QV_OK);
  EXPECT_EQ(out[size], '\0');
  out.resize(size);
  return out;
}

TEST(CodePage, BothDirectionsAndWhatHasNoForm) {
  EXPECT_EQ(ToUtf8("CAF\x82.TXT", 0), "CAF\xC3\xA9.TXT");
  EXPECT_EQ(ToUtf8("\x7F\x01", 0), "\x7F\x01");
  EXPECT_EQ(ToUtf8("\x7F\x01", 1), "\xE2\x8C\x82\x01");  // the house glyph for display
  EXPECT_EQ(ToUtf8("\xFF\xB0", 0), "\xC2\xA0\xE2\x96\x91");

  // Every byte goes there and back, in both forms.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (int glyph : {0, 1}) {
    const std::string utf8 = ToUtf8(all, glyph);
    std::string back(all.size() + 1, 'x');
    std::size_t size = 0;
    std::size_t replaced = 99;
    ASSERT_EQ(qv_utf8_to_cp437(utf8.data(), utf8.size(), back.data(), back.size(), &size, &replaced), QV_OK);
    back.resize(size);
    EXPECT_EQ(back, all);
    EXPECT_EQ(replaced, 0u);
  }

  // The euro sign, a stray continuation byte and a cut sequence have no form.
  const std::string mixed = "\xE2\x82\xAC-\x80-\xC3";
  char out[16];
  std::size_t size = 0;
  std::size_t replaced = 0;
  ASSERT_EQ(qv_utf8_to_cp437(mixed.data(), mixed.size(), out, sizeof out, &size, &replaced), QV_OK);
  EXPECT_EQ(std::string(out, size), "?-?-?");
  EXPECT_EQ(replaced, 3u);

  // Room for the text and its NUL, or nothing written.
  char small[4] = {'k', 'k', 'k', 'k'};
  EXPECT_EQ(qv_cp437_to_utf8("\x82", 1, 0, small, 2, &size), QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(small[0], 'k');
  EXPECT_EQ(qv_cp437_to_utf8("\x82", 1, 0, small, 3, &size), QV_OK);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(qv_utf8_to_cp437("abcd", 4, small, 4, &size, nullptr), QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(qv_utf8_to_cp437(nullptr, 0, small, 1, &size, nullptr), QV_OK);
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(qv_utf8_to_cp437(nullptr, 1, small, 4, &size, nullptr), QV_BAD_ARGUMENT);
  EXPECT_EQ(qv_cp437_to_utf8("a", 1, 0, nullptr, 4, &size), QV_BAD_ARGUMENT);
  EXPECT_EQ(qv_cp437_to_utf8("a", 1, 0, small, 4, nullptr), QV_BAD_ARGUMENT);
}

class DosDateTime : public ::testing::Test {
 protected:
  // Summer time in Berlin, so the local reading shows.  Windows' C run-time
  // knows a zone by its rule, not by its name.
  void SetUp() override {
#ifdef _WIN32
    ::_putenv("TZ=CET-1CEST");
#else
    ::setenv("TZ", "Europe/Berlin", 1);
#endif
    ::tzset();
  }
  void TearDown() override {
#ifdef _WIN32
    ::_putenv("TZ=");
#else
    ::unsetenv("TZ");
#endif
    ::tzset();
  }
};

TEST_F(DosDateTime, LocalTimeBothWaysAndTheInvalidWords) {
  // 2024-07-01 12:34:57 UTC is 14:34:57 in Berlin: seconds round down to even.
  constexpr std::time_t kSummer = 1719837297;
  constexpr std::uint32_t kWord = ((44u << 9 | 7u << 5 | 1u) << 16) | (14u << 11 | 34u << 5 | 28u);
  EXPECT_EQ(qv_dos_datetime_from_time(kSummer), kWord);
  EXPECT_EQ(qv_dos_datetime_to_time(kWord), kSummer - 1);

  // Before 1980 and after 2107 there is no word.
  EXPECT_EQ(qv_dos_datetime_from_time(0), 0u);
  EXPECT_EQ(qv_dos_datetime_from_time(static_cast<std::time_t>(4354819200LL)), 0u);  // 2108-01-01
  const std::uint32_t invalid[] = {
      0,                                              // no date
      (44u << 9 | 13u << 5 | 1u) << 16,               // month 13
      (44u << 9 | 2u << 5 | 30u) << 16,               // 30 February
      (43u << 9 | 2u << 5 | 29u) << 16,               // 29 February 2023
      ((44u << 9 | 1u << 5 | 1u) << 16) | 24u << 11,  // hour 24
      ((44u << 9 | 1u << 5 | 1u) << 16) | 30u,        // 60 seconds
  };
  for (const std::uint32_t word : invalid) EXPECT_EQ(qv_dos_datetime_to_time(word), static_cast<time_t>(-1)) << word;
  EXPECT_NE(qv_dos_datetime_to_time((44u << 9 | 2u << 5 | 29u) << 16), static_cast<time_t>(-1));  // 2024 is a leap year
}

TEST(VersionNames, AsListedAndBack) {
  EXPECT_STREQ(qv_version_name(QV_V204), "2.04");
  EXPECT_STREQ(qv_version_name(QV_V204B), "2.04B");
  EXPECT_STREQ(qv_version_name(QV_V206), "2.06");
  EXPECT_EQ(qv_version_name(0), nullptr);
  EXPECT_EQ(qv_version_name(4), nullptr);
  for (int v : {QV_V204, QV_V204B, QV_V206}) EXPECT_EQ(qv_version_from_name(qv_version_name(v)), v);
  EXPECT_EQ(qv_version_from_name("2.04b"), QV_V204B);
  for (const char* other : {"2.05", "2.06 ", "206", "", "2.04 Rev B"})
    EXPECT_EQ(qv_version_from_name(other), 0) << other;
  EXPECT_EQ(qv_version_from_name(nullptr), 0);
}

}  // namespace
