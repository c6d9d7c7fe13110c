// Shared by the fault-class tests: a scratch folder that is the current
// directory while a test runs the programs' code in-process, and the fixed
// lines of QVPack and the converters.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "convert/conversion_support.h"
#include "convert/converters.h"
#include "fuzz/harness.h"
#include "tests/support/archive_builders.h"
#include "tests/support/progress.h"

namespace qv::fuzz::testing {

inline const std::string kBullet = "\xE2\x96\xA0 ";  // byte 254 on the console

inline const std::string kMakerLine = "Rebuilt for today's systems by the QVPack maintainers";
inline std::string QVPackHead() { return "QVPack v2.06 - Single File Compressor/Uncompressor\n" + kMakerLine + "\n"; }
inline const std::string kHeaderSound = kBullet + "Checking File Integrity...OK!\n";
inline const std::string kCorruptHeader = kBullet + "Checking File Integrity..." + kBullet + "Corrupt Header!\n";
inline const std::string kCorruptData = kBullet + "Corrupt Archive Data -> Output File Deleted\n";

// Offsets and sizes of the documented layouts, typed here rather than
// taken from format/.
inline constexpr std::size_t kHeader206Size = 48;
inline constexpr std::size_t kTimeStamp206At = 40;
inline constexpr std::size_t kOriginalSize206At = 44;
inline constexpr std::size_t kOriginalSize204BAt = 16;

inline std::string_view BannerOf(Converter c) {
  return c == Converter::ToVersion206 ? "QVRevise v2.0 - Converts v2.04 Rev B Archives To v2.06"
                                      : "QVRevise v1.0 - Converts v2.04 Archives To v2.04 Rev B";
}
inline std::string ConverterHead(Converter c) { return std::string(BannerOf(c)) + "\n" + kMakerLine + "\n\n"; }
inline std::string UnpackHeading(Converter c, std::string_view storedName) {
  return c == Converter::ToVersion206 ? "Uncompressing " + std::string(storedName) + "...\n"
                                      : std::string("Uncompressing...\n");
}
inline const std::string kFailureTail = "\n" + kBullet + "Archive Error...Not Updated\n";
inline const std::string kSuccessEnd = kBullet + "Complete\n";

inline const char* NameOf(Converter c) { return c == Converter::ToVersion206 ? "QVRev206" : "QVRev204B"; }
inline std::string ConverterTestName(const ::testing::TestParamInfo<Converter>& param) { return NameOf(param.param); }

// An old archive of the version the converter reads.
inline Bytes OldArchive(Converter c, std::string_view storedName, std::span<const std::uint8_t> data) {
  return c == Converter::ToVersion206 ? Archive204B(storedName, data) : Archive204(storedName, data);
}
// Offset of the stored name's length byte in that old header.
inline std::size_t OldNameOffset(Converter c) { return c == Converter::ToVersion206 ? 3 : 0; }

// Drops the in-place progress lines ("\r12/345 Bytes", "\r12/345",
// "\r12 -> 34"), whose number and figures depend on how far the reader
// looked ahead.
inline std::string WithoutProgress(const std::string& console) { return test::NormaliseProgress(console, ""); }

inline Bytes Cut(const Bytes& bytes, std::size_t size) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(size));
}

inline Bytes WithU32(Bytes bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

// A test in a fresh scratch folder, which is the current directory.
class ScratchFolder : public ::testing::Test {
 protected:
  Workspace workspace_;
  InFolder inside_{workspace_.Work()};

  void Put(const std::string& name, std::span<const std::uint8_t> bytes) { workspace_.Write(name, bytes); }
  void Put(const std::string& name, std::string_view text) { workspace_.Write(name, AsBytes(text)); }
  // What the folder holds, by relative path below work/.
  Snapshot Files() const {
    Snapshot files;
    for (const auto& [name, content] : workspace_.Take()) {
      if (name.rfind("work/", 0) == 0) files[name.substr(5)] = content;
    }
    return files;
  }
};

}  // namespace qv::fuzz::testing
