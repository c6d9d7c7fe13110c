// The text screen, the part every host shares: CP437 in, UTF-8 out, progress
// lines that overwrite themselves, colours as ANSI sequences.  Output is
// converted byte by byte into a fixed buffer and handed to the backend's
// Flush (posix/console.cpp, windows/console.cpp) when a line ends, a
// progress line is drawn on a terminal or the buffer fills, so progress
// shows at once where it is watched, without a write per character, and
// costs a few large writes where it is not.
#include "platform/console.h"

#include <charconv>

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

void Console::EmitCp437(std::string_view cp437) {
  for (const char c : cp437) Emit(Cp437ByteToUtf8(static_cast<std::uint8_t>(c), true).View());
}

void Console::Emit(std::string_view utf8) {
  if (capture_ != nullptr) {
    capture_->append(utf8);
    return;
  }
  for (const char c : utf8) {
    if (pendingSize_ == pending_.size()) Flush();
    pending_[pendingSize_++] = c;
  }
}

}  // namespace qv::platform
