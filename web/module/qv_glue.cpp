// The WebAssembly face of libqv: a few flat entry points over include/qv.h
// for qv.mjs.
//
// JavaScript cannot see C structs, so each call here takes plain numbers
// and pointers and lays the archive's fields into a small int32 record
// whose slots qv.mjs reads by index (Field below; qv.mjs keeps the same
// order).  Extract, test and create run through the library's streaming
// calls: the input sits once in the module's memory, and every block the
// library writes goes straight out to JavaScript (qv_sink), so the module's
// memory grows by the input alone, never by the output (only the upgrade,
// whose output is the input's size and a header, has both in memory).
// Progress goes out the same way (qv_progress), at most once per 64 KiB.
// Nothing here keeps state between calls, and nothing but qv.h is reached:
// the library's own rules decide every byte.
#include <emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qv.h"

// Hands one block of output to the caller of the current call.
EM_JS(void, qv_sink, (const void* data, std::size_t size), { Module["qvSink"](data, size); });
// Reports progress of the current call; doubles, as numbers above 2^32
// would not pass as 32-bit integers.
EM_JS(void, qv_progress, (double done, double total), { Module["qvProgress"](done, total); });

namespace {

// A name buffer: the CP437 name with its NUL, then its UTF-8 form.
constexpr std::size_t kNameBytes = QV_NAME_ROOM + 1;
constexpr std::size_t kNameUtf8Bytes = 40;

// The UTF-8 form of a NUL-terminated CP437 name, for display and for the
// names of downloads.
void Utf8Form(const char* cp437, char* utf8) {
  std::size_t n = 0;
  if (qv_cp437_to_utf8(cp437, std::strlen(cp437), 0, utf8, kNameUtf8Bytes, &n) != QV_OK) utf8[0] = 0;
}

// The record's slots, as qv.mjs reads them.
enum Field : int {
  kVersion,
  kConfidence,
  kProtected,
  kOriginalSize,
  kAttributes,
  kDosDateTime,
  kHeaderSize,
  kCodedSizeLow,
  kCodedSizeHigh,
  kDamage,
  kBytesOut,
  kNameSize,  // the stored name's bytes, a NUL among them counted
  kFieldCount
};

struct MemoryInput {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

std::ptrdiff_t ReadMemory(void* user, void* buffer, std::size_t capacity) {
  auto& in = *static_cast<MemoryInput*>(user);
  const std::size_t n = capacity < in.size - in.at ? capacity : in.size - in.at;
  std::memcpy(buffer, in.data + in.at, n);
  in.at += n;
  return static_cast<std::ptrdiff_t>(n);
}

int WriteOut(void*, const void* data, std::size_t size) {
  qv_sink(data, size);
  return 0;
}

void Progress(void*, std::uint64_t done, std::uint64_t total) {
  qv_progress(static_cast<double>(done), static_cast<double>(total));
}

void Record(const qv_archive_info& info, std::int32_t* fields, char* name) {
  fields[kVersion] = info.version;
  fields[kConfidence] = info.confidence;
  fields[kProtected] = info.is_protected;
  fields[kOriginalSize] = info.original_size;
  fields[kAttributes] = info.attributes;
  fields[kDosDateTime] = static_cast<std::int32_t>(info.dos_datetime);
  fields[kHeaderSize] = static_cast<std::int32_t>(info.header_size);
  fields[kCodedSizeLow] = static_cast<std::int32_t>(info.coded_size & 0xFFFFFFFFu);
  fields[kCodedSizeHigh] = static_cast<std::int32_t>(info.coded_size >> 32);
  fields[kDamage] = info.damage;
  fields[kNameSize] = info.name_size;
  static_assert(sizeof info.name == kNameBytes && sizeof info.name_utf8 == kNameUtf8Bytes);
  std::memcpy(name, info.name, kNameBytes);
  std::memcpy(name + kNameBytes, info.name_utf8, kNameUtf8Bytes);
}

qv_stream MemoryStream(MemoryInput& in, bool writes) {
  qv_stream s{};
  s.read = ReadMemory;
  s.write = writes ? WriteOut : nullptr;
  s.progress = Progress;
  s.user = &in;
  s.threads = 0;
  return s;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int qvw_field_count() { return kFieldCount; }

// The version and fields of an archive; `name` receives the stored name's
// 13 bytes (CP437) and then its 40 bytes of UTF-8.
EMSCRIPTEN_KEEPALIVE int qvw_probe(const void* archive, std::size_t size, std::int32_t* fields, char* name) {
  qv_archive_info info{};
  const qv_result r = qv_probe(archive, size, &info);
  Record(info, fields, name);
  return r;
}

// The same from the first head_size bytes of an archive of archive_size
// bytes (a double: sizes above 4 GiB pass as integers up to 2^53).
EMSCRIPTEN_KEEPALIVE int qvw_probe_head(const void* head, std::size_t head_size, double archive_size,
                                        std::int32_t* fields, char* name) {
  qv_archive_info info{};
  const qv_result r = qv_probe_head(head, head_size, static_cast<std::uint64_t>(archive_size), &info);
  Record(info, fields, name);
  return r;
}

// What qvw_extract does with the stream.
enum Mode : int {
  kRestore = 0,  // the stored file through qv_sink (the password judged)
  kTest = 1,     // decoded and checked, nothing written (the password judged)
  kVerify = 2    // decoded and checked without the password
};

// The stored file, block by block through qv_sink, or only its check (see
// Mode).  On damage the bytes decoded before it was found have gone out
// (salvage); fields[kBytesOut] counts what went out, or was decoded.
EMSCRIPTEN_KEEPALIVE int qvw_extract(const void* archive, std::size_t size, const char* password, int mode,
                                     std::int32_t* fields, char* name) {
  MemoryInput in{static_cast<const std::uint8_t*>(archive), size, 0};
  qv_stream s = MemoryStream(in, mode == kRestore);
  qv_archive_info info{};
  const qv_result r = mode == kVerify ? qv_archive_verify_stream(&s, size, &info)
                                      : qv_archive_extract_stream(&s, size, password, &info);
  Record(info, fields, name);
  fields[kBytesOut] = static_cast<std::int32_t>(s.bytes_out);
  return r;
}

// A whole archive of `version` around `data`, block by block through
// qv_sink: the bytes qv_archive_create makes for the same fields.
EMSCRIPTEN_KEEPALIVE int qvw_create(int version, const char* name, const char* password, int attributes,
                                    std::uint32_t dos_datetime, const void* data, std::size_t size) {
  MemoryInput in{static_cast<const std::uint8_t*>(data), size, 0};
  qv_stream s = MemoryStream(in, true);
  const qv_archive_fields fields{name, password, static_cast<std::uint16_t>(attributes), dos_datetime};
  return qv_archive_create_stream(version, &fields, &s, size);
}

// The DOS form of a host name (UTF-8): `names` receives it as CP437 (13
// bytes) and as UTF-8 (40 bytes); `changed` whether it says more than case.
EMSCRIPTEN_KEEPALIVE int qvw_dos_name(const char* utf8, std::size_t size, char* names, int* changed) {
  const qv_result r = qv_dos_name(utf8, size, names, changed);
  if (r == QV_OK) Utf8Form(names, names + kNameBytes);
  return r;
}

// The verdict on a stored name before a file is restored under it; on a
// kept or cut name `names` receives the name to use, CP437 and UTF-8.
EMSCRIPTEN_KEEPALIVE int qvw_restored_name(const char* stored, std::size_t size, char* names) {
  const qv_name_verdict verdict = qv_restored_name(stored, size, names);
  Utf8Form(names, names + kNameBytes);
  return verdict;
}

// Text typed by a person (a password) as the CP437 bytes an archive holds;
// `out` has room for size + 1 bytes.  Returns the byte count.
EMSCRIPTEN_KEEPALIVE int qvw_text_to_cp437(const char* utf8, std::size_t size, char* out) {
  std::size_t n = 0;
  return qv_utf8_to_cp437(utf8, size, out, size + 1, &n, nullptr) == QV_OK ? static_cast<int>(n) : -1;
}

// The upgrade: a header of `version` before the archive's coded stream,
// into `out`; the old archive's own name, and the given password, the new
// 2.06 password (NULL for none), attributes and date.  fields[kBytesOut]
// receives the new archive's size.
EMSCRIPTEN_KEEPALIVE int qvw_reheader(const void* archive, std::size_t size, const char* password, int version,
                                      const char* new_password, int attributes, std::uint32_t dos_datetime, void* out,
                                      std::size_t capacity, std::int32_t* fields, char* name) {
  const qv_archive_fields wanted{nullptr, new_password, static_cast<std::uint16_t>(attributes), dos_datetime};
  qv_archive_info info{};
  std::size_t written = 0;
  const qv_result r = qv_archive_reheader(archive, size, password, version, &wanted, out, capacity, &written, &info);
  Record(info, fields, name);
  fields[kBytesOut] = static_cast<std::int32_t>(written);
  return r;
}

}  // extern "C"
