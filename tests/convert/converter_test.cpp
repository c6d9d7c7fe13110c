// End-to-end runs of QVRev206 and QVRev204B in scratch directories: the
// exact console output (the maker's line aside), the exit code and every
// file left behind.  Most cases run against both converters, which share
// one skeleton and must differ only in their headers, engine texts and
// file information.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <regex>
#include <tuple>

#include "tests/convert/archives.h"
#include "tests/convert/converters.h"
#include "tests/support/run_program.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

const std::string kData = WordBytes(700, 7);
const std::string kStored = "DATA.TXT";

void PutLe(std::string& bytes, std::size_t at, std::uint32_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The packed date and time of a file's last write, in UTC (the runs use TZ=UTC).
std::uint32_t PackedUtcTime(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  std::tm t{};
  ::gmtime_r(&st.st_mtime, &t);
  return static_cast<std::uint32_t>((t.tm_year + 1900 - 1980) << 25 | (t.tm_mon + 1) << 21 | t.tm_mday << 16 |
                                    t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
}

// The new header a converter must write for `storedName`: for 2.06 the name
// scrambled with a key of 51 characters (byte i becomes 51 * (i + 1) - 1 - d),
// an empty password, attribute word 32 (a writable regular file) and the
// unpacked file's time stamp; for Rev B the plain name and the size.
std::string ExpectedNewHeader(const Converter& c, std::string_view storedName, std::int32_t size,
                              const fs::path& unpackedFile) {
  std::string header(c.newHeaderSize, '\0');
  const std::string signature = c.earlierRevision ? "QV" : "QV2";
  header[0] = static_cast<char>(signature.size());
  signature.copy(header.data() + 1, signature.size());
  const std::size_t nameAt = signature.size() + 1;
  header[nameAt] = static_cast<char>(storedName.size());
  for (std::size_t i = 0; i < storedName.size(); ++i) {
    const auto d = static_cast<unsigned char>(storedName[i]);
    header[nameAt + 1 + i] = c.earlierRevision ? storedName[i] : static_cast<char>(51 * (i + 1) - 1 - d);
  }
  if (c.earlierRevision) {
    PutLe(header, 16, static_cast<std::uint32_t>(size), 4);
  } else {
    PutLe(header, 38, 32, 2);
    PutLe(header, 40, PackedUtcTime(unpackedFile), 4);
    PutLe(header, 44, static_cast<std::uint32_t>(size), 4);
  }
  return header;
}

class ConverterTest : public ::testing::TestWithParam<Converter> {
 protected:
  const Converter& C() const { return GetParam(); }
  // Puts an old archive holding `data` under `storedName`.
  std::string PutOldArchive(const std::string& archiveName = "A.QVP", const std::string& storedName = kStored,
                            const std::string& data = kData) {
    const std::string archive = C().oldArchive(storedName, CodedStreamOf(data));
    WriteFile(dir_ / archiveName, archive);
    return archive;
  }
  RunOutcome ConvertHere(const std::vector<std::string>& args) { return Convert(C(), dir_.Path(), args); }

  ScratchDir dir_;
};

INSTANTIATE_TEST_SUITE_P(BothConverters, ConverterTest, ::testing::Values(kQVRev206, kQVRev204B),
                         [](const auto& tc) { return ConverterName(tc.param); });

// --- successful runs --------------------------------------------------------

struct StoredFile {
  const char* label;
  std::string data;
};
inline void PrintTo(const StoredFile& c, std::ostream* os) { *os << c.label; }

class SuccessfulConversion : public ::testing::TestWithParam<std::tuple<Converter, StoredFile>> {};

// The old archive stays, the unpacked file holds the stored bytes, and the
// new archive is the new header followed by the very stream of the old one
// (both revisions code alike, and the repack starts from a fresh coder).
// The next step of the chain then takes the new archive.
TEST_P(SuccessfulConversion, WritesNewHeaderAndSameStream) {
  const auto& [c, stored] = GetParam();
  ScratchDir dir;
  const std::string stream = CodedStreamOf(stored.data);
  const std::string old = c.oldArchive(kStored, stream);
  WriteFile(dir / "A.QVP", old);

  const RunOutcome run = Convert(c, dir.Path(), {"A.QVP", "B.QVP"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, SuccessfulRun(c, kStored, stored.data));
  const auto size = static_cast<std::int32_t>(stored.data.size());
  const Snapshot expected = {{"A.QVP", old},
                             {"DATA.TXT", stored.data},
                             {"B.QVP", ExpectedNewHeader(c, kStored, size, dir / kStored) + stream}};
  EXPECT_EQ(TakeSnapshot(dir.Path()), expected);

  ScratchDir next;
  fs::copy_file(dir / "B.QVP", next / "B.QVP");
  if (c.earlierRevision) {
    const RunOutcome upgrade = Convert(kQVRev206, next.Path(), {"B.QVP", "C.QVP"});
    EXPECT_EQ(upgrade.exitCode, 0);
    EXPECT_EQ(upgrade.output, SuccessfulRun(kQVRev206, kStored, stored.data));
  } else if (size >= 2) {  // QVPack refuses a stored size below 2
    const RunOutcome extract = RunIn("QVPack", next.Path(), {"-e", "B.QVP"});
    EXPECT_EQ(extract.exitCode, 0) << extract.output;
    ASSERT_TRUE(fs::exists(next / kStored)) << extract.output;
    EXPECT_EQ(ReadFile(next / kStored), stored.data);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothConverters, SuccessfulConversion,
    ::testing::Combine(::testing::Values(kQVRev206, kQVRev204B),
                       ::testing::Values(StoredFile{"Words", kData}, StoredFile{"Empty", ""},
                                         StoredFile{"OneByte", "Q"}, StoredFile{"Noise", NoiseBytes(1024, 5)})),
    [](const auto& tc) { return ConverterName(std::get<0>(tc.param)) + std::get<1>(tc.param).label; });

struct NameForm {
  const char* label;
  std::string oldArchive;  // the old archive's file name
  std::vector<std::string> args;
  std::vector<std::string> readOnlyFiles;  // there before the run, read-only
  std::vector<std::string> directories;    // there before the run
  std::string createdAs;                   // the new archive's file name afterwards
};
inline void PrintTo(const NameForm& c, std::ostream* os) { *os << c.label; }

class NewArchiveName : public ::testing::TestWithParam<std::tuple<Converter, NameForm>> {};

// Argument 2 is used as typed (never upper-cased), an entry that differs
// only in case is replaced and keeps its name, read-only files in the way
// are replaced, and only the first 12 characters of argument 1 count.
TEST_P(NewArchiveName, CreatesArchiveAsTyped) {
  const auto& [c, form] = GetParam();
  ScratchDir dir;
  for (const std::string& d : form.directories) fs::create_directory(dir / d);
  const std::string old = c.oldArchive(kStored, CodedStreamOf(kData));
  WriteFile(dir / form.oldArchive, old);
  for (const std::string& name : form.readOnlyFiles) {
    WriteFile(dir / name, "stale bytes");
    fs::permissions(dir / name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  Snapshot expected = TakeSnapshot(dir.Path());

  const RunOutcome run = Convert(c, dir.Path(), form.args);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, SuccessfulRun(c, kStored, kData));
  expected[kStored] = kData;
  expected[form.createdAs] =
      ExpectedNewHeader(c, kStored, static_cast<std::int32_t>(kData.size()), dir / kStored) + CodedStreamOf(kData);
  EXPECT_EQ(TakeSnapshot(dir.Path()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    BothConverters, NewArchiveName,
    ::testing::Combine(
        ::testing::Values(kQVRev206, kQVRev204B),
        ::testing::Values(
            NameForm{"LowerCase", "A.QVP", {"A.QVP", "b.qvp"}, {}, {}, "b.qvp"},
            NameForm{"ExistingEntryKeepsItsCase", "A.QVP", {"A.QVP", "B.QVP"}, {"b.QvP"}, {}, "b.QvP"},
            NameForm{"StoredNameOverwritten", "A.QVP", {"A.QVP", "B.QVP"}, {"DATA.TXT"}, {}, "B.QVP"},
            NameForm{"OldArchiveInAnyCase", "a.qvp", {"A.QVP", "B.QVP"}, {}, {}, "B.QVP"},
            NameForm{"LongFirstArgumentCut", "OLDARCHV.QVP", {"OLDARCHV.QVP.IGNORED", "B.QVP"}, {}, {}, "B.QVP"},
            NameForm{"IntoDirectory", "A.QVP", {"A.QVP", "OUT\\New.qvp"}, {}, {"OUT"}, "OUT/New.qvp"})),
    [](const auto& tc) { return ConverterName(std::get<0>(tc.param)) + std::get<1>(tc.param).label; });

// --- the earlier revision's figures, as a run shows them ---------------------

// Searches inputs of at most 1024 bytes (noise followed by a run of one
// byte) for one whose coded length satisfies `wanted(size, coded)`.
std::string FindInput(const std::function<bool(std::int32_t, std::int32_t)>& wanted) {
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    for (std::size_t noise = 0; noise <= 1024; ++noise) {
      for (std::size_t run : {0, 250, 500, 750, 1000}) {
        if (noise + run == 0 || noise + run > 1024) continue;
        const std::string data = NoiseBytes(noise, seed) + std::string(run, 'x');
        const auto coded = static_cast<std::int32_t>(CodedStreamOf(data).size()) - 4;
        if (wanted(static_cast<std::int32_t>(data.size()), coded)) return data;
      }
    }
  }
  ADD_FAILURE() << "no input found";
  return "";
}

struct FigureCase {
  const char* label;
  std::function<bool(std::int32_t, std::int32_t)> wanted;
  std::vector<std::string> lines;  // each must appear in the run's output; "#" is the stored size
};
inline void PrintTo(const FigureCase& c, std::ostream* os) { *os << c.label; }

class EarlierRevisionFigures : public ::testing::TestWithParam<FigureCase> {};

TEST_P(EarlierRevisionFigures, ShowInTheRepack) {
  const FigureCase& figure = GetParam();
  const std::string data = FindInput(figure.wanted);
  ScratchDir dir;
  WriteFile(dir / "A.QVP", Archive204(kStored, CodedStreamOf(data)));
  const RunOutcome run = Convert(kQVRev204B, dir.Path(), {"A.QVP", "B.QVP"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, SuccessfulRun(kQVRev204B, kStored, data));
  for (std::string line : figure.lines) {
    const std::size_t mark = line.find('#');
    if (mark != std::string::npos) line.replace(mark, 1, std::to_string(data.size()));
    EXPECT_NE(run.output.find(line), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(QVRev204B, EarlierRevisionFigures,
                         ::testing::Values(FigureCase{"Eighty",
                                                      [](std::int32_t in, std::int32_t out) { return in / out == 2; },
                                                      {"\nCompression: 80%\n", "\nUncompressed File Size: #\n"}},
                                           FigureCase{"Hundred",
                                                      [](std::int32_t in, std::int32_t out) { return in / out == 0; },
                                                      {"\nCompression: 100%\n"}},
                                           FigureCase{"MinusHundred",
                                                      [](std::int32_t in, std::int32_t out) { return in / out == 20; },
                                                      {"\nCompression: -100%\n"}},
                                           FigureCase{"ShownSize397",
                                                      [](std::int32_t, std::int32_t out) { return out == 376; },
                                                      {"\r# -> 397\n", "\nFileSize After:   397 bytes\n"}}),
                         [](const auto& tc) { return std::string(tc.param.label); });

// --- command line -------------------------------------------------------------

class UsageTest : public ::testing::TestWithParam<std::tuple<Converter, std::vector<std::string>>> {};

TEST_P(UsageTest, OtherArgumentCountsShowUsage) {
  const auto& [c, args] = GetParam();
  ScratchDir dir;
  WriteFile(dir / "A.QVP", c.oldArchive(kStored, CodedStreamOf(kData)));
  const Snapshot before = TakeSnapshot(dir.Path());
  const RunOutcome run = Convert(c, dir.Path(), args);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, Head(c) + "Usage: QVRev <filename.QVP> <newfile.QVP>\n");
  EXPECT_EQ(TakeSnapshot(dir.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(BothConverters, UsageTest,
                         ::testing::Combine(::testing::Values(kQVRev206, kQVRev204B),
                                            ::testing::Values(std::vector<std::string>{},
                                                              std::vector<std::string>{"A.QVP"},
                                                              std::vector<std::string>{"A.QVP", "B.QVP", "C.QVP"})));

// --- failures: the failure status block, exit code 1, nothing lost ------------

// A new name that is not a ".QVP" name (its extension taken from the first
// 12 characters, from the first "." after the directory part), or that
// denotes the old archive: phase 1 has run and its file stays; nothing else
// is written.
class RefusedNewName : public ::testing::TestWithParam<std::tuple<Converter, std::string>> {};

TEST_P(RefusedNewName, KeepsUnpackedFileAndWritesNoArchive) {
  const auto& [c, newName] = GetParam();
  ScratchDir dir;
  fs::create_directory(dir / "LONGDIRNAME");
  WriteFile(dir / "A.QVP", c.oldArchive(kStored, CodedStreamOf(kData)));
  Snapshot expected = TakeSnapshot(dir.Path());
  const RunOutcome run = Convert(c, dir.Path(), {"A.QVP", newName});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, Head(c) + UnpackLines(c, kStored, static_cast<std::int32_t>(kData.size())) +
                            "\nInvalid New Archive Name: \"" + newName + "\"\n" + kFailureTail);
  expected[kStored] = kData;
  EXPECT_EQ(TakeSnapshot(dir.Path()), expected);
}

INSTANTIATE_TEST_SUITE_P(BothConverters, RefusedNewName,
                         ::testing::Combine(::testing::Values(kQVRev206, kQVRev204B),
                                            ::testing::Values("A.B.QVP", "LONGDIRNAME/B.QVP", "B.TXT", "B", "A.QVP",
                                                              "a.qvp", "./A.QVP")));

// Stored names that would escape the current directory, show control bytes,
// or overwrite the old or the new archive are refused before anything is
// created.
struct StoredNameCase {
  const char* label;
  std::string storedName;
  std::string shown;
  bool newArchiveExists = false;
};
inline void PrintTo(const StoredNameCase& c, std::ostream* os) { *os << c.label; }

class RefusedStoredName : public ::testing::TestWithParam<std::tuple<Converter, StoredNameCase>> {};

TEST_P(RefusedStoredName, CreatesNothing) {
  const auto& [c, name] = GetParam();
  ScratchDir dir;
  WriteFile(dir / "A.QVP", c.oldArchive(name.storedName, CodedStreamOf(kData)));
  if (name.newArchiveExists) WriteFile(dir / "B.QVP", "an older new archive");
  const Snapshot before = TakeSnapshot(dir.Path());
  const RunOutcome run = Convert(c, dir.Path(), {"A.QVP", "B.QVP"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, Head(c) + "Invalid Stored File Name: \"" + name.shown + "\"\n" + kFailureTail);
  EXPECT_EQ(TakeSnapshot(dir.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    BothConverters, RefusedStoredName,
    ::testing::Combine(
        ::testing::Values(kQVRev206, kQVRev204B),
        ::testing::Values(
            StoredNameCase{"Empty", "", ""}, StoredNameCase{"Dot", ".", "."}, StoredNameCase{"DotDot", "..", ".."},
            StoredNameCase{"DirectoryDotDot", "SUB\\..", "SUB\\.."}, StoredNameCase{"DriveOnly", "C:", "C:"},
            StoredNameCase{"DirectoryOnly", "SUB/", "SUB/"}, StoredNameCase{"Blank", " ", " "},
            StoredNameCase{"ControlBytes",
                           std::string("A\x01"
                                       "B\tC.TXT"),
                           "A?B?C.TXT"},
            StoredNameCase{"LeadingControl", std::string("\x1B[2J"), "?[2J"},
            StoredNameCase{"OldArchive", "A.QVP", "A.QVP"}, StoredNameCase{"OldArchiveOtherCase", "a.Qvp", "a.Qvp"},
            StoredNameCase{"OldArchiveBehindDrive", "C:\\X\\A.QVP", "C:\\X\\A.QVP"},
            StoredNameCase{"NewArchive", "B.QVP", "B.QVP"}, StoredNameCase{"NewArchiveOtherCase", "b.qvp", "b.qvp"},
            StoredNameCase{"ExistingNewArchive", "b.qvp", "b.qvp", true})),
    [](const auto& tc) { return ConverterName(std::get<0>(tc.param)) + std::get<1>(tc.param).label; });

// An old archive too short to hold a name has none.
TEST_P(ConverterTest, ShortOldArchiveHasNoName) {
  WriteFile(dir_ / "A.QVP", C().oldArchive(kStored, CodedStreamOf(kData)).substr(0, C().nameOffset));
  const Snapshot before = TakeSnapshot(dir_.Path());
  const RunOutcome run = ConvertHere({"A.QVP", "B.QVP"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, Head(C()) + "Invalid Stored File Name: \"\"\n" + kFailureTail);
  EXPECT_EQ(TakeSnapshot(dir_.Path()), before);
}

// A missing old archive gets the not-found message alone (no read error for
// a file never opened), under the name cut to 12 characters.
TEST_P(ConverterTest, MissingOldArchive) {
  fs::create_directory(dir_ / "DIR.QVP");
  WriteFile(dir_ / "DATA.TXT", "unrelated");
  const Snapshot before = TakeSnapshot(dir_.Path());
  for (const auto& [argument, shown] : std::vector<std::pair<std::string, std::string>>{
           {"A.QVP", "A.QVP"}, {"MISSINGARCHIVE.QVP", "MISSINGARCHI"}, {"DIR.QVP", "DIR.QVP"}}) {
    const RunOutcome run = ConvertHere({argument, "B.QVP"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, Head(C()) + "Input File \"" + shown + "\" Not Found\n" + kFailureTail);
  }
  EXPECT_EQ(TakeSnapshot(dir_.Path()), before);
}

// Damaged coded data: decoding stops, the driver's closing end of line
// follows whatever progress lines came before, then the corrupt-data line.
// No unpacked file is put in place; an older file of its name stays.
struct Damage {
  const char* label;
  std::string (*damage)(std::string stream, std::int32_t size);
  bool atPrefix;  // found before any symbol is decoded
};
inline void PrintTo(const Damage& c, std::ostream* os) { *os << c.label; }

const std::string kDamageData = NoiseBytes(300, 3) + std::string(200, 'x');  // ends inside a long match

void SetPrefix(std::string& stream, std::int32_t prefix) { PutLe(stream, 0, static_cast<std::uint32_t>(prefix), 4); }

class DamagedOldArchive : public ::testing::TestWithParam<std::tuple<Converter, Damage>> {};

TEST_P(DamagedOldArchive, ReportsCorruptDataAndKeepsOlderFile) {
  const auto& [c, damage] = GetParam();
  ScratchDir dir;
  const auto size = static_cast<std::int32_t>(kDamageData.size());
  WriteFile(dir / "A.QVP", c.oldArchive(kStored, damage.damage(CodedStreamOf(kDamageData), size)));
  WriteFile(dir / kStored, "older contents");
  const Snapshot before = TakeSnapshot(dir.Path());
  const RunOutcome run = Convert(c, dir.Path(), {"A.QVP", "B.QVP"});
  EXPECT_EQ(run.exitCode, 1);
  const std::string head = Head(c) + UnpackHeading(c, kStored);
  const std::string tail = "Corrupt Archive Data: \"A.QVP\"\n" + kFailureTail;
  ASSERT_EQ(run.output.substr(0, head.size()), head);
  ASSERT_GE(run.output.size(), head.size() + tail.size());
  EXPECT_EQ(run.output.substr(run.output.size() - tail.size()), tail);
  const std::string middle = run.output.substr(head.size(), run.output.size() - head.size() - tail.size());
  if (damage.atPrefix) {
    EXPECT_EQ(middle, "\n");
  } else {
    const std::regex progress(c.earlierRevision ? "(\r[0-9]+/[0-9]+)*\n" : "(\r[0-9]+/[0-9]+ Bytes)*\n");
    EXPECT_TRUE(std::regex_match(middle, progress)) << middle;
  }
  EXPECT_EQ(TakeSnapshot(dir.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    BothConverters, DamagedOldArchive,
    ::testing::Combine(
        ::testing::Values(kQVRev206, kQVRev204B), ::testing::Values(Damage{"CutShort",
                                                                           [](std::string s, std::int32_t) {
                                                                             return s.substr(0, s.size() * 6 / 10);
                                                                           },
                                                                           false},
                                                                    Damage{"CutAfterPrefix",
                                                                           [](std::string s, std::int32_t) {
                                                                             return s.substr(0, 4);
                                                                           },
                                                                           false},
                                                                    Damage{"PrefixIncomplete",
                                                                           [](std::string s,
                                                                              std::int32_t) { return s.substr(0, 2); },
                                                                           true},
                                                                    Damage{"NegativePrefix",
                                                                           [](std::string s, std::int32_t) {
                                                                             SetPrefix(s, -16);
                                                                             return s;
                                                                           },
                                                                           true},
                                                                    Damage{"MatchPastPrefix",
                                                                           [](std::string s, std::int32_t size) {
                                                                             SetPrefix(s, size - 2);
                                                                             return s;
                                                                           },
                                                                           false})),
    [](const auto& tc) { return ConverterName(std::get<0>(tc.param)) + std::get<1>(tc.param).label; });

// Targets that cannot be created: the output channel's message for that
// file, once, and the phase stops there.
TEST_P(ConverterTest, UnpackedFileCannotBeCreated) {
  PutOldArchive();
  fs::create_directory(dir_ / kStored);
  const Snapshot before = TakeSnapshot(dir_.Path());
  const RunOutcome run = ConvertHere({"A.QVP", "B.QVP"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, Head(C()) + "Error Writing To Output File: \"DATA.TXT\"\n" + kFailureTail);
  EXPECT_EQ(TakeSnapshot(dir_.Path()), before);
}

TEST_P(ConverterTest, NewArchiveCannotBeCreated) {
  PutOldArchive();
  fs::create_directory(dir_ / "B.QVP");
  Snapshot expected = TakeSnapshot(dir_.Path());
  expected[kStored] = kData;
  for (const std::string newName : {"NODIR/B.QVP", "B.QVP"}) {
    const RunOutcome run = ConvertHere({"A.QVP", newName});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, Head(C()) + UnpackLines(C(), kStored, static_cast<std::int32_t>(kData.size())) +
                              "\nError Writing To Output File: \"" + newName + "\"\n" + kFailureTail);
    EXPECT_EQ(TakeSnapshot(dir_.Path()), expected);
  }
}

}  // namespace
}  // namespace qv::test
