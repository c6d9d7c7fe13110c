// QVPack -e: which archive it reads, the header checks, the password table
// and the restore targets, and what the restored file carries.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/pack/qvpack_fixture.h"

namespace qv::test {
namespace {

// No line end here, because the verdict follows on the same line: "OK!" for a sound header, or a
// second bullet with "Corrupt Header!" for a refused one.
const std::string kChecking = kBullet + "Checking File Integrity...";
const std::string kSoundHeader = kChecking + "OK!\n";
const std::string kCorruptHeader = Banner() + kChecking + kBullet + "Corrupt Header!\n";
// The tests that use this compare raw output, without collapsing the progress. That works because
// the 26 bytes of HELLO.TXT give exactly one progress line, "1/26 Bytes", before the closing
// 100.00% line.
const std::string kHelloUnpacked = "Uncompressing HELLO.TXT...\n\r1/26 Bytes\n\rUncompressed: 100.00%\n";
const std::string kProtected = kBullet + "Archive is Password-Protected\n";
const std::string kValid = kBullet + "User Supplied Password Valid\n";
const std::string kMustGiveBoth = kBullet + "-t <password> Must Be Specified\n";
const std::string kWrongOption = kBullet + "Wrong Option Specified\n";
const std::string kMustGive = kBullet + "Password Must Be Specified\n";
const std::string kWrong = kBullet + "Wrong Password\n";

// Takes the head by value, so the fixed start of a command line can be written as a braced list,
// extended in place and returned. An empty tail gives the head back unchanged.
std::vector<std::string> Args(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(Extract, RestoresTheStoredFile) {
  ScratchDir dir;
  WriteFile(dir / "HELLO.QVP", BuildArchive({}));
  const ProgramResult run = RunQVPack(dir.Path(), {"-e", "HELLO.QVP"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, Banner() + kSoundHeader + kHelloUnpacked);
  EXPECT_EQ(ReadFile(dir / "HELLO.TXT"), kHelloText);
  // The full listing is compared, so a leftover temporary file fails the test as surely as a
  // missing HELLO.TXT.
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"HELLO.QVP", "HELLO.TXT"}));
}

// A protected archive (password "Secret"): every row of the password table
// and the restore target that follows.
TEST(Extract, PasswordTableForAProtectedArchive) {
  struct Case {
    std::vector<std::string> options;  // arguments 3 to 6
    std::string lines;                 // between the header check and the unpacking
    std::string restoredAs;            // "" when nothing may be restored
  };
  // With one or two options the password is argument 4, with three or four it is argument 6. The
  // "Wrong Option" line shows up only where the option that should introduce the password comes
  // last and is not "-t". It is printed ahead of the "Protected" line. A valid password in
  // argument 6 is confirmed without the "Protected" line, which is why the last two rows expect
  // kValid alone.
  const Case cases[] = {
      {{}, kProtected + kMustGiveBoth, ""},
      {{"-p"}, kWrongOption + kProtected + kMustGive, ""},
      {{"-t"}, kProtected + kMustGive, ""},
      {{"-t", "Wrong"}, kProtected + kWrong, ""},
      {{"-t", "secret"}, kProtected + kWrong, ""},   // case-sensitive
      {{"-t", "Secret2"}, kProtected + kWrong, ""},  // longer is not equal
      {{"-t", "Secret"}, kProtected + kValid, "HELLO.TXT"},
      {{"-x", "Secret"}, kProtected + kValid, "SecretHELLO.TXT"},   // argument 4 is the prefix too
      {{"-tt", "Secret"}, kProtected + kValid, "SecretHELLO.TXT"},  // only "-t" itself clears it
      {{"-p", "OUT/", "-p"}, kWrongOption + kProtected + kMustGive, ""},
      {{"-p", "OUT/", "-t"}, kProtected + kMustGive, ""},
      {{"-p", "OUT/", "-t", "Wrong"}, kProtected + kWrong, ""},
      {{"-p", "OUT/", "-t", "Secret"}, kValid, "OUT/HELLO.TXT"},
      {{"-p", "OUT/", "-x", "Secret"}, kValid, "OUT/HELLO.TXT"},  // argument 5 plays no part here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    ScratchDir dir;
    // OUT exists in each row, not just in those that restore into it, so the refusing rows can
    // also show that it stayed empty.
    fs::create_directory(dir / "OUT");
    WriteFile(dir / "HELLO.QVP", BuildArchive(Fields().Password("Secret")));
    const ProgramResult run = RunQVPack(dir.Path(), Args({"-e", "HELLO"}, c.options));
    // An empty restoredAs stands for a refusal and drives three expectations at once: no unpacking
    // text, exit code 1 and a directory that holds only what was put there.
    const std::string unpacked = c.restoredAs.empty() ? "" : kHelloUnpacked;
    EXPECT_EQ(run.output, Banner() + kSoundHeader + c.lines + unpacked);
    EXPECT_EQ(run.exitCode, c.restoredAs.empty() ? 1 : 0);
    if (c.restoredAs.empty()) {
      EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"HELLO.QVP", "OUT"}));
      EXPECT_TRUE(fs::is_empty(dir / "OUT"));
    } else {
      EXPECT_EQ(ReadFile(dir / c.restoredAs), kHelloText);
    }
  }
}

TEST(Extract, RestoreTargetsOfAnArchiveWithoutPassword) {
  struct Case {
    std::vector<std::string> options;
    std::string restoredAs;
  };
  // The prefix is joined to the stored name as it stands: "OUT/" gives OUT/HELLO.TXT, while "OUT"
  // gives OUTHELLO.TXT beside the directory. In the rows with "-t", whatever follows it is
  // accepted, since there is no stored password to compare it with.
  const Case cases[] = {
      {{}, "HELLO.TXT"},
      {{"-t"}, "HELLO.TXT"},
      {{"-t", "anything"}, "HELLO.TXT"},  // no password line at all
      {{"-p", "OUT/"}, "OUT/HELLO.TXT"},
      {{"-p", "OUT\\"}, "OUT/HELLO.TXT"},  // "\" becomes "/" on this host
      {{"-p", "out/"}, "OUT/HELLO.TXT"},   // names ignore case
      {{"-p", "OUT"}, "OUTHELLO.TXT"},     // no separator is put in
      {{"-p", "OUT/", "-t"}, "OUT/HELLO.TXT"},
      {{"-p", "OUT/", "-t", "x"}, "OUT/HELLO.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    ScratchDir dir;
    fs::create_directory(dir / "OUT");
    WriteFile(dir / "HELLO.QVP", BuildArchive({}));
    const ProgramResult run = RunQVPack(dir.Path(), Args({"-e", "HELLO"}, c.options));
    EXPECT_EQ(run.exitCode, 0);
    // The expected output is the same for each row. A password given without need must not add a
    // line, and neither must a prefix.
    EXPECT_EQ(run.output, Banner() + kSoundHeader + kHelloUnpacked);
    EXPECT_EQ(ReadFile(dir / c.restoredAs), kHelloText);
  }
}

TEST(Extract, TwentyCharacterPasswordFromCompressToExtract) {
  ScratchDir dir;
  std::string text;
  // 200 lines of 29 bytes make 5800 bytes that differ only in a digit from 0 to 6. The text has to
  // compress well, because QVPack leaves no archive when the output would be larger than the
  // source.
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i % 7) + " of the kelpie's notes\n";
  WriteFile(dir / "NOTES.TXT", text);
  // The password has 25 characters, and compressing accepts it without an error. Only its first
  // 20, up to the "t", end up in the archive, as the two extractions below show.
  ASSERT_EQ(RunQVPack(dir.Path(), {"-c", "NOTES.TXT", "-t", "Abcdefghijklmnopqrstuvwxy"}).exitCode, 0);
  // With the source gone, a NOTES.TXT seen later can only come from an extraction.
  fs::remove(dir / "NOTES.TXT");

  // Extracting does not shorten what the user types. All 25 characters are compared with the
  // stored 20, so the very password used for packing is refused.
  const ProgramResult longer = RunQVPack(dir.Path(), {"-e", "NOTES", "-t", "Abcdefghijklmnopqrstuvwxy"});
  EXPECT_EQ(longer.exitCode, 1);
  EXPECT_EQ(longer.output, Banner() + kSoundHeader + kProtected + kWrong);
  EXPECT_FALSE(fs::exists(dir / "NOTES.TXT"));

  // The 20-character start of the password is the one that opens the archive. This run must follow
  // the refused one, because it creates the file whose absence was just checked.
  const ProgramResult exact = RunQVPack(dir.Path(), {"-e", "NOTES", "-t", "Abcdefghijklmnopqrst"});
  EXPECT_EQ(exact.exitCode, 0);
  EXPECT_EQ(ReadFile(dir / "NOTES.TXT"), text);
}

TEST(Extract, ArchiveIsNamePartAndQvpInTheCurrentDirectory) {
  struct Case {
    std::vector<std::string> args;
    std::string onDisk;
  };
  // The file looked up is the last path part without its extension, plus ".QVP". In the last row
  // the cut comes before the split: the first 12 characters of C:\DIR\MYFILE.QVP are C:\DIR\MYFIL,
  // which leaves MYFIL and so MYFIL.QVP.
  const Case cases[] = {
      {{"-e", "HELLO"}, "HELLO.QVP"},
      {{"-e", "HELLO.QVP"}, "HELLO.QVP"},
      {{"-e", "HELLO.XYZ"}, "HELLO.QVP"},
      {{"-e", "C:\\X\\HELLO.QVP"}, "HELLO.QVP"},  // the directory plays no part
      {{"-e", "../HELLO.QVP"}, "HELLO.QVP"},
      {{"-c", "hello.qvp"}, "HELLO.QVP"},            // a compress request naming an archive extracts it
      {{"-e", "hello"}, "hello.qvp"},                // names ignore case
      {{"-e", "C:\\DIR\\MYFILE.QVP"}, "MYFIL.QVP"},  // cut to 12 characters first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    ScratchDir dir;
    WriteFile(dir / c.onDisk, BuildArchive({}));
    const ProgramResult run = RunQVPack(dir.Path(), c.args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, Banner() + kSoundHeader + kHelloUnpacked);
    // The restored name comes from the archive's header and not from the command line, so even
    // MYFIL.QVP yields HELLO.TXT.
    EXPECT_EQ(ReadFile(dir / "HELLO.TXT"), kHelloText);
  }
}

TEST(Extract, UnsoundHeadersAreRefused) {
  struct Case {
    const char* what;
    // No value and an empty string are different cases: the first writes no file, the second
    // writes one of zero bytes.
    std::optional<std::string> archive;  // nothing: no archive at all
  };
  const std::string sound = BuildArchive({});
  // Overwrites as many bytes as it is given, on a copy, so the archive keeps its length and only
  // the patched field is wrong. Byte 0 holds the signature's length and the text starts at byte 1,
  // hence the offsets 0 and 1 in the rows.
  auto patched = [&](std::size_t at, std::string bytes) { return std::string(sound).replace(at, bytes.size(), bytes); };
  const Case cases[] = {
      {"missing archive", std::nullopt},
      {"empty file", std::string()},
      {"44 bytes", sound.substr(0, 44)},
      {"Rev B signature", patched(0, std::string("\x02QV", 3))},
      {"wrong signature", patched(1, "QV3")},
      {"signature length 4", patched(0, "\x04")},
      {"empty name", BuildArchive(Fields().Name(""))},
      {"single blank name", BuildArchive(Fields().Name(" "))},
      {"OriginalSize 0", BuildArchive(Fields().Size(0))},
      {"OriginalSize 1", BuildArchive(Fields().Size(1))},
      {"negative OriginalSize", BuildArchive(Fields().Size(-26))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    if (c.archive) WriteFile(dir / "HELLO.QVP", *c.archive);
    // Taken after the archive is written, so the same comparison serves the row without an
    // archive, where the list is empty before and after.
    const std::vector<std::string> before = Entries(dir.Path());
    const ProgramResult run = RunQVPack(dir.Path(), {"-e", "HELLO"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, kCorruptHeader);
    EXPECT_EQ(Entries(dir.Path()), before);
  }
}

TEST(Extract, ArchiveThatIsADirectoryReadsAsAMissingOne) {
  ScratchDir dir;
  fs::create_directory(dir / "HELLO.QVP");
  const ProgramResult run = RunQVPack(dir.Path(), {"-e", "HELLO"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, kCorruptHeader);
}

TEST(Extract, StoredDirectoryPartIsDropped) {
  struct Case {
    std::string stored;
    std::string heading;
  };
  // The rows cover a parent step, a drive without a separator, a full drive path and a path with
  // "/". Only X.TXT, the part after the last separator or colon, may reach the disk, while the
  // heading still shows the stored name in full.
  const Case cases[] = {
      {"..\\X.TXT", "..\\X.TXT"},
      {"C:X.TXT", "C:X.TXT"},
      {"C:\\A\\X.TXT", "C:\\A\\X.TXT"},
      {"/tmp/X.TXT", "/tmp/X.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ScratchDir dir;
    fs::create_directory(dir / "OUT");
    WriteFile(dir / "HELLO.QVP", BuildArchive(Fields().Name(c.stored)));
    const ProgramResult run = RunQVPack(dir.Path(), {"-e", "HELLO", "-p", "OUT/"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output,
              Banner() + kSoundHeader + "Uncompressing " + c.heading + "...\n\r1/26 Bytes\n\rUncompressed: 100.00%\n");
    EXPECT_EQ(Entries(dir / "OUT"), (std::vector<std::string>{"X.TXT"}));
    // Had the directory part been kept, X.TXT would appear here or outside the scratch directory
    // instead of in OUT.
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"HELLO.QVP", "OUT"}));
  }
}

TEST(Extract, RestoredFileGetsItsAttributeWordAndDateAndTime) {
  struct Case {
    std::uint16_t attributes;
    bool readOnly;
  };
  // The bit of value 1 decides: 33 is 32 + 1 and restores a read-only file, 32 alone a writable
  // one, and 35 shows that a further bit does not disturb the result.
  for (const Case& c : {Case{33, true}, Case{32, false}, Case{1 | 2 | 32, true}}) {
    SCOPED_TRACE(c.attributes);
    ScratchDir dir;
    WriteFile(dir / "HELLO.QVP",
              BuildArchive(Fields().Attributes(c.attributes).Time(PackedUtc(1999, 12, 31, 23, 59, 58))));
    const ProgramResult run = RunQVPack(dir.Path(), {"-e", "HELLO"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(IsReadOnly(dir / "HELLO.TXT"), c.readOnly);
    // The packed time counts in steps of two seconds, so the test uses the even value 58. An odd
    // second would come back one lower and fail this comparison.
    EXPECT_EQ(ModificationTime(dir / "HELLO.TXT"), UtcSeconds(1999, 12, 31, 23, 59, 58));
    EXPECT_EQ(ReadFile(dir / "HELLO.TXT"), kHelloText);
  }
}

TEST(Extract, InvalidDateAndTimeIsNotApplied) {
  ScratchDir dir;
  // Month 13 is no date: the file keeps the time it was written at.
  WriteFile(dir / "HELLO.QVP", BuildArchive(Fields().Time(PackedUtc(2000, 13, 1, 0, 0, 0))));
  // A month 13 of 2000 carried over into the next year would give January 2001, still before this
  // date. Only a file stamped by the host's own clock is later than 2020.
  const std::int64_t before = UtcSeconds(2020, 1, 1, 0, 0, 0);
  EXPECT_EQ(RunQVPack(dir.Path(), {"-e", "HELLO"}).exitCode, 0);
  EXPECT_GT(ModificationTime(dir / "HELLO.TXT"), before);
}

TEST(Extract, ReplacesAnExistingFileEvenWhenReadOnly) {
  ScratchDir dir;
  WriteFile(dir / "HELLO.QVP", BuildArchive(Fields().Attributes(33)));
  WriteFile(dir / "hello.txt", "an older and longer file that was there before");
  fs::permissions(dir / "hello.txt", fs::perms::owner_read);
  for (int run = 0; run < 2; ++run) {  // the second run replaces a read-only restored file
    SCOPED_TRACE(run);
    EXPECT_EQ(RunQVPack(dir.Path(), {"-e", "HELLO"}).exitCode, 0);
    // The stored name is HELLO.TXT, but the file already there is matched without regard to case
    // and keeps its lower-case spelling. A second entry in capitals would fail here.
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"HELLO.QVP", "hello.txt"}));
    EXPECT_EQ(ReadFile(dir / "hello.txt"), kHelloText);
    EXPECT_TRUE(IsReadOnly(dir / "hello.txt"));
  }
}

}  // namespace
}  // namespace qv::test
