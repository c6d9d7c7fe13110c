// Archives as Python file objects: the stored file read out of an archive,
// or written into a new one, a block at a time, never held whole.
//
// The C API codes a stream in one call that pulls its input through a read
// callback and pushes its output through a write callback.  A Python file
// object is the other way round: the caller pulls (read) or pushes (write)
// whenever it likes.  Each object therefore runs its one library call on a
// coding thread of its own and meets the caller at a bounded pipe of
// blocks: the coder waits when the pipe is full (reading) or empty
// (writing), the caller when it is empty (reading) or full (writing).  So
// memory stays at a few blocks whatever the file's size, and the coding
// runs without the GIL, beside the caller's own work.
//
// The archive side is a file descriptor (read and written without the GIL)
// or any Python object with read/readinto or write (called with the GIL
// taken for each block).  Closing early stops the coder at its next block;
// an error of the coder reaches the caller at its next call, once.
#pragma once

#include <pybind11/pybind11.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "qv.h"

namespace qvpy {

namespace py = pybind11;

// Blocks of bytes between a producer and a consumer, at most `limit` bytes
// queued.  Either side may end it: the producer when it has no more
// (Finish), the consumer when it wants no more (Cancel).
class BlockPipe {
 public:
  explicit BlockPipe(std::size_t limit) : limit_(limit) {}

  // Producer: queues a copy of `data`; false when the consumer cancelled.
  bool Put(const std::uint8_t* data, std::size_t size);
  void Finish();
  // Consumer: up to `capacity` bytes; 0 once finished and empty (or
  // cancelled).
  std::size_t Take(std::uint8_t* into, std::size_t capacity);
  void Cancel();
  bool Cancelled();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> blocks_;
  std::size_t offset_ = 0;  // taken from the front block
  std::size_t queued_ = 0;
  std::size_t limit_;
  bool finished_ = false;
  bool cancelled_ = false;
};

// The archive's side of a stream: a descriptor, or a Python file object.
struct ArchiveEnd {
  int fd = -1;
  std::uint64_t offset = 0;  // a descriptor is read or written from here on (pread/pwrite when seekable)
  bool positional = false;   // the descriptor is read or written with pread/pwrite
  py::object file;           // used when fd < 0
  std::string preread;       // reading: bytes the caller already took from the file, given first
};

// What a coding thread ends with.
struct CodingEnd {
  qv_result result = QV_OK;
  qv_damage damage = QV_DAMAGE_NONE;
  int osError = 0;                                   // errno of a failed descriptor call
  std::optional<py::error_already_set> pythonError;  // raised by the file object
};

class ArchiveReader {
 public:
  ArchiveReader(ArchiveEnd source, std::uint64_t archiveSize, std::optional<std::string> password);
  ~ArchiveReader();

  // Fills `buffer` (bytes-like, writable) as far as the stored file goes:
  // the count, 0 at its end; raises the coder's error when it failed.
  std::size_t ReadInto(const py::object& buffer);
  // Stops the coder and waits for it.
  void Close();
  // The archive's fields, once the coder has finished (else None).
  const qv_archive_info& Info() const { return info_; }
  bool Finished();

 private:
  void Run();
  ptrdiff_t ReadArchive(std::uint8_t* into, std::size_t capacity);
  [[noreturn]] void RaiseEnd();

  ArchiveEnd source_;
  std::uint64_t archiveSize_;
  std::optional<std::string> password_;
  std::size_t prereadUsed_ = 0;
  BlockPipe pipe_;
  qv_archive_info info_{};
  CodingEnd end_;
  bool done_ = false;  // the coder has returned (under doneMutex_)
  std::mutex doneMutex_;
  bool reported_ = false;
  std::thread coder_;
};

struct NewArchive {
  int version = QV_V206;
  std::string name;
  std::optional<std::string> password;
  std::uint16_t attributes = 0x20;
  std::uint32_t dosDateTime = 0;
};

class ArchiveWriter {
 public:
  // `size`: the stored file's exact length.
  ArchiveWriter(ArchiveEnd target, NewArchive archive, std::uint64_t size, int threads);
  ~ArchiveWriter();

  // Queues `data` for the coder (waits while the pipe is full).
  void Write(const py::object& data);
  // Ends the stored file and waits for the coder; raises its error.
  void Close();
  // Stops the coder without finishing the archive.
  void Abort();
  std::uint64_t BytesOut() const { return bytesOut_; }

 private:
  void Run();
  int WriteArchive(const std::uint8_t* data, std::size_t size);
  void Join();

  ArchiveEnd target_;
  NewArchive archive_;
  std::uint64_t size_;
  int threads_;
  BlockPipe pipe_;
  CodingEnd end_;
  std::uint64_t bytesOut_ = 0;
  std::thread coder_;
};

}  // namespace qvpy
