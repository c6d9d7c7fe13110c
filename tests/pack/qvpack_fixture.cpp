/*
 * Supports the end-to-end tests by starting the built QVPack in a chosen directory, making small
 * archives from field values and inspecting what a run left on disk. BuildArchive moves the values
 * of an ArchiveFields into the header that Archive206 joins with the stream. PackedUtc and
 * UtcSeconds take the same calendar arguments, so a test can store the one in an archive and
 * compare the restored file's time with the other.
 */
#include "tests/pack/qvpack_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace qv::test {

// A function and not a constant, because other files build their own constants from it during
// static initialisation, whose order between files is not fixed.
std::string Banner() {
  return "QVPack v2.06 - Single File Compressor/Uncompressor\n"
         "Rebuilt for today's systems by the QVPack maintainers\n";
}

ProgramResult RunQVPack(const fs::path& dir, const std::vector<std::string>& args) {
  return RunProgram(BuiltProgram("QVPack"), args, dir);
}

ProgramResult RunQVPackWithFileLimit(const fs::path& dir, const std::vector<std::string>& args, std::uint64_t bytes) {
  // The shell ignores the signal of an oversized write, so the write fails
  // with an error instead, and the limit holds for QVPack after the exec.
  std::vector<std::string> shellArgs = {
      "-c", "trap '' XFSZ; ulimit -f " + std::to_string(bytes / 512) + " && exec \"$0\" \"$@\"",
      BuiltProgram("QVPack").string()};
  // The program path is "$0" in the shell command, so these become "$1" onwards and "$@" passes
  // them on without splitting them at blanks.
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", shellArgs, dir);
}

std::string CollapseProgress(const std::string& output) { return NormaliseProgress(output); }

const std::string kHelloText = "hello, hello, hello world\n";
// The first four bytes, 1a 00 00 00, are the size 26 in little-endian order, the length of
// kHelloText. Tests cut or replace the stream at byte 4 for that reason.
const std::string kHelloStream = [] {
  const std::string hex = "1a000000fa7c7f187fbdc4b01b580785febdf0cb00";
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}();

std::string BuildArchive(const ArchiveFields& fields) {
  Fields206 header;
  header.storedName = fields.storedName;
  header.password = fields.password;
  header.attributes = fields.attributes;
  header.timeStamp = fields.timeStamp;
  header.originalSize = fields.originalSize;
  return Archive206(header, fields.stream);
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order. Sorting goes by byte value, so "HELLO.QVP" comes
  // before "hello.txt".
  std::sort(names.begin(), names.end());
  return names;
}

std::uint32_t PackedUtc(int year, int month, int day, int hour, int minute, int second) {
  // Fields are not checked: month 13 fits its four bits and stays 13, which a test relies on. For
  // 31 December 1999 this is 19 << 9 | 12 << 5 | 31 = 10143.
  const std::uint32_t date = static_cast<std::uint32_t>((year - 1980) << 9 | month << 5 | day);
  const std::uint32_t time = static_cast<std::uint32_t>(hour << 11 | minute << 5 | second / 2);
  return date << 16 | time;
}

std::int64_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<std::int64_t>(::timegm(&tm));
}

void SetModificationTime(const fs::path& path, std::int64_t seconds) {
  timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_sec = static_cast<time_t>(seconds);
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::int64_t ModificationTime(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return static_cast<std::int64_t>(st.st_mtime);
}

bool IsReadOnly(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool RunningAsRoot() { return ::geteuid() == 0; }

}  // namespace qv::test
