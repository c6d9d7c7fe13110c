// The C surface for names, code page 437, dates and times and version
// names: the rules themselves live in format/ (stored names) and platform/
// (the code page table, the DOS date and time), so the programs and the
// library apply the same ones; these entry points check their arguments,
// copy results into the caller's fixed buffers and never allocate more
// than the few short strings the conversions build.  A failed allocation
// is QV_NO_MEMORY, as everywhere in the library.
#include <cstring>
#include <string>
#include <string_view>

#include "format/headers.h"
#include "format/names.h"
#include "libqv/entry_checks.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "qv.h"

namespace {

using namespace qv::lib;

// The C prototypes size their name buffers with QV_NAME_ROOM, so it must match the room the format
// code works with.
static_assert(QV_NAME_ROOM == qv::format::NameRoom);
// qv_restored_name casts a NameVerdict straight to the C enum, which is right only while the
// values agree pair by pair. A new verdict needs its line here and its text in
// qv_name_verdict_string.
static_assert(static_cast<int>(qv::format::NameVerdict::Kept) == QV_NAME_KEPT &&
              static_cast<int>(qv::format::NameVerdict::DirectoryCut) == QV_NAME_DIRECTORY_CUT &&
              static_cast<int>(qv::format::NameVerdict::TooLong) == QV_NAME_TOO_LONG &&
              static_cast<int>(qv::format::NameVerdict::Missing) == QV_NAME_MISSING &&
              static_cast<int>(qv::format::NameVerdict::ControlCode) == QV_NAME_CONTROL_CODE &&
              static_cast<int>(qv::format::NameVerdict::NoFile) == QV_NAME_NO_FILE);

// One table serves both directions. QV_V204B is listed twice, so "2.04B" and "2.04b" both lead to
// it, while the lookup by version stops at the first entry and shows "2.04B".
struct VersionName {
  int version;
  const char* name;
};
// The first name of each version is the one shown.
constexpr VersionName kVersionNames[] = {
    {QV_V204, "2.04"}, {QV_V204B, "2.04B"}, {QV_V206, "2.06"}, {QV_V204B, "2.04b"}};

// An empty text becomes an empty view without using the pointer that came with it, so the
// conversions see a valid view for size 0.
std::string_view TextOf(const char* text, std::size_t size) {
  return size == 0 ? std::string_view() : std::string_view(text, size);
}

// Copies `text` and a NUL into out, when both fit.
qv_result CopyOut(std::string_view text, char* out, std::size_t capacity, std::size_t* outSize) {
  // Equal sizes fail too, because the NUL needs a byte: a capacity of 5 holds 4 bytes of text. On
  // failure neither out nor *outSize is touched, which is why the callers clear their results
  // beforehand.
  if (text.size() >= capacity) return QV_BUFFER_TOO_SMALL;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  *outSize = text.size();
  return QV_OK;
}

}  // namespace

extern "C" {

// The result points to a string literal: the caller must not free it, and it stays valid for the
// whole run. An unknown version gives null.
const char* qv_version_name(int version) {
  for (const VersionName& v : kVersionNames) {
    if (v.version == version) return v.name;
  }
  return nullptr;
}

// The comparison is exact and case-sensitive; the lower-case "2.04b" is found only because the
// table lists it. Null and unknown names both give 0.
int qv_version_from_name(const char* name) {
  if (name == nullptr) return 0;
  for (const VersionName& v : kVersionNames) {
    if (std::strcmp(v.name, name) == 0) return v.version;
  }
  return 0;
}

uint32_t qv_dos_datetime_from_time(time_t when) { return qv::platform::PackDateTime(when); }

// A packed value that is no valid date and time gives -1, the same mark the probe leaves in mtime.
time_t qv_dos_datetime_to_time(uint32_t dos_datetime) {
  return qv::platform::UnpackDateTime(dos_datetime).value_or(static_cast<time_t>(-1));
}

qv_result qv_cp437_to_utf8(const char* cp437, size_t size, int glyph_for_del, char* out, size_t out_capacity,
                           size_t* out_size) {
  // Cleared before the arguments are checked, so the caller reads 0 after any failure, a bad
  // argument included.
  if (out_size != nullptr) *out_size = 0;
  if (out_size == nullptr || !BufferOk(cp437, size) || out == nullptr) return QV_BAD_ARGUMENT;
  return Guarded([&] {
    const std::string_view text = TextOf(cp437, size);
    const std::string utf8 =
        glyph_for_del != 0 ? qv::platform::Cp437ToUtf8Display(text) : qv::platform::Cp437ToUtf8Name(text);
    return CopyOut(utf8, out, out_capacity, out_size);
  });
}

// The number of replaced characters is collected in a local and handed over only when the text was
// copied. After QV_BUFFER_TOO_SMALL, *replaced is therefore 0 even if characters had no code page
// equivalent. replaced may be null; out_size may not.
qv_result qv_utf8_to_cp437(const char* utf8, size_t size, char* out, size_t out_capacity, size_t* out_size,
                           size_t* replaced) {
  if (out_size != nullptr) *out_size = 0;
  if (replaced != nullptr) *replaced = 0;
  if (out_size == nullptr || !BufferOk(utf8, size) || out == nullptr) return QV_BAD_ARGUMENT;
  return Guarded([&] {
    const std::string_view text = TextOf(utf8, size);
    std::size_t missing = 0;
    const std::string cp437 = qv::platform::Utf8ToCp437(text, &missing);
    const qv_result result = CopyOut(cp437, out, out_capacity, out_size);
    if (result == QV_OK && replaced != nullptr) *replaced = missing;
    return result;
  });
}

// out becomes an empty string before the conversion, so a failure past the argument check still
// leaves a terminated result. changed is optional and is set to 1 only along with QV_OK.
qv_result qv_dos_name(const char* utf8_name, size_t size, char out[QV_NAME_ROOM + 1], int* changed) {
  if (changed != nullptr) *changed = 0;
  if (out == nullptr || !BufferOk(utf8_name, size)) return QV_BAD_ARGUMENT;
  out[0] = '\0';
  return Guarded([&] {
    const qv::format::DosName form = qv::format::DosFormOf(TextOf(utf8_name, size));
    std::size_t length = 0;
    const qv_result result = CopyOut(form.name, out, QV_NAME_ROOM + 1, &length);
    if (result == QV_OK && changed != nullptr) *changed = form.changed ? 1 : 0;
    return result;
  });
}

// out may be null when only the verdict is wanted. It receives a name for the verdicts that are
// not refused and is an empty string otherwise. An unusable buffer is reported as QV_NAME_MISSING,
// since this function has no qv_result to return.
qv_name_verdict qv_restored_name(const char* stored, size_t size, char out[QV_NAME_ROOM + 1]) {
  if (out != nullptr) out[0] = '\0';
  if (!BufferOk(stored, size)) return QV_NAME_MISSING;
  const std::string_view name = TextOf(stored, size);
  const qv::format::NameVerdict verdict = qv::format::JudgeStoredName(name);
  if (!qv::format::Refused(verdict) && out != nullptr) {
    const std::string_view restored = qv::format::RestoredName(name);
    std::memcpy(out, restored.data(), restored.size());
    out[restored.size()] = '\0';
  }
  return static_cast<qv_name_verdict>(verdict);
}

// Lists the accepted verdicts rather than the refused ones, so a value outside the enum counts as
// refused.
int qv_name_refused(qv_name_verdict verdict) {
  const int bits = ValueOf(verdict);
  return bits != QV_NAME_KEPT && bits != QV_NAME_DIRECTORY_CUT ? 1 : 0;
}

// A value outside the enum reaches the last return, so the caller gets a printable text and never
// null.
const char* qv_name_verdict_string(qv_name_verdict verdict) {
  switch (ValueOf(verdict)) {
    case QV_NAME_KEPT:
      return "kept";
    case QV_NAME_DIRECTORY_CUT:
      return "drive and directory dropped";
    case QV_NAME_TOO_LONG:
      return "longer than 12 bytes";
    case QV_NAME_MISSING:
      return "no name";
    case QV_NAME_CONTROL_CODE:
      return "control code in the name";
    case QV_NAME_NO_FILE:
      return "names no file";
  }
  return "unknown verdict";
}

}  // extern "C"
