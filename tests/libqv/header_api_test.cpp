// Headers alone and the upgrade in memory: qv_archive_header writes the
// header qv_archive_create puts in front of its stream, and
// qv_archive_reheader puts a new header of any version in front of an
// archive's coded stream, byte for byte.  The expected archives are built
// by a writer independent of the library (tests/support/archive_builders).
#include <gtest/gtest.h>

#include <string>

#include "tests/libqv/library_test_support.h"
#include "tests/support/archive_builders.h"

namespace qv::library_test {
namespace {

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// DOS packing: the date fills the high 16 bits (years since 1980, month, day) and the time the low
// 16 (hour, minute, seconds halved, so the final 15 means 30 seconds).
constexpr std::uint32_t kDosTime = ((44u << 9 | 3u << 5 | 15u) << 16) | (13u << 11 | 45u << 5 | 15u);

// Checks the result itself, so the refusal tests below can drop the returned bytes and pass just
// the result they expect.
Bytes Header(int version, const qv_archive_fields& fields, std::uint64_t size, qv_result expected = QV_OK) {
  Bytes out(64, 0xEE);
  // Larger than the buffer on purpose: a call that left it untouched would return 99 bytes and
  // fail the size assertion of the layout test.
  std::size_t written = 99;
  EXPECT_EQ(qv_archive_header(version, &fields, size, out.data(), out.size(), &written), expected);
  out.resize(written);
  return out;
}

struct Reheadered {
  qv_result result;
  qv_archive_info info;
  Bytes bytes;
};

// Leaves the result for the caller to judge, since many calls here are meant to fail. The bytes
// are cut to the size the library reports, and that size starts at 0, so a refusal shows up as an
// empty vector.
Reheadered Reheader(const Bytes& archive, const char* password, int version, const qv_archive_fields& fields,
                    std::size_t capacity) {
  Reheadered r{QV_OK, {}, Bytes(capacity)};
  std::size_t size = 0;
  r.result = qv_archive_reheader(archive.data(), archive.size(), password, version, &fields, r.bytes.data(),
                                 r.bytes.size(), &size, &r.info);
  r.bytes.resize(size);
  return r;
}

TEST(ArchiveHeader, IsTheLayoutOfEachVersionAndWhatCreateWrites) {
  const Bytes data = SampleText(5000);
  const Bytes stream = Pack(data);
  const std::string noStream;
  qv::test::Fields206 f206;
  f206.storedName = "REPORT.TXT";
  f206.password = "kelpie";
  f206.attributes = QV_ATTR_ARCHIVE | QV_ATTR_READ_ONLY;
  f206.timeStamp = kDosTime;
  // Set by hand because the stream handed to the 2.06 builder below is empty and has no size
  // prefix to agree with.
  f206.originalSize = static_cast<std::int32_t>(data.size());
  struct Case {
    int version;
    qv_archive_fields fields;
    std::string expected;
  };
  const Case cases[] = {
      {QV_V206, {"REPORT.TXT", "kelpie", f206.attributes, kDosTime}, qv::test::Archive206(f206, noStream)},
      // Rev B: the builder takes the size from a stream; give it the prefix alone.
      {QV_V204B, {"REPORT.TXT", nullptr, 0, 0}, qv::test::Archive204B("REPORT.TXT", Text(stream).substr(0, 4))},
      {QV_V204, {"REPORT.TXT", nullptr, 0, 0}, qv::test::Archive204("REPORT.TXT", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const Bytes header = Header(c.version, c.fields, data.size());
    // Must stop the test on a mismatch: the lines below cut and compare by this length.
    ASSERT_EQ(header.size(), qv_header_size(c.version));
    // Drops what the builder put behind the header, such as the 4-byte size prefix in the Rev B
    // case.
    std::string expected = c.expected.substr(0, header.size());
    if (c.version == QV_V204) expected.replace(13, 4, 4, '\0');  // the unread bytes: zero from the library
    EXPECT_EQ(Text(header), expected);
    const Archive made = Create(c.version, c.fields, data);
    ASSERT_EQ(made.result, QV_OK);
    // The same fields and size through the other entry point must give an identical header, so the
    // two cannot drift apart.
    EXPECT_TRUE(Bytes(made.bytes.begin(), made.bytes.begin() + header.size()) == header);
  }
  // Neither 0 nor 4 names a version, and the answer is size 0.
  EXPECT_EQ(qv_header_size(0), 0u);
  EXPECT_EQ(qv_header_size(4), 0u);
}

TEST(ArchiveHeader, RefusesWhatNoHeaderCanHold) {
  const qv_archive_fields good{"A.TXT", nullptr, 0, 0};
  Header(QV_V206, good, QV_MAX_ORIGINAL_SIZE);
  // Widened to 64 bits before the addition, so one past the limit cannot wrap in the type of the
  // constant. The line above shows that the limit itself is accepted.
  Header(QV_V206, good, std::uint64_t{QV_MAX_ORIGINAL_SIZE} + 1, QV_TOO_LARGE);
  Header(QV_V204, good, std::uint64_t{QV_MAX_ORIGINAL_SIZE} + 1, QV_TOO_LARGE);
  Header(0, good, 1, QV_BAD_ARGUMENT);
  // A password is refused for Rev B, not silently dropped.
  Header(QV_V204B, {"A.TXT", "pw", 0, 0}, 1, QV_BAD_ARGUMENT);
  Header(QV_V206, {"DIR\\A.TXT", nullptr, 0, 0}, 1, QV_BAD_ARGUMENT);
  // Thirteen characters, one more than a DOS 8.3 name with its dot can have.
  Header(QV_V206, {"ABCDEFGHIJKLM", nullptr, 0, 0}, 1, QV_BAD_ARGUMENT);
  // One byte short of the 48-byte header of 2.06.
  Bytes small(47);
  // Starts nonzero so that the 0 expected after the refusal proves the call reset it.
  std::size_t size = 5;
  EXPECT_EQ(qv_archive_header(QV_V206, &good, 1, small.data(), small.size(), &size), QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(qv_archive_header(QV_V206, &good, 1, small.data(), small.size(), nullptr), QV_BAD_ARGUMENT);
  EXPECT_EQ(qv_archive_header(QV_V206, nullptr, 1, small.data(), small.size(), &size), QV_BAD_ARGUMENT);
}

// Every version to every other: the new header from the given fields, the
// old coded stream behind it unchanged, bytes after the stream left out.
TEST(Reheader, AnyVersionToAnyOtherKeepsTheStream) {
  const Bytes data = SampleText(20000);
  const std::string stream = Text(Pack(data));
  qv::test::Fields206 protectedFields;
  protectedFields.storedName = "STORY.TXT";
  // Just one source is protected, yet the loop passes this password for all of them: archives
  // without one must accept it too.
  protectedFields.password = "collie";
  const std::string sources[] = {
      qv::test::Archive204("STORY.TXT", stream),
      qv::test::Archive204B("STORY.TXT", stream),
      qv::test::Archive206(protectedFields, stream),
      qv::test::Archive204B("STORY.TXT", stream) + "trailing bytes",
  };
  qv::test::Fields206 newFields;
  newFields.storedName = "STORY.TXT";
  newFields.attributes = QV_ATTR_ARCHIVE;
  newFields.timeStamp = kDosTime;
  // In the same order as the versions array below, as one index picks from both.
  const std::string expected[] = {
      qv::test::Archive204("STORY.TXT", stream),
      qv::test::Archive204B("STORY.TXT", stream),
      qv::test::Archive206(newFields, stream),
  };
  const int versions[] = {QV_V204, QV_V204B, QV_V206};
  for (const std::string& source : sources) {
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(std::to_string(source.size()) + " to " + qv_version_name(versions[i]));
      // The null password also means the new header is unprotected, even when the source needed
      // one to be opened.
      const qv_archive_fields fields{nullptr, nullptr, QV_ATTR_ARCHIVE, kDosTime};  // the stored name kept
      // 48 more bytes than the source hold the longest header, so room is not what is tested here.
      const Reheadered r = Reheader(BytesOf(source), "collie", versions[i], fields, source.size() + 48);
      ASSERT_EQ(r.result, QV_OK);
      std::string want = expected[i];
      if (versions[i] == QV_V204) want.replace(13, 4, 4, '\0');
      EXPECT_EQ(Text(r.bytes), want);
      // No size is passed in, so the library has to take it from the source archive.
      EXPECT_EQ(r.info.original_size, static_cast<std::int32_t>(data.size()));
    }
  }
}

TEST(Reheader, NewFieldsAndTheOldPassword) {
  const Bytes data = SampleText(3000);
  const std::string stream = Text(Pack(data));
  qv::test::Fields206 guarded;
  guarded.password = "collie";
  const Bytes archive = BytesOf(qv::test::Archive206(guarded, stream));
  const qv_archive_fields fields{"NEW.TXT", "kelpie", 1, kDosTime};

  EXPECT_EQ(Reheader(archive, nullptr, QV_V206, fields, 9000).result, QV_PASSWORD);
  // The right password plus one letter: a comparison that stopped at the end of the stored
  // password would let it through.
  EXPECT_EQ(Reheader(archive, "collies", QV_V206, fields, 9000).result, QV_PASSWORD);
  const Reheadered r = Reheader(archive, "collie", QV_V206, fields, 9000);
  ASSERT_EQ(r.result, QV_OK);
  qv::test::Fields206 want{"NEW.TXT", "kelpie", 1, kDosTime, std::nullopt};
  EXPECT_EQ(Text(r.bytes), qv::test::Archive206(want, stream));
  // The stream was copied and not packed again, so extracting with the new password shows that the
  // coding does not depend on the password.
  EXPECT_TRUE(Extract(r.bytes, "kelpie").bytes == data);
  EXPECT_EQ(Reheader(archive, "collie", QV_V204, fields, 9000).result, QV_BAD_ARGUMENT);  // a password needs 2.06

  // Exactly the room it needs, one byte less, and the same buffer for both.
  const std::size_t needed = 48 + stream.size();
  EXPECT_EQ(Reheader(archive, "collie", QV_V206, fields, needed).result, QV_OK);
  // One byte less than the 48-byte header and the stream take must be refused, not cut to fit.
  EXPECT_EQ(Reheader(archive, "collie", QV_V206, fields, needed - 1).result, QV_BUFFER_TOO_SMALL);
  Bytes inPlace = BytesOf(qv::test::Archive204("NEW.TXT", stream));
  const std::size_t oldSize = inPlace.size();
  // The header grows from 17 bytes in 2.04 to 48 in 2.06, so the result is 31 bytes longer than
  // the source.
  inPlace.resize(oldSize + 31);
  std::size_t size = 0;
  // Input and output overlap, and the stream has to move towards the end of the buffer. A plain
  // forward copy would overwrite stream bytes before reading them. The archive length is the old
  // size, while the capacity is the enlarged one.
  ASSERT_EQ(qv_archive_reheader(inPlace.data(), oldSize, nullptr, QV_V206, &fields, inPlace.data(), inPlace.size(),
                                &size, nullptr),
            QV_OK);
  inPlace.resize(size);
  EXPECT_EQ(Text(inPlace), qv::test::Archive206(want, stream));
}

TEST(Reheader, DamagedAndForeignArchivesAreNotRewritten) {
  const Bytes data = SampleText(20000);
  const std::string stream = Text(Pack(data));
  const qv_archive_fields fields{nullptr, nullptr, QV_ATTR_ARCHIVE, 0};
  struct Case {
    const char* what;
    std::string archive;
    qv_result result;
    qv_damage damage;
  };
  qv::test::Fields206 disagrees;
  // One more than the size in the stream's own prefix, so header and stream contradict each other
  // while each is well formed alone.
  disagrees.originalSize = static_cast<std::int32_t>(data.size()) + 1;
  const Case cases[] = {
      {"cut short", qv::test::Archive206({}, stream.substr(0, stream.size() - 100)), QV_DAMAGED, QV_DAMAGE_CUT_SHORT},
      {"prefix disagrees", qv::test::Archive206(disagrees, stream), QV_DAMAGED, QV_DAMAGE_PREFIX_MISMATCH},
      {"not an archive", std::string(100, 'x'), QV_NOT_ARCHIVE, QV_DAMAGE_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Ample room again, so a refusal can come from the archive alone.
    const Reheadered r = Reheader(BytesOf(c.archive), nullptr, QV_V204B, fields, c.archive.size() + 48);
    EXPECT_EQ(r.result, c.result);
    // The damage is reported through the info even though the call fails; a foreign file has no
    // damage to report, just its result.
    EXPECT_EQ(r.info.damage, c.damage);
    // A refusal reports size 0, so a caller has no half-made archive to mistake for a good one.
    EXPECT_TRUE(r.bytes.empty());
  }
  // Far too small for this archive, so getting QV_BAD_ARGUMENT below shows that arguments are
  // judged before room.
  Bytes out(100);
  std::size_t size = 0;
  const Bytes archive = BytesOf(qv::test::Archive204B("A.TXT", stream));
  EXPECT_EQ(qv_archive_reheader(archive.data(), archive.size(), nullptr, 0, &fields, out.data(), 100, &size, nullptr),
            QV_BAD_ARGUMENT);
  EXPECT_EQ(
      qv_archive_reheader(archive.data(), archive.size(), nullptr, QV_V206, nullptr, out.data(), 100, &size, nullptr),
      QV_BAD_ARGUMENT);
  // A null archive with a nonzero size is refused before anything is read from it.
  EXPECT_EQ(qv_archive_reheader(nullptr, 10, nullptr, QV_V206, &fields, out.data(), 100, &size, nullptr),
            QV_BAD_ARGUMENT);
}

}  // namespace
}  // namespace qv::library_test
