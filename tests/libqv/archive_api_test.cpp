// Archives through the C API: qv_archive_create writes what the programs
// write for the same fields, qv_probe names every version the programs
// make, and qv_archive_extract restores any of them, judging passwords as
// QVPack -e does and telling damaged and foreign files apart.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>

#include "tests/libqv/library_test_support.h"
#include "tests/support/archive_builders.h"
#include "tests/support/run_program.h"

namespace qv::library_test {
namespace {

using qv::test::BuiltProgram;
using qv::test::RunProgram;
using qv::test::ScratchDir;

// 2024-03-15 13:45:30 UTC, and the same as a DOS date and time word: year
// 44 since 1980, month 3, day 15; 13 h, 45 min, 30 s / 2.
constexpr std::time_t kFixedTime = 1710510330;
constexpr std::uint32_t kFixedDosTime = ((44u << 9 | 3u << 5 | 15u) << 16) | (13u << 11 | 45u << 5 | 15u);
// Attribute words: a writable file has the archive bit; a read-only one
// also bit 0.
constexpr std::uint16_t kArchiveBit = 32;
constexpr std::uint16_t kReadOnlyBit = 1;

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  qv::test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

Bytes FileBytes(const std::filesystem::path& path) {
  const std::string text = qv::test::ReadFile(path);
  return Bytes(text.begin(), text.end());
}

// A source file with a fixed mode and modification time.
void PlaceSource(const std::filesystem::path& path, const Bytes& bytes, mode_t mode) {
  WriteBytes(path, bytes);
  const utimbuf times{kFixedTime, kFixedTime};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

class InUtc : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

using CreateMatchesThePrograms = InUtc;

TEST_F(CreateMatchesThePrograms, Version206IsWhatQVPackCompressWrites) {
  struct Case {
    const char* file;
    const char* stored;
    mode_t mode;
    std::vector<std::string> passwordArgs;
    const char* password;
    std::uint16_t attributes;
  };
  const Case cases[] = {
      {"notes.txt", "NOTES.TXT", 0644, {}, nullptr, kArchiveBit},
      {"Report.Text", "REPORT.TEX", 0444, {"-t", "kelpie"}, "kelpie", kArchiveBit | kReadOnlyBit},
      {"abcdefghij.t",
       "ABCDEFGH.T",
       0644,
       {"-t", "abcdefghijklmnopqrstuvwxy"},
       "abcdefghijklmnopqrstuvwxy",
       kArchiveBit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDir dir;
    const Bytes data = SampleText(30000);
    PlaceSource(dir / c.file, data, c.mode);
    std::vector<std::string> args = {"-c", c.file};
    args.insert(args.end(), c.passwordArgs.begin(), c.passwordArgs.end());
    const auto run = RunProgram(BuiltProgram("QVPack"), args, dir.Path(), "UTC");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string stored = c.stored;
    const Bytes byProgram = FileBytes(dir / (stored.substr(0, stored.find('.')) + ".QVP"));

    const Archive made = Create(QV_V206, {c.stored, c.password, c.attributes, kFixedDosTime}, data);
    ASSERT_EQ(made.result, QV_OK);
    EXPECT_TRUE(made.bytes == byProgram) << "the library's archive differs from QVPack's";
  }
}

// A 2.04 archive made by the library, converted by QVRev204B: the Rev B
// archive it writes is the library's Rev B archive of the same file.  The
// 2.04 header is checked byte for byte: length, name, zero room, four
// zero bytes, then the coded stream.
TEST_F(CreateMatchesThePrograms, RevBIsWhatQVRev204BWritesAnd204HasItsLayout) {
  ScratchDir dir;
  const Bytes data = SampleText(25000);
  const Archive old = Create(QV_V204, {"DATA.TXT", nullptr, 0, 0}, data);
  ASSERT_EQ(old.result, QV_OK);
  Bytes expected204 = {8, 'D', 'A', 'T', 'A', '.', 'T', 'X', 'T', 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes stream = Pack(data);
  expected204.insert(expected204.end(), stream.begin(), stream.end());
  EXPECT_TRUE(old.bytes == expected204);

  WriteBytes(dir / "OLD.QVP", old.bytes);
  const auto run = RunProgram(BuiltProgram("QVRev204B"), {"OLD.QVP", "NEW.QVP"}, dir.Path(), "UTC");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const Archive revB = Create(QV_V204B, {"DATA.TXT", nullptr, 0, 0}, data);
  ASSERT_EQ(revB.result, QV_OK);
  EXPECT_TRUE(revB.bytes == FileBytes(dir / "NEW.QVP")) << "the library's Rev B archive differs from QVRev204B's";
}

// --- probe -------------------------------------------------------------------

struct MadeArchives {
  ScratchDir dir;
  Bytes data = SampleText(40000);
  Bytes v204, revB, v206Packed, v206Converted;
};

// One archive of each version, each made by a program of the suite (the
// 2.04 one, which no program writes, by the library).
void MakeArchives(MadeArchives& m) {
  PlaceSource(m.dir / "story.txt", m.data, 0444);
  ASSERT_EQ(RunProgram(BuiltProgram("QVPack"), {"-c", "story.txt", "-t", "collie"}, m.dir.Path(), "UTC").exitCode, 0);
  m.v206Packed = FileBytes(m.dir / "STORY.QVP");
  m.v204 = Create(QV_V204, {"STORY.TXT", nullptr, 0, 0}, m.data).bytes;
  WriteBytes(m.dir / "OLD.QVP", m.v204);
  ASSERT_EQ(RunProgram(BuiltProgram("QVRev204B"), {"OLD.QVP", "REVB.QVP"}, m.dir.Path(), "UTC").exitCode, 0);
  m.revB = FileBytes(m.dir / "REVB.QVP");
  ASSERT_EQ(RunProgram(BuiltProgram("QVRev206"), {"REVB.QVP", "NEW.QVP"}, m.dir.Path(), "UTC").exitCode, 0);
  m.v206Converted = FileBytes(m.dir / "NEW.QVP");
}

using Probe = InUtc;

TEST_F(Probe, NamesEveryVersionTheProgramsMake) {
  MadeArchives m;
  MakeArchives(m);
  struct Case {
    const char* what;
    const Bytes* archive;
    int version;
    int confidence;
    std::size_t headerSize;
    int isProtected;
  };
  const Case cases[] = {
      {"2.04", &m.v204, QV_V204, QV_LIKELY, 17, 0},
      {"Rev B by QVRev204B", &m.revB, QV_V204B, QV_SURE, 20, 0},
      {"2.06 by QVPack", &m.v206Packed, QV_V206, QV_SURE, 48, 1},
      {"2.06 by QVRev206", &m.v206Converted, QV_V206, QV_SURE, 48, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qv_archive_info info{};
    ASSERT_EQ(qv_probe(c.archive->data(), c.archive->size(), &info), QV_OK);
    EXPECT_EQ(info.version, c.version);
    EXPECT_EQ(info.confidence, c.confidence);
    EXPECT_STREQ(info.name, "STORY.TXT");
    EXPECT_STREQ(info.name_utf8, "STORY.TXT");
    EXPECT_EQ(info.is_protected, c.isProtected);
    EXPECT_EQ(info.original_size, static_cast<std::int32_t>(m.data.size()));
    EXPECT_EQ(info.header_size, c.headerSize);
    EXPECT_EQ(info.coded_size, c.archive->size() - c.headerSize);

    // A listing's probe of the head alone sees the same.
    qv_archive_info fromHead{};
    ASSERT_EQ(qv_probe_head(c.archive->data(), QV_PROBE_HEAD_SIZE, c.archive->size(), &fromHead), QV_OK);
    EXPECT_EQ(fromHead.version, info.version);
    EXPECT_STREQ(fromHead.name, info.name);
    EXPECT_EQ(fromHead.original_size, info.original_size);
    EXPECT_EQ(fromHead.dos_datetime, info.dos_datetime);
    EXPECT_EQ(fromHead.coded_size, info.coded_size);

    const Extracted e = Extract(*c.archive, "collie");
    EXPECT_EQ(e.result, QV_OK);
    EXPECT_TRUE(e.bytes == m.data);
  }
  qv_archive_info packed{};
  ASSERT_EQ(qv_probe(m.v206Packed.data(), m.v206Packed.size(), &packed), QV_OK);
  EXPECT_EQ(packed.attributes, kArchiveBit | kReadOnlyBit);
  EXPECT_EQ(packed.dos_datetime, kFixedDosTime);
  EXPECT_EQ(packed.mtime, kFixedTime);
}

TEST_F(Probe, GivesTheUtf8FormOfACodePageName) {
  // 0x82 is e acute, 0x9C the pound sign, 0xE1 sharp s in code page 437.
  const Archive a = Create(QV_V206, {"CAF\x82\x9C\xE1.TXT", nullptr, 0, 0}, SampleText(500));
  qv_archive_info info{};
  ASSERT_EQ(qv_probe(a.bytes.data(), a.bytes.size(), &info), QV_OK);
  EXPECT_STREQ(info.name, "CAF\x82\x9C\xE1.TXT");
  EXPECT_STREQ(info.name_utf8, "CAF\xC3\xA9\xC2\xA3\xC3\x9F.TXT");
  EXPECT_EQ(info.mtime, static_cast<time_t>(-1));  // no date and time stored
}

// A 2.04 archive named "QV" or "QV2" starts like a Rev B or 2.06 header.
TEST_F(Probe, A204ArchiveNamedLikeASignatureIsStill204) {
  for (const char* name : {"QV", "QV2", "QV2.TXT"}) {
    SCOPED_TRACE(name);
    const Bytes data = SampleText(3000);
    const Archive a = Create(QV_V204, {name, nullptr, 0, 0}, data);
    qv_archive_info info{};
    ASSERT_EQ(qv_probe(a.bytes.data(), a.bytes.size(), &info), QV_OK);
    EXPECT_EQ(info.version, QV_V204);
    EXPECT_STREQ(info.name, name);
    EXPECT_TRUE(Extract(a.bytes, nullptr).bytes == data);
  }
}

// Rev B archives made by the tests' own writer of the layout: the
// signature decides the version as for 2.06, whatever the stored name and
// however short the stream, and the probe tells a cut it can see.
TEST_F(Probe, RevBSignatureDecidesEvenWhenCutOrOddlyNamed) {
  const Bytes data = SampleText(8000);
  const Bytes packed = Pack(data);
  const std::string stream(packed.begin(), packed.end());
  struct Case {
    const char* what;
    std::string archive;
    qv_damage probeDamage;
    qv_result extracted;
    qv_damage damage;
    qv_name_verdict verdict;
  };
  const Case cases[] = {
      {"cut one byte after the prefix", qv::test::Archive204B("CUT.TXT", stream.substr(0, 5)), QV_DAMAGE_CUT_SHORT,
       QV_DAMAGED, QV_DAMAGE_CUT_SHORT, QV_NAME_KEPT},
      {"cut inside the prefix", qv::test::Archive204B("CUT.TXT", stream).substr(0, 22), QV_DAMAGE_BAD_PREFIX,
       QV_DAMAGED, QV_DAMAGE_BAD_PREFIX, QV_NAME_KEPT},
      {"control byte in the name",
       qv::test::Archive204B("A\x07"
                             "B.TXT",
                             stream),
       QV_DAMAGE_NONE, QV_OK, QV_DAMAGE_NONE, QV_NAME_CONTROL_CODE},
      {"directory in the name", qv::test::Archive204B("..\\X.TXT", stream), QV_DAMAGE_NONE, QV_OK, QV_DAMAGE_NONE,
       QV_NAME_DIRECTORY_CUT},
      {"empty name", qv::test::Archive204B("", stream), QV_DAMAGE_NONE, QV_OK, QV_DAMAGE_NONE, QV_NAME_MISSING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes archive(c.archive.begin(), c.archive.end());
    qv_archive_info info{};
    ASSERT_EQ(qv_probe(archive.data(), archive.size(), &info), QV_OK);
    EXPECT_EQ(info.version, QV_V204B);
    EXPECT_EQ(info.confidence, QV_SURE);
    EXPECT_EQ(info.original_size, static_cast<std::int32_t>(data.size()));
    EXPECT_EQ(info.damage, c.probeDamage);
    const Extracted e = Extract(archive, nullptr);
    EXPECT_EQ(e.result, c.extracted);
    EXPECT_EQ(e.info.damage, c.damage);
    if (c.extracted == QV_OK) {
      EXPECT_TRUE(e.bytes == data);
    }
    EXPECT_EQ(qv_restored_name(info.name, std::strlen(info.name), nullptr), c.verdict);
  }
}

// A signed header's name may hold a NUL, where name and name_utf8 end:
// name_size counts the whole stored name, so a caller sees that it is
// longer than name shows, judges all of it (a NUL is a control code), and
// an upgrade that keeps the archive's own name refuses it rather than
// storing what name shows.  Names without a NUL: name_size is strlen(name).
TEST_F(Probe, NameSizeCountsTheWholeStoredNamePastANul) {
  const Bytes packed = Pack(SampleText(3000));
  const std::string stream(packed.begin(), packed.end());
  const auto v206 = [&](std::string name) {
    qv::test::Fields206 fields;
    fields.storedName = std::move(name);
    return qv::test::Archive206(fields, stream);
  };
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string archive;
    std::string stored;
    qv_name_verdict verdict;
  };
  const Case cases[] = {
      {"2.06, a NUL inside", v206("AB\0CD.TXT"s), "AB\0CD.TXT"s, QV_NAME_CONTROL_CODE},
      {"2.06, a NUL last", v206("ABC.TXT\0"s), "ABC.TXT\0"s, QV_NAME_CONTROL_CODE},
      {"2.06, twelve bytes", v206("ABCDEFGH.TXT"), "ABCDEFGH.TXT", QV_NAME_KEPT},
      {"Rev B, a NUL inside", qv::test::Archive204B("X\0\0Y"s, stream), "X\0\0Y"s, QV_NAME_CONTROL_CODE},
      {"Rev B, no NUL", qv::test::Archive204B("..\\X.TXT", stream), "..\\X.TXT", QV_NAME_DIRECTORY_CUT},
      {"2.04", qv::test::Archive204("PLAIN.TXT", stream), "PLAIN.TXT", QV_NAME_KEPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes archive(c.archive.begin(), c.archive.end());
    qv_archive_info whole{}, head{};
    ASSERT_EQ(qv_probe(archive.data(), archive.size(), &whole), QV_OK);
    ASSERT_EQ(qv_probe_head(archive.data(), QV_PROBE_HEAD_SIZE, archive.size(), &head), QV_OK);
    for (const qv_archive_info* info : {&whole, &head}) {
      EXPECT_EQ(info->name_size, c.stored.size());
      EXPECT_EQ(std::string(info->name, info->name_size), c.stored);
      EXPECT_EQ(std::strlen(info->name), std::min(c.stored.find('\0'), c.stored.size()));
      EXPECT_EQ(std::strlen(info->name_utf8), std::strlen(info->name));  // ASCII: one byte each
      EXPECT_EQ(qv_restored_name(info->name, info->name_size, nullptr), c.verdict);
    }
    const qv_archive_fields ownName{nullptr, nullptr, QV_ATTR_ARCHIVE, 0};
    Bytes out(archive.size() + 48);
    std::size_t size = 0;
    const bool holdsNul = c.stored.find('\0') != std::string::npos;
    EXPECT_EQ(qv_archive_reheader(archive.data(), archive.size(), nullptr, QV_V206, &ownName, out.data(), out.size(),
                                  &size, nullptr),
              holdsNul || c.verdict != QV_NAME_KEPT ? QV_BAD_ARGUMENT : QV_OK);
  }
}

// The shortest coding of the stated size tells a cut from the head alone,
// for both signed versions; a whole archive and one with bytes after its
// stream show no damage.
TEST_F(Probe, TellsACutFromTheHeadAlone) {
  const Bytes data = SampleText(50000);
  const Bytes packed = Pack(data);
  const std::string stream(packed.begin(), packed.end());
  for (const int version : {QV_V206, QV_V204B}) {
    SCOPED_TRACE(version);
    const auto make = [&](std::string_view s) {
      return version == QV_V206 ? qv::test::Archive206({}, s) : qv::test::Archive204B("HELLO.TXT", s);
    };
    const std::pair<std::string, qv_damage> cases[] = {
        {make(stream), QV_DAMAGE_NONE},
        {make(stream + "trailing"), QV_DAMAGE_NONE},
        {make(stream.substr(0, 40)), QV_DAMAGE_CUT_SHORT},
        {make(stream.substr(0, 3)), QV_DAMAGE_BAD_PREFIX},
    };
    for (const auto& [text, damage] : cases) {
      const Bytes archive(text.begin(), text.end());
      qv_archive_info info{};
      ASSERT_EQ(qv_probe_head(archive.data(), std::min<std::size_t>(archive.size(), QV_PROBE_HEAD_SIZE), archive.size(),
                              &info),
                QV_OK);
      EXPECT_EQ(info.damage, damage) << archive.size();
    }
  }
}

TEST_F(Probe, RefusesHeadsTooShortToJudge) {
  const Archive a = Create(QV_V206, {"A.TXT", nullptr, 0, 0}, SampleText(500));
  qv_archive_info info{};
  EXPECT_EQ(qv_probe_head(a.bytes.data(), QV_PROBE_HEAD_SIZE - 1, a.bytes.size(), &info), QV_BAD_ARGUMENT);
  EXPECT_EQ(qv_probe_head(a.bytes.data(), 30, 30, &info), QV_NOT_ARCHIVE);  // a whole, short file
  EXPECT_EQ(qv_probe_head(a.bytes.data(), 60, 59, &info), QV_BAD_ARGUMENT);
  EXPECT_EQ(qv_probe(nullptr, 0, &info), QV_NOT_ARCHIVE);
  EXPECT_EQ(qv_probe(nullptr, 5, &info), QV_BAD_ARGUMENT);
}

// --- extract --------------------------------------------------------------

TEST(Extract, JudgesThePasswordAsQVPackDoes) {
  const Bytes data = SampleText(2000);
  const Bytes guarded = Create(QV_V206, {"A.TXT", "Kelpie", 0, 0}, data).bytes;
  const Bytes longest = Create(QV_V206, {"A.TXT", "abcdefghijklmnopqrstuvwxyz", 0, 0}, data).bytes;
  const Bytes open = Create(QV_V206, {"A.TXT", nullptr, 0, 0}, data).bytes;
  struct Case {
    const Bytes* archive;
    const char* password;
    qv_result result;
  };
  const Case cases[] = {
      {&guarded, nullptr, QV_PASSWORD},
      {&guarded, "", QV_PASSWORD},
      {&guarded, "kelpie", QV_PASSWORD},  // case counts
      {&guarded, "Kelpi", QV_PASSWORD},
      {&guarded, "Kelpie ", QV_PASSWORD},
      {&guarded, "Kelpie", QV_OK},
      // Only the first 20 characters are stored, and only they open it.
      {&longest, "abcdefghijklmnopqrst", QV_OK},
      {&longest, "abcdefghijklmnopqrstuvwxyz", QV_PASSWORD},
      {&open, nullptr, QV_OK},
      {&open, "anything", QV_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password == nullptr ? "(null)" : c.password);
    const Extracted e = Extract(*c.archive, c.password);
    EXPECT_EQ(e.result, c.result);
    EXPECT_EQ(e.info.version, QV_V206);
    EXPECT_EQ(e.bytes.empty(), c.result != QV_OK);
    if (c.result == QV_OK) {
      EXPECT_TRUE(e.bytes == data);
    }
  }
}

// QVPack never keeps archives of 0- or 1-byte files; the library makes and
// restores them.
TEST(Extract, RestoresEmptyAndOneByteFiles) {
  for (const Bytes& data : {Bytes{}, Bytes{'x'}}) {
    const Archive a = Create(QV_V206, {"TINY.DAT", nullptr, 0, 0}, data);
    ASSERT_EQ(a.result, QV_OK);
    if (data.empty()) {
      EXPECT_EQ(a.bytes.size(), 52u);  // header and a size prefix of 0
    }
    const Extracted e = Extract(a.bytes, nullptr);
    EXPECT_EQ(e.result, QV_OK);
    EXPECT_TRUE(e.bytes == data);
  }
}

TEST(Extract, EveryCutOfAnArchiveIsDamagedOrNotAnArchive) {
  const Bytes data = SampleText(6000);
  struct Case {
    int version;
    std::size_t header;
  };
  for (const Case c : {Case{QV_V206, 48}, Case{QV_V204B, 20}, Case{QV_V204, 17}}) {
    SCOPED_TRACE(c.version);
    const Bytes whole = Create(c.version, {"CUT.TXT", nullptr, 0, 0}, data).bytes;
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
      SCOPED_TRACE(cut);
      const Extracted e = Extract(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)), nullptr);
      if (cut < c.header + (c.version == QV_V204 ? 4 : 0)) {
        EXPECT_EQ(e.result, QV_NOT_ARCHIVE);
      } else if (c.version != QV_V204) {
        // The signature decides: the cut of a whole header is always damage.
        EXPECT_EQ(e.result, QV_DAMAGED);
        EXPECT_EQ(e.info.damage, cut < c.header + 4 ? QV_DAMAGE_BAD_PREFIX : QV_DAMAGE_CUT_SHORT);
      } else if (e.result == QV_DAMAGED) {
        EXPECT_EQ(e.info.damage, QV_DAMAGE_CUT_SHORT);
      } else {
        // Without a strong signature, a prefix that the few bytes left
        // cannot carry makes the file no archive.
        EXPECT_EQ(e.result, QV_NOT_ARCHIVE);
        EXPECT_LT(cut, whole.size() / 2);
      }
      // What decoded before the cut is kept: the start of the stored file.
      ASSERT_LT(e.bytes.size(), data.size());
      EXPECT_TRUE(std::equal(e.bytes.begin(), e.bytes.end(), data.begin()));
    }
  }
}

struct Edit {
  const char* what;
  std::size_t at;
  std::vector<std::uint8_t> bytes;
  qv_result result;
  qv_damage damage;
};

void ApplyEdits(const Bytes& archive, const std::vector<Edit>& edits) {
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    Bytes changed = archive;
    std::copy(edit.bytes.begin(), edit.bytes.end(), changed.begin() + static_cast<std::ptrdiff_t>(edit.at));
    const Extracted e = Extract(changed, nullptr);
    EXPECT_EQ(e.result, edit.result);
    EXPECT_EQ(e.info.damage, edit.damage);
    if (edit.result == QV_DAMAGED) {
      EXPECT_EQ(e.info.coded_size, archive.size() - e.info.header_size);  // recognised, then refused
    }
  }
}

std::vector<std::uint8_t> Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// A long archive cut short keeps the start of its stored file, in memory and
// through the callbacks alike; a flipped byte is found later or not at all
// (no checksum), and both forms keep the same bytes.
TEST(Extract, DamagedArchivesKeepWhatDecodedBeforeTheDamage) {
  const Bytes data = SampleText(300000);
  const Bytes whole = Create(QV_V206, {"LONG.TXT", nullptr, 0, 0}, data).bytes;
  Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 3));
  Bytes flipped = whole;
  flipped[whole.size() / 2] ^= 0x5A;
  for (const Bytes* archive : {&cut, &flipped}) {
    const Extracted e = Extract(*archive, nullptr, data.size());
    if (archive == &cut) {
      EXPECT_EQ(e.result, QV_DAMAGED);
      EXPECT_EQ(e.info.damage, QV_DAMAGE_CUT_SHORT);
      EXPECT_GT(e.bytes.size(), data.size() / 4);  // text codes to well under half its size
      EXPECT_TRUE(std::equal(e.bytes.begin(), e.bytes.end(), data.begin()));
    }
    MemoryEnds ends;
    ends.input = *archive;
    qv_stream s = ends.Stream();
    qv_archive_info info{};
    EXPECT_EQ(qv_archive_extract_stream(&s, archive->size(), nullptr, &info), e.result);
    EXPECT_EQ(info.damage, e.info.damage);
    EXPECT_EQ(s.bytes_out, e.bytes.size());
    EXPECT_TRUE(ends.output == e.bytes);
  }
}

TEST(Extract, BadHeadersAndPrefixes) {
  const Bytes data = SampleText(4000);
  const auto size = static_cast<std::uint32_t>(data.size());
  const Bytes v206 = Create(QV_V206, {"BAD.TXT", nullptr, 0, 0}, data).bytes;
  ApplyEdits(v206, {
                       {"signature length 4", 0, {4}, QV_NOT_ARCHIVE, QV_DAMAGE_NONE},
                       {"signature QV3", 3, {'3'}, QV_NOT_ARCHIVE, QV_DAMAGE_NONE},
                       {"no stored name", 4, {0}, QV_NOT_ARCHIVE, QV_DAMAGE_NONE},
                       {"negative size", 44, Le32(0x80000000u), QV_NOT_ARCHIVE, QV_DAMAGE_NONE},
                       {"header size one more", 44, Le32(size + 1), QV_DAMAGED, QV_DAMAGE_PREFIX_MISMATCH},
                       {"prefix one less", 48, Le32(size - 1), QV_DAMAGED, QV_DAMAGE_PREFIX_MISMATCH},
                       {"prefix negative", 48, Le32(0xFFFFFFFFu), QV_DAMAGED, QV_DAMAGE_BAD_PREFIX},
                   });
}

// A Rev B signature decides the version, as the 2.06 one does: an unusual
// stored name is the restorer's to judge (the stored file is there all the
// same), and a bad prefix is damage.  2.04 has no signature: a header that
// does not hold together is no archive.
TEST(Extract, RevBByItsSignatureAndBad204HeadersAreNoArchive) {
  const Bytes data = SampleText(4000);
  const auto size = static_cast<std::uint32_t>(data.size());
  const Bytes revB = Create(QV_V204B, {"BAD.TXT", nullptr, 0, 0}, data).bytes;
  ApplyEdits(revB,
             {
                 {"no stored name", 3, {0}, QV_OK, QV_DAMAGE_NONE},
                 {"name longer than its room", 3, {13}, QV_OK, QV_DAMAGE_NONE},
                 {"control byte in the name", 5, {7}, QV_OK, QV_DAMAGE_NONE},
                 {"name ..", 3, {2, '.', '.'}, QV_OK, QV_DAMAGE_NONE},
                 {"negative size", 16, Le32(0xFFFFFFF0u), QV_NOT_ARCHIVE, QV_DAMAGE_NONE},
                 {"negative prefix", 20, Le32(0xFFFFFFF0u), QV_DAMAGED, QV_DAMAGE_BAD_PREFIX},
                 {"prefix beyond what the bytes hold", 20, Le32(size * 100), QV_DAMAGED, QV_DAMAGE_PREFIX_MISMATCH},
                 {"header size one less", 16, Le32(size - 1), QV_DAMAGED, QV_DAMAGE_PREFIX_MISMATCH},
             });
  const Bytes v204 = Create(QV_V204, {"BAD.TXT", nullptr, 0, 0}, data).bytes;
  ApplyEdits(v204, {
                       {"no stored name", 0, {0}, QV_NOT_ARCHIVE, QV_DAMAGE_NONE},
                       {"lone blank", 0, {1, ' '}, QV_NOT_ARCHIVE, QV_DAMAGE_NONE},
                       {"directory only", 0, {4, 'D', 'I', 'R', '\\'}, QV_NOT_ARCHIVE, QV_DAMAGE_NONE},
                       {"prefix beyond what the bytes hold", 17, Le32(size * 100), QV_NOT_ARCHIVE, QV_DAMAGE_NONE},
                       {"prefix 0 with bytes behind it", 17, Le32(0), QV_NOT_ARCHIVE, QV_DAMAGE_NONE},
                   });
}

TEST(Extract, NeedsRoomForTheStoredFile) {
  const Bytes data = SampleText(4000);
  const Bytes a = Create(QV_V206, {"A.TXT", nullptr, 0, 0}, data).bytes;
  EXPECT_EQ(Extract(a, nullptr, data.size() - 1).result, QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(Extract(a, nullptr, data.size()).result, QV_OK);
  EXPECT_EQ(Extract(FromText("just some text that is no archive at all"), nullptr).result, QV_NOT_ARCHIVE);
}

// --- create ---------------------------------------------------------------

TEST(Create, RefusesFieldsNoArchiveCanHold) {
  const Bytes data = SampleText(100);
  struct Case {
    int version;
    const char* name;
    const char* password;
  };
  const Case refused[] = {
      {QV_V206, nullptr, nullptr},      {QV_V206, "", nullptr},        {QV_V206, "ABCDEFGHI.TXT", nullptr},
      {QV_V206, "DIR\\A.TXT", nullptr}, {QV_V206, "C:A.TXT", nullptr}, {QV_V206, "dir/a.txt", nullptr},
      {QV_V206, "A\x01.TXT", nullptr},  {QV_V206, " ", nullptr},       {QV_V204B, "A.TXT", "secret"},
      {QV_V204, "A.TXT", "secret"},     {0, "A.TXT", nullptr},         {4, "A.TXT", nullptr},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name == nullptr ? "(null)" : c.name);
    EXPECT_EQ(Create(c.version, {c.name, c.password, 0, 0}, data).result, QV_BAD_ARGUMENT);
  }
  EXPECT_EQ(Create(QV_V204, {"A.TXT", "", 0, 0}, data).result, QV_OK);  // an empty password is none
  std::uint8_t out[64];
  std::size_t size = 0;
  const qv_archive_fields fields{"A.TXT", nullptr, 0, 0};
  EXPECT_EQ(qv_archive_create(QV_V206, nullptr, data.data(), data.size(), out, sizeof out, &size), QV_BAD_ARGUMENT);
  EXPECT_EQ(qv_archive_create(QV_V206, &fields, data.data(), data.size(), out, 47, &size), QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(qv_archive_create(QV_V206, &fields, data.data(), data.size(), out, 60, &size), QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(qv_archive_create(QV_V206, &fields, data.data(), std::size_t{1} << 31, out, sizeof out, &size),
            QV_TOO_LARGE);
}

// --- streaming forms --------------------------------------------------------

TEST(ArchiveStreams, CreateAndExtractAsInMemory) {
  const Bytes data = SampleText(150000);
  for (const int version : {QV_V204, QV_V204B, QV_V206}) {
    SCOPED_TRACE(version);
    const qv_archive_fields fields{"BIG.TXT", version == QV_V206 ? "pw" : nullptr, 32, kFixedDosTime};
    const Archive inMemory = Create(version, fields, data);
    MemoryEnds create;
    create.input = data;
    create.chunk = 1000;
    qv_stream s = create.Stream();
    ASSERT_EQ(qv_archive_create_stream(version, &fields, &s, data.size()), QV_OK);
    EXPECT_TRUE(create.output == inMemory.bytes);
    EXPECT_EQ(s.bytes_out, inMemory.bytes.size());

    for (const char* password : {"pw", "wrong"}) {
      MemoryEnds extract;
      extract.input = inMemory.bytes;
      extract.input.insert(extract.input.end(), 20, 0);  // bytes after the stream
      extract.chunk = 7;
      qv_stream x = extract.Stream();
      qv_archive_info info{};
      const qv_result expected = version == QV_V206 && std::string(password) != "pw" ? QV_PASSWORD : QV_OK;
      EXPECT_EQ(qv_archive_extract_stream(&x, extract.input.size(), password, &info), expected);
      EXPECT_EQ(info.version, version);
      if (expected == QV_OK) {
        EXPECT_TRUE(extract.output == data);
        EXPECT_EQ(x.bytes_used, inMemory.bytes.size());
      }
    }
  }
}

TEST(ArchiveStreams, ExtractReportsDamageAndShortHeads) {
  const Bytes data = SampleText(20000);
  const Bytes a = Create(QV_V206, {"A.TXT", nullptr, 0, 0}, data).bytes;
  MemoryEnds cut;
  cut.input.assign(a.begin(), a.end() - 5);
  qv_stream s = cut.Stream(false);
  qv_archive_info info{};
  EXPECT_EQ(qv_archive_extract_stream(&s, cut.input.size(), nullptr, &info), QV_DAMAGED);
  EXPECT_EQ(info.damage, QV_DAMAGE_CUT_SHORT);
  EXPECT_EQ(s.damage, QV_DAMAGE_CUT_SHORT);

  MemoryEnds shortHead;
  shortHead.input.assign(a.begin(), a.begin() + 30);
  qv_stream h = shortHead.Stream();
  EXPECT_EQ(qv_archive_extract_stream(&h, a.size(), nullptr, &info), QV_IO);
}

// Verifying needs no password: a protected archive decodes whole without
// one, and its damage shows as damage, not as a missing password.
TEST(ArchiveStreams, VerifyReadsProtectedArchivesWithoutThePassword) {
  const Bytes data = SampleText(30000);
  const Bytes locked = Create(QV_V206, {"LOCKED.TXT", "kelpie", 32, kFixedDosTime}, data).bytes;
  const Bytes open = Create(QV_V204B, {"OPEN.TXT", nullptr, 0, 0}, data).bytes;
  const struct {
    const char* label;
    Bytes archive;
    qv_result result;
    qv_damage damage;
  } cases[] = {
      {"protected", locked, QV_OK, QV_DAMAGE_NONE},
      {"unprotected", open, QV_OK, QV_DAMAGE_NONE},
      {"protected, cut short", Bytes(locked.begin(), locked.end() - 100), QV_DAMAGED, QV_DAMAGE_CUT_SHORT},
      {"not an archive", FromText("just some text, not an archive at all, not one"), QV_NOT_ARCHIVE, QV_DAMAGE_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MemoryEnds ends;
    ends.input = c.archive;
    ends.chunk = 999;
    qv_stream s = ends.Stream();
    qv_archive_info info{};
    EXPECT_EQ(qv_archive_verify_stream(&s, ends.input.size(), &info), c.result);
    EXPECT_EQ(info.damage, c.damage);
    if (c.result == QV_OK) {
      EXPECT_TRUE(ends.output == data);
    }
    if (c.result == QV_DAMAGED) {
      EXPECT_GT(s.bytes_out, 0u);  // what decoded before the cut
      EXPECT_TRUE(std::equal(ends.output.begin(), ends.output.end(), data.begin()));
    }
  }
  // Extracting still needs it.
  MemoryEnds ends;
  ends.input = locked;
  qv_stream s = ends.Stream();
  EXPECT_EQ(qv_archive_extract_stream(&s, ends.input.size(), nullptr, nullptr), QV_PASSWORD);
  EXPECT_EQ(qv_archive_verify_stream(nullptr, 0, nullptr), QV_BAD_ARGUMENT);
}

}  // namespace
}  // namespace qv::library_test
