#include "tests/pack/qvpack_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "format/headers.h"
#include "format/scrambler.h"
#include "host/program_texts.h"
#include "pack/qvpack.h"

namespace qv::test {

std::string Banner() { return std::string(pack::BannerLine) + "\n" + std::string(host::MakerLine) + "\n"; }

ProgramResult RunQVPack(const fs::path& dir, const std::vector<std::string>& args) {
  return RunProgram(BuiltProgram("QVPack"), args, dir);
}

ProgramResult RunQVPackWithFileLimit(const fs::path& dir, const std::vector<std::string>& args,
                                     std::uint64_t bytes) {
  // The shell ignores the signal of an oversized write, so the write fails
  // with an error instead, and the limit holds for QVPack after the exec.
  std::vector<std::string> shellArgs = {
      "-c", "trap '' XFSZ; ulimit -f " + std::to_string(bytes / 512) + " && exec \"$0\" \"$@\"",
      BuiltProgram("QVPack").string()};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", shellArgs, dir);
}

namespace {

// Length of a progress line starting at `at` ("\r" included), or 0.
std::size_t ProgressLineAt(const std::string& s, std::size_t at) {
  auto digits = [&](std::size_t i) {
    std::size_t j = i;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    return j - i;
  };
  if (at >= s.size() || s[at] != '\r') return 0;
  std::size_t i = at + 1;
  const std::size_t first = digits(i);
  if (first == 0) return 0;
  i += first;
  for (const std::string separator : {" -> ", "/"}) {
    if (s.compare(i, separator.size(), separator) != 0) continue;
    const std::size_t second = digits(i + separator.size());
    if (second == 0) return 0;
    std::size_t end = i + separator.size() + second;
    if (separator == "/") {
      if (s.compare(end, 6, " Bytes") != 0) return 0;
      end += 6;
    }
    return end - at;
  }
  return 0;
}

}  // namespace

std::string CollapseProgress(const std::string& output) {
  std::string out;
  std::size_t i = 0;
  while (i < output.size()) {
    std::size_t length = ProgressLineAt(output, i);
    if (length == 0) {
      out.push_back(output[i++]);
      continue;
    }
    while (length != 0) {
      i += length;
      length = ProgressLineAt(output, i);
    }
    out += "[progress]";
  }
  return out;
}

const std::string kHelloText = "hello, hello, hello world\n";
const std::string kHelloStream = [] {
  const std::string hex = "1a000000fa7c7f187fbdc4b01b580785febdf0cb00";
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}();

std::string BuildArchive(const ArchiveFields& fields) {
  format::Header206 header;
  header.Set(format::Header206::Signature, "QV2");
  header.Set(format::Header206::FileName, fields.storedName);
  header.Set(format::Header206::Password, fields.password);
  header.SetAttributes(fields.attributes);
  header.SetTimeStamp(fields.timeStamp);
  std::int32_t prefix = 0;
  for (int i = 3; i >= 0 && fields.stream.size() >= 4; --i) {
    prefix = static_cast<std::int32_t>(static_cast<std::uint32_t>(prefix) << 8 |
                                       static_cast<unsigned char>(fields.stream[static_cast<std::size_t>(i)]));
  }
  header.SetOriginalSize(fields.originalSize.value_or(prefix));
  format::ScrambleNames(header, format::ScrambleKey());
  return std::string(header.bytes.begin(), header.bytes.end()) + fields.stream;
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::uint32_t PackedUtc(int year, int month, int day, int hour, int minute, int second) {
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
