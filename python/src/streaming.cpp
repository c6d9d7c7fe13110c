// Archive readers and writers over a coding thread (see streaming.h).
//
// Safe: the pipe is the only state both threads touch, under its mutex;
// Python objects are touched only with the GIL held (the coder takes it
// for each block it moves through a Python file object, the caller's side
// releases it whenever it waits).  A reader or writer always joins its
// coder before it goes, so no callback outlives the objects it uses.
#include "streaming.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "arguments.h"
#include "errors.h"

namespace qvpy {
namespace {

// Runs each archive coding call on a thread that the constructor starts, and passes the plain file
// bytes between that thread and the caller through a BlockPipe. On reading, Run's write callback
// fills the pipe and ReadInto empties it; on writing, Write fills it and Run's read callback
// empties it. The archive's own bytes bypass the pipe and go through ReadArchive or WriteArchive.
// The coder fills end_ without a lock, so ReadInto, Write and Close join the thread before they
// look at it.
constexpr std::size_t kPipeLimit = 1 << 20;  // queued bytes between the two sides

// Joins `thread` without holding the GIL, so a coder that waits for it can
// finish.
void JoinReleased(std::thread& thread) {
  // A second Close, or the destructor after a Close, finds the thread already joined; joining it
  // again would throw.
  if (!thread.joinable()) return;
  // Releasing the GIL requires holding it, so a caller without it joins directly.
  if (PyGILState_Check()) {
    py::gil_scoped_release released;
    thread.join();
  } else {
    thread.join();
  }
}

// Takes the most specific cause first. The callbacks can hand the library no more than a failure
// code, so the Python exception or errno behind it is kept in `end` and outranks the library's
// result.
[[noreturn]] void RaiseCodingEnd(CodingEnd& end) {
  if (end.pythonError) {
    py::error_already_set error = std::move(*end.pythonError);
    // With the exception moved out, a later call falls through to the errno or the result.
    end.pythonError.reset();
    error.restore();
    throw py::error_already_set();
  }
  if (end.osError != 0) RaiseOsError(end.osError, py::none());
  Raise(end.result, end.damage);
}

}  // namespace

// ----- the pipe ----------------------------------------------------------------

bool BlockPipe::Put(const std::uint8_t* data, std::size_t size) {
  std::unique_lock lock(mutex_);
  // An empty pipe takes a block of any size; otherwise one larger than the limit would wait
  // forever. With 1,000,000 bytes queued, a block of 100,000 waits, as the sum passes 1,048,576.
  changed_.wait(lock, [&] { return cancelled_ || queued_ == 0 || queued_ + size <= limit_; });
  if (cancelled_) return false;
  blocks_.emplace_back(reinterpret_cast<const char*>(data), size);
  queued_ += size;
  changed_.notify_all();
  return true;
}

// Blocks already queued stay: Take uses the flag only to stop waiting, and still hands them out
// first.
void BlockPipe::Finish() {
  const std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

// Waits for some bytes, not for `capacity` of them, so a short count is normal. With blocks of 5
// and 4 bytes and a capacity of 7, it copies 5, drops that block, copies 2 more and leaves offset_
// and queued_ both at 2.
std::size_t BlockPipe::Take(std::uint8_t* into, std::size_t capacity) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return cancelled_ || finished_ || queued_ > 0; });
  std::size_t taken = 0;
  while (taken < capacity && !blocks_.empty()) {
    const std::string& front = blocks_.front();
    const std::size_t n = std::min(capacity - taken, front.size() - offset_);
    std::memcpy(into + taken, front.data() + offset_, n);
    taken += n;
    offset_ += n;
    queued_ -= n;
    if (offset_ == front.size()) {
      blocks_.pop_front();
      offset_ = 0;
    }
  }
  changed_.notify_all();
  return taken;
}

// Wakes both sides: a waiting Put returns false and a waiting Take returns 0. offset_ may keep its
// value because Put queues nothing from here on.
void BlockPipe::Cancel() {
  const std::lock_guard lock(mutex_);
  cancelled_ = true;
  blocks_.clear();
  queued_ = 0;
  changed_.notify_all();
}

bool BlockPipe::Cancelled() {
  const std::lock_guard lock(mutex_);
  return cancelled_;
}

// ----- reading -----------------------------------------------------------------

ArchiveReader::ArchiveReader(ArchiveEnd source, std::uint64_t archiveSize, std::optional<std::string> password)
    : source_(std::move(source)), archiveSize_(archiveSize), password_(std::move(password)), pipe_(kPipeLimit) {
  // Started in the body, once the members that Run uses are constructed.
  coder_ = std::thread([this] { Run(); });
}

ArchiveReader::~ArchiveReader() { Close(); }

void ArchiveReader::Run() {
  qv_stream s{};
  s.user = this;
  s.read = [](void* user, void* buffer, std::size_t capacity) -> ptrdiff_t {
    return static_cast<ArchiveReader*>(user)->ReadArchive(static_cast<std::uint8_t*>(buffer), capacity);
  };
  s.write = [](void* user, const void* data, std::size_t size) -> int {
    // A cancelled pipe becomes a nonzero return, the callback's sign of failure.
    return static_cast<ArchiveReader*>(user)->pipe_.Put(static_cast<const std::uint8_t*>(data), size) ? 0 : 1;
  };
  const qv_result result =
      qv_archive_extract_stream(&s, archiveSize_, password_ ? password_->c_str() : nullptr, &info_);
  // The outcome is stored before done_ is set and the pipe finished, so whoever learns of the end
  // through either finds it complete.
  end_.result = result;
  end_.damage = s.damage;
  {
    const std::lock_guard lock(doneMutex_);
    done_ = true;
  }
  pipe_.Finish();
}

ptrdiff_t ArchiveReader::ReadArchive(std::uint8_t* into, std::size_t capacity) {
  // With 10 bytes read ahead and a capacity of 4, the calls give 4, 4 and 2 bytes before the file
  // itself is read.
  if (prereadUsed_ < source_.preread.size()) {
    const std::size_t n = std::min(capacity, source_.preread.size() - prereadUsed_);
    std::memcpy(into, source_.preread.data() + prereadUsed_, n);
    prereadUsed_ += n;
    return static_cast<ptrdiff_t>(n);
  }
  // Stops a coder that is still taking input and has not yet met the cancelled pipe in Put.
  if (pipe_.Cancelled()) return -1;
  if (source_.fd >= 0) {
    for (;;) {
      const ssize_t n = source_.positional ? ::pread(source_.fd, into, capacity, static_cast<off_t>(source_.offset))
                                           : ::read(source_.fd, into, capacity);
      if (n >= 0) {
        source_.offset += static_cast<std::uint64_t>(n);
        return n;
      }
      // A call interrupted by a signal is simply repeated.
      if (errno != EINTR) {
        end_.osError = errno;
        return -1;
      }
    }
  }
  py::gil_scoped_acquire gil;
  try {
    py::object chunk = source_.file.attr("read")(capacity);
    if (chunk.is_none()) chunk = py::bytes();  // a non-blocking file with nothing yet: taken as its end
    const InputBuffer view(chunk);
    // A chunk longer than requested is cut, so the copy stays inside `into`.
    const std::size_t n = std::min(view.size(), capacity);
    std::memcpy(into, view.data(), n);
    return static_cast<ptrdiff_t>(n);
  } catch (py::error_already_set& error) {
    // Kept for the caller's thread, where RaiseCodingEnd raises it again.
    end_.pythonError.emplace(std::move(error));
    return -1;
  }
}

bool ArchiveReader::Finished() {
  const std::lock_guard lock(doneMutex_);
  return done_;
}

std::size_t ArchiveReader::ReadInto(const py::object& buffer) {
  const OutputBuffer out(buffer);
  // Answered here because a 0 from Take is read below as the end of the data.
  if (out.size() == 0) return 0;
  std::size_t n = 0;
  {
    // The coder may need the GIL in ReadArchive before it can deliver anything.
    py::gil_scoped_release released;
    n = pipe_.Take(out.data(), out.size());
  }
  if (n > 0) return n;
  JoinReleased(coder_);
  // The error is raised once; later calls return 0.
  if (end_.result != QV_OK && !reported_) RaiseEnd();
  return 0;
}

void ArchiveReader::RaiseEnd() {
  reported_ = true;
  RaiseCodingEnd(end_);
}

void ArchiveReader::Close() {
  // Cancelling must come first: a coder waiting in Put on a full pipe would never end, and neither
  // would the join.
  pipe_.Cancel();
  JoinReleased(coder_);
}

// ----- writing -----------------------------------------------------------------

ArchiveWriter::ArchiveWriter(ArchiveEnd target, NewArchive archive, std::uint64_t size, int threads)
    : target_(std::move(target)), archive_(std::move(archive)), size_(size), threads_(threads), pipe_(kPipeLimit) {
  coder_ = std::thread([this] { Run(); });
}

ArchiveWriter::~ArchiveWriter() { Abort(); }

void ArchiveWriter::Run() {
  qv_stream s{};
  s.user = this;
  s.threads = threads_;
  s.read = [](void* user, void* buffer, std::size_t capacity) -> ptrdiff_t {
    // Take's 0, for a finished or a cancelled pipe, is the end of the input to the library.
    return static_cast<ptrdiff_t>(
        static_cast<ArchiveWriter*>(user)->pipe_.Take(static_cast<std::uint8_t*>(buffer), capacity));
  };
  s.write = [](void* user, const void* data, std::size_t size) -> int {
    return static_cast<ArchiveWriter*>(user)->WriteArchive(static_cast<const std::uint8_t*>(data), size);
  };
  qv_archive_fields fields{};
  // These pointers borrow from archive_, which lives as long as the writer.
  fields.name = archive_.name.c_str();
  fields.password = archive_.password ? archive_.password->c_str() : nullptr;
  fields.attributes = archive_.attributes;
  fields.dos_datetime = archive_.dosDateTime;
  end_.result = qv_archive_create_stream(archive_.version, &fields, &s, size_);
  bytesOut_ = s.bytes_out;
  // The caller may still be waiting to queue more: tell it there is no
  // taker any more.
  pipe_.Cancel();
}

int ArchiveWriter::WriteArchive(const std::uint8_t* data, std::size_t size) {
  if (target_.fd >= 0) {
    // A descriptor may take part of the data, so the rest is offered again.
    while (size > 0) {
      const ssize_t n = ::write(target_.fd, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        end_.osError = errno;
        return 1;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return 0;
  }
  py::gil_scoped_acquire gil;
  try {
    const py::memoryview view = py::memoryview::from_memory(data, static_cast<ssize_t>(size));
    // A raw file may take fewer bytes than it was given.
    std::size_t written = 0;
    while (written < size) {
      py::object count = target_.file.attr("write")(view[py::slice(written, size, 1)]);
      // A None count is taken as everything written. If 6 of 10 bytes are taken, the next slice
      // starts at 6.
      const std::size_t n = count.is_none() ? size - written : count.cast<std::size_t>();
      if (n == 0) throw py::value_error("the archive's file object took no bytes");
      written += n;
    }
    return 0;
  } catch (py::error_already_set& error) {
    end_.pythonError.emplace(std::move(error));
    return 1;
  }
}

void ArchiveWriter::Write(const py::object& data) {
  const InputBuffer view(data);
  bool taken = true;
  {
    py::gil_scoped_release released;
    // Empty data never reaches the pipe and counts as taken, even after the coder has ended.
    taken = view.size() == 0 || pipe_.Put(view.data(), view.size());
  }
  if (!taken) {
    JoinReleased(coder_);
    // Run cancels the pipe however it ends, so a refusal beside QV_OK means the coder completed
    // without this data.
    if (end_.result == QV_OK) throw py::value_error("more bytes written than the size given");
    RaiseCodingEnd(end_);
  }
}

void ArchiveWriter::Close() {
  // Finish, unlike Cancel, lets the coder drain what is queued before it sees the end.
  pipe_.Finish();
  JoinReleased(coder_);
  if (end_.result != QV_OK) RaiseCodingEnd(end_);
}

void ArchiveWriter::Abort() {
  // Drops the queued blocks; after a completed Close this changes nothing in the archive.
  pipe_.Cancel();
  JoinReleased(coder_);
}

}  // namespace qvpy
