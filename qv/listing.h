// What `qv -l` and `qv -t` say about an archive: one record per file, shown
// as a line of a fixed-column table or as a JSON object.
//
// The record keeps the probe's fields as the library gave them; everything
// shown is formatted from them here, so the table and the JSON always agree.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "qv.h"

namespace qv::listing {

// What happened to one file, as JSON names it (StatusName).
enum class Status {
  Ok,
  Damaged,           // the coded data are damaged (the detail says how)
  NotArchive,        // none of the three versions
  Unreadable,        // the input could not be read
  PasswordRequired,  // restoring a protected archive without its password
  WrongPassword,
  Refused,     // qv would not do it: the output exists, two inputs for one output, an unusable name
  Unwritable,  // the output could not be written
};

// One file's record: what -l lists, and the JSON object of every
// operation.  The fields are what the library and the run found; the
// table and the JSON are formatted from them alone, so the two agree.
struct ArchiveRecord {
  std::string path;  // the input, as given or found
  Status status = Status::Ok;
  std::string detail;   // for a status other than Ok: the reason the message gives
  bool probed = false;  // info holds the archive's fields
  qv_archive_info info{};
  std::optional<std::uint64_t> archiveSize;  // the archive file's bytes
  std::optional<std::string> output;         // the file written (restored file, new archive)
  std::optional<std::string> sha256;         // of the stored file's bytes, when they all passed
};

// The status as JSON names it ("ok", "damaged", "not an archive", ...).
const char* StatusName(Status status);
// "2.04", "2.04B", "2.06".
const char* VersionName(int version);

// "2026-12-22 10:11:12" in local time, or "-" where the archive has none.
std::string ShownDateTime(const qv_archive_info& info);
// "R" for read-only and "A" for archive, in that order; "-" for none.
std::string ShownAttributes(const qv_archive_info& info);
// The saving in per cent with one decimal ("64.3%"): the coded stream (its
// size prefix and bits, the header left out, so that a file saves the same
// in every version) against the stored file; "-" for an empty file.
std::string ShownSaving(std::uint64_t original, std::uint64_t coded);

// The column heads, the line of one probed archive, and the totals line.
std::string HeaderLine();
std::string RecordLine(const ArchiveRecord& record);
std::string TotalsLine(std::uint64_t archives, std::uint64_t original, std::uint64_t coded);

// The JSON object: the same keys, in the same order, for every record of
// every operation, null where a value is unknown (the table of keys is in
// listing.cpp, and the manual page lists them).
nlohmann::ordered_json ToJson(const ArchiveRecord& record);

}  // namespace qv::listing
