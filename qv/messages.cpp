// Library results as `qv`'s messages (see messages.h).  The rows name what
// the user can act on (a damaged archive, a password, a file that is no
// archive); a host failure gives the system's own reason.
#include "qv/messages.h"

#include "platform/status.h"

namespace qv::messages {
namespace {

using listing::Status;

struct Row {
  qv_result result;
  Status status;
  const char* reason;
};

// QV_DAMAGED names its damage, QV_PASSWORD whether one was given, and
// QV_IO the host's reason when there is one (see Describe).
constexpr Row kRows[] = {
    {QV_DAMAGED, Status::Damaged, "damaged"},
    {QV_NOT_ARCHIVE, Status::NotArchive, "not a QV archive"},
    {QV_PASSWORD, Status::PasswordRequired, "password required"},
    {QV_IO, Status::Unreadable, "file changed while it was read"},
};

}  // namespace

Failure Describe(qv_result result, const Facts& facts) {
  Failure failure;
  failure.reason = qv_result_string(result);
  for (const Row& row : kRows) {
    if (row.result != result) continue;
    failure.status = row.status;
    failure.reason = row.reason;
  }
  switch (result) {
    case QV_DAMAGED:
      failure.detail = qv_damage_string(facts.damage);
      failure.reason += " (" + failure.detail + ")";
      return failure;
    case QV_PASSWORD:
      if (facts.passwordGiven) {
        failure.status = Status::WrongPassword;
        failure.reason = "wrong password";
      }
      break;
    case QV_IO:
      if (facts.writeError != 0) {
        failure.onOutput = true;
        failure.reason = platform::ErrorText(facts.writeError);
      } else if (facts.readError != 0) {
        failure.reason = platform::ErrorText(facts.readError);
      }
      break;
    default:
      break;
  }
  failure.detail = failure.reason;
  return failure;
}

}  // namespace qv::messages
