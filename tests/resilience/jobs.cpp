/*
 * Prepares the scratch directories in which the resilience tests run the packer and the
 * converters, and works out what an undisturbed run leaves behind. A job value selects the
 * program, arguments and file names; the layout step writes files under those names, and the
 * reference step lays out a directory of its own, runs the job there and reads the results.
 * Directory contents are then reduced to short fingerprints for comparison. The caches are keyed
 * by the address of the data string, so callers must pass one that stays alive and unchanged, such
 * as the static corpus texts.
 */
#include "tests/resilience/jobs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "tests/convert/archives.h"
#include "tests/convert/converters.h"
#include "tests/support/child_process.h"
#include "tests/support/run_program.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(QV_TEST_DATA_DIR) / "corpus";
const std::string kStored = "DATA.TXT";

// Repeats the whole list, not each file in turn: two names taken twice give a, b, a, b.
std::string Concatenated(const std::vector<std::string>& names, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) {
    for (const std::string& name : names) text += ReadFile(kCorpus / name);
  }
  return text;
}

// 2020-01-01 12:00:00 UTC.
constexpr std::time_t kFixedTime = 1577880000;

// The time is set last, since the write itself moves the modification time to the present.
void WriteFixed(const fs::path& path, const std::string& bytes) {
  WriteFile(path, bytes);
  const timespec times[2] = {{kFixedTime, 0}, {kFixedTime, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A version 2.06 archive of `data` as QVPack makes it.
std::string PackedByQVPack(const std::string& data) {
  ScratchDir dir;
  WriteFixed(dir / kStored, data);
  ChildProcess pack(BuiltProgram("QVPack"), {"-c", kStored}, dir.Path());
  const Ending ending = pack.Wait();
  // Throwing here makes a packer failure show up as a failed set-up, not as an odd archive in a
  // later comparison.
  if (!ending.Exited(0)) throw std::runtime_error("QVPack -c failed: " + Describe(ending));
  return ReadFile(dir / "DATA.QVP");
}

// Every job but Rev206 gets the 2.04 Rev B converter, so callers must rule out Compress and
// Extract first, as ProgramOf does.
const Converter& ConverterOf(Job job) { return job == Job::Rev206 ? kQVRev206 : kQVRev204B; }

}  // namespace

std::string JobName(Job job) {
  switch (job) {
    case Job::Compress:
      return "Compress";
    case Job::Extract:
      return "Extract";
    case Job::Rev206:
      return "QVRev206";
    case Job::Rev204B:
      return "QVRev204B";
  }
  return "?";
}

fs::path ProgramOf(Job job) {
  return BuiltProgram(job == Job::Compress || job == Job::Extract ? "QVPack" : ConverterOf(job).program);
}

std::vector<std::string> ArgumentsOf(Job job) {
  switch (job) {
    case Job::Compress:
      return {"-c", kStored};
    case Job::Extract:
      return {"-e", "DATA.QVP"};
    case Job::Rev206:
    case Job::Rev204B:
      return {"OLD.QVP", "NEW.QVP"};
  }
  return {};
}

std::vector<std::string> OutputsOf(Job job) {
  switch (job) {
    case Job::Compress:
      return {"DATA.QVP"};
    case Job::Extract:
      return {kStored};
    case Job::Rev206:
    case Job::Rev204B:
      return {kStored, "NEW.QVP"};
  }
  return {};
}

std::string InputOf(Job job) {
  switch (job) {
    case Job::Compress:
      return kStored;
    case Job::Extract:
      return "DATA.QVP";
    case Job::Rev206:
    case Job::Rev204B:
      return "OLD.QVP";
  }
  return {};
}

std::string OlderContent(const std::string& name) { return "the older " + name + ", which must stay as it is\n"; }

void LayOut(Job job, const fs::path& dir, const std::string& data) {
  // In no job is the input also an output, so the input written below does not replace an older
  // version laid here.
  for (const std::string& output : OutputsOf(job)) WriteFixed(dir / output, OlderContent(output));
  static std::map<const std::string*, std::string> archives;  // per data set
  static std::map<const std::string*, std::string> streams;
  switch (job) {
    case Job::Compress:
      WriteFixed(dir / kStored, data);
      break;
    case Job::Extract:
      if (!archives.contains(&data)) archives[&data] = PackedByQVPack(data);
      WriteFixed(dir / "DATA.QVP", archives[&data]);
      break;
    case Job::Rev206:
    case Job::Rev204B:
      // Both conversions share one coded stream per data set; only the archive built around it
      // differs.
      if (!streams.contains(&data)) streams[&data] = CodedStreamOf(data);
      WriteFixed(dir / "OLD.QVP", ConverterOf(job).oldArchive(kStored, streams[&data]));
      break;
  }
}

const std::map<std::string, std::string>& CompleteOutputs(Job job, const std::string& data) {
  static std::map<std::pair<Job, const std::string*>, std::map<std::string, std::string>> known;
  // Lookup compares addresses, not text, so an equal string elsewhere causes another run.
  const auto key = std::make_pair(job, &data);
  if (known.contains(key)) return known[key];
  ScratchDir dir;
  LayOut(job, dir.Path(), data);
  ChildProcess run(ProgramOf(job), ArgumentsOf(job), dir.Path());
  const Ending ending = run.Wait();
  if (!ending.Exited(0)) throw std::runtime_error(JobName(job) + " failed: " + Describe(ending));
  // The entry is made only after the exit check, so a failed run leaves no empty entry for a later
  // call to return. Map entries keep their place, so references handed out stay valid as others
  // are added.
  std::map<std::string, std::string>& outputs = known[key];
  for (const std::string& name : OutputsOf(job)) outputs[name] = ReadFile(dir / name);
  return outputs;
}

std::map<std::string, std::string> FilesIn(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] = entry.is_regular_file() ? ReadFile(entry.path()) : "<not a file>";
  }
  return files;
}

std::map<std::string, std::string> Fingerprints(const std::map<std::string, std::string>& files) {
  constexpr std::size_t kTimeStampAt = 40;  // in a 2.06 header
  std::map<std::string, std::string> prints;
  for (const auto& [name, original] : files) {
    std::string bytes = original;
    // The signature and length checks leave an older text file named NEW.QVP, or a cut-off
    // archive, unaltered.
    if (name == "NEW.QVP" && bytes.rfind("\x03QV2", 0) == 0 && bytes.size() >= kTimeStampAt + 4) {
      bytes.replace(kTimeStampAt, 4, 4, '\0');
    }
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    // The cast keeps bytes from 0x80 up from being sign-extended into the upper bits of the hash;
    // the product wraps modulo 2^64, as FNV requires.
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    // The longest text is 20 digits, 13 characters of wording and 16 hex digits, 49 in all, which
    // fits with its closing zero.
    char text[64];
    std::snprintf(text, sizeof text, "%zu bytes, hash %016llx", bytes.size(), static_cast<unsigned long long>(hash));
    prints[name] = text;
  }
  return prints;
}

bool HoldsTemporary(const fs::path& dir) {
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(".qv-partial-", 0) == 0) return true;
  }
  return false;
}

const std::string& MediumText() {
  static const std::string text = Concatenated({"alice29.txt", "asyoulik.txt", "lcet10.txt", "plrabn12.txt"}, 1);
  return text;
}

const std::string& LargeText() {
  static const std::string text =
      Concatenated({"alice29.txt", "asyoulik.txt", "lcet10.txt", "plrabn12.txt", "urls.10K", "html", "kppkn.gtb"}, 4);
  return text;
}

}  // namespace qv::test
