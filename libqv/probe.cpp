// The version decision and the fields of each header (see probe.h).
#include "libqv/probe.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "format/headers.h"
#include "format/names.h"
#include "libqv/bounds.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace qv::lib {
namespace {

using format::HeaderSize;
using format::NameRoom;
using format::ReadFields;
using format::Version;

// The name half of the 2.04 test in Read204. The signed readers do not apply it, so an archive
// with a signature keeps its version even when its stored name could not be restored.
bool PlausibleName(const ReadFields& header) {
  return !header.nameOverRoom && !format::Refused(format::JudgeStoredName(header.fields.name));
}

// Measures against archiveSize rather than head.size(). With a head of at least min(archiveSize,
// ProbeBytes) bytes, passing the check means the prefix lies inside head: for 2.06 that is 48
// header bytes and 4 prefix bytes, 52 in all. A file that ends inside the prefix gives nullopt,
// not a partial number.
std::optional<std::int32_t> PrefixBehind(std::span<const std::uint8_t> head, std::uint64_t archiveSize,
                                         std::size_t headerSize) {
  if (archiveSize < headerSize + SizePrefixBytes) return std::nullopt;
  return format::ReadSizePrefix(head.subspan(headerSize));
}

// A prefix that the coded bytes behind the header can carry.
bool PrefixFits(const std::optional<std::int32_t>& prefix, std::uint64_t codedSize) {
  // A negative prefix has to go before the cast below, where -1 would become the largest 64-bit
  // value.
  if (!prefix || *prefix < 0) return false;
  const auto n = static_cast<std::uint64_t>(*prefix);
  return codedSize >= ShortestCoding(n) && codedSize <= LongestCoding(n);
}

// name_size went where the struct had padding, so a caller built before it
// finds every other field where it was.
static_assert(offsetof(qv_archive_info, name_size) ==
                  offsetof(qv_archive_info, name_utf8) + sizeof(qv_archive_info::name_utf8) &&
              offsetof(qv_archive_info, is_protected) == 64);
// SetName depends on both halves: NameRoom bytes and a NUL fit in name, and the length fits in the
// one byte of name_size.
static_assert(NameRoom < sizeof(qv_archive_info::name) && NameRoom <= UINT8_MAX);

// Stores the name twice, as raw code page bytes and as UTF-8, both closed with a NUL. name_size
// counts the code page bytes, since a character can take more than one byte in UTF-8.
void SetName(qv_archive_info& info, std::string_view cp437) {
  const std::size_t length = std::min(cp437.size(), NameRoom);
  std::memcpy(info.name, cp437.data(), length);
  info.name[length] = '\0';
  info.name_size = static_cast<std::uint8_t>(length);
  const std::string utf8 = platform::Cp437ToUtf8Name(cp437.substr(0, length));
  const std::size_t utf8Length = std::min(utf8.size(), sizeof info.name_utf8 - 1);
  std::memcpy(info.name_utf8, utf8.data(), utf8Length);
  info.name_utf8[utf8Length] = '\0';
}

// Fills what the three versions share. The caller must have checked that archiveSize covers the
// header, or the coded_size subtraction would wrap. mtime starts as -1, meaning no date, and only
// Read206 replaces it. original_size is left to the caller, because 2.04 takes it from the prefix
// and the signed versions from the header.
void SetCommon(ArchiveView& view, Version version, int confidence, std::uint64_t archiveSize,
               std::span<const std::uint8_t> head, const ReadFields& header) {
  const std::size_t headerSize = HeaderSize(version);
  view.info.version = static_cast<int>(version);
  view.info.confidence = confidence;
  view.info.header_size = headerSize;
  view.info.coded_size = archiveSize - headerSize;
  view.info.mtime = static_cast<time_t>(-1);
  view.prefix = PrefixBehind(head, archiveSize, headerSize);
  SetName(view.info, header.fields.name);
}

// The damage a signed archive shows in its head: what the extract will
// find before it decodes (a bad or disagreeing size prefix), or fewer coded
// bytes than the shortest coding of the stated size can have.
qv_damage DamageInHead(const ArchiveView& view) {
  // The first finding wins. With a header size of 100 and a prefix of 90 the answer is a mismatch,
  // however few coded bytes follow. Past these two checks both sizes are equal and not negative,
  // so the cast below keeps the value.
  if (!view.prefix || *view.prefix < 0) return QV_DAMAGE_BAD_PREFIX;
  if (*view.prefix != view.info.original_size) return QV_DAMAGE_PREFIX_MISMATCH;
  const auto size = static_cast<std::uint64_t>(view.info.original_size);
  return view.info.coded_size < ShortestCoding(size) ? QV_DAMAGE_CUT_SHORT : QV_DAMAGE_NONE;
}

bool Read206(std::span<const std::uint8_t> head, std::uint64_t archiveSize, ArchiveView& view) {
  if (archiveSize < HeaderSize(Version::V206)) return false;
  const ReadFields header = format::ReadHeader(Version::V206, head);
  if (!header.signature || !platform::GreaterThanBlank(header.fields.name) || header.fields.originalSize < 0) {
    return false;
  }
  SetCommon(view, Version::V206, QV_SURE, archiveSize, head, header);
  const std::string& password = header.fields.password;
  view.passwordLength = password.size();
  std::memcpy(view.password.data(), password.data(), password.size());
  // A password field that is not above a blank counts as no password, and CheckBeforeDecoding then
  // skips the comparison.
  view.info.is_protected = platform::GreaterThanBlank(password) ? 1 : 0;
  view.info.original_size = header.fields.originalSize;
  view.info.attributes = header.fields.attributes;
  view.info.dos_datetime = header.fields.timeStamp;
  if (const auto when = platform::UnpackDateTime(header.fields.timeStamp)) view.info.mtime = *when;
  // Has to come after SetCommon and the original_size assignment, since it compares prefix,
  // coded_size and original_size in the view.
  view.info.damage = DamageInHead(view);
  return true;
}

// A 2.04 name that looks like a signature must explain it: then the room
// past the name must be zero, as every writer of these headers leaves it.
bool ExplainsSignature(std::span<const std::uint8_t> head, const ReadFields& header) {
  const bool signed206 = format::ReadHeader(Version::V206, head).signature;
  const bool signed204B = format::ReadHeader(Version::V204B, head).signature;
  // The room past the name matters only when one of the signatures matches; without one the name
  // passes whatever that room holds.
  return (!signed206 && !signed204B) || header.nameRoomClear;
}

// With no signature to rely on, name, prefix and signature check must all agree, and even then the
// confidence is only QV_LIKELY. A prefix that does not fit means "not 2.04" here, where the signed
// readers would report damage, so this reader leaves damage at its default.
bool Read204(std::span<const std::uint8_t> head, std::uint64_t archiveSize, ArchiveView& view) {
  if (archiveSize < HeaderSize(Version::V204) + SizePrefixBytes) return false;
  const ReadFields header = format::ReadHeader(Version::V204, head);
  const auto prefix = PrefixBehind(head, archiveSize, HeaderSize(Version::V204));
  if (!PlausibleName(header) || !PrefixFits(prefix, archiveSize - HeaderSize(Version::V204)) ||
      !ExplainsSignature(head, header)) {
    return false;
  }
  SetCommon(view, Version::V204, QV_LIKELY, archiveSize, head, header);
  // The prefix is known to be present, because PrefixFits refuses an empty one.
  view.info.original_size = *prefix;
  return true;
}

// The trial 2.04 reading goes into a scratch view. When it succeeds this reader declines, and
// ProbeArchive moves on to Read204, which repeats the reading into the real view.
bool Read204B(std::span<const std::uint8_t> head, std::uint64_t archiveSize, ArchiveView& view) {
  if (archiveSize < HeaderSize(Version::V204B)) return false;
  const ReadFields header = format::ReadHeader(Version::V204B, head);
  if (!header.signature || header.fields.originalSize < 0) return false;
  // A 2.04 archive named "QV" that reads as one stays 2.04.
  if (ArchiveView as204; Read204(head, archiveSize, as204)) return false;
  SetCommon(view, Version::V204B, QV_SURE, archiveSize, head, header);
  view.info.original_size = header.fields.originalSize;
  view.info.damage = DamageInHead(view);
  return true;
}

}  // namespace

// Tries the readers in turn and stops at the first that accepts. Each writes to the view only
// after its own tests have passed, and the view is cleared around every attempt, so QV_NOT_ARCHIVE
// comes with a default view.
qv_result ProbeArchive(std::span<const std::uint8_t> head, std::uint64_t archiveSize, ArchiveView& view) {
  view = ArchiveView{};
  for (const auto read : {&Read206, &Read204B, &Read204}) {
    if (read(head, archiveSize, view)) return QV_OK;
    view = ArchiveView{};
  }
  return QV_NOT_ARCHIVE;
}

// The password comes first: a wrong one gives QV_PASSWORD with damage still at none, even if the
// prefix is bad too. A null password never opens a protected archive, and the null test also keeps
// string_view from being built on it. Too few coded bytes are not reported here, unlike in
// DamageInHead. For a 2.04 view the mismatch cannot occur, as original_size was copied from the
// prefix.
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
