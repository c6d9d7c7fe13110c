// Runs the drivers for the library (see coding.h).  The drivers still
// write their lines to a console; the library gives them one that only
// collects text in memory and drops it, so nothing reaches any output.
#include "libqv/coding.h"

#include <new>
#include <string>

#include "platform/console.h"

namespace qv::lib {

std::unique_ptr<engine::Engine> NewEngine() {
  return std::unique_ptr<engine::Engine>(new (std::nothrow) engine::Engine{});
}

engine::PackOutcome RunPack(engine::Engine& engine, std::int32_t size) {
  std::string discarded;
  platform::Console silent(&discarded);
  return engine::PackStream<engine::Revision::Current>(engine, silent, {}, size);
}

engine::UnpackOutcome RunUnpack(engine::Engine& engine) {
  std::string discarded;
  platform::Console silent(&discarded);
  return engine::UnpackStream<engine::Revision::Current>(engine, silent, {});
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
