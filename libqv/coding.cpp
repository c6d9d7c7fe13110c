// Runs the drivers for the library (see coding.h).  The drivers get the
// silent report sink: nothing is formatted and nothing reaches any output
// while a stream is coded.
#include "libqv/coding.h"

#include <new>

#include "engine/report.h"
#include "parallel/parallel_pack.h"

namespace qv::lib {

std::unique_ptr<engine::Engine> NewEngine() {
  return std::unique_ptr<engine::Engine>(new (std::nothrow) engine::Engine{});
}

engine::PackOutcome RunPack(engine::Engine& engine, std::int32_t size, int threads) {
  if (threads <= 1) return engine::PackStream<engine::Revision::Current>(engine, engine::SilentSink, {}, size);
  parallel::PackSettings settings;
  settings.threads = static_cast<unsigned>(threads);
  return parallel::PackParallel(engine, size, settings) == parallel::PackResult::Complete
             ? engine::PackOutcome::Complete
             : engine::PackOutcome::Stopped;
}

int EveryCoreThreads(unsigned cores) {
  if (cores <= 2) return cores == 0 ? 1 : static_cast<int>(cores);
  return static_cast<int>(cores) - 1;
}

engine::UnpackOutcome RunUnpack(engine::Engine& engine) {
  return engine::UnpackStream<engine::Revision::Current>(engine, engine::SilentSink, {});
}

qv_damage DamageOf(engine::UnpackOutcome outcome) {
  switch (outcome) {
    case engine::UnpackOutcome::PrefixIncomplete:
    case engine::UnpackOutcome::NegativePrefix:
      return QV_DAMAGE_BAD_PREFIX;
    case engine::UnpackOutcome::CutShort:
      return QV_DAMAGE_CUT_SHORT;
    case engine::UnpackOutcome::MatchPastPrefix:
      return QV_DAMAGE_MATCH_PAST_SIZE;
    default:
      return QV_DAMAGE_NONE;
  }
}

}  // namespace qv::lib
