// The four jobs of the suite as the resilience tests run them: a compress
// and an extract of QVPack, and a conversion by each converter, each in a
// scratch directory laid out with its input and an older version of every
// file it writes (so that a failed run can be seen to keep them).
//
// The stored file is always DATA.TXT; the converters read OLD.QVP and write
// NEW.QVP.  What a complete run must leave is learnt from an undisturbed run
// of the same job (cached per data set), and for the stored file from the
// data themselves.
#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace qv::test {

enum class Job { Compress, Extract, Rev206, Rev204B };
inline constexpr Job kAllJobs[] = {Job::Compress, Job::Extract, Job::Rev206, Job::Rev204B};
inline constexpr Job kConversions[] = {Job::Rev206, Job::Rev204B};

std::string JobName(Job job);
inline void PrintTo(Job job, std::ostream* out) { *out << JobName(job); }

std::filesystem::path ProgramOf(Job job);
std::vector<std::string> ArgumentsOf(Job job);
// The files a complete run writes, by name.
std::vector<std::string> OutputsOf(Job job);
// The file the job reads.
std::string InputOf(Job job);

// What an older file of each output name holds before a run.
std::string OlderContent(const std::string& name);

// Writes the job's input for `data` and an older version of every output;
// every file gets one fixed modification time, so that archives made of
// the same input in two runs are equal.
void LayOut(Job job, const std::filesystem::path& dir, const std::string& data);

// Every output of a complete run over `data`, by name.
const std::map<std::string, std::string>& CompleteOutputs(Job job, const std::string& data);

// The files of a directory by name (no subdirectories are expected).
std::map<std::string, std::string> FilesIn(const std::filesystem::path& dir);
// Files as tests compare them: by name, the size and a hash of the bytes
// (so a failure shows in a line).  The time stamp in a converted 2.06
// archive is the moment its unpacked file was written, so it is left out.
std::map<std::string, std::string> Fingerprints(const std::map<std::string, std::string>& files);
// Whether a staged output's temporary file is in `dir`.
bool HoldsTemporary(const std::filesystem::path& dir);

// Test data: some 1.2 MB of text from the corpus (a run shows over a
// thousand progress lines), and some 9 MB (a run lasts long enough to be
// caught between two points of its own).
const std::string& MediumText();
const std::string& LargeText();

}  // namespace qv::test
