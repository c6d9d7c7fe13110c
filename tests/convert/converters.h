// The two converters as the tests see them: how to run each, which old
// archive it reads, and the lines it prints in a run.
//
// The expected lines of a whole run are built here for stored files of at
// most 1024 bytes whose first byte is not a blank: their stream starts with
// a literal, so phase 1 shows exactly one progress line, after the first
// symbol ("1/N"), and the repack none.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/convert/archives.h"
#include "tests/support/run_program.h"

namespace qv::test {

struct Converter {
  const char* program;
  bool earlierRevision;  // the drivers show no name and other figures
  std::string (*oldArchive)(std::string_view storedName, std::string_view stream);
  const char* banner;
  const char* sizeRemark;
  std::size_t newHeaderSize;
  std::size_t nameOffset;  // of the stored name's length byte in the old header
};

inline const Converter kQVRev206{"QVRev206",
                                 false,
                                 Archive204B,
                                 "QVRevise v2.0 - Converts v2.04 Rev B Archives To v2.06",
                                 "Output File Size Will Be Slightly Larger Than Shown Output File Size",
                                 48,
                                 3};
inline const Converter kQVRev204B{"QVRev204B",
                                  true,
                                  Archive204,
                                  "QVRevise v1.0 - Converts v2.04 Archives To v2.04 Rev B",
                                  "Output File Size Will Be 3 Bytes Larger Than Shown Output File Size",
                                  20,
                                  0};

inline std::string ConverterName(const Converter& converter) { return converter.program; }
inline void PrintTo(const Converter& converter, std::ostream* out) { *out << converter.program; }

inline const std::string kBullet = "\xE2\x96\xA0 ";  // byte 254 on the console

struct RunOutcome {
  int exitCode;
  std::string output;  // without the maker's line
};

// Runs a program in `dir` and drops the second line of its output (the
// maker's line, free text).
inline RunOutcome RunIn(const std::string& program, const std::filesystem::path& dir,
                        const std::vector<std::string>& args) {
  const ProgramResult result = RunProgram(BuiltProgram(program), args, dir);
  std::string output = result.output;
  const std::size_t first = output.find('\n');
  if (first != std::string::npos) {
    const std::size_t second = output.find('\n', first + 1);
    if (second != std::string::npos) output.erase(first + 1, second - first);
  }
  return {result.exitCode, output};
}

inline RunOutcome Convert(const Converter& converter, const std::filesystem::path& dir,
                          const std::vector<std::string>& args) {
  return RunIn(converter.program, dir, args);
}

// Banner and empty line (the maker's line is dropped by RunIn).
inline std::string Head(const Converter& c) { return std::string(c.banner) + "\n\n"; }

inline std::string UnpackHeading(const Converter& c, std::string_view storedName) {
  return c.earlierRevision ? std::string("Uncompressing...\n") : "Uncompressing " + std::string(storedName) + "...\n";
}

inline std::string PackHeading(const Converter& c, std::string_view storedName) {
  return c.earlierRevision ? std::string("Compressing...\n") : "Compressing " + std::string(storedName) + "...\n";
}

// Phase 1 of a stored file of `size` bytes (see the note at the top).
inline std::string UnpackLines(const Converter& c, std::string_view storedName, std::int32_t size) {
  std::string lines = UnpackHeading(c, storedName);
  if (size == 0) return lines;
  const std::string total = std::to_string(size);
  if (c.earlierRevision) {
    return lines + "\r1/" + total + "\nUncompressed: 100%\nUncompressed File Size: " + total + "\n";
  }
  return lines + "\r1/" + total + " Bytes\n\rUncompressed: 100.00%\n";
}

// The compression figure: per cent saved in two decimals, or (earlier
// revision) 100 - 10 * (in div out) as a 16-bit signed integer.
inline std::string Figure(const Converter& c, std::int32_t bytesIn, std::int32_t bytesOut) {
  if (c.earlierRevision) {
    const std::int32_t figure = 100 - 10 * (bytesIn / bytesOut);
    return std::to_string(static_cast<std::int16_t>(static_cast<std::uint16_t>(figure)));
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.2f",
                100.0 - (static_cast<double>(bytesOut) / static_cast<double>(bytesIn)) * 100.0);
  return text;
}

// Phase 2 without progress lines: the heading, the final line and the
// statistics.  `codedBytes` is the bit stream's length (no prefix).
inline std::string PackLines(const Converter& c, std::string_view storedName, std::int32_t size,
                             std::int32_t codedBytes) {
  std::string lines = PackHeading(c, storedName);
  if (size == 0) return lines;
  const std::string in = std::to_string(size);
  const std::string out = std::to_string(codedBytes + (c.earlierRevision ? 21 : 24));
  if (c.earlierRevision) {
    return lines + "\r" + in + " -> " + out + "\nFileSize Before:  " + in + " bytes\nFileSize After:   " + out +
           " bytes\nCompression: " + Figure(c, size, codedBytes) + "%\n";
  }
  return lines + "\r" + in + " -> " + out + "\nFile Size Before:  " + in + " Bytes\nFile Size After:   " + out +
         " Bytes\nCompression: " + Figure(c, size, codedBytes) + "%\n";
}

inline std::string SuccessTail(const Converter& c) {
  return "\nHeader Modified...OK!\n" + std::string(c.sizeRemark) + "\n\n" + kBullet + "Complete\n";
}

inline const std::string kFailureTail = "\n" + kBullet + "Archive Error...Not Updated\n";

// The whole output of a successful conversion of `data` stored as `storedName`.
inline std::string SuccessfulRun(const Converter& c, std::string_view storedName, std::string_view data) {
  const auto size = static_cast<std::int32_t>(data.size());
  const auto coded = static_cast<std::int32_t>(CodedStreamOf(data).size()) - 4;
  return Head(c) + UnpackLines(c, storedName, size) + "\n" + PackLines(c, storedName, size, coded) + SuccessTail(c);
}

}  // namespace qv::test
