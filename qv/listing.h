// What `qv -l` and `qv -t` say about an archive: one record per file, shown
// as a line of a fixed-column table or as a JSON object.
//
// The record keeps the probe's fields as the library gave them; everything
// shown is formatted from them here, so the table and the JSON always agree.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "qv.h"

namespace qv::listing {

enum class Status { Ok, Damaged, NotArchive, Unreadable, PasswordRequired, WrongPassword };

struct ArchiveRecord {
  std::string path;  // host path, as given or found
  Status status = Status::Ok;
  std::string detail;   // what is wrong, for a status other than Ok
  bool probed = false;  // info holds the header's fields
  qv_archive_info info{};
  std::uint64_t archiveSize = 0;
};

// The status as JSON names it ("ok", "damaged", "not an archive", ...).
const char* StatusName(Status status);
// "2.04", "2.04B", "2.06".
const char* VersionName(int version);

// "2026-12-22 10:11:12" in local time, or "-" where the archive has none.
std::string ShownDateTime(const qv_archive_info& info);
// "R" for read-only and "A" for archive, in that order; "-" for none.
std::string ShownAttributes(const qv_archive_info& info);
// The saving in per cent with one decimal ("64.3%"), "-" for an empty file.
std::string ShownSaving(std::uint64_t original, std::uint64_t coded);

// The column heads, the line of one probed archive, and the totals line.
std::string HeaderLine();
std::string RecordLine(const ArchiveRecord& record);
std::string TotalsLine(std::uint64_t archives, std::uint64_t original, std::uint64_t coded);

nlohmann::json ToJson(const ArchiveRecord& record);

}  // namespace qv::listing
