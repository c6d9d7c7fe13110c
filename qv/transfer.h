// The byte roads between `qv`'s files and the library's streaming calls:
// one Transfer per coded stream names its source (an open file or bytes in
// memory), its sink (a descriptor, or none to test only) and a progress
// bar, and keeps the host's error number of whatever failed so the message
// can name the right file with the system's reason.
//
// The library calls these hooks once per block it reads or writes and at
// most once per 64 KiB for progress, never per byte.  Its blocks are small
// (10240 bytes, the engine's own), so a file source is read and the bytes
// for the sink are written in pieces of IoPiece bytes: a system call per
// piece instead of per block, which was a tenth of a small archive's
// decoding time.  FinishWrites hands on what is left once the library
// call has returned.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "qv.h"
#include "qv/sha256.h"

namespace qv::transfer {

// A progress bar on standard error: per cent, MB/s and time left, redrawn
// at most five times a second, erased when the stream ends.  Files of up
// to 4 MiB (counted as the stored file) are done before a bar would help,
// and get none.
class ProgressBar {
 public:
  static constexpr std::uint64_t kShownFrom = 4u * 1024 * 1024;

  ProgressBar() = default;
  // Draws on `out` (which outlives the bar), labelled `label`.
  void Start(platform::File& out, std::string label);
  void Update(std::uint64_t done, std::uint64_t total);
  void Finish();

 private:
  platform::File* out_ = nullptr;
  std::string label_;
  std::chrono::steady_clock::time_point started_{};
  std::chrono::steady_clock::time_point lastDrawn_{};
  bool drawn_ = false;
};

struct Transfer {
  // Source: an open file, or `memory` when it is not null.
  platform::File* source = nullptr;
  std::vector<std::uint8_t> readAhead;  // IoPiece bytes, once the source is first read
  std::size_t readAheadAt = 0;          // readAhead[at, end): read, not yet taken
  std::size_t readAheadEnd = 0;
  const std::uint8_t* memory = nullptr;
  std::size_t memorySize = 0;
  std::size_t memoryAt = 0;
  int readError = 0;
  // Sink: an open file, or none.
  platform::File* sink = nullptr;
  int writeError = 0;
  std::vector<std::uint8_t> pending;  // for the sink, not yet written
  // Optional.
  ProgressBar* progress = nullptr;
  // Optional: the SHA-256 of the bytes read (a file packed) or of the bytes
  // written (a stored file decoded, with or without a sink).
  fixity::Sha256* readHash = nullptr;
  fixity::Sha256* writtenHash = nullptr;
};

// Bytes read from a file source, and gathered for the sink, at a time.
inline constexpr std::size_t IoPiece = 64 * 1024;

// A stream whose callbacks work on `t`; `threads` for the match finder.
qv_stream StreamOver(Transfer& t, int threads);

// Writes what the sink still has pending, whatever the library call
// returned (a damaged stream's salvaged bytes go out as they always did),
// and gives back its result, or QV_IO when that last write failed after
// a call that had succeeded.
qv_result FinishWrites(Transfer& t, qv_result result);

// Reads everything from a file (standard input, a pipe) into `bytes`, at
// most `limit` bytes; false with *error set on a read error, or with
// *error 0 when the input is longer than the limit.
bool ReadAll(platform::File& file, std::string& bytes, std::uint64_t limit, int* error);

}  // namespace qv::transfer
