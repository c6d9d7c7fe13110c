// The drivers of the current engine revision (QVPack, QVRev206).  The code
// is in drivers_impl.h, shared with the earlier revision.
#include "engine/drivers_impl.h"

namespace qv::engine {

template PackOutcome PackStream<Revision::Current>(Engine&, const ReportSink&, std::string_view, std::int32_t);
template UnpackOutcome UnpackStream<Revision::Current>(Engine&, const ReportSink&, std::string_view);
template void ReportPackSummary<Revision::Current>(const ReportSink&, std::int32_t, std::int32_t);

}  // namespace qv::engine
