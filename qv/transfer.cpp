// Stream callbacks and the progress bar (see transfer.h).
#include "qv/transfer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qv::transfer {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

// Hands on up to `capacity` of the bytes held from `at` to `end`.
ptrdiff_t Take(Transfer& t, const std::uint8_t* held, std::size_t& at, std::size_t end, void* buffer,
               std::size_t capacity) {
  // A count of 0, with nothing held, is how the end of the input is reported. `at` is a reference,
  // so advancing it moves the Transfer's own cursor. The hash sees bytes as they are handed over,
  // not as they are read ahead.
  const std::size_t count = std::min(capacity, end - at);
  if (count > 0) std::memcpy(buffer, held + at, count);
  at += count;
  if (t.readHash != nullptr) t.readHash->Update(buffer, count);
  return static_cast<ptrdiff_t>(count);
}

ptrdiff_t ReadHook(void* user, void* buffer, std::size_t capacity) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.memory != nullptr) return Take(t, t.memory, t.memoryAt, t.memorySize, buffer, capacity);
  // The file is read only when the read-ahead is used up. At end of file both positions are 0 and
  // Take returns 0; after a read error the buffer counts as empty and the hook returns -1.
  if (t.readAheadAt == t.readAheadEnd) {
    if (t.readAhead.empty()) t.readAhead.resize(IoPiece);
    std::size_t got = 0;
    const platform::Status status = platform::Read(*t.source, t.readAhead.data(), t.readAhead.size(), got);
    t.readAheadAt = 0;
    t.readAheadEnd = status.ok() ? got : 0;
    if (!status.ok()) {
      t.readError = status.error();
      return -1;
    }
  }
  return Take(t, t.readAhead.data(), t.readAheadAt, t.readAheadEnd, buffer, capacity);
}

// Once a write has failed nothing more is tried, so the first error number is kept. The bytes are
// dropped even then.
int WritePending(Transfer& t) {
  if (t.writeError == 0 && !t.pending.empty()) {
    t.writeError = platform::WriteAll(*t.sink, t.pending.data(), t.pending.size()).error();
  }
  t.pending.clear();
  return t.writeError;
}

int WriteHook(void* user, const void* data, std::size_t size) {
  auto& t = *static_cast<Transfer*>(user);
  // Hashing comes before the sink test, so a stream decoded without a sink still gets its digest.
  if (t.writtenHash != nullptr) t.writtenHash->Update(data, size);
  if (t.sink == nullptr) return 0;
  // Flushing first keeps the bytes in order, also ahead of a large block written directly below.
  // With blocks of 10240 bytes, six are gathered (61440) and the seventh causes the write.
  if (t.pending.size() + size > IoPiece && WritePending(t) != 0) return t.writeError;
  if (size >= IoPiece) {
    t.writeError = platform::WriteAll(*t.sink, data, size).error();
    return t.writeError;
  }
  if (t.pending.capacity() < IoPiece) t.pending.reserve(IoPiece);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  t.pending.insert(t.pending.end(), bytes, bytes + size);
  return 0;
}

void ProgressHook(void* user, std::uint64_t done, std::uint64_t total) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.progress != nullptr) t.progress->Update(done, total);
}

// Rounds to the nearest second and does not split off hours: 89.6 gives "1:30", 3600 gives
// "60:00".
std::string Clock(double seconds) {
  const auto whole = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

}  // namespace

void ProgressBar::Start(platform::File& out, std::string label) {
  out_ = &out;
  label_ = std::move(label);
  started_ = std::chrono::steady_clock::now();
  // Counting the start as a drawing holds the first bar back for one redraw interval.
  lastDrawn_ = started_;
  drawn_ = false;
}

void ProgressBar::Update(std::uint64_t done, std::uint64_t total) {
  if (out_ == nullptr || total < kShownFrom) return;
  const auto now = std::chrono::steady_clock::now();
  // The call that reaches the total is drawn however recent the last one was.
  if (now - lastDrawn_ < kRedrawEvery && done < total) return;
  lastDrawn_ = now;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  // The time left assumes the average rate since the start: 10 MB of 40 MB in 2 s is 5 MB/s, so 6
  // s are left.
  const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0.0;
  char line[512];
  const int length = std::snprintf(line, sizeof line, "\r\x1b[K%s %3d%%  %.1f MB/s  %s left", label_.c_str(),
                                   static_cast<int>(100 * done / total), rate / 1e6, Clock(left).c_str());
  // snprintf returns the length the full text would have had, so a long label can make it exceed
  // the buffer; the write is capped at 511 bytes.
  if (length > 0)
    (void)platform::WriteAll(*out_, line, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof line - 1));
  drawn_ = true;
}

void ProgressBar::Finish() {
  if (out_ != nullptr && drawn_) (void)platform::WriteAll(*out_, "\r\x1b[K", 4);  // a bar on a terminal only: erase it
  // Makes further Update and Finish calls do nothing until the next Start.
  out_ = nullptr;
  drawn_ = false;
}

// The stream keeps a pointer to `t`, which must stay alive and in place while the stream is used.
qv_stream StreamOver(Transfer& t, int threads) {
  qv_stream s{};
  s.read = ReadHook;
  s.write = t.sink != nullptr || t.writtenHash != nullptr ? WriteHook : nullptr;
  s.progress = t.progress != nullptr ? ProgressHook : nullptr;
  s.user = &t;
  s.threads = threads;
  return s;
}

qv_result FinishWrites(Transfer& t, qv_result result) {
  if (t.sink == nullptr) return result;
  // Noted before the flush to tell a new failure from one WriteHook had already recorded; only a
  // new one can turn QV_OK into QV_IO.
  const bool wasWriting = t.writeError == 0;
  if (WritePending(t) != 0 && wasWriting && result == QV_OK) return QV_IO;
  return result;
}

bool ReadAll(platform::File& file, std::string& bytes, std::uint64_t limit, int* error) {
  bytes.clear();
  *error = 0;
  char block[65536];
  for (;;) {
    std::size_t n = 0;
    if (const platform::Status status = platform::Read(file, block, sizeof block, n); !status.ok()) {
      *error = status.error();
      return false;
    }
    if (n == 0) return true;
    // Checked before appending, so `bytes` never grows past the limit, and input of exactly
    // `limit` bytes is accepted.
    if (bytes.size() + n > limit) return false;
    bytes.append(block, n);
  }
}

}  // namespace qv::transfer
