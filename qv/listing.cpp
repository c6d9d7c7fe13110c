// Listing lines and JSON objects (see listing.h).  Columns have fixed
// widths, so each line can be printed as soon as its archive is done and a
// listing of any number of files starts at once.
#include "qv/listing.h"

#include <cstdio>
#include <ctime>

#include "qv/names.h"

namespace qv::listing {
namespace {

constexpr const char* kLineFormat = "%-5s %1s %12s %12s %7s  %-19s  %-4s  %-12s  %s\n";
constexpr const char* kTotalsFormat = "%-7s %12s %12s %7s  %s\n";

bool HasDateTime(const qv_archive_info& info) { return info.version == QV_V206 && info.mtime != (time_t)-1; }

std::string Formatted(const char* format, auto... values) {
  const int length = std::snprintf(nullptr, 0, format, values...);
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, format, values...);
  return text;
}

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
  }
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
  iso[10] = ' ';
  return iso;
}

std::string ShownAttributes(const qv_archive_info& info) {
  std::string flags;
  if ((info.attributes & 1) != 0) flags += 'R';
  if ((info.attributes & 32) != 0) flags += 'A';
  return flags.empty() ? "-" : flags;
}

std::string ShownSaving(std::uint64_t original, std::uint64_t coded) {
  if (original == 0) return "-";
  const double saving =
      100.0 * (static_cast<double>(original) - static_cast<double>(coded)) / static_cast<double>(original);
  return Formatted("%.1f%%", saving);
}

std::string HeaderLine() {
  return Formatted(kLineFormat, "VER", "P", "ORIGINAL", "CODED", "SAVING", "DATE       TIME", "ATTR", "NAME",
                   "ARCHIVE");
}

std::string RecordLine(const ArchiveRecord& record) {
  const qv_archive_info& info = record.info;
  const auto original = static_cast<std::uint64_t>(info.original_size < 0 ? 0 : info.original_size);
  return Formatted(kLineFormat, VersionName(info.version), info.is_protected ? "P" : "",
                   std::to_string(info.original_size).c_str(), std::to_string(info.coded_size).c_str(),
                   ShownSaving(original, info.coded_size).c_str(), ShownDateTime(info).c_str(),
                   ShownAttributes(info).c_str(), names::ShownStoredName(info.name).c_str(),
                   names::ShownPath(record.path).c_str());
}

std::string TotalsLine(std::uint64_t archives, std::uint64_t original, std::uint64_t coded) {
  const std::string count = std::to_string(archives) + (archives == 1 ? " archive" : " archives");
  return Formatted(kTotalsFormat, "total", std::to_string(original).c_str(), std::to_string(coded).c_str(),
                   ShownSaving(original, coded).c_str(), count.c_str());
}

nlohmann::json ToJson(const ArchiveRecord& record) {
  nlohmann::json object;
  object["path"] = record.path;
  object["status"] = StatusName(record.status);
  object["detail"] = record.status == Status::Ok ? nlohmann::json(nullptr) : nlohmann::json(record.detail);
  if (!record.probed) {
    for (const char* field :
         {"version", "name", "protected", "original_size", "coded_size", "datetime", "attributes"}) {
      object[field] = nullptr;
    }
    return object;
  }
  const qv_archive_info& info = record.info;
  object["version"] = VersionName(info.version);
  object["confidence"] = info.confidence == QV_SURE ? "sure" : "likely";
  object["name"] = names::Cp437ToUtf8(info.name, true);
  object["protected"] = info.is_protected != 0;
  object["original_size"] = info.original_size;
  object["coded_size"] = info.coded_size;
  object["archive_size"] = record.archiveSize;
  object["datetime"] = HasDateTime(info) ? nlohmann::json(IsoDateTime(info)) : nlohmann::json(nullptr);
  object["attributes"] = info.attributes;
  object["attribute_flags"] = ShownAttributes(info) == "-" ? "" : ShownAttributes(info);
  return object;
}

}  // namespace qv::listing
