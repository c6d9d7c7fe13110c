// The host side of the byte channels over files.
//
// FileChannels owns the two 10240-byte blocks and implements the host
// routines OpenInputChannel, OpenOutputChannel, RefillInput and FlushOutput
// with their three messages.  On a channel error it reports the message as
// one line to its report sink (the programs' console, or silence), keeps
// the first error, and asks the engine to stop at its next step; what the
// run does then is the caller's business (QVPack ends the run, a converter
// fails the phase).  The refill and flush run once per block, through the
// channels' hooks, and allocate nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/channels.h"
#include "engine/report.h"
#include "platform/files.h"

namespace qv::host {

using engine::BlockSize;
using engine::Channels;

enum class ChannelError { None, InputNotFound, ReadError, WriteError };

class FileChannels {
 public:
  FileChannels(Channels& channels, const engine::ReportSink& sink) : channels_(channels), sink_(sink) {}
  FileChannels(const FileChannels&) = delete;
  FileChannels& operator=(const FileChannels&) = delete;

  // `input` is the file the host opened (not open when the open failed); its
  // position is wherever the host left it.  Reads the first block.
  void OpenInputChannel(platform::File& input, std::string_view displayName);
  // `output` is the file the host created (not open when that failed).
  void OpenOutputChannel(platform::File& output, std::string_view displayName);
  void RefillInput();
  void FlushOutput();

  ChannelError Error() const { return error_; }
  bool Failed() const { return error_ != ChannelError::None; }

 private:
  static void RefillHook(void* self) { static_cast<FileChannels*>(self)->RefillInput(); }
  static void FlushHook(void* self) { static_cast<FileChannels*>(self)->FlushOutput(); }
  void Fail(ChannelError error, std::string_view message);

  Channels& channels_;
  engine::ReportSink sink_;
  platform::File* inputFile_ = nullptr;
  platform::File* outputFile_ = nullptr;
  std::string inputName_;
  std::string outputName_;
  ChannelError error_ = ChannelError::None;
  std::array<std::uint8_t, BlockSize> inputBlock_{};
  std::array<std::uint8_t, BlockSize> outputBlock_{};
};

// The three channel messages (one line each).
std::string InputNotFoundMessage(std::string_view name);
std::string ReadErrorMessage(std::string_view name);
std::string OutputWriteMessage(std::string_view name);

}  // namespace qv::host
