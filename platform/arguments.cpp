/*
 * Builds the word list by passing each source through AddSplit, which cuts text at blanks and
 * control bytes, so one host argument can yield several words or none.
 */
#include "platform/arguments.h"

#include "platform/codepage.h"
#include "platform/process.h"

namespace qv::platform {

Arguments Arguments::FromHost(int argc, const char* const* argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) args.AddSplit(Utf8ToCp437(argv[i]));
  return args;
}

Arguments Arguments::FromProgram(int argc, char** argv) {
  const std::vector<std::string> words = ProgramArguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& word : words) pointers.push_back(word.c_str());
  // FromHost starts at index 1, so element 0 is skipped here too; the pointers stay valid because
  // `words` outlives the call.
  return FromHost(static_cast<int>(pointers.size()), pointers.data());
}

Arguments Arguments::FromWords(const std::vector<std::string>& words) {
  Arguments args;
  for (const std::string& w : words) args.AddSplit(w);
  return args;
}

void Arguments::AddSplit(std::string_view cp437) {
  std::size_t i = 0;
  // Without the unsigned casts, a byte of 0x80 or more would be negative where char is signed and
  // would count as a blank.
  while (i < cp437.size()) {
    while (i < cp437.size() && static_cast<unsigned char>(cp437[i]) <= ' ') ++i;
    const std::size_t start = i;
    while (i < cp437.size() && static_cast<unsigned char>(cp437[i]) > ' ') ++i;
    if (i > start) words_.emplace_back(cp437.substr(start, i - start));
  }
}

std::string_view Arguments::Word(int n) const {
  if (n < 1 || n > Count()) return {};
  return words_[static_cast<std::size_t>(n - 1)];
}

}  // namespace qv::platform
