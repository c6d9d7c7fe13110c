#include "format/headers.h"

#include "format/scrambler.h"
#include "platform/text.h"

namespace qv::format {

void ScrambleNames(Header206& header, std::string_view key) {
  for (StringField field : {Header206::FileName, Header206::Password}) {
    ScrambleField(header.Chars(field), static_cast<std::uint16_t>(header.Length(field)), key, 1);
  }
}

bool LooksSound(const Header206& header) {
  // The signature's own length byte must be 3: a larger one is not capped
  // here, since it is not "QV2" whatever the characters.
  return header.bytes[Header206::Signature.offset] == Header206::SignatureText.size() &&
         header.Get(Header206::Signature) == Header206::SignatureText &&
         platform::GreaterThanBlank(header.Get(Header206::FileName)) && header.OriginalSize() >= 2;
}

}  // namespace qv::format
