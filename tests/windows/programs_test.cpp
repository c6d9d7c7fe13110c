// The four programs under Windows, run as their own processes: the corpus
// through QVPack and qv to the reference coded streams and back, archives
// byte for byte those of the Linux build for the same fields, the
// converters' chain, the attributes and times a restored file gets from
// its archive, a reader that goes away, names outside every ANSI code page
// on the command line, and stored names that Windows gives to devices.
#include <gtest/gtest.h>

#include <cctype>

#include "tests/windows/windows_support.h"

namespace qv::windows_test {
namespace {

// Runs the built programs as child processes in scratch folders and checks exit codes, messages
// and the files left behind. A typical test packs an input with a fixed time, copies the archive
// alone into a second folder and restores it there, so that what is checked came from the archive.
// The tests share constants but no state. One starts QVPack without RunProgram, because it must
// act while the program is still running.
constexpr std::int64_t kWhen = 1058201130;  // 2003-07-14 16:45:30 UTC (even seconds: a DOS time holds it)
constexpr DWORD kDosBits =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

std::string Stream(const std::string& corpusName) {
  return ReadBytes(TestData() / "vectors/streams" / (corpusName + ".stream"));
}

// One parameter of the corpus test. The archive name is the one QVPack must choose by itself for
// the short name, as GEO.PRO gives GEO.QVP.
struct CorpusFile {
  const char* corpusName;
  const char* shortName;  // the name the file gets in the scratch folder
  const char* archiveName;
};

void PrintTo(const CorpusFile& f, std::ostream* out) { *out << f.corpusName; }

class CorpusOnWindows : public testing::TestWithParam<CorpusFile> {};

// Packs one corpus file with both programs, then restores it with both. QVPack's archive is held
// against the reference stream and then against qv's archive, so one reference serves for the two
// writers.
TEST_P(CorpusOnWindows, QVPackAndQvWriteTheReferenceStreamAndRestoreTheFile) {
  const CorpusFile& f = GetParam();
  const std::string source = ReadBytes(TestData() / "corpus" / f.corpusName);
  Scratch dir;
  WriteBytes(dir / f.shortName, source);
  // Set after the contents, since writing would move the time, and before packing, since the
  // restored file must carry it.
  SetLastWrite(dir / f.shortName, kWhen);

  const ProgramRun pack = RunProgram("QVPack", {"-c", f.shortName}, dir.Path());
  ASSERT_EQ(pack.exitCode, 0u) << pack.output;
  EXPECT_EQ(pack.output.find('\x1b'), std::string::npos) << "no colour into a pipe";
  const std::string packed = ReadBytes(dir / f.archiveName);
  // Only the bytes from offset 48 on are held against the reference; the ones before it are
  // covered by the whole-archive comparison with qv below.
  EXPECT_TRUE(packed.substr(48) == Stream(f.corpusName)) << "QVPack's coded stream differs from the reference";

  const ProgramRun qv = RunProgram("qv", {"-o", "QV.QVP", f.shortName}, dir.Path());
  ASSERT_EQ(qv.exitCode, 0u);
  EXPECT_TRUE(ReadBytes(dir / "QV.QVP") == packed) << "qv and QVPack write the same archive for the same file";

  // A folder with nothing but the archive: a file found here after the run was restored from it
  // and is not the source left in place.
  Scratch out;
  WriteBytes(out / f.archiveName, packed);
  const ProgramRun unpack = RunProgram("QVPack", {"-e", f.archiveName}, out.Path());
  ASSERT_EQ(unpack.exitCode, 0u) << unpack.output;
  const std::string stored = std::string(f.archiveName).substr(0, std::string(f.archiveName).find('.'));
  const std::vector<std::string> names = NamesIn(out.Path());
  ASSERT_EQ(names.size(), 2u) << "the archive and the restored file, nothing else";
  // Of the two names, the one that is not the archive is the restored file. Its spelling is left
  // open and need not match shortName.
  const fs::path restored = out.Path() / (names[0] == f.archiveName ? names[1] : names[0]);
  EXPECT_TRUE(ReadBytes(restored) == source);
  EXPECT_EQ(LastWriteOf(restored), kWhen);

  const ProgramRun decompress = RunProgram("qv", {"-d", "-o", "BACK", f.archiveName}, out.Path());
  ASSERT_EQ(decompress.exitCode, 0u);
  EXPECT_TRUE(ReadBytes(out / "BACK") == source);
}

// The short names keep QVPack's 12 characters of a DOS name; files that do
// not compress (fireworks.jpeg) are refused by QVPack and left out.
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusOnWindows,
                         testing::Values(CorpusFile{"alice29.txt", "alice29.txt", "ALICE29.QVP"},
                                         CorpusFile{"lcet10.txt", "lcet10.txt", "LCET10.QVP"},
                                         CorpusFile{"geo.protodata", "GEO.PRO", "GEO.QVP"},
                                         CorpusFile{"html", "html", "HTML.QVP"},
                                         CorpusFile{"kppkn.gtb", "kppkn.gtb", "KPPKN.QVP"},
                                         CorpusFile{"paper-100k.pdf", "PAPER.PDF", "PAPER.QVP"},
                                         CorpusFile{"urls.10K", "urls.10K", "URLS.QVP"}),
                         [](const testing::TestParamInfo<CorpusFile>& param) {
                           // GoogleTest takes only ASCII letters, digits and underscores in a
                           // parameter's name, and the names must differ: paper-100k.pdf becomes
                           // paper_100k_pdf.
                           std::string name = param.param.corpusName;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// Packs the same note with four option sets and compares whole files, so the note's name and time
// are fixed before qv runs.
TEST(ArchivesOnWindows, AreByteForByteThoseOfTheLinuxBuildForTheSameFields) {
  struct Case {
    std::vector<std::string> options;
    const char* linuxArchive;
  };
  const Case cases[] = {{{"--format=2.04"}, "NOTE-2.04.QVP"},
                        {{"--format=2.04b"}, "NOTE-2.04b.QVP"},
                        {{"--format=2.06"}, "NOTE-2.06.QVP"},
                        {{"-p", "kelpie"}, "NOTE-PW.QVP"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linuxArchive);
    Scratch dir;
    WriteBytes(dir / "NOTE.TXT", ReadBytes(TestData() / "../windows/data/NOTE.TXT"));
    SetLastWrite(dir / "NOTE.TXT", kWhen);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", "OUT.QVP", "NOTE.TXT"});
    const ProgramRun run = RunProgram("qv", args, dir.Path());
    ASSERT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(ReadBytes(dir / "OUT.QVP") == ReadBytes(TestData() / "../windows/data" / c.linuxArchive));
  }
}

// Each step needs the file the one before wrote: QVRev204B turns OLD.QVP into STEP.QVP, QVRev206
// turns that into NEW.QVP, and QVPack must restore the note from it.
TEST(ConvertersOnWindows, ClimbFrom204To206AndQVPackRestoresTheFile) {
  Scratch dir;
  const std::string note = ReadBytes(TestData() / "../windows/data/NOTE.TXT");
  WriteBytes(dir / "OLD.QVP", ReadBytes(TestData() / "../windows/data/NOTE-2.04.QVP"));
  ASSERT_EQ(RunProgram("QVRev204B", {"OLD.QVP", "STEP.QVP"}, dir.Path()).exitCode, 0u);
  EXPECT_TRUE(ReadBytes(dir / "STEP.QVP").substr(0, 2) ==
              ReadBytes(TestData() / "../windows/data/NOTE-2.04b.QVP").substr(0, 2));
  ASSERT_EQ(RunProgram("QVRev206", {"STEP.QVP", "NEW.QVP"}, dir.Path()).exitCode, 0u);
  fs::remove(dir / "NOTE.TXT");  // the converters leave the stored file behind
  Scratch out;
  WriteBytes(out / "NEW.QVP", ReadBytes(dir / "NEW.QVP"));
  const ProgramRun unpack = RunProgram("QVPack", {"-e", "NEW.QVP"}, out.Path());
  ASSERT_EQ(unpack.exitCode, 0u) << unpack.output;
  EXPECT_TRUE(ReadBytes(out / "NOTE.TXT") == note);
}

TEST(AttributesOnWindows, QVPackRestoresAReadOnlyHiddenFileWithBothAndTheArchivesTime) {
  Scratch dir;
  // Contents first, then time, then attributes: once the file is read-only it can no longer be
  // opened for writing.
  WriteBytes(dir / "SECRET.TXT", std::string(5000, 's') + "the end");
  SetLastWrite(dir / "SECRET.TXT", kWhen);
  ::SetFileAttributesW((dir / "SECRET.TXT").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  ASSERT_EQ(RunProgram("QVPack", {"-c", "SECRET.TXT"}, dir.Path()).exitCode, 0u);

  Scratch out;
  WriteBytes(out / "SECRET.QVP", ReadBytes(dir / "SECRET.QVP"));
  const ProgramRun unpack = RunProgram("QVPack", {"-e", "SECRET.QVP"}, out.Path());
  ASSERT_EQ(unpack.exitCode, 0u) << unpack.output;
  const DWORD attributes = AttributesOf(out / "SECRET.TXT");
  // A missing file yields INVALID_FILE_ATTRIBUTES, which has all bits set and would pass the
  // masked comparison below.
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  // Compared with the source's present word rather than a constant, because the archive bit may be
  // set or clear depending on the system.
  EXPECT_EQ(attributes & kDosBits, AttributesOf(dir / "SECRET.TXT") & kDosBits) << "the word as it was packed";
  EXPECT_EQ(LastWriteOf(out / "SECRET.TXT"), kWhen);
  EXPECT_EQ(ReadBytes(out / "SECRET.TXT"), std::string(5000, 's') + "the end");

  // qv restores the same word, and lists it.
  Scratch viaQv;
  WriteBytes(viaQv / "SECRET.QVP", ReadBytes(dir / "SECRET.QVP"));
  ASSERT_EQ(RunProgram("qv", {"-d", "SECRET.QVP"}, viaQv.Path()).exitCode, 0u);
  EXPECT_EQ(AttributesOf(viaQv / "SECRET.TXT") & kDosBits, attributes & kDosBits);
  EXPECT_EQ(LastWriteOf(viaQv / "SECRET.TXT"), kWhen);
}

// Drops the reader after ten bytes in two runs with opposite outcomes. QVPack -e restores to a
// file, so a lost pipe must not cost it; for qv -dc the pipe is the output itself, so the run must
// fail.
TEST(ConsoleOnWindows, AReaderThatGoesAwayDoesNotStopTheRun) {
  Scratch dir;
  const std::string source = ReadBytes(TestData() / "corpus/alice29.txt");
  WriteBytes(dir / "ALICE.TXT", source);
  ASSERT_EQ(RunProgram("QVPack", {"-c", "ALICE.TXT"}, dir.Path()).exitCode, 0u);
  // Removed so that the comparison below sees a file the unpacking wrote, not the source.
  fs::remove(dir / "ALICE.TXT");
  RunOptions early;
  early.closeOutputAfter = 10;  // the banner's first bytes, then the pipe is gone
  const ProgramRun unpack = RunProgram("QVPack", {"-e", "ALICE.QVP"}, dir.Path(), early);
  EXPECT_EQ(unpack.exitCode, 0u);
  EXPECT_TRUE(ReadBytes(dir / "ALICE.TXT") == source) << "the file is complete";

  // qv writing the restored bytes into that pipe stops, as a filter does,
  // with its status and no file left behind.
  const ProgramRun toPipe = RunProgram("qv", {"-dc", "ALICE.QVP"}, dir.Path(), early);
  EXPECT_EQ(toPipe.exitCode, 1u);
  EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::string>{"ALICE.QVP", "ALICE.TXT"}));
}

// The name crosses the command line twice, as the input for packing and as the -o target for
// restoring. Finding the bytes under that same name in the second folder shows that no character
// was replaced on the way.
TEST(CommandLineOnWindows, NamesOutsideEveryAnsiCodePageArriveAsTyped) {
  Scratch dir;
  const std::string name = "\xD0\x96\xD1\x83\xD0\xBA-\xCE\xBB.txt";  // Cyrillic and Greek
  WriteBytes(dir / name, std::string(3000, 'z'));
  const ProgramRun run = RunProgram("qv", {"-o", "OUT.QVP", name}, dir.Path());
  ASSERT_EQ(run.exitCode, 0u);
  Scratch out;
  WriteBytes(out / "OUT.QVP", ReadBytes(dir / "OUT.QVP"));
  ASSERT_EQ(RunProgram("qv", {"-d", "-o", name, "OUT.QVP"}, out.Path()).exitCode, 0u);
  EXPECT_EQ(ReadBytes(out / name), std::string(3000, 'z'));
}

// Interrupts QVPack while it is writing. The process is started here because RunProgram returns
// only after waiting for the child. The handles are closed before the checks that follow, as a
// failed ASSERT returns from the test at once.
TEST(ControlEventsOnWindows, CtrlBreakRemovesTheStagedOutputAndEndsWithTheConventionalStatus) {
  Scratch dir;
  // Large enough for the write to be still going on when the poll below finds the temporary file.
  // Whole copies of the text are added until 16,000,000 bytes are reached.
  std::string big;
  const std::string text = ReadBytes(TestData() / "corpus/lcet10.txt");
  while (big.size() < 16'000'000) big += text;
  WriteBytes(dir / "BIG.TXT", big);
  WriteBytes(dir / "BIG.QVP", "an older archive");
  // The child shares this process's console, in a process group of its own
  // so that the event reaches it alone.
  ::AllocConsole();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command = fs::path(QV_PROGRAM_QVPACK_PATH).wstring() + L" -c BIG.TXT";
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr,
                               dir.Path().c_str(), &startup, &process));
  // Once the temporary file is there, the event arrives mid-write.
  bool staged = false;
  // Gives up after 1000 looks 5 ms apart, about five seconds. rfind with position 0 tests for a
  // prefix, so whatever follows it in the temporary name does not matter.
  for (int i = 0; i < 1000 && !staged; ++i) {
    ::Sleep(5);
    for (const std::string& name : NamesIn(dir.Path())) staged = staged || name.rfind(".qv-partial-", 0) == 0;
  }
  // The process id doubles as the id of the new group, and CTRL_BREAK is used because a new group
  // starts with CTRL_C ignored. If no event was sent, the child is ended below so that the wait
  // does not run its full minute.
  const bool sent = staged && ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId) != 0;
  if (!sent) ::TerminateProcess(process.hProcess, 99);
  const DWORD waited = ::WaitForSingleObject(process.hProcess, 60000);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  ASSERT_TRUE(staged) << "QVPack never staged its output";
  if (!sent) GTEST_SKIP() << "no console control event can be sent here (Wine without a console refuses them)";
  // Checked before the status, because only a process that has ended has a final exit code.
  ASSERT_EQ(waited, WAIT_OBJECT_0);
  EXPECT_EQ(status, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::string>{"BIG.QVP", "BIG.TXT"}));
  EXPECT_TRUE(ReadBytes(dir / "BIG.QVP") == "an older archive");
}

// qv --name puts a device name into an archive made from an ordinary file, so no such file has to
// exist here. Both programs must then refuse to restore it and leave the folder's listing
// unchanged.
TEST(DeviceNamesOnWindows, ArchivesStoringOneAreRefusedWithNothingWrittenAndOlderFilesKept) {
  struct Case {
    const char* typedName;  // as given to --name (UTF-8)
    const char* shownName;  // as QVPack names the stored file
    const char* archive;
  };
  // The superscript two is a DOS character (code page 437 0xFD).
  const Case cases[] = {{"NUL.TXT", "NUL.TXT", "NULTXT.QVP"}, {"com\xC2\xB2.dat", "COM\xC2\xB2.DAT", "SUPER2.QVP"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typedName);
    Scratch dir;
    WriteBytes(dir / "NOTE.TXT", std::string(4000, 'n'));
    ASSERT_EQ(RunProgram("qv", {"--name", c.typedName, "-o", c.archive, "NOTE.TXT"}, dir.Path()).exitCode, 0u);

    Scratch out;
    WriteBytes(out / c.archive, ReadBytes(dir / c.archive));
    WriteBytes(out / "OLD.TXT", "older");
    const std::vector<std::string> before = NamesIn(out.Path());
    // QVPack gets the archive's name without its extension, NULTXT for NULTXT.QVP, and has to find
    // the archive by itself.
    const std::string part = std::string(c.archive).substr(0, std::string(c.archive).find('.'));
    const ProgramRun unpack = RunProgram("QVPack", {"-e", part}, out.Path());
    EXPECT_EQ(unpack.exitCode, 1u);
    EXPECT_NE(unpack.output.find(std::string("Error Writing To Output File: \"") + c.shownName + "\""),
              std::string::npos)
        << unpack.output;
    EXPECT_EQ(unpack.output.find("Uncompressing"), std::string::npos) << "refused before decoding: " << unpack.output;

    // qv, with -f or without, says why.
    RunOptions withErrors;
    // Without this, RunProgram sends standard error to NUL; with it, a message on either stream is
    // found below.
    withErrors.errorsInOutput = true;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-d", c.archive}, std::vector<std::string>{"-d", "-f", c.archive}}) {
      const ProgramRun qv = RunProgram("qv", args, out.Path(), withErrors);
      EXPECT_EQ(qv.exitCode, 1u);
      EXPECT_NE(qv.output.find(std::string(c.shownName) + ": Name reserved for a device on Windows"), std::string::npos)
          << qv.output;
    }
    EXPECT_EQ(NamesIn(out.Path()), before) << "nothing written, not even a temporary file";
    EXPECT_EQ(ReadBytes(out / "OLD.TXT"), "older");
  }
}

// Names a device as the input of each packer. The two word the refusal differently: qv gives the
// device as the reason, QVPack reports the file as not found.
TEST(DeviceNamesOnWindows, AreNotReadForPacking) {
  Scratch dir;
  RunOptions withErrors;
  withErrors.errorsInOutput = true;
  const ProgramRun qv = RunProgram("qv", {"-o", "OUT.QVP", "CON"}, dir.Path(), withErrors);
  EXPECT_EQ(qv.exitCode, 1u);
  EXPECT_NE(qv.output.find("CON: Name reserved for a device on Windows"), std::string::npos) << qv.output;
  const ProgramRun pack = RunProgram("QVPack", {"-c", "AUX.DAT"}, dir.Path());
  EXPECT_EQ(pack.exitCode, 1u);
  EXPECT_NE(pack.output.find("Input File \"AUX.DAT\" Not Found"), std::string::npos) << pack.output;
  EXPECT_TRUE(NamesIn(dir.Path()).empty());
}

}  // namespace
}  // namespace qv::windows_test
