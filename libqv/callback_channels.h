// The byte channels over the caller's read and write callbacks.
//
// The host owns the two BlockSize blocks and calls the callbacks once per
// block: a refill asks `read` until the block is full or the input ends, a
// flush hands the whole block to `write`.  Input is capped at a limit (the
// announced size of a pack, the archive's length for an extract), so the
// caller is never asked for a byte beyond it.  Progress is reported from
// the same two places, at most once per ProgressStep bytes and once at the
// end, so the coding loops never see it.  A failing callback marks the
// error and asks the engine to stop at its next step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/channels.h"
#include "engine/engine.h"
#include "qv.h"

namespace qv::lib {

inline constexpr std::uint64_t ProgressStep = 64 * 1024;

class CallbackChannels {
 public:
  enum class Counting { InputBytes, OutputBytes };

  // Counting says what progress counts: input bytes taken (pack) or output
  // bytes written (unpack).  `preread` are input bytes the caller already took through `read` (an
  // archive's head): the input channel delivers them first.
  CallbackChannels(engine::Engine& engine, qv_stream& stream, std::uint64_t inputLimit, Counting counting,
                   std::span<const std::uint8_t> preread = {});
  CallbackChannels(const CallbackChannels&) = delete;
  CallbackChannels& operator=(const CallbackChannels&) = delete;

  // The host's last flush after the driver has returned.
  void Finish();
  // Progress `done` of `total` now, whatever was reported before.
  void ReportFinal(std::uint64_t done, std::uint64_t total);

  bool Failed() const { return failed_; }
  // True when `read` still delivers a byte past the limit (one probe read):
  // a pack whose input is longer than announced.
  bool InputHasMore();
  // After an unpack: the input taken up to the byte that holds the last bit
  // the stream used, leaving out what was only read ahead.
  std::uint64_t BytesUsed() const;

 private:
  static void RefillHook(void* self) { static_cast<CallbackChannels*>(self)->Refill(); }
  static void FlushHook(void* self) { static_cast<CallbackChannels*>(self)->Flush(); }
  void Refill();
  void Flush();
  void Fail();
  std::size_t ReadUpTo(std::uint8_t* into, std::size_t wanted);
  void MaybeReport(std::uint64_t done);

  engine::Engine& engine_;
  qv_stream& stream_;
  std::uint64_t inputLimit_;
  Counting counting_;
  std::span<const std::uint8_t> preread_;
  std::uint64_t packTotal_;
  std::uint64_t nextReport_ = ProgressStep;
  bool inputEnded_ = false;
  bool failed_ = false;
  std::array<std::uint8_t, engine::BlockSize> inputBlock_{};
  std::array<std::uint8_t, engine::BlockSize> outputBlock_{};
};

}  // namespace qv::lib
