// The C surface of the library: argument checks, then the C++ inside.
//
// Every entry point checks its pointers and sizes, clears its outputs and
// hands over to streams.cpp (coded streams), probe.cpp (versions and
// fields) or archive_headers.cpp (new headers; the upgrade puts one in
// front of a stream it has decoded to check and measure).  The names, code
// page, date and version entry points are in texts_api.cpp.  Nothing here
// keeps state between calls.  The only exception the code inside can raise
// is std::bad_alloc (from the few short strings a probe or a header
// builds); Guarded (entry_checks.h) turns it into QV_NO_MEMORY, so no
// exception ever leaves the library.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <span>
#include <thread>

#include "libqv/archive_headers.h"
#include "libqv/bounds.h"
#include "libqv/coding.h"
#include "libqv/entry_checks.h"
#include "libqv/probe.h"
#include "libqv/streams.h"
#include "qv.h"

namespace {

using namespace qv::lib;

const std::uint8_t* Bytes(const void* p) { return static_cast<const std::uint8_t*>(p); }
std::uint8_t* Bytes(void* p) { return static_cast<std::uint8_t*>(p); }

// Covers only what every stream call needs. A null write callback passes, so the packing entry
// points test write and threads themselves, while the reading ones hand the stream on as it is.
bool StreamOk(const qv_stream* s) { return s != nullptr && s->read != nullptr; }

// Resets only what a call reports; the callbacks, user and threads stay as the caller set them. It
// dereferences the stream, so StreamOk has to come first.
void StartStream(qv_stream& s) {
  s.bytes_in = 0;
  s.bytes_out = 0;
  s.damage = QV_DAMAGE_NONE;
  s.bytes_used = 0;
}

// Reads up to `wanted` bytes through the stream's read callback; -1 when it
// fails.
std::ptrdiff_t ReadHead(qv_stream& s, std::uint8_t* into, std::size_t wanted) {
  // A callback may deliver less than was asked, so reading goes on until the request is filled or
  // a 0 marks the end. A short total is returned as it is, and the caller has to compare it with
  // what it wanted.
  std::size_t got = 0;
  while (got < wanted) {
    const std::ptrdiff_t n = s.read(s.user, into + got, wanted - got);
    // A count above the room left would push `got` past `wanted` and wrap the next subtraction, so
    // it is treated like a failed read.
    if (n < 0 || static_cast<std::size_t>(n) > wanted - got) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Counted only once the loop has ended without an error; a failing read returns earlier and
  // leaves bytes_in as it was.
  s.bytes_in += got;
  return static_cast<std::ptrdiff_t>(got);
}

// Copies view.info out whatever the result, so a caller also sees what a refused probe found.
// Callers that report the damage of decoding overwrite info->damage later, after this copy.
qv_result Probe(std::span<const std::uint8_t> head, std::uint64_t archiveSize, ArchiveView& view,
                qv_archive_info* info) {
  const qv_result result = ProbeArchive(head, archiveSize, view);
  if (info != nullptr) *info = view.info;
  return result;
}

// The archive read through s->read, its stored file given to s->write.
// Without `needsPassword` a protected archive is read with its own
// password: the password guards restoring, and the coded data are not
// encrypted.
qv_result ExtractThroughCallbacks(qv_stream* s, uint64_t archive_size, const char* password, bool needsPassword,
                                  qv_archive_info* info) {
  // Cleared before the stream check, so even QV_BAD_ARGUMENT leaves a zeroed info.
  if (info != nullptr) *info = qv_archive_info{};
  if (!StreamOk(s)) return QV_BAD_ARGUMENT;
  StartStream(*s);
  return Guarded([&] {
    std::array<std::uint8_t, ProbeBytes> head{};
    // The minimum is taken in 64 bits before narrowing, so a huge archive_size is not cut down by
    // the cast. An archive shorter than ProbeBytes is read whole.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(archive_size, ProbeBytes));
    // Fewer bytes than archive_size promised count as an input error here, not as damage.
    if (ReadHead(*s, head.data(), wanted) != static_cast<std::ptrdiff_t>(wanted)) return QV_IO;
    ArchiveView view;
    if (const qv_result probed = Probe({head.data(), wanted}, archive_size, view, info); probed != QV_OK) {
      return probed;
    }
    // A copy of its own provides the terminating NUL that a const char* argument needs, and lives
    // until the check below is done.
    const std::string ownPassword(view.Password());
    qv_result result = CheckBeforeDecoding(view, needsPassword ? password : ownPassword.c_str(), s->damage);
    if (result == QV_OK) {
      // The probe has usually read past the header, and the callback cannot go back, so these
      // bytes are passed on as the start of the coded stream. With a 17-byte header, everything
      // from head[17] on belongs to it. header_size must not exceed `wanted`, or the length would
      // wrap.
      const std::span<const std::uint8_t> rest(head.data() + view.info.header_size, wanted - view.info.header_size);
      result = UnpackThroughCallbacks(*s, archive_size, rest);
    }
    // After a password refusal nothing has been decoded, so the damage the probe saw in the head
    // is reported; otherwise it is what the check or the decoding found.
    if (info != nullptr) info->damage = result == QV_PASSWORD ? view.info.damage : s->damage;
    return result;
  });
}

}  // namespace

extern "C" {

// Returns string literals, which the caller must not free. The switch has no default, so a value
// outside the list reaches the last return instead of yielding null.
const char* qv_result_string(qv_result result) {
  switch (ValueOf(result)) {
    case QV_OK:
      return "success";
    case QV_DAMAGED:
      return "damaged data";
    case QV_NOT_ARCHIVE:
      return "not an archive";
    case QV_PASSWORD:
      return "password missing or wrong";
    case QV_TOO_LARGE:
      return "too large (2 GiB or more)";
    case QV_BUFFER_TOO_SMALL:
      return "buffer too small";
    case QV_BAD_ARGUMENT:
      return "bad argument";
    case QV_IO:
      return "input or output error";
    case QV_NO_MEMORY:
      return "out of memory";
  }
  return "unknown result";
}

// Works as qv_result_string does: literals, with a fallback for unlisted values.
const char* qv_damage_string(qv_damage damage) {
  switch (ValueOf(damage)) {
    case QV_DAMAGE_NONE:
      return "no damage";
    case QV_DAMAGE_CUT_SHORT:
      return "cut short";
    case QV_DAMAGE_MATCH_PAST_SIZE:
      return "match past the size";
    case QV_DAMAGE_BAD_PREFIX:
      return "bad size prefix";
    case QV_DAMAGE_PREFIX_MISMATCH:
      return "size prefix disagrees with the header";
  }
  return "unknown damage";
}

const char* qv_version_string(void) { return QV_LIBRARY_VERSION; }

// At 21 bits a byte plus the 4-byte prefix, 100 bytes give 4 + (2100 + 7) / 8 = 267. An empty
// input still gives 4, so 0 can only mean that the size is too large.
size_t qv_pack_bound(size_t size) { return TooLarge(size) ? 0 : static_cast<size_t>(LongestCoding(size)); }

qv_result qv_pack_threads(const void* in, size_t in_size, void* out, size_t out_capacity, size_t* out_size,
                          int threads) {
  // Cleared ahead of the checks, so a refused call also leaves 0 behind; hence the null test here
  // as well as in the condition below.
  if (out_size != nullptr) *out_size = 0;
  if (out_size == nullptr || !BufferOk(in, in_size) || !BufferOk(out, out_capacity) || threads < 0) {
    return QV_BAD_ARGUMENT;
  }
  return Guarded([&] { return PackIntoBuffer(Bytes(in), in_size, Bytes(out), out_capacity, *out_size, threads); });
}

// hardware_concurrency() is only a hint and may return 0 when the count is unknown, so its value
// goes through EveryCoreThreads before a caller sees it.
int qv_threads_every_core(void) { return EveryCoreThreads(std::thread::hardware_concurrency()); }

qv_result qv_pack(const void* in, size_t in_size, void* out, size_t out_capacity, size_t* out_size) {
  return qv_pack_threads(in, in_size, out, out_capacity, out_size, 1);
}

qv_result qv_unpack_detail(const void* in, size_t in_size, void* out, size_t out_capacity, size_t* out_size,
                           qv_damage* damage) {
  if (out_size != nullptr) *out_size = 0;
  if (damage != nullptr) *damage = QV_DAMAGE_NONE;
  if (out_size == nullptr || !BufferOk(in, in_size) || !BufferOk(out, out_capacity)) return QV_BAD_ARGUMENT;
  // The decoder needs a variable to refer to even when the caller passes no `damage`. The copy
  // back comes after Guarded, so it happens for failures too.
  qv_damage found = QV_DAMAGE_NONE;
  const qv_result result =
      Guarded([&] { return UnpackIntoBuffer(Bytes(in), in_size, Bytes(out), out_capacity, *out_size, found); });
  if (damage != nullptr) *damage = found;
  return result;
}

qv_result qv_unpack(const void* in, size_t in_size, void* out, size_t out_capacity, size_t* out_size) {
  return qv_unpack_detail(in, in_size, out, out_capacity, out_size, nullptr);
}

qv_result qv_pack_stream(qv_stream* s, uint64_t size) {
  // Refused before StartStream, so a bad argument leaves the counters of an earlier call in place.
  if (!StreamOk(s) || s->write == nullptr || s->threads < 0) return QV_BAD_ARGUMENT;
  StartStream(*s);
  return Guarded([&] { return PackThroughCallbacks(*s, size); });
}

qv_result qv_unpack_stream(qv_stream* s) {
  if (!StreamOk(s)) return QV_BAD_ARGUMENT;
  StartStream(*s);
  // A bare stream has no known archive length and no bytes read ahead, hence the largest 64-bit
  // value and an empty span where the archive path passes its size and the rest of the head.
  return Guarded([&] { return UnpackThroughCallbacks(*s, UINT64_MAX, {}); });
}

qv_result qv_probe_head(const void* head, size_t head_size, uint64_t archive_size, qv_archive_info* info) {
  if (info != nullptr) *info = qv_archive_info{};
  // The head has to be a true start of the archive and long enough to judge: all of a short
  // archive, or at least ProbeBytes of a longer one. For a 5-byte archive exactly 5 bytes pass; 4
  // fail the last test and 6 the middle one.
  if (!BufferOk(head, head_size) || head_size > archive_size ||
      head_size < std::min<std::uint64_t>(archive_size, ProbeBytes)) {
    return QV_BAD_ARGUMENT;
  }
  return Guarded([&] {
    ArchiveView view;
    return Probe({Bytes(head), head_size}, archive_size, view, info);
  });
}

// With the whole archive as its own head, both size conditions of qv_probe_head hold for any
// length.
qv_result qv_probe(const void* archive, size_t size, qv_archive_info* info) {
  return qv_probe_head(archive, size, size, info);
}

// Uses the 48-byte header of 2.06, the largest of the three, so the bound holds for every version:
// 100 bytes give 48 + 267 = 315.
size_t qv_archive_bound(size_t size) {
  return TooLarge(size) ? 0 : static_cast<size_t>(HeaderSize(QV_V206) + LongestCoding(size));
}

qv_result qv_archive_create(int version, const qv_archive_fields* fields, const void* data, size_t size, void* out,
                            size_t out_capacity, size_t* out_size) {
  if (out_size != nullptr) *out_size = 0;
  if (out_size == nullptr || !BufferOk(data, size) || !BufferOk(out, out_capacity)) return QV_BAD_ARGUMENT;
  // Has to precede the uses of version and *fields below: it refuses null fields and unknown
  // versions, for which HeaderSize would return 0.
  if (const qv_result fieldsOk = CheckFields(version, fields); fieldsOk != QV_OK) return fieldsOk;
  // The header stores the size as a signed 32-bit number, so this test must come before the cast
  // in WriteHeader's arguments.
  if (TooLarge(size)) return QV_TOO_LARGE;
  const std::size_t headerSize = HeaderSize(version);
  // Makes room for the header and keeps out_capacity - headerSize from wrapping below.
  if (out_capacity < headerSize) return QV_BUFFER_TOO_SMALL;
  return Guarded([&] {
    WriteHeader(version, *fields, static_cast<std::int32_t>(size), Bytes(out));
    std::size_t streamSize = 0;
    const qv_result packed =
        PackIntoBuffer(Bytes(data), size, Bytes(out) + headerSize, out_capacity - headerSize, streamSize);
    // Set only on success. If packing fails, `out` already holds the header, but the reported size
    // stays 0.
    if (packed == QV_OK) *out_size = headerSize + streamSize;
    return packed;
  });
}

qv_result qv_archive_extract(const void* archive, size_t size, const char* password, void* out, size_t out_capacity,
                             size_t* out_size, qv_archive_info* info) {
  if (out_size != nullptr) *out_size = 0;
  if (info != nullptr) *info = qv_archive_info{};
  if (out_size == nullptr || !BufferOk(archive, size) || !BufferOk(out, out_capacity)) return QV_BAD_ARGUMENT;
  return Guarded([&] {
    ArchiveView view;
    if (const qv_result probed = Probe({Bytes(archive), size}, size, view, info); probed != QV_OK) return probed;
    qv_damage damage = QV_DAMAGE_NONE;
    // Decoding starts only when this check passes, so a refused password leaves `out` untouched
    // and *out_size at 0.
    qv_result result = CheckBeforeDecoding(view, password, damage);
    if (result == QV_OK) {
      const std::size_t headerSize = view.info.header_size;
      result =
          UnpackIntoBuffer(Bytes(archive) + headerSize, size - headerSize, Bytes(out), out_capacity, *out_size, damage);
    }
    // Without the password the damage the head shows is all there is to say.
    if (info != nullptr) info->damage = result == QV_PASSWORD ? view.info.damage : damage;
    return result;
  });
}

size_t qv_header_size(int version) { return HeaderSize(version); }

qv_result qv_archive_header(int version, const qv_archive_fields* fields, uint64_t original_size, void* out,
                            size_t out_capacity, size_t* out_size) {
  if (out_size != nullptr) *out_size = 0;
  if (out_size == nullptr || !BufferOk(out, out_capacity)) return QV_BAD_ARGUMENT;
  if (const qv_result fieldsOk = CheckFields(version, fields); fieldsOk != QV_OK) return fieldsOk;
  // original_size arrives as 64 bits and is stored as 32, so it is tested before the cast. No data
  // are at hand here: the header records the size as the caller gives it.
  if (TooLarge(original_size)) return QV_TOO_LARGE;
  const std::size_t headerSize = HeaderSize(version);
  if (out_capacity < headerSize) return QV_BUFFER_TOO_SMALL;
  return Guarded([&] {
    WriteHeader(version, *fields, static_cast<std::int32_t>(original_size), Bytes(out));
    *out_size = headerSize;
    return QV_OK;
  });
}

qv_result qv_archive_reheader(const void* archive, size_t size, const char* password, int version,
                              const qv_archive_fields* fields, void* out, size_t out_capacity, size_t* out_size,
                              qv_archive_info* info) {
  if (out_size != nullptr) *out_size = 0;
  if (info != nullptr) *info = qv_archive_info{};
  // Version and fields are tested by hand because CheckFields has to wait: a null name is allowed
  // here and stands for the stored one, which is known only after the probe.
  if (out_size == nullptr || fields == nullptr || HeaderSize(version) == 0 || !BufferOk(archive, size) ||
      !BufferOk(out, out_capacity)) {
    return QV_BAD_ARGUMENT;
  }
  return Guarded([&] {
    ArchiveView view;
    if (const qv_result probed = Probe({Bytes(archive), size}, size, view, info); probed != QV_OK) return probed;
    // A shallow copy, so filling in the name leaves the caller's struct alone.
    qv_archive_fields newFields = *fields;
    if (newFields.name == nullptr) {
      // A stored name holding a NUL would be cut at it: refused, as create refuses such a name.
      if (std::strlen(view.info.name) != view.info.name_size) return QV_BAD_ARGUMENT;
      // Points into `view`, which therefore has to outlive the WriteHeader call below.
      newFields.name = view.info.name;
    }
    // Judges the fields against the new version, so a kept name must pass too, and a password
    // given for 2.04 or Rev B is refused.
    if (const qv_result fieldsOk = CheckFields(version, &newFields); fieldsOk != QV_OK) return fieldsOk;
    qv_damage damage = QV_DAMAGE_NONE;
    qv_result result = CheckBeforeDecoding(view, password, damage);
    std::uint64_t streamLength = 0;
    const std::size_t oldHeaderSize = view.info.header_size;
    // Decodes the stream to find where it ends. Only streamLength bytes are copied later, so
    // anything behind the stream in the old archive is left out.
    if (result == QV_OK)
      result = MeasureStream(Bytes(archive) + oldHeaderSize, size - oldHeaderSize, streamLength, damage);
    if (info != nullptr) info->damage = damage;
    if (result != QV_OK) return result;
    const std::size_t headerSize = HeaderSize(version);
    // The first test keeps the subtraction from wrapping. A 48-byte header and a 100-byte stream
    // need 148: with 147, 99 bytes remain and the call is refused before `out` is written.
    if (out_capacity < headerSize || out_capacity - headerSize < streamLength) return QV_BUFFER_TOO_SMALL;
    // The stream first: the same buffer may be given for both.
    std::memmove(Bytes(out) + headerSize, Bytes(archive) + oldHeaderSize, static_cast<std::size_t>(streamLength));
    // Going from 17 to 48 bytes in one buffer, this overwrites the first 31 bytes of the old
    // stream, which have been moved by now. The original size is carried over from the old header.
    WriteHeader(version, newFields, view.info.original_size, Bytes(out));
    *out_size = headerSize + static_cast<std::size_t>(streamLength);
    return QV_OK;
  });
}

qv_result qv_archive_create_stream(int version, const qv_archive_fields* fields, qv_stream* s, uint64_t size) {
  if (!StreamOk(s) || s->write == nullptr || s->threads < 0) return QV_BAD_ARGUMENT;
  if (const qv_result fieldsOk = CheckFields(version, fields); fieldsOk != QV_OK) return fieldsOk;
  StartStream(*s);
  // Comes after StartStream, so a refusal for size still leaves zeroed counters, and before the
  // cast to 32 bits.
  if (TooLarge(size)) return QV_TOO_LARGE;
  return Guarded([&] {
    // ProbeBytes has to be at least the largest header, 48 bytes, for WriteHeader to fit.
    std::array<std::uint8_t, ProbeBytes> header{};
    const std::size_t headerSize = HeaderSize(version);
    WriteHeader(version, *fields, static_cast<std::int32_t>(size), header.data());
    // The header goes out before any input is read, so it relies on the `size` the caller
    // announced. A nonzero return from the callback means failure.
    if (s->write(s->user, header.data(), headerSize) != 0) return QV_IO;
    const std::uint64_t headerBytes = headerSize;
    const qv_result packed = PackThroughCallbacks(*s, size);
    // Added after packing and whatever its result, so bytes_out includes the header even when
    // packing stopped early.
    s->bytes_out += headerBytes;
    return packed;
  });
}

qv_result qv_archive_extract_stream(qv_stream* s, uint64_t archive_size, const char* password, qv_archive_info* info) {
  return ExtractThroughCallbacks(s, archive_size, password, true, info);
}

// The null password is never looked at: with needsPassword false, the archive's own password is
// put in its place. Otherwise this takes the same path as extraction, with the same results in
// info and the stream.
qv_result qv_archive_verify_stream(qv_stream* s, uint64_t archive_size, qv_archive_info* info) {
  return ExtractThroughCallbacks(s, archive_size, nullptr, false, info);
}

}  // extern "C"
