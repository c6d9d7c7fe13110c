// The command line as the programs see it: the host's arguments, turned from
// UTF-8 into CP437 and split further at every byte of 32 or less, so that a
// word is a run of bytes above 32 and there is no quoting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

class Arguments {
 public:
  Arguments() = default;
  // argv[1..argc-1] of the host, UTF-8 text.
  static Arguments FromHost(int argc, const char* const* argv);
  // The running program's own (ProgramArguments, process.h): main's argc
  // and argv, read as the host gives them in full.
  static Arguments FromProgram(int argc, char** argv);
  // Words given as CP437 text (tests); each is split like a host argument.
  static Arguments FromWords(const std::vector<std::string>& words);

  int Count() const { return static_cast<int>(words_.size()); }
  // Argument n, counted from 1; an empty text when there are fewer.
  std::string_view Word(int n) const;

 private:
  void AddSplit(std::string_view cp437);
  std::vector<std::string> words_;
};

}  // namespace qv::platform
