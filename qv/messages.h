// The one table that turns a library result into what `qv` says: the
// reason in a "qv: PATH: reason" line, the status and detail of a listing
// or JSON record, and whether the fault lies with the input or the output.
// Every operation and the planner report through it, so one result reads
// the same wherever it arises.
#pragma once

#include <string>

#include "qv.h"
#include "qv/listing.h"

namespace qv::messages {

// What the run knows besides the result.
struct Facts {
  qv_damage damage = QV_DAMAGE_NONE;  // for QV_DAMAGED
  bool passwordGiven = false;         // for QV_PASSWORD
  int readError = 0;                  // for QV_IO: the host's reason a read of the input failed
  int writeError = 0;                 // for QV_IO: the host's reason a write of the output failed
};

struct Failure {
  bool onOutput = false;  // name the output in the message, not the input
  std::string reason;
  listing::Status status = listing::Status::Unreadable;
  std::string detail;  // the record's detail: the reason, or the damage alone
};

Failure Describe(qv_result result, const Facts& facts);

}  // namespace qv::messages
