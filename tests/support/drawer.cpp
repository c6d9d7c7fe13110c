// The drawer's files (see drawer.h): each archive is a header from
// archive_builders around an expected stream from tests/data/vectors.
#include "tests/support/drawer.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/archive_builders.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode. An empty file gives "": the insertion then sets only the
// failbit of `bytes`, not an error here.
std::string ReadData(const std::string& relative) {
  const fs::path path = fs::path(QV_TEST_DATA_DIR) / relative;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read test data " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct Recipe {
  const char* path;
  DrawerKind kind;
  int version;
  const char* storedName;
  const char* corpusFile;  // nullptr: no archive
  bool protectedByPassword;
  std::uint16_t attributes;
};

// Rows stand in path order (capitals before small letters), which DrawerItems() passes on. BROKEN
// and URLS differ only in path and kind, so both start from the same archive contents.
constexpr Recipe kRecipes[] = {
    {"drawer/1991/ALICE29.QVP", DrawerKind::Sound, 1, "ALICE29.TXT", "alice29.txt", false, 0},
    {"drawer/1991/ASYOULIK.QVP", DrawerKind::Sound, 2, "ASYOULIK.TXT", "asyoulik.txt", false, 0},
    {"drawer/1993/LCET10.QVP", DrawerKind::Sound, 3, "LCET10.TXT", "lcet10.txt", false, 32},
    {"drawer/1993/PLRABN12.QVP", DrawerKind::Sound, 3, "PLRABN12.TXT", "plrabn12.txt", true, 33},
    {"drawer/1993/reports/q1/GEO.QVP", DrawerKind::Sound, 2, "GEO.DAT", "geo.protodata", false, 0},
    {"drawer/1993/reports/q1/KPPKN.QVP", DrawerKind::Sound, 1, "KPPKN.GTB", "kppkn.gtb", false, 0},
    {"drawer/misc/BROKEN.QVP", DrawerKind::CutShort, 3, "URLS.LST", "urls.10K", true, 32},
    {"drawer/misc/EMPTY.QVP", DrawerKind::NotArchive, 0, "", nullptr, false, 0},
    {"drawer/misc/FLIPPED.QVP", DrawerKind::Flipped, 3, "INDEX.HTM", "html", false, 32},
    {"drawer/misc/URLS.QVP", DrawerKind::Sound, 3, "URLS.LST", "urls.10K", true, 32},
    {"drawer/misc/notes.txt", DrawerKind::NotArchive, 0, "", nullptr, false, 0},
    {"drawer/misc/photo.jpg", DrawerKind::NotArchive, 0, "", nullptr, false, 0},
};

// Needs a recipe with a corpus file, since a null name cannot be joined to the path, and an item
// whose name, password, attributes and time stamp are already filled in.
std::string ArchiveBytes(const Recipe& r, const DrawerItem& item) {
  const std::string stream = ReadData(std::string("vectors/streams/") + r.corpusFile + ".stream");
  switch (r.version) {
    case 1:
      return Archive204(item.storedName, stream);
    case 2:
      return Archive204B(item.storedName, stream);
    // Version 3 alone carries password, attributes and time stamp; the two builders above take
    // only the name and the stream, so such values in a version 1 or 2 recipe would not reach the
    // archive.
    default: {
      Fields206 fields;
      fields.storedName = item.storedName;
      fields.password = item.password;
      fields.attributes = item.attributes;
      fields.timeStamp = item.dosDateTime;
      return Archive206(fields, stream);
    }
  }
}

DrawerItem Make(const Recipe& r) {
  DrawerItem item;
  item.path = r.path;
  item.kind = r.kind;
  item.version = r.version;
  // For a file that is no archive only path, kind, version and bytes matter; the stored name,
  // password and stored contents keep their empty defaults.
  if (r.corpusFile == nullptr) {
    const std::string_view path = r.path;
    if (path.ends_with(".txt")) item.bytes = "Shelf list, drawer 4: floppies from the 1991 and 1993 audits.\n";
    if (path.ends_with(".jpg")) item.bytes = ReadData("corpus/fireworks.jpeg");
    return item;  // EMPTY.QVP stays empty
  }
  item.storedName = r.storedName;
  item.password = r.protectedByPassword ? std::string(kDrawerPassword) : "";
  item.attributes = r.attributes;
  item.dosDateTime = r.version == 3 ? kDrawerDosDateTime : 0;
  // Damaged archives too keep the whole corpus file here, so a test can compare what was recovered
  // with what was packed.
  item.stored = ReadData(std::string("corpus/") + r.corpusFile);
  item.bytes = ArchiveBytes(r, item);
  // The damage comes after the archive is complete, so its header is still that of the whole file.
  // The archive must be longer than kBrokenLength, as resize would otherwise pad it with zero
  // bytes.
  if (r.kind == DrawerKind::CutShort) item.bytes.resize(kBrokenLength);
  // Flips bit 4 and leaves the length alone: 0x41 would become 0x51. kFlippedByte counts from the
  // start of the archive, header included, and must lie inside it.
  if (r.kind == DrawerKind::Flipped) item.bytes[kFlippedByte] = static_cast<char>(item.bytes[kFlippedByte] ^ 0x10);
  return item;
}

}  // namespace

const std::vector<DrawerItem>& DrawerItems() {
  // Built on the first call, and again on the next one if a missing data file makes it throw. The
  // items then stay put, so references from DrawerItemAt() hold until the program's static objects
  // are destroyed.
  static const std::vector<DrawerItem> items = [] {
    std::vector<DrawerItem> made;
    for (const Recipe& r : kRecipes) made.push_back(Make(r));
    return made;
  }();
  return items;
}

// The path must match in full, with its leading "drawer/" and the same letter case.
const DrawerItem& DrawerItemAt(std::string_view path) {
  for (const DrawerItem& item : DrawerItems()) {
    if (item.path == path) return item;
  }
  throw std::invalid_argument("no drawer item " + std::string(path));
}

void WriteDrawer(const fs::path& parent) {
  // last_write_time takes file_clock times, whose epoch may differ from that of the system clock,
  // hence the conversion.
  const auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(kDrawerFileTime)));
  for (const DrawerItem& item : DrawerItems()) {
    const fs::path path = parent / item.path;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(item.bytes.data(), static_cast<std::streamsize>(item.bytes.size()));
    // Closing flushes the buffer, so a full disk may show only now; the check must follow it. The
    // time is set last, as a later write would change it.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
    fs::last_write_time(path, when);
  }
}

}  // namespace qv::test
