// Headers of new archives (see headers.h).
#include "libqv/archive_headers.h"

#include <cstring>
#include <string_view>

#include "format/headers.h"
#include "format/names.h"
#include "format/scrambler.h"

namespace qv::lib {
namespace {

using format::Header204;
using format::Header204B;
using format::Header206;

using format::NameRoom;
using format::PasswordRoom;

std::string_view TextOf(const char* text) { return text == nullptr ? std::string_view() : std::string_view(text); }

// A name a reader restores as it is: no drive or directory part, nothing
// the restore refuses.
bool StorableName(std::string_view name) { return format::JudgeStoredName(name) == format::NameVerdict::Kept; }

template <typename Header>
void Emit(const Header& header, std::uint8_t* out) {
  std::memcpy(out, header.bytes.data(), Header::Size);
}

}  // namespace

std::size_t HeaderSize(int version) {
  switch (version) {
    case QV_V204:
      return Header204::Size;
    case QV_V204B:
      return Header204B::Size;
    case QV_V206:
      return Header206::Size;
    default:
      return 0;
  }
}

qv_result CheckFields(int version, const qv_archive_fields* fields) {
  if (HeaderSize(version) == 0 || fields == nullptr || !StorableName(TextOf(fields->name))) return QV_BAD_ARGUMENT;
  if (version != QV_V206 && !TextOf(fields->password).empty()) return QV_BAD_ARGUMENT;
  return QV_OK;
}

void WriteHeader(int version, const qv_archive_fields& fields, std::int32_t size, std::uint8_t* out) {
  const std::string_view name = TextOf(fields.name);
  if (version == QV_V206) {
    Header206 header;
    header.Set(Header206::Signature, Header206::SignatureText);
    header.Set(Header206::FileName, name);
    header.Set(Header206::Password, TextOf(fields.password).substr(0, PasswordRoom));
    header.SetAttributes(fields.attributes);
    header.SetTimeStamp(fields.dos_datetime);
    header.SetOriginalSize(size);
    format::ScrambleNames(header, format::ScrambleKey());
    Emit(header, out);
  } else if (version == QV_V204B) {
    Header204B header;
    header.Set(Header204B::Signature, Header204B::SignatureText);
    header.Set(Header204B::FileName, name);
    header.SetOriginalSize(size);
    Emit(header, out);
  } else {
    Header204 header;
    header.Set(Header204::FileName, name);
    Emit(header, out);
  }
}

}  // namespace qv::lib
