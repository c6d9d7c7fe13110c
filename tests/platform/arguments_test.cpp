/*
 * Turns a host argument vector into words and reads them back by position, counting from 1.
 */
#include "platform/arguments.h"

#include <gtest/gtest.h>

namespace qv::platform {
namespace {

TEST(Arguments, HostArgumentsSplitAtEveryByteOf32OrLess) {
  const char* argv[] = {"QVPack", "-c", "my file.txt", "\t-t\x01pw ", "", "caf\xC3\xA9"};
  const Arguments args = Arguments::FromHost(6, argv);
  // Five arguments after the program name give six words: two arguments split in two, the empty
  // one adds none.
  ASSERT_EQ(args.Count(), 6);
  EXPECT_EQ(args.Word(1), "-c");
  EXPECT_EQ(args.Word(2), "my");
  EXPECT_EQ(args.Word(3), "file.txt");
  EXPECT_EQ(args.Word(4), "-t");
  EXPECT_EQ(args.Word(5), "pw");
  EXPECT_EQ(args.Word(6), "caf\x82");  // UTF-8 arrives as CP437
  EXPECT_EQ(args.Word(7), "");
  EXPECT_EQ(args.Word(0), "");
}

}  // namespace
}  // namespace qv::platform
