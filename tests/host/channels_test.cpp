// The byte channels over files: block boundaries, end of input, flushes and
// the three channel messages.
#include "engine/channels.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "host/console_sink.h"
#include "host/file_channels.h"
#include "platform/console.h"
#include "platform/files.h"
#include "tests/support/run_program.h"

namespace qv::engine {
namespace {

using host::ChannelError;
using host::FileChannels;
using platform::File;
using test::ScratchDir;

// Member order matters: `out` takes the address of `console`, and `host` is built from `channels`
// and `out`, so each must be declared after what it uses.
struct Fixture {
  Channels channels;
  std::string console;
  platform::Console out{&console};
  FileChannels host{channels, host::ConsoleSink(out)};
};

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // The i * 7 part alone repeats every 256 bytes, and a block of 10240 is a multiple of that.
  // Adding i / 251 makes blocks differ: byte 0 is 0 but byte 10240 is 40, so a repeated or swapped
  // block shows.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

TEST(FileChannels, InputBlocksAndTheEndOfInput) {
  ScratchDir dir;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{10240}, std::size_t{10241}, std::size_t{25000}}) {
    SCOPED_TRACE(size);
    const std::string bytes = Pattern(size);
    test::WriteFile(dir / "IN.BIN", bytes);
    Fixture f;
    File input = File::Adopt(::open((dir / "IN.BIN").c_str(), O_RDONLY));
    f.host.OpenInputChannel(input, "IN.BIN");
    std::string got;
    while (!f.channels.input.Exhausted()) {
      // At size 10240 the loop has already ended here, so only the two larger sizes get this far:
      // 10241 expects a count of 1, and 25000 expects a full 10240 because 14760 bytes remain.
      if (got.size() == 10240) {  // the second block was read right after the first one's last byte
        EXPECT_EQ(f.channels.input.count, size - 10240 < 10240 ? size - 10240 : 10240);
      }
      got.push_back(static_cast<char>(GetByte(f.channels.input)));
    }
    EXPECT_EQ(got, bytes);
    // Reads past the end deliver the fixed byte, are counted and leave the
    // end-of-input state alone.
    EXPECT_EQ(GetByte(f.channels.input), EndOfInputByte);
    EXPECT_EQ(GetByte(f.channels.input), EndOfInputByte);
    // Exactly the two reads above are counted, which also shows that the loop stopped without
    // reading past the end.
    EXPECT_EQ(f.channels.input.readsAtEnd, 2u);
    EXPECT_TRUE(f.channels.input.Exhausted());
    EXPECT_FALSE(f.host.Failed());
    EXPECT_EQ(f.console, "");
  }
}

TEST(FileChannels, OutputIsWrittenInWholeBlocks) {
  ScratchDir dir;
  // One byte short of a block, exactly one block, and two blocks plus one byte: before the flush
  // the file holds 0, 10240 and 20480 bytes, and 10239, 0 and 1 bytes wait in the channel.
  for (std::size_t size : {std::size_t{10239}, std::size_t{10240}, std::size_t{20481}}) {
    SCOPED_TRACE(size);
    const std::string bytes = Pattern(size);
    Fixture f;
    File output = File::Adopt(::open((dir / "OUT.BIN").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    f.host.OpenOutputChannel(output, "OUT.BIN");
    for (char c : bytes) PutByte(f.channels.output, static_cast<std::uint8_t>(c));
    EXPECT_EQ(f.channels.output.index, size % 10240);  // a full block went out at once
    platform::EntryInfo written;
    ASSERT_TRUE(platform::Inspect(output, written).ok());
    EXPECT_EQ(written.size, static_cast<std::int64_t>(size - size % 10240));
    f.host.FlushOutput();
    EXPECT_EQ(test::ReadFile(dir / "OUT.BIN"), bytes);
    EXPECT_FALSE(f.host.Failed());
  }
}

TEST(FileChannels, ErrorsPrintTheirMessageOnceAndAskTheEngineToStop) {
  {
    Fixture f;
    File missing;
    f.host.OpenInputChannel(missing, "GONE.TXT");
    EXPECT_EQ(f.console, "Input File \"GONE.TXT\" Not Found\n");  // no read error for it
    EXPECT_EQ(f.host.Error(), ChannelError::InputNotFound);
    EXPECT_TRUE(f.channels.stopRequested);
    EXPECT_TRUE(f.channels.input.Exhausted());
  }
  {
    Fixture f;
    // A directory opens for reading, but read() on it fails, which gives a read error on a file
    // that is open.
    File directory = File::Adopt(::open("/", O_RDONLY | O_DIRECTORY));  // reading it fails
    f.host.OpenInputChannel(directory, "A.TXT");
    EXPECT_EQ(f.console, "Error Reading Input File: \"A.TXT\" \n");
    EXPECT_EQ(f.host.Error(), ChannelError::ReadError);
    EXPECT_TRUE(f.channels.input.Exhausted());
  }
  {
    Fixture f;
    File notCreated;
    f.host.OpenOutputChannel(notCreated, "A.QVP");
    EXPECT_EQ(f.console, "Error Writing To Output File: \"A.QVP\"\n");
    EXPECT_EQ(f.host.Error(), ChannelError::WriteError);
  }
  {
    Fixture f;
    // /dev/full opens normally and fails each write for lack of space.
    File full = File::Adopt(::open("/dev/full", O_WRONLY));
    ASSERT_TRUE(full.IsOpen());
    f.host.OpenOutputChannel(full, "A.QVP");
    // These bytes fill exactly one block, so the last PutByte triggers the failing write without
    // any call to FlushOutput.
    for (int i = 0; i < 10240; ++i) PutByte(f.channels.output, 'x');
    EXPECT_EQ(f.console, "Error Writing To Output File: \"A.QVP\"\n");
    EXPECT_TRUE(f.channels.stopRequested);
    // The index returns to 0 even though the write failed; otherwise the flush below would try the
    // same block again and repeat the message.
    EXPECT_EQ(f.channels.output.index, 0);
    f.host.FlushOutput();  // nothing waiting: no second message
    EXPECT_EQ(f.console, "Error Writing To Output File: \"A.QVP\"\n");
  }
}

}  // namespace
}  // namespace qv::engine
