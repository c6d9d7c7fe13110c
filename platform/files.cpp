// The part of the file interface (files.h) that is the same on every host:
// what a File owns and hands over, and the finishing of a staged output.
// The system calls behind them are the backend's (backend.h), so the rules
// (a borrowed handle is never closed, a handle is forgotten before it is
// closed, a staged file is on disk before it is closed) are written once.
#include "platform/files.h"

#include <cerrno>

#include "platform/backend.h"

namespace qv::platform {

std::string Status::Text() const { return ok() ? std::string() : ErrorText(error_); }

// ----- File --------------------------------------------------------------------

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    handle_ = other.handle_;
    owned_ = other.owned_;
    writeback_ = other.writeback_;
    other.handle_ = kNoHandle;
  }
  return *this;
}

Status File::Close() {
  const NativeHandle handle = handle_;
  handle_ = kNoHandle;
  writeback_ = {};
  if (handle == kNoHandle || !owned_) return Status::Ok();
  return backend::CloseNative(handle);
}

// ----- staged outputs ------------------------------------------------------------

Status StagedOutput::Finish() {
  if (finished_) return Status::Ok();
  if (!file_.IsOpen()) return Status::Error(EBADF);
  // The data reach the disk before the name does: after a power cut the
  // target is either the older file or the complete new one.
  const Status onDisk = backend::FlushToDisk(file_);
  (void)file_.Close();  // written and flushed: what close might say is known already
  if (!onDisk.ok()) {
    Discard();
    return onDisk;
  }
  finished_ = true;
  return Status::Ok();
}

}  // namespace qv::platform
