// The version decision and the fields of each header (see probe.h).
#include "libqv/probe.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "format/headers.h"
#include "format/names.h"
#include "format/scrambler.h"
#include "libqv/bounds.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace qv::lib {
namespace {

using format::Header204;
using format::Header204B;
using format::Header206;

using format::NameRoom;

bool PlausibleName(std::string_view name) { return !format::Refused(format::JudgeStoredName(name)); }

template <typename Header>
Header ImageOf(std::span<const std::uint8_t> head) {
  Header header;
  std::memcpy(header.bytes.data(), head.data(), Header::Size);
  return header;
}

// The signature of a layout: its length byte and characters.
template <typename Header>
bool HasSignature(std::span<const std::uint8_t> head) {
  const std::string_view text = Header::SignatureText;
  return head.size() > text.size() && head[0] == text.size() && std::equal(text.begin(), text.end(), head.begin() + 1);
}

std::optional<std::int32_t> PrefixBehind(std::span<const std::uint8_t> head, std::uint64_t archiveSize,
                                         std::size_t headerSize) {
  if (archiveSize < headerSize + SizePrefixBytes) return std::nullopt;
  const std::uint8_t* b = head.data() + headerSize;
  return static_cast<std::int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24);
}

// A prefix that the coded bytes behind the header can carry.
bool PrefixFits(const std::optional<std::int32_t>& prefix, std::uint64_t codedSize) {
  if (!prefix || *prefix < 0) return false;
  const auto n = static_cast<std::uint64_t>(*prefix);
  return codedSize >= ShortestCoding(n) && codedSize <= LongestCoding(n);
}

void SetName(qv_archive_info& info, std::string_view cp437) {
  const std::size_t length = std::min(cp437.size(), NameRoom);
  std::memcpy(info.name, cp437.data(), length);
  info.name[length] = '\0';
  const std::string utf8 = platform::Cp437ToUtf8Name(cp437.substr(0, length));
  const std::size_t utf8Length = std::min(utf8.size(), sizeof info.name_utf8 - 1);
  std::memcpy(info.name_utf8, utf8.data(), utf8Length);
  info.name_utf8[utf8Length] = '\0';
}

void SetCommon(ArchiveView& view, int version, int confidence, std::size_t headerSize, std::uint64_t archiveSize,
               std::span<const std::uint8_t> head) {
  view.info.version = version;
  view.info.confidence = confidence;
  view.info.header_size = headerSize;
  view.info.coded_size = archiveSize - headerSize;
  view.info.mtime = static_cast<time_t>(-1);
  view.prefix = PrefixBehind(head, archiveSize, headerSize);
}

bool Read206(std::span<const std::uint8_t> head, std::uint64_t archiveSize, ArchiveView& view) {
  if (archiveSize < Header206::Size || !HasSignature<Header206>(head)) return false;
  Header206 header = ImageOf<Header206>(head);
  format::ScrambleNames(header, format::ScrambleKey());  // its own inverse: unscrambles
  const std::string name = header.Get(Header206::FileName);
  if (!platform::GreaterThanBlank(name) || header.OriginalSize() < 0) return false;

  SetCommon(view, QV_V206, QV_SURE, Header206::Size, archiveSize, head);
  SetName(view.info, name);
  const std::string password = header.Get(Header206::Password);
  view.passwordLength = password.size();
  std::memcpy(view.password.data(), password.data(), password.size());
  view.info.is_protected = platform::GreaterThanBlank(password) ? 1 : 0;
  view.info.original_size = header.OriginalSize();
  view.info.attributes = header.Attributes();
  view.info.dos_datetime = header.TimeStamp();
  if (const auto when = platform::UnpackDateTime(header.TimeStamp())) view.info.mtime = *when;
  return true;
}

// A stored name of a layout without scrambling, by its own length byte (a
// length above the room is not plausible).
template <typename Header>
std::optional<std::string> PlainName(const Header& header) {
  const std::uint8_t length = header.bytes[Header::FileName.offset];
  if (length > Header::FileName.room) return std::nullopt;
  std::string name = header.Get(Header::FileName);
  if (!PlausibleName(name)) return std::nullopt;
  return name;
}

bool Read204B(std::span<const std::uint8_t> head, std::uint64_t archiveSize, ArchiveView& view) {
  if (archiveSize < Header204B::Size + SizePrefixBytes || !HasSignature<Header204B>(head)) return false;
  const Header204B header = ImageOf<Header204B>(head);
  const std::optional<std::string> name = PlainName(header);
  const auto prefix = PrefixBehind(head, archiveSize, Header204B::Size);
  if (!name || header.OriginalSize() < 0 || !PrefixFits(prefix, archiveSize - Header204B::Size)) return false;

  SetCommon(view, QV_V204B, QV_SURE, Header204B::Size, archiveSize, head);
  SetName(view.info, *name);
  view.info.original_size = header.OriginalSize();
  return true;
}

// A 2.04 name that looks like a signature must explain it: then the room
// past the name must be zero, as every writer of these headers leaves it
// (a 2.06 or Rev B header has its name's length byte there).
bool ExplainsSignature(std::span<const std::uint8_t> head, const Header204& header) {
  if (!HasSignature<Header206>(head) && !HasSignature<Header204B>(head)) return true;
  const std::size_t length = header.Length(Header204::FileName);
  const auto room =
      std::span(header.bytes).subspan(Header204::FileName.offset + 1 + length, Header204::FileName.room - length);
  return std::all_of(room.begin(), room.end(), [](std::uint8_t b) { return b == 0; });
}

bool Read204(std::span<const std::uint8_t> head, std::uint64_t archiveSize, ArchiveView& view) {
  if (archiveSize < Header204::Size + SizePrefixBytes) return false;
  const Header204 header = ImageOf<Header204>(head);
  const std::optional<std::string> name = PlainName(header);
  const auto prefix = PrefixBehind(head, archiveSize, Header204::Size);
  if (!name || !PrefixFits(prefix, archiveSize - Header204::Size) || !ExplainsSignature(head, header)) return false;

  SetCommon(view, QV_V204, QV_LIKELY, Header204::Size, archiveSize, head);
  SetName(view.info, *name);
  view.info.original_size = *prefix;
  return true;
}

}  // namespace

qv_result ProbeArchive(std::span<const std::uint8_t> head, std::uint64_t archiveSize, ArchiveView& view) {
  view = ArchiveView{};
  for (const auto read : {&Read206, &Read204B, &Read204}) {
    if (read(head, archiveSize, view)) return QV_OK;
    view = ArchiveView{};
  }
  return QV_NOT_ARCHIVE;
}

qv_result CheckBeforeDecoding(const ArchiveView& view, const char* password, qv_damage& damage) {
  damage = QV_DAMAGE_NONE;
  if (view.info.is_protected && (password == nullptr || std::string_view(password) != view.Password())) {
    return QV_PASSWORD;
  }
  if (!view.prefix || *view.prefix < 0) {
    damage = QV_DAMAGE_BAD_PREFIX;
  } else if (*view.prefix != view.info.original_size) {
    damage = QV_DAMAGE_PREFIX_MISMATCH;
  }
  return damage == QV_DAMAGE_NONE ? QV_OK : QV_DAMAGED;
}

}  // namespace qv::lib
