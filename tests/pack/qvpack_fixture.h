// Shared pieces of the QVPack end-to-end tests: running the program,
// the fixed console lines, hand-built archives and a look at the files a
// run leaves behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/archive_builders.h"
#include "tests/support/progress.h"
#include "tests/support/run_program.h"

namespace qv::test {

namespace fs = std::filesystem;

// The status bullet as the console shows it (UTF-8), with its blank.
inline const std::string kBullet = "\xE2\x96\xA0 ";

// The two start-up lines every run prints.
std::string Banner();

// Runs QVPack in `dir` with TZ=UTC.
ProgramResult RunQVPack(const fs::path& dir, const std::vector<std::string>& args);

// Runs QVPack with its files limited to `bytes` (a multiple of 512), so
// that a write beyond it fails as on a full disk.  Works for root too.
ProgramResult RunQVPackWithFileLimit(const fs::path& dir, const std::vector<std::string>& args, std::uint64_t bytes);

// Replaces every run of progress lines ("\r" + "61 -> 1" or "\r" +
// "1/26 Bytes") by "[progress]": how many of them a stream shows, and their
// counts, are the engine's business.
std::string CollapseProgress(const std::string& output);

// A stream of the current engine for "hello, hello, hello world\n".
extern const std::string kHelloText;
extern const std::string kHelloStream;

// A version 2.06 archive built field by field:
// BuildArchive(Fields().Name("X.TXT").Password("pw")).
struct ArchiveFields {
  std::string storedName = "HELLO.TXT";
  std::string password;
  std::uint16_t attributes = 32;
  std::uint32_t timeStamp = 0;
  std::optional<std::int32_t> originalSize;  // default: the stream's prefix
  std::string stream = kHelloStream;

  ArchiveFields Name(std::string v) const { return With(&ArchiveFields::storedName, std::move(v)); }
  ArchiveFields Password(std::string v) const { return With(&ArchiveFields::password, std::move(v)); }
  ArchiveFields Attributes(std::uint16_t v) const { return With(&ArchiveFields::attributes, v); }
  ArchiveFields Time(std::uint32_t v) const { return With(&ArchiveFields::timeStamp, v); }
  ArchiveFields Size(std::int32_t v) const {
    return With(&ArchiveFields::originalSize, std::optional<std::int32_t>(v));
  }
  ArchiveFields Stream(std::string v) const { return With(&ArchiveFields::stream, std::move(v)); }

 private:
  template <typename T>
  ArchiveFields With(T ArchiveFields::*field, T value) const {
    ArchiveFields copy = *this;
    copy.*field = std::move(value);
    return copy;
  }
};
inline ArchiveFields Fields() { return {}; }
std::string BuildArchive(const ArchiveFields& fields);

// The entries of a directory, sorted (no temporary file may stay behind).
std::vector<std::string> Entries(const fs::path& dir);

// A packed date and time, and the host time it stands for in UTC.
std::uint32_t PackedUtc(int year, int month, int day, int hour, int minute, int second);
std::int64_t UtcSeconds(int year, int month, int day, int hour, int minute, int second);
void SetModificationTime(const fs::path& path, std::int64_t seconds);
std::int64_t ModificationTime(const fs::path& path);
bool IsReadOnly(const fs::path& path);

// Running as root ignores permission bits, so fixtures that rely on them
// cannot work there.
bool RunningAsRoot();

}  // namespace qv::test
