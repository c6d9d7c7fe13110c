// Headers of new archives (see archive_headers.h): the fields checked
// here, the bytes made by format/'s one writer.
#include "libqv/archive_headers.h"

#include <cstring>
#include <string_view>

#include "format/headers.h"
#include "format/names.h"

namespace qv::lib {
namespace {

using format::PasswordRoom;

std::string_view TextOf(const char* text) { return text == nullptr ? std::string_view() : std::string_view(text); }

// A name a reader restores as it is: no drive or directory part, nothing
// the restore refuses.
bool StorableName(std::string_view name) { return format::JudgeStoredName(name) == format::NameVerdict::Kept; }

}  // namespace

static_assert(static_cast<int>(format::Version::V204) == QV_V204 &&
              static_cast<int>(format::Version::V204B) == QV_V204B &&
              static_cast<int>(format::Version::V206) == QV_V206);

std::size_t HeaderSize(int version) {
  return version == QV_V204 || version == QV_V204B || version == QV_V206
             ? format::HeaderSize(static_cast<format::Version>(version))
             : 0;
}

qv_result CheckFields(int version, const qv_archive_fields* fields) {
  if (HeaderSize(version) == 0 || fields == nullptr || !StorableName(TextOf(fields->name))) return QV_BAD_ARGUMENT;
  if (version != QV_V206 && !TextOf(fields->password).empty()) return QV_BAD_ARGUMENT;
  return QV_OK;
}

void WriteHeader(int version, const qv_archive_fields& fields, std::int32_t size, std::uint8_t* out) {
  const format::HeaderBytes header = format::WriteHeader(
      static_cast<format::Version>(version), {.name = std::string(TextOf(fields.name)),
                                              .password = std::string(TextOf(fields.password).substr(0, PasswordRoom)),
                                              .attributes = fields.attributes,
                                              .timeStamp = fields.dos_datetime,
                                              .originalSize = size});
  std::memcpy(out, header.bytes.data(), header.size);
}

}  // namespace qv::lib
