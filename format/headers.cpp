// The one writer and the one reader of each header layout (see headers.h).
//
// Both go through the byte-image records, so an offset or a room is written
// down once, in headers.h; the 2.06 scrambling happens here and nowhere
// else, on the record, over each field's own length.
#include "format/headers.h"

#include <algorithm>
#include <cstring>

#include "format/scrambler.h"
#include "platform/text.h"

namespace qv::format {
namespace {

template <typename Header>
HeaderBytes BytesOf(const Header& header) {
  HeaderBytes out;
  std::memcpy(out.bytes.data(), header.bytes.data(), Header::Size);
  out.size = Header::Size;
  return out;
}

template <typename Header>
Header ImageOf(std::span<const std::uint8_t> head) {
  Header header;
  if (!head.empty()) std::memcpy(header.bytes.data(), head.data(), std::min(head.size(), Header::Size));
  return header;
}

template <typename Header>
bool SignatureOf(const Header& header) {
  return header.bytes[Header::Signature.offset] == Header::SignatureText.size() &&
         header.Get(Header::Signature) == Header::SignatureText;
}

template <typename Header>
void ReadName(const Header& header, ReadFields& read) {
  constexpr StringField field = Header::FileName;
  read.fields.name = header.Get(field);
  read.nameOverRoom = header.bytes[field.offset] > field.room;
  const auto room =
      std::span(header.bytes).subspan(field.offset + 1 + read.fields.name.size(), field.room - read.fields.name.size());
  read.nameRoomClear = std::all_of(room.begin(), room.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

void ScrambleNames(Header206& header, std::string_view key) {
  for (StringField field : {Header206::FileName, Header206::Password}) {
    ScrambleField(header.Chars(field), static_cast<std::uint16_t>(header.Length(field)), key, 1);
  }
}

HeaderBytes WriteHeader(Version version, const HeaderFields& fields) {
  switch (version) {
    case Version::V206: {
      Header206 header;
      header.Set(Header206::Signature, Header206::SignatureText);
      header.Set(Header206::FileName, fields.name);
      header.Set(Header206::Password, fields.password);
      header.SetAttributes(fields.attributes);
      header.SetTimeStamp(fields.timeStamp);
      header.SetOriginalSize(fields.originalSize);
      ScrambleNames(header, ScrambleKey());
      return BytesOf(header);
    }
    case Version::V204B: {
      Header204B header;
      header.Set(Header204B::Signature, Header204B::SignatureText);
      header.Set(Header204B::FileName, fields.name);
      header.SetOriginalSize(fields.originalSize);
      return BytesOf(header);
    }
    case Version::V204:
      break;
  }
  Header204 header;
  header.Set(Header204::FileName, fields.name);
  return BytesOf(header);
}

ReadFields ReadHeader(Version version, std::span<const std::uint8_t> head) {
  ReadFields read;
  switch (version) {
    case Version::V206: {
      Header206 header = ImageOf<Header206>(head);
      ScrambleNames(header, ScrambleKey());  // its own inverse: unscrambles
      read.signature = SignatureOf(header);
      ReadName(header, read);
      read.fields.password = header.Get(Header206::Password);
      read.fields.attributes = header.Attributes();
      read.fields.timeStamp = header.TimeStamp();
      read.fields.originalSize = header.OriginalSize();
      return read;
    }
    case Version::V204B: {
      const Header204B header = ImageOf<Header204B>(head);
      read.signature = SignatureOf(header);
      ReadName(header, read);
      read.fields.originalSize = header.OriginalSize();
      return read;
    }
    case Version::V204:
      break;
  }
  ReadName(ImageOf<Header204>(head), read);
  return read;
}

std::optional<std::int32_t> ReadSizePrefix(std::span<const std::uint8_t> stream) {
  if (stream.size() < SizePrefixBytes) return std::nullopt;
  return static_cast<std::int32_t>(LittleEndian32(stream.data()));
}

bool LooksSound(const ReadFields& header) {
  // The signature's own length byte must be 3: a larger one is not capped
  // there, since it is not "QV2" whatever the characters.
  return header.signature && platform::GreaterThanBlank(header.fields.name) && header.fields.originalSize >= 2;
}

}  // namespace qv::format
