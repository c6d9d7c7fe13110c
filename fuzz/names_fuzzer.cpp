// Fuzz target: the library's name and code page rules on arbitrary bytes.
//
// Input: the bytes, taken as a stored name (CP437), as a host name (UTF-8)
// and as text for both code page directions.  Whatever they are:
//  - qv_restored_name refuses the name or gives one to restore under that
//    ends the stored name, holds no control code and no separator, and is
//    neither empty nor "." nor "..";
//  - qv_dos_name gives a name of at most 8 + 1 + 3 characters that a DOS
//    name can hold, which is restored unchanged and which a new header
//    accepts;
//  - CP437 to UTF-8 and back is the identity in both forms, within the
//    documented sizes, and UTF-8 to CP437 gives one byte per character.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/harness.h"
#include "qv.h"

namespace {

constexpr std::string_view kNotInDosNames = "\"*+,/:;<=>?[\\]| ";

bool HoldsControlCode(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 32) return true;
  }
  return false;
}

void CheckRestoredName(std::string_view stored) {
  char out[QV_NAME_ROOM + 1];
  std::memset(out, 'x', sizeof out);
  const qv_name_verdict verdict = qv_restored_name(stored.data(), stored.size(), out);
  QV_FUZZ_CHECK(verdict >= QV_NAME_KEPT && verdict <= QV_NAME_NO_FILE);
  const std::string_view restored(out, strnlen(out, sizeof out));
  QV_FUZZ_CHECK(restored.size() < sizeof out);
  if (qv_name_refused(verdict)) {
    QV_FUZZ_CHECK(restored.empty());
    return;
  }
  QV_FUZZ_CHECK(!restored.empty() && restored != "." && restored != ".." && !HoldsControlCode(restored));
  QV_FUZZ_CHECK(restored.find_first_of("\\:/") == std::string_view::npos);
  QV_FUZZ_CHECK(stored.ends_with(restored) && (verdict == QV_NAME_KEPT) == (restored.size() == stored.size()));
}

void CheckDosName(std::string_view host) {
  char out[QV_NAME_ROOM + 1];
  int changed = -1;
  QV_FUZZ_CHECK(qv_dos_name(host.data(), host.size(), out, &changed) == QV_OK);
  QV_FUZZ_CHECK(changed == 0 || changed == 1);
  const std::string_view name(out, strnlen(out, sizeof out));
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  QV_FUZZ_CHECK(!base.empty() && base.size() <= 8);
  if (dot != std::string_view::npos) QV_FUZZ_CHECK(name.size() - dot - 1 >= 1 && name.size() - dot - 1 <= 3);
  for (const char c : name.substr(dot == std::string_view::npos ? name.size() : dot + 1)) QV_FUZZ_CHECK(c != '.');
  for (const char c : name) {
    QV_FUZZ_CHECK(static_cast<unsigned char>(c) >= 32 && c != 127 && !(c >= 'a' && c <= 'z'));
    QV_FUZZ_CHECK(kNotInDosNames.find(c) == std::string_view::npos);
  }
  char restored[QV_NAME_ROOM + 1];
  QV_FUZZ_CHECK(qv_restored_name(name.data(), name.size(), restored) == QV_NAME_KEPT);
  const qv_archive_fields fields{out, nullptr, QV_ATTR_ARCHIVE, 0};
  std::uint8_t header[48];
  std::size_t size = 0;
  QV_FUZZ_CHECK(qv_archive_header(QV_V206, &fields, 0, header, sizeof header, &size) == QV_OK);
}

void CheckCodePage(std::string_view bytes) {
  for (const int glyph : {0, 1}) {
    std::string utf8(3 * bytes.size() + 1, '\0');
    std::size_t utf8Size = 0;
    QV_FUZZ_CHECK(qv_cp437_to_utf8(bytes.data(), bytes.size(), glyph, utf8.data(), utf8.size(), &utf8Size) == QV_OK);
    QV_FUZZ_CHECK(utf8Size < utf8.size() && utf8[utf8Size] == '\0');
    std::string back(utf8Size + 1, '\0');
    std::size_t backSize = 0;
    std::size_t replaced = 1;
    QV_FUZZ_CHECK(qv_utf8_to_cp437(utf8.data(), utf8Size, back.data(), back.size(), &backSize, &replaced) == QV_OK);
    QV_FUZZ_CHECK(replaced == 0 && std::string_view(back.data(), backSize) == bytes);
  }
  std::string cp437(bytes.size() + 1, '\0');
  std::size_t size = 0;
  std::size_t replaced = 0;
  QV_FUZZ_CHECK(qv_utf8_to_cp437(bytes.data(), bytes.size(), cp437.data(), cp437.size(), &size, &replaced) == QV_OK);
  QV_FUZZ_CHECK(size <= bytes.size() && replaced <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckRestoredName(bytes);
  CheckDosName(bytes);
  CheckCodePage(bytes);
  return 0;
}
