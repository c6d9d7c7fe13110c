// Fuzz target: the C library on arbitrary bytes, taken as an archive and as
// a bare coded stream.
//
// Input: one byte of choices (the password tried, the read size of the
// streaming forms), then the bytes.  Whatever they are:
//  - qv_probe ends with QV_OK or QV_NOT_ARCHIVE, and a recognised archive's
//    fields agree with its version (header size, coded size, a stored name
//    of 1 to 12 bytes); a probe of the head alone says the same;
//  - qv_unpack ends with QV_OK (exactly the prefix's bytes), QV_DAMAGED
//    (with a damage, keeping fewer bytes than the prefix) or
//    QV_BUFFER_TOO_SMALL (a prefix above the buffer), and the streaming
//    form agrees with it byte for byte, the bytes kept on damage included;
//  - qv_archive_extract refuses exactly what the probe refuses, asks for a
//    password only for a protected archive, and what it restores is what
//    qv_unpack makes of the stream behind the header, as long as the header
//    says; the streaming form agrees; a restored file packed again into an
//    archive of the same version and fields extracts to the same bytes;
//  - qv_archive_reheader of an archive that extracts gives, for every
//    version, an archive of that version that extracts to the same bytes,
//    its stream the old one byte for byte.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/harness.h"
#include "qv.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kCapacity = 1 << 18;
const char* const kPasswords[] = {nullptr, "", "pw", "Kelpie"};
constexpr std::size_t kReadSizes[] = {1, 7, 64, 4096};

struct Source {
  Source(const std::uint8_t* bytes, std::size_t length, std::size_t readSize)
      : data(bytes), size(length), chunk(readSize) {}
  const std::uint8_t* data;
  std::size_t size;
  std::size_t chunk;
  std::size_t taken = 0;
  Bytes written;

  static ptrdiff_t Read(void* user, void* buffer, size_t capacity) {
    auto& s = *static_cast<Source*>(user);
    const std::size_t n = std::min({capacity, s.chunk, s.size - s.taken});
    std::memcpy(buffer, s.data + s.taken, n);
    s.taken += n;
    return static_cast<ptrdiff_t>(n);
  }
  static int Write(void* user, const void* data, size_t size) {
    auto& s = *static_cast<Source*>(user);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    s.written.insert(s.written.end(), bytes, bytes + size);
    return 0;
  }
  qv_stream Stream() {
    qv_stream stream{};
    stream.read = &Read;
    stream.write = &Write;
    stream.user = this;
    return stream;
  }
};

std::int64_t PrefixAt(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return -1;
  return static_cast<std::int32_t>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24);
}

std::size_t HeaderSizeOf(int version) { return version == QV_V206 ? 48 : version == QV_V204B ? 20 : 17; }

void CheckProbe(const std::uint8_t* data, std::size_t size, qv_result result, const qv_archive_info& info) {
  QV_FUZZ_CHECK(result == QV_OK || result == QV_NOT_ARCHIVE);
  if (result != QV_OK) return;
  QV_FUZZ_CHECK(info.version == QV_V204 || info.version == QV_V204B || info.version == QV_V206);
  QV_FUZZ_CHECK(info.confidence == (info.version == QV_V204 ? QV_LIKELY : QV_SURE));
  QV_FUZZ_CHECK(info.header_size == HeaderSizeOf(info.version) && info.header_size <= size);
  QV_FUZZ_CHECK(info.coded_size == size - info.header_size);
  const std::size_t nameLength = strnlen(info.name, sizeof info.name);
  QV_FUZZ_CHECK(nameLength < sizeof info.name &&
                strnlen(info.name_utf8, sizeof info.name_utf8) < sizeof info.name_utf8);
  // The whole stored name: a NUL in it ends name early, never name_size.
  QV_FUZZ_CHECK(info.name_size >= nameLength && info.name_size <= QV_NAME_ROOM && info.name[info.name_size] == '\0');
  QV_FUZZ_CHECK(info.original_size >= 0);
  if (info.version != QV_V206) QV_FUZZ_CHECK(info.is_protected == 0 && info.attributes == 0 && info.dos_datetime == 0);
  if (info.version == QV_V204) {
    // Without a signature only a consistent archive is taken: a name, a
    // fitting prefix, so no damage shows in the head.
    QV_FUZZ_CHECK(nameLength >= 1 && PrefixAt(data + info.header_size, size - info.header_size) >= 0);
    QV_FUZZ_CHECK(info.damage == QV_DAMAGE_NONE);
  }
  qv_archive_info fromHead{};
  const std::size_t headSize = std::min<std::size_t>(size, QV_PROBE_HEAD_SIZE);
  QV_FUZZ_CHECK(qv_probe_head(data, headSize, size, &fromHead) == QV_OK);
  QV_FUZZ_CHECK(fromHead.version == info.version && fromHead.name_size == info.name_size &&
                std::memcmp(fromHead.name, info.name, info.name_size) == 0 &&
                fromHead.original_size == info.original_size && fromHead.coded_size == info.coded_size &&
                fromHead.damage == info.damage);
}

// qv_unpack of a bare stream, and the streaming form beside it.
void CheckUnpack(const std::uint8_t* data, std::size_t size, std::size_t chunk, Bytes& out) {
  std::size_t outSize = 0;
  qv_damage damage = QV_DAMAGE_NONE;
  const qv_result result = qv_unpack_detail(data, size, out.data(), out.size(), &outSize, &damage);
  const std::int64_t prefix = PrefixAt(data, size);
  switch (result) {
    case QV_OK:
      QV_FUZZ_CHECK(static_cast<std::int64_t>(outSize) == prefix && damage == QV_DAMAGE_NONE);
      break;
    case QV_DAMAGED:
      // What decoded before the damage is kept: fewer bytes than the prefix.
      QV_FUZZ_CHECK(damage != QV_DAMAGE_NONE && static_cast<std::int64_t>(outSize) < std::max<std::int64_t>(prefix, 1));
      break;
    case QV_BUFFER_TOO_SMALL:
      QV_FUZZ_CHECK(prefix > static_cast<std::int64_t>(out.size()));
      return;
    default:
      QV_FUZZ_CHECK(!"unexpected result of qv_unpack");
  }
  Source source{data, size, chunk};
  qv_stream stream = source.Stream();
  const qv_result streamed = qv_unpack_stream(&stream);
  QV_FUZZ_CHECK(streamed == result && stream.damage == damage);
  QV_FUZZ_CHECK(source.written.size() == outSize && stream.bytes_out == outSize &&
                std::equal(source.written.begin(), source.written.end(), out.begin()));
}

void CheckRecreate(const qv_archive_info& info, const char* password, const Bytes& stored) {
  const qv_archive_fields fields{info.name, info.version == QV_V206 ? password : nullptr, info.attributes,
                                 info.dos_datetime};
  Bytes archive(qv_archive_bound(stored.size()));
  std::size_t size = 0;
  if (qv_archive_create(info.version, &fields, stored.data(), stored.size(), archive.data(), archive.size(), &size) !=
      QV_OK) {
    return;  // fields a reader accepts but a writer does not store (a directory part, a lone blank)
  }
  Bytes back(stored.size() + 1);
  std::size_t backSize = 0;
  qv_archive_info again{};
  QV_FUZZ_CHECK(qv_archive_extract(archive.data(), size, password, back.data(), back.size(), &backSize, &again) ==
                QV_OK);
  QV_FUZZ_CHECK(backSize == stored.size() && std::equal(stored.begin(), stored.end(), back.begin()));
  QV_FUZZ_CHECK(again.version == info.version && std::strcmp(again.name, info.name) == 0);
}

void CheckReheader(const std::uint8_t* data, std::size_t size, const char* password, const qv_archive_info& info,
                   const Bytes& stored) {
  const qv_archive_fields fields{nullptr, nullptr, QV_ATTR_ARCHIVE, info.dos_datetime};
  Bytes archive(size + 48);
  Bytes back(stored.size() + 1);
  for (const int version : {QV_V204, QV_V204B, QV_V206}) {
    std::size_t archiveSize = 0;
    const qv_result result = qv_archive_reheader(data, size, password, version, &fields, archive.data(), archive.size(),
                                                 &archiveSize, nullptr);
    if (result == QV_BAD_ARGUMENT) continue;  // a stored name a reader accepts but a writer does not store
    QV_FUZZ_CHECK(result == QV_OK);
    const std::size_t headerSize = qv_header_size(version);
    QV_FUZZ_CHECK(archiveSize >= headerSize + 4 && archiveSize - headerSize <= size - info.header_size);
    QV_FUZZ_CHECK(std::equal(archive.begin() + static_cast<std::ptrdiff_t>(headerSize),
                             archive.begin() + static_cast<std::ptrdiff_t>(archiveSize), data + info.header_size));
    std::size_t backSize = 0;
    qv_archive_info again{};
    QV_FUZZ_CHECK(
        qv_archive_extract(archive.data(), archiveSize, nullptr, back.data(), back.size(), &backSize, &again) == QV_OK);
    QV_FUZZ_CHECK(again.version == version && backSize == stored.size() &&
                  std::equal(stored.begin(), stored.end(), back.begin()));
    // The archive's own name, whole: never cut at a NUL.
    QV_FUZZ_CHECK(again.name_size == info.name_size && std::memcmp(again.name, info.name, info.name_size) == 0);
  }
}

void CheckExtract(const std::uint8_t* data, std::size_t size, const char* password, std::size_t chunk, qv_result probed,
                  const qv_archive_info& probe, Bytes& out, Bytes& streamOut) {
  std::size_t outSize = 0;
  qv_archive_info info{};
  const qv_result result = qv_archive_extract(data, size, password, out.data(), out.size(), &outSize, &info);
  QV_FUZZ_CHECK((result == QV_NOT_ARCHIVE) == (probed == QV_NOT_ARCHIVE));
  if (result == QV_PASSWORD) QV_FUZZ_CHECK(probe.is_protected);
  if (result == QV_DAMAGED) QV_FUZZ_CHECK(info.damage != QV_DAMAGE_NONE);
  if (result == QV_OK) {
    QV_FUZZ_CHECK(static_cast<std::int64_t>(outSize) == probe.original_size && info.damage == QV_DAMAGE_NONE);
    std::size_t streamSize = 0;
    QV_FUZZ_CHECK(qv_unpack(data + probe.header_size, size - probe.header_size, streamOut.data(), streamOut.size(),
                            &streamSize) == QV_OK);
    QV_FUZZ_CHECK(streamSize == outSize &&
                  std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outSize), streamOut.begin()));
  }
  if (result != QV_BUFFER_TOO_SMALL) {
    Source source{data, size, chunk};
    qv_stream stream = source.Stream();
    qv_archive_info streamInfo{};
    QV_FUZZ_CHECK(qv_archive_extract_stream(&stream, size, password, &streamInfo) == result);
    QV_FUZZ_CHECK(streamInfo.damage == info.damage && source.taken <= size);
    if (result == QV_OK || result == QV_DAMAGED) {
      QV_FUZZ_CHECK(source.written.size() == outSize &&
                    std::equal(source.written.begin(), source.written.end(), out.begin()));
    }
  }
  // Verifying needs no password and otherwise reads as extracting does.
  if (result != QV_BUFFER_TOO_SMALL && result != QV_PASSWORD) {
    Source source{data, size, chunk};
    qv_stream stream = source.Stream();
    qv_archive_info verifyInfo{};
    QV_FUZZ_CHECK(qv_archive_verify_stream(&stream, size, &verifyInfo) == result);
    QV_FUZZ_CHECK(verifyInfo.damage == info.damage);
    if (result == QV_OK || result == QV_DAMAGED) QV_FUZZ_CHECK(source.written.size() == outSize);
  }
  if (result == QV_OK) {
    const Bytes stored(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outSize));
    CheckRecreate(info, password, stored);
    CheckReheader(data, size, password, info, stored);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t inputSize) {
  if (inputSize < 1) return 0;
  const std::uint8_t choices = input[0];
  const std::uint8_t* data = input + 1;
  const std::size_t size = inputSize - 1;
  const char* password = kPasswords[choices & 3];
  const std::size_t chunk = kReadSizes[(choices >> 2) & 3];

  qv_archive_info probe{};
  const qv_result probed = qv_probe(data, size, &probe);
  CheckProbe(data, size, probed, probe);

  // Made once: filling fresh megabytes for every input would cost more
  // than the calls under test.
  static Bytes out(kCapacity);
  static Bytes second(kCapacity);
  CheckUnpack(data, size, chunk, out);
  CheckExtract(data, size, password, chunk, probed, probe, out, second);
  return 0;
}
