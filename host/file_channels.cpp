/*
 * Connects the engine's block channels to platform files: opening a channel gives the engine a
 * block, its counters and a hook that leads back to the refill or flush here. Blocks and file
 * pointers stay with FileChannels, so it and both files must outlive the channels' use. Failures
 * meet in Fail, and no later call here clears the error.
 */
#include "host/file_channels.h"

namespace qv::host {

std::string InputNotFoundMessage(std::string_view name) { return "Input File \"" + std::string(name) + "\" Not Found"; }

std::string ReadErrorMessage(std::string_view name) {
  return "Error Reading Input File: \"" + std::string(name) + "\" ";
}

std::string OutputWriteMessage(std::string_view name) {
  return "Error Writing To Output File: \"" + std::string(name) + "\"";
}

void FileChannels::Fail(ChannelError error, std::string_view message) {
  engine::ReportLine(sink_, message);
  // A read error followed by a failed flush stays ReadError, though both messages are reported.
  if (error_ == ChannelError::None) error_ = error;
  channels_.stopRequested = true;
}

void FileChannels::OpenInputChannel(platform::File& input, std::string_view displayName) {
  inputName_ = std::string(displayName);
  inputFile_ = &input;
  engine::InputChannel& in = channels_.input;
  in.block = inputBlock_.data();
  in.refillHook = &RefillHook;
  in.host = this;
  in.index = 0;
  in.count = 0;
  in.readsAtEnd = 0;
  if (!input.IsOpen()) {
    // A file that was never opened cannot be read either: one message only.
    Fail(ChannelError::InputNotFound, InputNotFoundMessage(inputName_));
    return;
  }
  RefillInput();
}

void FileChannels::OpenOutputChannel(platform::File& output, std::string_view displayName) {
  outputName_ = std::string(displayName);
  outputFile_ = &output;
  engine::OutputChannel& out = channels_.output;
  out.block = outputBlock_.data();
  out.limit = BlockSize;
  out.index = 0;
  out.flushHook = &FlushHook;
  out.host = this;
  if (!output.IsOpen()) Fail(ChannelError::WriteError, OutputWriteMessage(outputName_));
}

void FileChannels::RefillInput() {
  engine::InputChannel& in = channels_.input;
  // Cleared before the read, so a failure leaves an empty block instead of stale bytes.
  in.index = 0;
  in.count = 0;
  if (inputFile_ == nullptr || !inputFile_->IsOpen()) return;
  std::size_t got = 0;
  if (!platform::Read(*inputFile_, inputBlock_.data(), inputBlock_.size(), got).ok()) {
    Fail(ChannelError::ReadError, ReadErrorMessage(inputName_));
    return;
  }
  // At most 10240, the block's size, so the narrowing loses nothing.
  in.count = static_cast<std::uint16_t>(got);
}

void FileChannels::FlushOutput() {
  engine::OutputChannel& out = channels_.output;
  const std::uint16_t waiting = out.index;
  // Reset before the write: with 300 bytes waiting, the index is already 0 when WriteAll takes the
  // 300, and a failed write is not repeated by the next flush.
  out.index = 0;
  if (waiting == 0) return;
  if (outputFile_ == nullptr || !outputFile_->IsOpen() ||
      !platform::WriteAll(*outputFile_, outputBlock_.data(), waiting).ok()) {
    Fail(ChannelError::WriteError, OutputWriteMessage(outputName_));
  }
}

}  // namespace qv::host
