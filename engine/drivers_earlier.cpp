// The drivers of the earlier engine revision (QVRev204B): the same coding
// loops as the current one, with that revision's texts and figure.  The
// code is in drivers_impl.h.
#include "engine/drivers_impl.h"

namespace qv::engine {

template PackOutcome PackStream<Revision::Earlier>(Engine&, const ReportSink&, std::string_view, std::int32_t);
template UnpackOutcome UnpackStream<Revision::Earlier>(Engine&, const ReportSink&, std::string_view);
template void ReportPackSummary<Revision::Earlier>(const ReportSink&, std::int32_t, std::int32_t);

}  // namespace qv::engine
