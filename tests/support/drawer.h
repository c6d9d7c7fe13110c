// The drawer: a folder of archives as an archivist finds them, of all three
// versions, some protected, one cut short, one with a flipped byte, beside
// files that are not archives, in nested folders.
//
// Every archive is made independently of the tree's own writers: its header
// byte by byte from the documented layouts (archive_builders.h), its coded
// stream the expected stream of a corpus file (tests/data/vectors), which
// two separate implementations computed.  So a test that runs qv on the
// drawer checks qv against the format, not against its own code.
//
//   drawer/1991/ALICE29.QVP             2.04   ALICE29.TXT
//   drawer/1991/ASYOULIK.QVP            2.04B  ASYOULIK.TXT
//   drawer/1993/LCET10.QVP              2.06   LCET10.TXT
//   drawer/1993/PLRABN12.QVP            2.06   PLRABN12.TXT, password, read-only
//   drawer/1993/reports/q1/KPPKN.QVP    2.04   KPPKN.GTB
//   drawer/1993/reports/q1/GEO.QVP      2.04B  GEO.DAT
//   drawer/misc/URLS.QVP                2.06   URLS.LST, password
//   drawer/misc/BROKEN.QVP              2.06   URLS.LST, password, cut to 12,000 bytes
//   drawer/misc/FLIPPED.QVP             2.06   INDEX.HTM, one bit flipped
//   drawer/misc/EMPTY.QVP, notes.txt, photo.jpg    no archives
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

enum class DrawerKind { Sound, CutShort, Flipped, NotArchive };

struct DrawerItem {
  std::string path;  // below the drawer's parent, "drawer/..."
  DrawerKind kind = DrawerKind::Sound;
  int version = 0;         // 1 (2.04), 2 (2.04 Rev B), 3 (2.06); 0 for no archive
  std::string storedName;  // as the header holds it
  std::string password;    // "" for none
  std::uint16_t attributes = 0;
  std::uint32_t dosDateTime = 0;  // 2.06: time in bits 0..15, date in 16..31
  std::string stored;             // the stored file, as a sound archive restores it
  std::string bytes;              // the file as the drawer holds it
};

// The password of the protected archives.
inline constexpr std::string_view kDrawerPassword = "kelpie";
// 1993-04-01 10:20:30, the time stamp of the 2.06 archives.
inline constexpr std::uint32_t kDrawerDosDateTime = (13u << 25 | 4u << 21 | 1u << 16) | (10u << 11 | 20u << 5 | 15u);
// The modification time every drawer file gets: 1995-06-01 12:00:00 UTC.
inline constexpr std::int64_t kDrawerFileTime = 801921600;
// Where BROKEN.QVP is cut and where FLIPPED.QVP has its flipped bit.
inline constexpr std::size_t kBrokenLength = 12000;
inline constexpr std::size_t kFlippedByte = 15000;

// Every file of the drawer, in path order (built once; the corpus and the
// expected streams are read from the repository's test data).
const std::vector<DrawerItem>& DrawerItems();
const DrawerItem& DrawerItemAt(std::string_view path);

// Writes the drawer into `parent` (as parent/drawer/...), every file with
// the time kDrawerFileTime.
void WriteDrawer(const std::filesystem::path& parent);

}  // namespace qv::test
