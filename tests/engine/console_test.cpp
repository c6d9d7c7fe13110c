// What the drivers print, byte for byte, in both revisions: headings,
// progress lines on their schedule, closing lines and statistics, and the
// lines (or their absence) for empty and damaged streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine_test_support.h"

namespace qv::engine {
namespace {

using testing::Bytes;

// Runs the drivers and the summary printer against a console that collects its text in a string,
// and compares that text whole or by its fixed parts. Summary calls the statistics printer alone,
// with sizes chosen by the test; the tests further down use it again for the closing lines of a
// full pack. Progress lines are not typed in by hand for longer inputs: ExpectedProgress derives
// them from the tokens of the stream. A carriage return starts a progress line and a newline ends
// it, so counting either character tells how many lines were shown.
template <Revision R>
std::string Summary(std::int32_t bytesIn, std::int32_t bytesOut) {
  std::string text;
  platform::Console console(&text);
  ReportPackSummary<R>(host::ConsoleSink(console), bytesIn, bytesOut);
  return text;
}

TEST(PackSummary, CurrentRevisionShowsSizesPlus24AndFigureWithTwoDecimals) {
  EXPECT_EQ(Summary<Revision::Current>(1000, 376),
            "\r1000 -> 400\nFile Size Before:  1000 Bytes\nFile Size After:   400 Bytes\nCompression: 62.40%\n");
  // The figure falls below zero once the output is larger than the input: 1 byte coded in 1000
  // gives 100 - 100000 = -99900.00.
  const struct {
    std::int32_t in, out;
    const char* figure;
  } figures[] = {
      {10, 15, "-50.00"}, {100, 100, "0.00"}, {3, 1, "66.67"},        {3, 2, "33.33"},
      {1, 2, "-100.00"},  {8, 1, "87.50"},    {1, 1000, "-99900.00"}, {102400, 17551, "82.86"},
  };
  for (const auto& f : figures) {
    const std::string text = Summary<Revision::Current>(f.in, f.out);
    EXPECT_NE(text.find("\nCompression: " + std::string(f.figure) + "%\n"), std::string::npos)
        << f.in << "/" << f.out << ": " << text;
  }
}

// The division is done on integers before the factor 10: 1000 div 376 is 2, so the figure is 100 -
// 20 = 80. With 10 in and 15 out the quotient is 0 and the figure stays 100.
TEST(PackSummary, EarlierRevisionShowsSizesPlus21AndIntegerFigure) {
  EXPECT_EQ(Summary<Revision::Earlier>(1000, 376),
            "\r1000 -> 397\nFileSize Before:  1000 bytes\nFileSize After:   397 bytes\nCompression: 80%\n");
  const struct {
    std::int32_t in, out;
    const char* figure;
  } figures[] = {
      {1000, 400, "80"},   {10, 15, "100"},
      {2000, 100, "-100"}, {32768, 1, "100"},  // 100 - 327680 = -327580, whose low 16 bits are 100
      {3287, 1, "32766"},                      // 100 - 32870 = -32770 wraps to 32766
      {3286, 1, "-32760"},                     // still in range
  };
  for (const auto& f : figures) {
    const std::string text = Summary<Revision::Earlier>(f.in, f.out);
    // The label before and the per cent sign after the figure pin it at both ends, so -100 cannot
    // pass for 100.
    EXPECT_NE(text.find("\nCompression: " + std::string(f.figure) + "%\n"), std::string::npos)
        << f.in << "/" << f.out << ": " << text;
  }
}

// The progress line counts whole coded bytes only, here 1, while the closing line has the padded
// last byte too: 2 + 24 = 26, or 2 + 21 = 23 in the earlier revision.
TEST(DriverLines, SmallestStreamInBothRevisions) {
  const Bytes input = testing::FromText("A");
  auto current = testing::Pack(input);
  EXPECT_EQ(current.console,
            "Compressing TEST.BIN...\n\r1 -> 1\r1 -> 26\nFile Size Before:  1 Bytes\nFile Size After:   26 Bytes\n"
            "Compression: -100.00%\n");
  EXPECT_EQ(testing::Unpack(current.stream).console,
            "Uncompressing TEST.BIN...\n\r1/1 Bytes\n\rUncompressed: 100.00%\n");

  auto earlier = testing::Pack<Revision::Earlier>(input);
  EXPECT_EQ(earlier.console,
            "Compressing...\n\r1 -> 1\r1 -> 23\nFileSize Before:  1 bytes\nFileSize After:   23 bytes\n"
            "Compression: 100%\n");
  EXPECT_EQ(testing::Unpack<Revision::Earlier>(earlier.stream).console,
            "Uncompressing...\n\r1/1\nUncompressed: 100%\nUncompressed File Size: 1\n");
}

TEST(DriverLines, HeadingShowsAtMost255NameBytes) {
  auto engine = testing::FreshEngine();
  std::string text;
  platform::Console console(&text);
  const Bytes none;
  MemoryChannels host(engine->channels, none);
  PackStream<Revision::Current>(*engine, host::ConsoleSink(console), std::string(300, 'N'), 0);
  EXPECT_EQ(text, "Compressing " + std::string(255, 'N') + "...\n");
}

TEST(DriverLines, SizeZeroShowsOnlyTheHeading) {
  EXPECT_EQ(testing::Pack({}).console, "Compressing TEST.BIN...\n");
  EXPECT_EQ(testing::Pack<Revision::Earlier>({}).console, "Compressing...\n");
  // Four zero bytes are a complete prefix that says 0. An input with no bytes at all is a
  // different case, an incomplete prefix, which prints an extra newline.
  const Bytes empty(4, 0);
  EXPECT_EQ(testing::Unpack(empty).console, "Uncompressing TEST.BIN...\n");
  EXPECT_EQ(testing::Unpack<Revision::Earlier>(empty).console, "Uncompressing...\n");
}

// The progress lines a run should print, from the stream's tokens: after a
// step, when the count first passes NextReport (which starts at 0 and rises
// by 1024 per line).  `pack` counts input bytes taken (the look-ahead
// included) and shows coded bytes; unpack counts bytes produced.
std::string ExpectedProgress(const Bytes& stream, std::size_t size, bool pack) {
  std::string lines;
  std::int64_t nextReport = 0;
  std::size_t covered = 0;
  for (const auto& token : testing::TraceTokens(stream)) {
    covered += token.length;
    // The look-ahead cannot take more than the input has, hence the limit: for an input of 1 byte
    // the count is 1, not 1 + LookAhead.
    const std::size_t count = pack ? std::min(size, covered + LookAhead) : covered;
    // One step adds at most one line, and the limit rises by a fixed 1024 rather than to the count
    // reached. A count equal to the limit prints nothing yet.
    if (static_cast<std::int64_t>(count) > nextReport) {
      lines += '\r';
      lines += std::to_string(count);
      if (pack) {
        lines += " -> ";
        lines += std::to_string(token.bitsAfter / 8);
      } else {
        lines += '/';
        lines += std::to_string(size);
        lines += " Bytes";
      }
      nextReport += 1024;
    }
  }
  return lines;
}

TEST(DriverLines, PackProgressFollowsItsScheduleIn5000Bytes) {
  const Bytes text = testing::ReadFile(testing::DataPath("corpus/alice29.txt"));
  const Bytes input(text.begin(), text.begin() + 5000);
  const auto run = testing::Pack(input);
  const std::string progress = ExpectedProgress(run.stream, input.size(), true);
  // No newline stands between the last progress line and the summary, because the summary starts
  // with its own carriage return.
  EXPECT_EQ(run.console, "Compressing TEST.BIN...\n" + progress + Summary<Revision::Current>(5000, run.bytesOut));
  // Five lines: after the first step, then past 1024, 2048, 3072 and 4096.
  EXPECT_EQ(std::count(progress.begin(), progress.end(), '\r'), 5);
  EXPECT_EQ(progress.rfind("\r61 -> ", 0), 0u) << "the first step took one new byte";
}

TEST(DriverLines, UnpackProgressFollowsItsScheduleIn3000Bytes) {
  const Bytes text = testing::ReadFile(testing::DataPath("corpus/lcet10.txt"));
  const Bytes input(text.begin(), text.begin() + 3000);
  const Bytes stream = testing::Pack(input).stream;
  const std::string progress = ExpectedProgress(stream, input.size(), false);
  // The limits passed are 0, 1024 and 2048; the next, 3072, lies beyond the 3000 bytes.
  EXPECT_EQ(std::count(progress.begin(), progress.end(), '\r'), 3);
  EXPECT_EQ(testing::Unpack(stream).console, "Uncompressing TEST.BIN...\n" + progress + "\n\rUncompressed: 100.00%\n");
  std::string earlierProgress = progress;
  // The earlier revision shows the same counts without the unit, so the six characters of " Bytes"
  // are cut from each line.
  for (std::size_t at; (at = earlierProgress.find(" Bytes")) != std::string::npos;) earlierProgress.erase(at, 6);
  EXPECT_EQ(testing::Unpack<Revision::Earlier>(stream).console,
            "Uncompressing...\n" + earlierProgress + "\nUncompressed: 100%\nUncompressed File Size: 3000\n");
}

// The converters' road: an unpack of N bytes, then a pack of the same bytes
// in the same run, which prints its heading and closing lines but no
// progress line.
TEST(DriverLines, PackAfterUnpackInOneRunShowsNoProgress) {
  const Bytes input = testing::RandomBytes(5000, 4, 16);
  const Bytes stream = testing::Pack(input).stream;
  for (const std::size_t repacked : {input.size(), std::size_t{1025}, std::size_t{1}}) {
    // Both runs must share this engine, since the pack goes on from the NextReport that the unpack
    // left. Five lines over 5000 bytes raise it from 0 to 5120, which no repack here can pass;
    // with a fresh engine even a single byte would print a progress line.
    auto engine = testing::FreshEngine();
    testing::UnpackWith(*engine, stream);
    const Bytes head(input.begin(), input.begin() + static_cast<long>(repacked));
    const auto run = testing::PackWith(*engine, head, static_cast<std::int32_t>(repacked));
    const std::string heading = "Compressing TEST.BIN...\n";
    ASSERT_EQ(run.console.rfind(heading + "\r" + std::to_string(repacked) + " -> ", 0), 0u) << run.console;
    // The check above is not enough alone: for 1 byte a progress line would also begin with "1 ->
    // ". Only the count of carriage returns shows that the closing line is the sole one.
    EXPECT_EQ(std::count(run.console.begin(), run.console.end(), '\r'), 1) << run.console;
  }
}

TEST(DriverLines, DamagedStreamsEndTheLineButPrintNoClosingLines) {
  const Bytes input = testing::RandomBytes(3000, 6);
  Bytes stream = testing::Pack(input).stream;
  stream.resize(stream.size() / 2);
  const auto cut = testing::Unpack(stream);
  ASSERT_EQ(cut.outcome, UnpackOutcome::CutShort);
  EXPECT_EQ(cut.console.substr(cut.console.size() - 1), "\n");
  EXPECT_EQ(cut.console.find("Uncompressed:"), std::string::npos);
  EXPECT_EQ(std::count(cut.console.begin(), cut.console.end(), '\n'), 2) << "heading and the ended progress line";

  const auto earlier = testing::Unpack<Revision::Earlier>(stream);
  // Searched without the colon, so that both closing lines of this revision are covered; the
  // heading does not match, as it says "Uncompressing".
  EXPECT_EQ(earlier.console.find("Uncompressed"), std::string::npos);

  const struct {
    Bytes stream;
    UnpackOutcome outcome;
  } prefixCases[] = {{{1, 2}, UnpackOutcome::PrefixIncomplete}, {{0, 0, 0, 0x90}, UnpackOutcome::NegativePrefix}};
  for (const auto& c : prefixCases) {
    const auto run = testing::Unpack(c.stream);
    EXPECT_EQ(run.outcome, c.outcome);
    // The newline that ends the line is printed even though no progress line was begun, unlike for
    // a prefix of 0, where the heading stands alone.
    EXPECT_EQ(run.console, "Uncompressing TEST.BIN...\n\n");
    EXPECT_EQ(testing::Unpack<Revision::Earlier>(c.stream).console, "Uncompressing...\n\n");
  }

  // The first token yields one byte and the line "1/2"; the next is a match that would run past 2,
  // so the run ends there with the line closed and no closing text.
  const auto pastPrefix = testing::Unpack(testing::FromHex("02000000f6c60000"));  // "aaaa" told it holds 2
  EXPECT_EQ(pastPrefix.outcome, UnpackOutcome::MatchPastPrefix);
  EXPECT_EQ(pastPrefix.console, "Uncompressing TEST.BIN...\n\r1/2 Bytes\n");
}

}  // namespace
}  // namespace qv::engine
