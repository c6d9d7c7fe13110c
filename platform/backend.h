// What each backend (posix/, windows/) gives the portable part of the file
// interface (files.cpp): the two system steps that part cannot take
// itself.  Internal to platform/.
#pragma once

#include "platform/files.h"
#include "platform/status.h"

namespace qv::platform::backend {

// Closes a handle the File owned; the handle is gone whatever the status.
Status CloseNative(NativeHandle handle);
// Flushes an open file's data to the device.
Status FlushToDisk(const File& file);

}  // namespace qv::platform::backend
