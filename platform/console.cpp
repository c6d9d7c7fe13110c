// The text screen, the part every host shares: CP437 in, UTF-8 out, progress
// lines that overwrite themselves, colours as ANSI sequences.  Output is
// converted into a fixed buffer (runs of plain ASCII copied whole, other
// bytes one by one) and handed to the backend's Flush (posix/console.cpp,
// windows/console.cpp) when a line ends, a progress line is drawn on a
// terminal or the buffer fills, so progress shows at once where it is
// watched, without a write per character, and costs a few large writes
// where it is not.
#include "platform/console.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/codepage.h"
#include "platform/terminal.h"

namespace qv::platform {
namespace {

std::string_view ColourCode(Colour colour) { return colour == Colour::LightBlue ? "\x1b[94m" : "\x1b[97m"; }

constexpr std::string_view kColourReset = "\x1b[0m";

}  // namespace

Console::Console(std::string* capture, bool colours) : capture_(capture), colours_(colours) {}

Console::Console(File out, bool colours) : out_(std::move(out)), colours_(colours), live_(IsTerminal(out_)) {}

Console::~Console() { Flush(); }

void Console::CloseProgress() {
  if (progressOpen_) {
    progressOpen_ = false;
    Emit("\n");
  }
}

void Console::Text(std::string_view cp437) {
  CloseProgress();
  EmitCp437(cp437);
}

void Console::Number(std::int64_t value) {
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  Text(std::string_view(digits.data(), static_cast<std::size_t>(result.ptr - digits.data())));
}

void Console::EndLine() {
  progressOpen_ = false;
  Emit("\n");
  Flush();
}

void Console::Line(std::string_view cp437) {
  Text(cp437);
  EndLine();
}

void Console::Progress(std::string_view cp437) {
  Emit("\r");
  EmitCp437(cp437);
  progressOpen_ = true;
  if (live_) Flush();
}

void Console::Coloured(Colour colour, std::string_view cp437) {
  CloseProgress();
  if (colours_) Emit(ColourCode(colour));
  EmitCp437(cp437);
  if (colours_) Emit(kColourReset);
}

// Bytes below 127 are their own UTF-8, so runs of them go in whole and only
// the others are converted one by one: a restore draws a progress line
// every KiB, and converting byte by byte took about 1.5% of its time
// (perf; callgrind: 2.0M instructions of 192M on the corpus, now 0.5M).
void Console::EmitCp437(std::string_view cp437) {
  while (!cp437.empty()) {
    const auto special =
        std::find_if(cp437.begin(), cp437.end(), [](char c) { return static_cast<std::uint8_t>(c) >= 0x7F; });
    const auto plain = static_cast<std::size_t>(special - cp437.begin());
    Emit(cp437.substr(0, plain));
    if (plain == cp437.size()) return;
    Emit(Cp437ByteToUtf8(static_cast<std::uint8_t>(cp437[plain]), true).View());
    cp437.remove_prefix(plain + 1);
  }
}

void Console::Emit(std::string_view utf8) {
  if (capture_ != nullptr) {
    capture_->append(utf8);
    return;
  }
  while (!utf8.empty()) {
    if (pendingSize_ == pending_.size()) Flush();
    const std::size_t part = std::min(utf8.size(), pending_.size() - pendingSize_);
    std::memcpy(pending_.data() + pendingSize_, utf8.data(), part);
    pendingSize_ += part;
    utf8.remove_prefix(part);
  }
}

}  // namespace qv::platform
