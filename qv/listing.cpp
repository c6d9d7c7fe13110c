// Listing lines and JSON objects (see listing.h).  Columns have fixed
// widths, so each line can be printed as soon as its archive is done and a
// listing of any number of files starts at once.
#include "qv/listing.h"

#include <cstdio>
#include <ctime>

#include "qv/names.h"

namespace qv::listing {
namespace {

// Turns archive records into text: a header, one line per record and a totals line for the table,
// or one JSON object per record. Both forms draw on the same helpers for status, version, date and
// attributes. The functions return strings or objects and leave printing to the caller. Nothing is
// kept between calls, so the caller adds up the sums that the totals line takes.
constexpr const char* kLineFormat = "%-5s %1s %12s %12s %7s  %-19s  %-4s  %s  %s\n";
// Twelve columns hold a full 8.3 name: 8 + 1 + 3. The format gives the name a bare %s because
// printf widths count bytes, not characters.
constexpr std::size_t kNameColumn = 12;

// Pads a name to `width` columns by what it shows: each character a stored
// name can hold (CP437 shown as UTF-8, control bytes as \xNN) takes one.
std::string PaddedToWidth(const std::string& utf8, std::size_t width) {
  std::size_t shown = 0;
  // UTF-8 continuation bytes (10xxxxxx) take no column of their own. "É.TXT" is 6 bytes but counts
  // as 5, so it gets 7 spaces to reach 12.
  for (const char c : utf8) shown += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return shown >= width ? utf8 : utf8 + std::string(width - shown, ' ');
}
// The first field is 7 wide to span the version (5), a space and the P mark (1), which puts the
// sums under the size columns.
constexpr const char* kTotalsFormat = "%-7s %12s %12s %7s  %s\n";

bool HasDateTime(const qv_archive_info& info) { return info.version == QV_V206 && info.mtime != (time_t)-1; }

// Formats twice: the first pass only measures, the second writes. The values go through C varargs,
// so pass numbers or C strings, never a std::string.
std::string Formatted(const char* format, auto... values) {
  const int length = std::snprintf(nullptr, 0, format, values...);
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, format, values...);
  return text;
}

// Gives local time without a zone offset, or an empty string when the time cannot be converted.
std::string IsoDateTime(const qv_archive_info& info) {
  std::tm local{};
  const std::time_t when = info.mtime;
  if (localtime_r(&when, &local) == nullptr) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

}  // namespace

const char* StatusName(Status status) {
  switch (status) {
    case Status::Ok:
      return "ok";
    case Status::Damaged:
      return "damaged";
    case Status::NotArchive:
      return "not an archive";
    case Status::Unreadable:
      return "unreadable";
    case Status::PasswordRequired:
      return "password required";
    case Status::WrongPassword:
      return "wrong password";
    case Status::Refused:
      return "refused";
    case Status::Unwritable:
      return "unwritable";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // when a new status has no case.
  return "unreadable";
}

const char* VersionName(int version) {
  switch (version) {
    case QV_V204:
      return "2.04";
    case QV_V204B:
      return "2.04B";
    case QV_V206:
      return "2.06";
    default:
      return "?";
  }
}

std::string ShownDateTime(const qv_archive_info& info) {
  if (!HasDateTime(info)) return "-";
  std::string iso = IsoDateTime(info);
  if (iso.empty()) return "-";
  // Index 10 is the "T" after the ten characters of the date. The empty check above must come
  // first.
  iso[10] = ' ';
  return iso;
}

std::string ShownAttributes(const qv_archive_info& info) {
  std::string flags;
  // Bits other than 1 and 32 are not shown here; a value of 33 gives "RA".
  if ((info.attributes & 1) != 0) flags += 'R';
  if ((info.attributes & 32) != 0) flags += 'A';
  return flags.empty() ? "-" : flags;
}

std::string ShownSaving(std::uint64_t original, std::uint64_t coded) {
  if (original == 0) return "-";
  // Converting before subtracting lets a coded size above the original give a negative saving
  // instead of wrapping: 100 and 110 give "-10.0%".
  const double saving =
      100.0 * (static_cast<double>(original) - static_cast<double>(coded)) / static_cast<double>(original);
  return Formatted("%.1f%%", saving);
}

std::string HeaderLine() {
  return Formatted(kLineFormat, "VER", "P", "ORIGINAL", "CODED", "SAVING", "DATE       TIME", "ATTR",
                   PaddedToWidth("NAME", kNameColumn).c_str(), "ARCHIVE");
}

std::string RecordLine(const ArchiveRecord& record) {
  const qv_archive_info& info = record.info;
  // A negative size counts as 0 for the saving, which then shows "-"; the size column still prints
  // the raw number.
  const auto original = static_cast<std::uint64_t>(info.original_size < 0 ? 0 : info.original_size);
  // A damaged archive saves nothing that could be shown.
  const std::string saving = record.status == Status::Ok ? ShownSaving(original, info.coded_size) : "-";
  // The temporary strings behind these c_str() pointers live until the whole call ends, so the
  // pointers stay valid while it formats.
  return Formatted(kLineFormat, VersionName(info.version), info.is_protected ? "P" : "",
                   std::to_string(info.original_size).c_str(), std::to_string(info.coded_size).c_str(), saving.c_str(),
                   ShownDateTime(info).c_str(), ShownAttributes(info).c_str(),
                   PaddedToWidth(names::ShownStoredName(names::StoredNameOf(info)), kNameColumn).c_str(),
                   names::ShownPath(record.path).c_str());
}

std::string TotalsLine(std::uint64_t archives, std::uint64_t original, std::uint64_t coded) {
  const std::string count = std::to_string(archives) + (archives == 1 ? " archive" : " archives");
  // The saving comes from the sums, not from an average of the lines: 1000 to 500 and 9000 to 9000
  // give 5.0%, not 25%.
  return Formatted(kTotalsFormat, "total", std::to_string(original).c_str(), std::to_string(coded).c_str(),
                   ShownSaving(original, coded).c_str(), count.c_str());
}

namespace {

using json = nlohmann::ordered_json;

template <typename T>
json OrNull(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// The keys of every record, in order, each with its value: the one place
// that says what a record holds (qv.1 lists the keys and their meaning).
struct Key {
  const char* name;
  // A plain function pointer is enough because the lambdas capture nothing, which also lets the
  // table be constexpr.
  json (*value)(const ArchiveRecord& r);
};

// Values taken from info are null unless the record was probed, since its zeroed defaults would
// otherwise pass for real data. A new key taken from info needs the same test.
constexpr Key kKeys[] = {
    {"path", [](const ArchiveRecord& r) { return json(r.path); }},
    {"status", [](const ArchiveRecord& r) { return json(StatusName(r.status)); }},
    {"detail", [](const ArchiveRecord& r) { return r.status == Status::Ok ? json(nullptr) : json(r.detail); }},
    {"output", [](const ArchiveRecord& r) { return OrNull(r.output); }},
    {"version", [](const ArchiveRecord& r) { return r.probed ? json(VersionName(r.info.version)) : json(nullptr); }},
    {"confidence",
     [](const ArchiveRecord& r) {
       return r.probed ? json(r.info.confidence == QV_SURE ? "sure" : "likely") : json(nullptr);
     }},
    {"name",
     [](const ArchiveRecord& r) {
       return r.probed ? json(names::Cp437ToUtf8(names::StoredNameOf(r.info), true)) : json(nullptr);
     }},
    {"protected", [](const ArchiveRecord& r) { return r.probed ? json(r.info.is_protected != 0) : json(nullptr); }},
    {"original_size", [](const ArchiveRecord& r) { return r.probed ? json(r.info.original_size) : json(nullptr); }},
    {"coded_size", [](const ArchiveRecord& r) { return r.probed ? json(r.info.coded_size) : json(nullptr); }},
    {"archive_size", [](const ArchiveRecord& r) { return r.probed ? OrNull(r.archiveSize) : json(nullptr); }},
    {"datetime",
     [](const ArchiveRecord& r) {
       return r.probed && HasDateTime(r.info) ? json(IsoDateTime(r.info)) : json(nullptr);
     }},
    {"attributes", [](const ArchiveRecord& r) { return r.probed ? json(r.info.attributes) : json(nullptr); }},
    {"attribute_flags",
     [](const ArchiveRecord& r) {
       if (!r.probed) return json(nullptr);
       const std::string flags = ShownAttributes(r.info);
       // The table's "-" becomes an empty string, so that null means not probed and "" means
       // neither flag is set.
       return json(flags == "-" ? "" : flags);
     }},
    {"sha256", [](const ArchiveRecord& r) { return OrNull(r.sha256); }},
};

}  // namespace

nlohmann::ordered_json ToJson(const ArchiveRecord& record) {
  nlohmann::ordered_json object;  // the keys in the table's order
  for (const Key& key : kKeys) object[key.name] = key.value(record);
  return object;
}

}  // namespace qv::listing
