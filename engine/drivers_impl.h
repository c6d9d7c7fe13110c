// The pack and unpack drivers, written once for both engine revisions.
//
// Included only by drivers_current.cpp and drivers_earlier.cpp, each of
// which instantiates one revision.  The coding loops are the same for both;
// a revision only picks its texts from RevisionTexts and its compression
// figure, so the two can never drift apart in what they code.
//
// Pack: the look-ahead holds up to 60 bytes from CodePos on; StorePos, 4036
// positions behind it, holds the oldest byte of the window and receives the
// next input byte.  Each step takes one literal or match, then advances
// both positions over the bytes it covered: while input remains, each
// advance removes the oldest string from its tree, stores a new byte and
// inserts the string now starting at CodePos; once the input is exhausted
// the look-ahead just shrinks.  The end-of-input test comes before every
// GetByte, so the pack driver never reads past the end.  Only the last
// insertion of a step needs its match; the others go in without one, two
// at a time where they can (StepAdvance).  The tokens taken go to the
// coder in runs (engine/token_coder.h), each run coded before the progress
// line that follows it, so every line shows the sizes it showed when each
// token was coded at its step.
//
// Unpack: every symbol produces at least one byte and every copy reaches
// at most 4096 bytes back into the window's history, so any bit sequence
// decodes to an end without a read or write outside the arrays.  Tokens
// are decoded into a flat window (engine/token_decoder.h) that goes to the
// output channel a block at a time.  Where the input block has room to
// look ahead, the fast path decodes straight from it; no read there can
// reach the end of input.  Near a block's end the careful path reads each
// token through the channel and checks after each symbol and offset that
// the bits it used were real: bytes GetByte returns at the end of input
// are the most recently fetched, so if more of them were fetched than bits
// remain unused in the reader, some were used.  An intact stream's last
// symbol ends in its last byte; the one byte fetched beyond it stays
// unused and never trips the check.  A match past the prefix costs the
// fast path nothing: its output limit stops at the prefix, and a token
// that ends beyond it is undone.
//
// Every report text is formatted into a small stack buffer and handed to
// the host's sink; the drivers allocate nothing while coding.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "engine/drivers.h"
#include "engine/token_coder.h"
#include "engine/token_decoder.h"

namespace qv::engine {
namespace detail {

// Positions in the ring at the start of a stream.
inline constexpr std::uint16_t StartCodePos = RingSize - LookAhead;  // 4036

// The match symbols cover lengths MatchThreshold + 1 .. LookAhead exactly.
static_assert(FirstMatchSymbol == MatchThreshold + 1 + MatchSymbolBias);
static_assert(SymbolCount - 1 == LookAhead + MatchSymbolBias);
// An offset is 6 prefix-coded bits and 6 plain ones: the whole ring.
static_assert(RingSize == 64 * 64);
// CopyMatch compares out.index + length with the limit in 16-bit indexes.
static_assert(BlockSize + LookAhead <= UINT16_MAX);
inline constexpr std::int32_t ReportStep = 1024;
// The most name bytes a heading shows.
inline constexpr std::size_t HeadingNameRoom = 255;
inline constexpr std::uint8_t Blank = 32;

struct RevisionTexts {
  std::string_view packHeading;
  std::string_view unpackHeading;
  std::string_view headingEnd;  // after the name, when one is shown
  bool showsName;
  std::int32_t shownSizeExtra;  // added to BytesOut in the closing lines
  std::string_view sizeBefore;
  std::string_view sizeAfter;
  std::string_view sizeUnit;
  std::string_view unpackProgressUnit;
};

template <Revision R>
inline constexpr RevisionTexts Texts = {
    .packHeading = "Compressing ",
    .unpackHeading = "Uncompressing ",
    .headingEnd = "...",
    .showsName = true,
    .shownSizeExtra = 24,
    .sizeBefore = "File Size Before:  ",
    .sizeAfter = "File Size After:   ",
    .sizeUnit = " Bytes",
    .unpackProgressUnit = " Bytes",
};

template <>
inline constexpr RevisionTexts Texts<Revision::Earlier> = {
    .packHeading = "Compressing...",
    .unpackHeading = "Uncompressing...",
    .headingEnd = "",
    .showsName = false,
    .shownSizeExtra = 21,
    .sizeBefore = "FileSize Before:  ",
    .sizeAfter = "FileSize After:   ",
    .sizeUnit = " bytes",
    .unpackProgressUnit = "",
};

// Counters wrap as the 32-bit counters they are, never overflow.
inline std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// A short report text built on the stack; what does not fit is dropped
// (the longest the drivers build is two 11-character numbers and a unit).
class LineText {
 public:
  LineText& Add(std::string_view text) {
    for (const char c : text) {
      if (length_ < text_.size()) text_[length_++] = c;
    }
    return *this;
  }
  LineText& Add(std::int64_t number) {
    std::array<char, 24> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), number);
    return Add(std::string_view(digits.data(), static_cast<std::size_t>(result.ptr - digits.data())));
  }
  std::string_view View() const { return {text_.data(), length_}; }

 private:
  std::array<char, 96> text_{};
  std::size_t length_ = 0;
};

template <Revision R>
void ReportHeading(const ReportSink& sink, std::string_view heading, std::string_view name) {
  ReportText(sink, heading);
  if constexpr (Texts<R>.showsName) {
    ReportText(sink, name.substr(0, HeadingNameRoom));
    ReportText(sink, Texts<R>.headingEnd);
  }
  ReportEndLine(sink);
}

inline void ReportNumber(const ReportSink& sink, std::int64_t number) {
  ReportText(sink, LineText{}.Add(number).View());
}

// The compression figure, formatted for the revision.
template <Revision R>
LineText CompressionFigure(std::int32_t bytesIn, std::int32_t bytesOut) {
  LineText figure;
  if constexpr (R == Revision::Current) {
    // The share of the input saved, in per cent, worked out in exactly this
    // order.  With no input coded at all nothing was saved: 0.00.
    double saved = 0.0;
    if (bytesIn != 0) {
      saved = 100.0 - (static_cast<double>(bytesOut) / static_cast<double>(bytesIn)) * 100.0;
    }
    std::array<char, 48> text{};
    const int length = std::snprintf(text.data(), text.size(), "%.2f", saved);
    figure.Add(std::string_view(text.data(), length > 0 ? static_cast<std::size_t>(length) : 0));
  } else {
    // 100 - 10 * (in div out) in 32-bit arithmetic, shown as its low 16
    // bits, signed.  With no coded byte there is no quotient: 0.
    std::int16_t shown = 0;
    if (bytesOut != 0) {
      const auto quotient = static_cast<std::uint32_t>(static_cast<std::int64_t>(bytesIn) / bytesOut);
      shown = static_cast<std::int16_t>(static_cast<std::uint16_t>(100u - 10u * quotient));
    }
    figure.Add(static_cast<std::int64_t>(shown));
  }
  return figure;
}

// --- pack --------------------------------------------------------------

struct PackCursor {
  std::uint16_t StorePos = 0;
  std::uint16_t CodePos = StartCodePos;
  std::uint16_t AheadLen = 0;
};

// Resets what a stream needs, reads the first look-ahead and builds the
// initial trees (61 insertions: the 60 blank strings before CodePos, then
// CodePos itself, whose match the first step uses).
inline PackCursor StartPack(Engine& e) {
  MatchFinder& f = e.finder;
  e.BytesIn = 0;
  e.writer = BitWriter{};  // each stream starts with an empty register
  ResetModel(e.model);
  ResetTree(f);
  PackCursor c;
  for (unsigned i = 0; i < StartCodePos; ++i) f.Window[i] = Blank;
  while (c.AheadLen < LookAhead && !e.channels.input.Exhausted()) {
    f.Window[StartCodePos + c.AheadLen] = GetByte(e.channels.input);
    ++c.AheadLen;
  }
  e.BytesIn = c.AheadLen;
  if (c.AheadLen == 0) return c;  // nothing to code; the inserts would be unused
  for (std::uint16_t i = 1; i <= LookAhead; ++i) TreeAdd(f, static_cast<std::uint16_t>(c.CodePos - i));
  TreeInsert(f, c.CodePos);
  return c;
}

// The tokens of the steps not yet coded.  They go to the coder as one run
// (engine/token_coder.h) when the run is full, before a progress line
// (which shows the coded size so far) and at the end; the finder never
// looks at what the coder sent, so only the bytes' timing moves.
struct PendingTokens {
  std::array<CoderToken, 128> tokens;
  std::size_t count = 0;
};

inline void CodePending(Engine& e, PendingTokens& p) {
  PutTokens(e.model, e.writer, e.channels.output, p.tokens.data(), p.count);
  p.count = 0;
}

// Takes the literal or match at CodePos into the run; returns the bytes it
// covers.
inline std::uint16_t TakeToken(Engine& e, const PackCursor& c, PendingTokens& p) {
  MatchFinder& f = e.finder;
  if (f.MatchLength > c.AheadLen) f.MatchLength = c.AheadLen;
  const CoderToken token = TokenFor(f.Window[c.CodePos], f.MatchLength, f.MatchOffset);
  p.tokens[p.count++] = token;
  f.MatchLength = TokenLength(token);
  return f.MatchLength;
}

inline void StepPositions(PackCursor& c) {
  c.StorePos = static_cast<std::uint16_t>((c.StorePos + 1) & RingMask);
  c.CodePos = static_cast<std::uint16_t>((c.CodePos + 1) & RingMask);
}

// The positions of one step while input remains: each removes the oldest
// string from its tree, stores a new byte in the window and puts the string
// now starting at CodePos into its tree.
//
// Only the match of the step's last position codes the next token (a later
// one in the tail part, if any, replaces it), so the positions before it
// go into their trees by TreeAdd, two at a time where they can.  Putting
// off a string's insertion past the next removal and byte is safe when the
// removed string is in another tree: the new byte lies beyond the 60 bytes
// of the waiting string, and in no string still in a tree.
class StepAdvance {
 public:
  StepAdvance(MatchFinder& f, PackCursor& c) : f_(f), c_(c) {}
  StepAdvance(const StepAdvance&) = delete;
  StepAdvance& operator=(const StepAdvance&) = delete;

  void Position(std::uint8_t byte, bool last) {
    // The string about to leave may share the waiting string's tree: then
    // the waiting one goes in first, as it would have.
    if (waiting_ != None && f_.Window[c_.StorePos] == f_.Window[waiting_]) Finish();
    TreeRemove(f_, c_.StorePos);
    f_.Window[c_.StorePos] = byte;
    if (c_.StorePos < MirrorBytes) f_.Window[RingSize + c_.StorePos] = byte;
    StepPositions(c_);
    if (last) {
      Finish();
      TreeInsert(f_, c_.CodePos);
    } else if (waiting_ == None) {
      waiting_ = c_.CodePos;
    } else if (f_.Window[waiting_] != f_.Window[c_.CodePos]) {
      TreeAddPair(f_, waiting_, c_.CodePos);
      waiting_ = None;
    } else {  // the same tree: the waiting string goes in, the new one waits
      Finish();
      waiting_ = c_.CodePos;
    }
  }

  // Adds the waiting string, if any (also when the input ran out inside
  // the step).
  void Finish() {
    if (waiting_ != None) TreeAdd(f_, waiting_);
    waiting_ = None;
  }

 private:
  static constexpr std::uint16_t None = TreeNil;
  MatchFinder& f_;
  PackCursor& c_;
  std::uint16_t waiting_ = None;  // a position still to be added
};

// Advances over up to `covered` positions while input remains, taking one
// new byte per position; returns how many it advanced.
inline std::uint16_t AdvanceReading(Engine& e, PackCursor& c, std::uint16_t covered) {
  InputChannel& in = e.channels.input;
  StepAdvance step(e.finder, c);
  std::uint16_t advanced = 0;
  while (advanced < covered && !in.Exhausted()) {
    ++advanced;
    step.Position(GetByte(in), advanced == covered);
  }
  step.Finish();
  return advanced;
}

// Advances over the rest of the covered positions once the input is
// exhausted: the look-ahead shrinks by one per position.
inline void AdvanceTail(Engine& e, PackCursor& c, std::uint16_t advanced, std::uint16_t covered) {
  MatchFinder& f = e.finder;
  while (advanced < covered) {
    ++advanced;
    TreeRemove(f, c.StorePos);
    StepPositions(c);
    --c.AheadLen;
    if (c.AheadLen != 0) TreeInsert(f, c.CodePos);
  }
}

inline void ReportPackProgress(Engine& e, const ReportSink& sink) {
  if (e.BytesIn > e.NextReport) {
    ReportProgress(sink, LineText{}.Add(e.BytesIn).Add(" -> ").Add(e.writer.BytesOut).View());
    e.NextReport = WrapAdd(e.NextReport, ReportStep);
  }
}

// --- unpack ------------------------------------------------------------

// True when the reader has used bits of bytes fetched past the end of input.
inline bool UsedBitsPastEnd(const Engine& e, std::uint32_t readsAtEndBefore) {
  const std::uint64_t fakeBits = static_cast<std::uint64_t>(e.channels.input.readsAtEnd - readsAtEndBefore) * 8;
  return fakeBits > e.reader.InBitCount;
}

inline std::int32_t ReadSizePrefix(InputChannel& in) {
  std::uint32_t value = 0;
  for (unsigned shift = 0; shift < 32; shift += 8) value |= static_cast<std::uint32_t>(GetByte(in)) << shift;
  return static_cast<std::int32_t>(value);
}

// The decoded bytes go into the flat window of engine/token_decoder.h:
// `history` is its start, the 4096 bytes before `block` the last ones in
// output order, `block` the first byte not yet handed to the channel.
struct DecodeCursor {
  std::uint8_t* history;
  std::uint8_t* block;
  std::uint8_t* out;
  std::int32_t produced = 0;  // bytes decoded, those in the window included
};

// The ring as the driver found it, in output order from CodePos on: the
// window's history before the first byte.
inline DecodeCursor StartDecode(Engine& e) {
  std::uint8_t* const history = e.decodeWindow.Bytes.data();
  const std::uint8_t* const ring = e.finder.Window.data();
  for (unsigned i = 0; i < StartCodePos; ++i) e.finder.Window[i] = Blank;
  std::memcpy(history, ring + StartCodePos, RingSize - StartCodePos);
  std::memcpy(history + (RingSize - StartCodePos), ring, StartCodePos);
  return {history, history + RingSize, history + RingSize, 0};
}

// Hands `count` bytes to the output channel a block at a time; stops early
// when a flush asks the engine to stop.
inline void PutBytes(Channels& channels, const std::uint8_t* bytes, std::size_t count) {
  OutputChannel& out = channels.output;
  while (count > 0 && !channels.stopRequested) {
    const std::size_t room = static_cast<std::size_t>(out.limit - out.index);
    const std::size_t n = count < room ? count : room;
    std::memcpy(out.block + out.index, bytes, n);
    out.index = static_cast<std::uint16_t>(out.index + n);
    bytes += n;
    count -= n;
    if (out.index == out.limit) out.flushHook(out.host);
  }
}

// Hands the window's new bytes on and keeps the last 4096 as its history.
inline void FlushDecoded(Engine& e, DecodeCursor& c) {
  PutBytes(e.channels, c.block, static_cast<std::size_t>(c.out - c.block));
  std::memmove(c.history, c.out - RingSize, RingSize);
  c.block = c.out = c.history + RingSize;
}

// Leaves the ring as decoding byte by byte into it would: the last 4096
// bytes in output order, the next byte's place being CodePos.
inline void StoreRing(Engine& e, const DecodeCursor& c) {
  std::uint8_t* const ring = e.finder.Window.data();
  const unsigned codePos = static_cast<unsigned>(StartCodePos + static_cast<std::uint32_t>(c.produced)) & RingMask;
  const std::uint8_t* const last = c.out - RingSize;
  std::memcpy(ring + codePos, last, RingSize - codePos);
  std::memcpy(ring, last + (RingSize - codePos), codePos);
}

inline void ReportUnpackProgress(Engine& e, const ReportSink& sink, std::int32_t produced, std::string_view unit) {
  if (produced > e.NextReport) {
    ReportProgress(sink, LineText{}.Add(produced).Add("/").Add(e.BytesIn).Add(unit).View());
    e.NextReport = WrapAdd(e.NextReport, ReportStep);
  }
}

// One token through the byte channel, with the checks that its bits were
// real: near the end of a block, at the end of input and for blocks too
// small to look ahead in.
inline UnpackOutcome CarefulToken(Engine& e, DecodeCursor& c, std::uint32_t readsAtEndBefore) {
  InputChannel& in = e.channels.input;
  const bool& stop = e.channels.stopRequested;
  const std::uint16_t symbol = GetSymbol(e.model, e.reader, in);
  if (stop) return UnpackOutcome::Stopped;
  if (UsedBitsPastEnd(e, readsAtEndBefore)) return UnpackOutcome::CutShort;
  if (symbol < FirstMatchSymbol) {
    *c.out++ = static_cast<std::uint8_t>(symbol);
    ++c.produced;
    return UnpackOutcome::Complete;
  }
  const std::uint16_t distanceCode = GetOffset(e.reader, in);
  if (stop) return UnpackOutcome::Stopped;
  if (UsedBitsPastEnd(e, readsAtEndBefore)) return UnpackOutcome::CutShort;
  const std::int32_t length = symbol - MatchSymbolBias;
  if (length > e.BytesIn - c.produced) return UnpackOutcome::MatchPastPrefix;
  CopyWithinWindow(c.out, distanceCode + 1u, static_cast<unsigned>(length));
  c.out += length;
  c.produced += length;
  return UnpackOutcome::Complete;
}

// Tokens on the fast path up to the first that reaches the prefix, the
// next progress line or the end of the window's block.  A match that ends
// past the prefix is undone: its bytes stay unsent.
inline UnpackOutcome FastTokens(Engine& e, DecodeCursor& c) {
  const std::int64_t produced = c.produced;
  std::int64_t until = e.BytesIn;
  const std::int64_t nextLine = static_cast<std::int64_t>(e.NextReport) + 1;
  if (nextLine > produced && nextLine < until) until = nextLine;
  const std::int64_t blockEnd = produced + static_cast<std::int64_t>(DecodeBlockBytes - (c.out - c.block));
  if (blockEnd < until) until = blockEnd;
  const TokenRun run = RunTokens(e.model, e.reader, e.channels.input, c.out, c.out + (until - produced));
  const std::int64_t reached = produced + (run.end - c.out);
  if (reached > e.BytesIn) {
    c.produced = static_cast<std::int32_t>(produced + (run.lastToken - c.out));
    c.out = run.lastToken;
    return UnpackOutcome::MatchPastPrefix;
  }
  c.out = run.end;
  c.produced = static_cast<std::int32_t>(reached);
  return UnpackOutcome::Complete;
}

// Decodes tokens until the prefix is reached or a check fails.  Where the
// input block has room to look ahead the fast path runs (token_decoder.h);
// the careful path takes the tokens near a block's end.  Both decode into
// the window, which is handed on a block at a time.
template <Revision R>
UnpackOutcome DecodeTokens(Engine& e, const ReportSink& sink, std::uint32_t readsAtEndBefore, DecodeCursor& c) {
  const bool& stop = e.channels.stopRequested;
  while (c.produced < e.BytesIn) {
    const UnpackOutcome outcome =
        CanRunTokens(e.channels.input) ? FastTokens(e, c) : CarefulToken(e, c, readsAtEndBefore);
    if (outcome != UnpackOutcome::Complete) return outcome;
    if (static_cast<std::size_t>(c.out - c.block) >= DecodeBlockBytes) FlushDecoded(e, c);
    if (stop) return UnpackOutcome::Stopped;
    ReportUnpackProgress(e, sink, c.produced, Texts<R>.unpackProgressUnit);
  }
  return UnpackOutcome::Complete;
}

template <Revision R>
void ReportUnpackClosing(const ReportSink& sink, std::int32_t produced) {
  if constexpr (R == Revision::Current) {
    ReportProgress(sink, "Uncompressed: 100.00%");
    ReportEndLine(sink);
  } else {
    ReportLine(sink, "Uncompressed: 100%");
    ReportText(sink, "Uncompressed File Size: ");
    ReportNumber(sink, produced);
    ReportEndLine(sink);
  }
}

}  // namespace detail

template <Revision R>
void ReportPackSummary(const ReportSink& sink, std::int32_t bytesIn, std::int32_t bytesOut) {
  using namespace detail;
  constexpr const RevisionTexts& texts = Texts<R>;
  const std::int32_t shownOut = WrapAdd(bytesOut, texts.shownSizeExtra);
  ReportProgress(sink, LineText{}.Add(bytesIn).Add(" -> ").Add(shownOut).View());
  ReportEndLine(sink);
  ReportText(sink, texts.sizeBefore);
  ReportNumber(sink, bytesIn);
  ReportText(sink, texts.sizeUnit);
  ReportEndLine(sink);
  ReportText(sink, texts.sizeAfter);
  ReportNumber(sink, shownOut);
  ReportText(sink, texts.sizeUnit);
  ReportEndLine(sink);
  ReportText(sink, "Compression: ");
  ReportText(sink, CompressionFigure<R>(bytesIn, bytesOut).View());
  ReportText(sink, "%");
  ReportEndLine(sink);
}

// A Size other than 0 on an input that delivers no byte (the callers never
// do this: they pass the file's length) codes no token: the stream is the
// prefix alone, and the closing lines show 0 bytes in and a figure of 0.
template <Revision R>
PackOutcome PackStream(Engine& e, const ReportSink& sink, std::string_view name, std::int32_t size) {
  using namespace detail;
  const bool& stop = e.channels.stopRequested;
  ReportHeading<R>(sink, Texts<R>.packHeading, name);
  PutSizePrefix(e.channels.output, size);
  if (stop) return PackOutcome::Stopped;
  if (size == 0) return PackOutcome::Complete;

  PackCursor cursor = StartPack(e);
  if (stop) return PackOutcome::Stopped;
  PendingTokens pending;
  while (cursor.AheadLen > 0) {
    const std::uint16_t covered = TakeToken(e, cursor, pending);
    const std::uint16_t advanced = AdvanceReading(e, cursor, covered);
    e.BytesIn = WrapAdd(e.BytesIn, advanced);
    if (stop) return PackOutcome::Stopped;
    if (pending.count == pending.tokens.size() || e.BytesIn > e.NextReport) {
      CodePending(e, pending);
      if (stop) return PackOutcome::Stopped;
    }
    ReportPackProgress(e, sink);
    AdvanceTail(e, cursor, advanced, covered);
  }
  CodePending(e, pending);
  FlushBits(e.writer, e.channels.output);
  if (stop) return PackOutcome::Stopped;
  ReportPackSummary<R>(sink, e.BytesIn, e.writer.BytesOut);
  return PackOutcome::Complete;
}

template <Revision R>
UnpackOutcome UnpackStream(Engine& e, const ReportSink& sink, std::string_view name) {
  using namespace detail;
  InputChannel& in = e.channels.input;
  ReportHeading<R>(sink, Texts<R>.unpackHeading, name);
  e.Produced = 0;
  const std::uint32_t readsAtEndBefore = in.readsAtEnd;
  e.BytesIn = ReadSizePrefix(in);
  if (e.channels.stopRequested) return UnpackOutcome::Stopped;
  if (in.readsAtEnd != readsAtEndBefore) {
    ReportEndLine(sink);
    return UnpackOutcome::PrefixIncomplete;
  }
  if (e.BytesIn == 0) return UnpackOutcome::Empty;
  if (e.BytesIn < 0) {
    ReportEndLine(sink);
    return UnpackOutcome::NegativePrefix;
  }

  ResetModel(e.model);
  e.reader = BitReader{};  // each stream starts with an empty register
  DecodeCursor cursor = StartDecode(e);
  UnpackOutcome outcome = DecodeTokens<R>(e, sink, readsAtEndBefore, cursor);
  e.Produced = cursor.produced;
  StoreRing(e, cursor);
  if (outcome != UnpackOutcome::Stopped) {
    PutBytes(e.channels, cursor.block, static_cast<std::size_t>(cursor.out - cursor.block));
    if (e.channels.stopRequested) outcome = UnpackOutcome::Stopped;
  }
  if (outcome == UnpackOutcome::Stopped) return outcome;
  ReportEndLine(sink);  // ends the last progress line, or is an empty line
  if (outcome == UnpackOutcome::Complete) ReportUnpackClosing<R>(sink, e.Produced);
  return outcome;
}

}  // namespace qv::engine
