// The text screen of the programs.
//
// Every program writes all of its console output through one Console. The
// programs think in code page 437 bytes (their texts and archives hold them);
// the console turns them into UTF-8 for the host terminal, ends lines with
// "\n", keeps the carriage returns that let progress lines overwrite
// themselves, and draws the two palette colours as ANSI bright blue and
// bright white when standard output is a terminal and NO_COLOR is not set.
//
// A progress line begins with a carriage return and stays open (no line end)
// until the next line end.  Any other text that arrives while a progress line
// is open first ends that line, so every message stands on a line of its own.
//
// A console over a file converts into a fixed buffer inside the
// Console and writes it out when a line ends, a progress line is drawn or
// the buffer is full: nothing is allocated per line, so the progress lines
// of a stream being coded cost no heap traffic.  A progress line is drawn
// at once only on a terminal, where someone watches it; into a pipe or a
// file the same bytes go out when the buffer fills or a line ends (the
// first message after the progress), so a 2.5 MB stream costs a handful of
// writes instead of one per kilobyte coded.  What is still held when the
// program ends goes out then: at exit, and from the termination handler
// on SIGINT, SIGTERM and SIGHUP (see posix/signals.cpp).  A Console made over a
// std::string captures the exact bytes that the host would see (colours off
// unless asked for), which is how tests read output; it appends to that
// string.
//
// A console whose writes fail stays silent from then on; that never changes
// what a run does (see console.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace qv::platform {

// The two colours of the 16-colour text palette that the programs use.
enum class Colour : std::uint8_t { LightBlue = 9, White = 15 };

class Console {
 public:
  // The console of the running program: standard output.
  static Console& Host();

  // A console that appends its UTF-8 output to *capture.
  explicit Console(std::string* capture, bool colours = false);
  // A console that writes to `out` (a borrowed file is not closed by it).
  Console(File out, bool colours);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console();

  // Text continuing the current line (CP437 bytes).
  void Text(std::string_view cp437);
  // A signed number in decimal, without leading blanks or zeros.
  void Number(std::int64_t value);
  // Ends the current line; ends an open progress line without an empty line.
  void EndLine();
  // Text followed by a line end.
  void Line(std::string_view cp437);
  // Redraws the progress line in place: carriage return, text, no line end.
  // Shown at once.
  void Progress(std::string_view cp437);
  // Text in a palette colour, followed by a colour reset.
  void Coloured(Colour colour, std::string_view cp437);
  // Makes everything written so far visible.
  void Flush();
  // From the termination handler: writes what the host console still holds,
  // unless the signal came while it was writing (its bytes would be torn
  // or doubled).  Async-signal-safe; POSIX only.
  static void FlushOnTermination();

 private:
  void CloseProgress();
  void Emit(std::string_view utf8);
  void EmitCp437(std::string_view cp437);

  std::string* capture_ = nullptr;
  File out_;
  bool colours_ = false;
  bool progressOpen_ = false;
  bool silenced_ = false;           // a write failed: the host's reader is gone
  bool live_ = false;               // a terminal: each progress line is shown at once
  volatile bool flushing_ = false;  // inside Flush (read by the termination handler)
  std::size_t pendingSize_ = 0;
  std::array<char, 8192> pending_{};  // UTF-8 bytes not yet written to out_
};

}  // namespace qv::platform
