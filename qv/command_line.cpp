// Command-line parsing for `qv` (see command_line.h).  getopt_long does the
// GNU part; its own messages are turned off (opterr = 0) so that every text
// goes through the run's standard error, which keeps in-process runs (tests,
// fuzzing) quiet and lets them read what a user would see.
#include "qv/command_line.h"

#include <getopt.h>

#include <charconv>
#include <cstring>
#include <string_view>

namespace qv::cli {
namespace {

// Turns the words of a command line into a ParsedCommandLine: settings to run with, a request for
// help or version, or an error text. ParseCommandLine drives getopt_long over the two option
// tables, stores each option as it arrives, and has Contradiction judge the combination once the
// loop is over. getopt_long keeps its state in process-wide variables, so two threads must not
// parse at the same time. The codes here belong to long options without a letter; they start at
// 256 to stay clear of every character code.
enum LongOnly : int {
  kRemove = 256,
  kFormat,
  kName,
  kJson,
  kProgress,
  kNoProgress,
  kFast,
  kBest,
  kSha256,
  kSalvage,
  kDosName,
  kDropPassword,
};

// The null flag field makes getopt_long return the last field, so a long option with a letter
// shares that letter's case below. getopt_long also accepts unique prefixes: --js means --json
// today, and a new name with the same start would make it ambiguous. The zero entry must stay
// last, as it ends the table.
constexpr option kLongOptions[] = {
    {"compress", no_argument, nullptr, 'z'},
    {"decompress", no_argument, nullptr, 'd'},
    {"extract", no_argument, nullptr, 'x'},
    {"list", no_argument, nullptr, 'l'},
    {"test", no_argument, nullptr, 't'},
    {"upgrade", no_argument, nullptr, 'u'},
    {"stdout", no_argument, nullptr, 'c'},
    {"to-stdout", no_argument, nullptr, 'c'},
    {"output", required_argument, nullptr, 'o'},
    {"directory", required_argument, nullptr, 'C'},
    {"force", no_argument, nullptr, 'f'},
    {"keep", no_argument, nullptr, 'k'},
    {"rm", no_argument, nullptr, kRemove},
    {"password", required_argument, nullptr, 'p'},
    {"format", required_argument, nullptr, kFormat},
    {"name", required_argument, nullptr, kName},
    {"recursive", no_argument, nullptr, 'r'},
    {"threads", required_argument, nullptr, 'T'},
    {"json", no_argument, nullptr, kJson},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"progress", no_argument, nullptr, kProgress},
    {"no-progress", no_argument, nullptr, kNoProgress},
    {"sha256", no_argument, nullptr, kSha256},
    {"salvage", no_argument, nullptr, kSalvage},
    {"dos-name", no_argument, nullptr, kDosName},
    {"drop-password", no_argument, nullptr, kDropPassword},
    {"fast", no_argument, nullptr, kFast},
    {"best", no_argument, nullptr, kBest},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// "+" would stop at the first operand; GNU programs take options anywhere.
// The digits are gzip's levels, taken only to say why qv has none.
constexpr const char* kShortOptions = ":zdxltucko:C:fp:rT:vqhV123456789";

// Ties an option letter to its operation. Several letters may share one, as d and x do, and then
// do not conflict with each other.
struct OperationLetter {
  int letter;
  Operation operation;
};
constexpr OperationLetter kOperations[] = {
    {'z', Operation::Compress}, {'d', Operation::Decompress}, {'x', Operation::Decompress},
    {'l', Operation::List},     {'t', Operation::Test},       {'u', Operation::Upgrade},
};

// A version as typed after --format, with the number that Options::format carries for it.
struct FormatName {
  std::string_view text;
  int version;
};
constexpr FormatName kFormats[] = {{"2.06", 3}, {"2.04b", 2}, {"2.04B", 2}, {"2.04", 1}};

// Only a whole, exact match counts: \"2.04b\" gives 2, while \"2.4\" or an empty text gives
// nothing.
std::optional<int> ParseFormat(std::string_view text) {
  for (const FormatName& f : kFormats) {
    if (f.text == text) return f.version;
  }
  return std::nullopt;
}

// More threads than files at once is never faster, and the termination
// handler keeps room for this many staged outputs.
constexpr int kMostThreads = 64;

// Accepts a plain decimal number from 0 up. The upper bound is left to the caller, which words
// that error differently.
std::optional<int> ParseThreads(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so the end must be checked too:
  // \"8x\" parses as 8 but stops early. An empty text and a number too large for int set the
  // error, and \"-1\" parses but is refused by its sign.
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// gzip's -1 to -9, --fast and --best choose how hard it searches; the
// format has one coding (every archive of a file is the same bytes), so
// there is nothing to choose and the option is refused with the reason.
std::string NoLevels(const std::string& option) {
  return option + ": QV archives have one compression level (every archive of a file is the same); leave it out";
}

// The option as the user wrote it, for messages.
std::string OptionName(int letter, int longIndex) {
  // longIndex is -1 unless the long spelling was used, so a bad thread count is reported under -T
  // or --threads, whichever was typed.
  if (longIndex >= 0) return std::string("--") + kLongOptions[longIndex].name;
  return std::string("-") + static_cast<char>(letter);
}

std::string UnknownOption(const std::vector<char*>& argv, int optopt) {
  // An unknown short option leaves its letter in optopt: -y gives \"invalid option -- 'y'\". An
  // unknown long one leaves 0, and the whole word is quoted, with any =VALUE in it.
  if (optopt != 0) return std::string("invalid option -- '") + static_cast<char>(optopt) + "'";
  // A long option: getopt has already moved past it.
  const char* word = argv[static_cast<std::size_t>(::optind - 1)];
  return std::string("unrecognized option '") + word + "'";
}

std::string MissingValue(const std::vector<char*>& argv, int optopt) {
  // A long option that has a letter leaves that letter in optopt, so --output without its value is
  // reported as 'o', just like -o. One without a letter, such as --format with 257, is named by
  // its word instead. The test for 0 matters because strchr would find the string's terminating
  // NUL.
  if (optopt != 0 && optopt < 256 && std::strchr(kShortOptions, optopt) != nullptr) {
    return std::string("option requires an argument -- '") + static_cast<char>(optopt) + "'";
  }
  return std::string("option '") + argv[static_cast<std::size_t>(::optind - 1)] + "' requires an argument";
}

// The checks that need the whole line.
std::string Contradiction(const Options& o) {
  if (o.json && o.operation == Operation::Upgrade) return "--json works with -l, -t, -d and compress only";
  if (o.sha256 && (o.operation == Operation::List || o.operation == Operation::Upgrade)) {
    return "--sha256 works with -t, -d and compress only";
  }
  if (o.sha256 && o.json) return "--sha256 and --json exclude each other (the JSON records carry sha256)";
  if (o.sha256 && o.toStdout) return "--sha256 prints on standard output, which -c gives the data";
  // Decompress is not the default, so --salvage without -d or -x is refused too.
  if (o.salvage && o.operation != Operation::Decompress) return "--salvage works with -d only";
  if (o.dosName && o.operation != Operation::Compress) return "--dos-name works with compress only";
  if (o.dosName && (o.outputPath || o.toStdout))
    return "--dos-name names archives beside their files: not with -o or -c";
  if (o.dropPassword && o.operation != Operation::Upgrade) return "--drop-password works with -u only";
  // The operands are only counted here, so -o with none passes.
  if (o.outputPath && o.files.size() > 1) return "-o takes one FILE only";
  if (o.outputPath && o.toStdout) return "-o and -c exclude each other";
  if (o.outputPath && o.directory) return "-o and -C exclude each other";
  if (o.removeSource && o.toStdout) return "--rm does not go with -c";
  if (o.storedName && o.operation != Operation::Compress) return "--name works with compress only";
  // 3 is the default format, so this is met only when --format chose an older version. An empty
  // password counts as given: the test is whether -p was used, not what it holds.
  if (o.password && o.operation == Operation::Compress && o.format != 3) {
    return "only version 2.06 stores a password (--format=2.06)";
  }
  if (o.operation == Operation::Upgrade && (o.toStdout || o.outputPath || o.directory)) {
    return "-u rewrites each archive in place: -c, -o and -C do not apply";
  }
  // The caller takes the empty text as agreement, so every rule above must return a non-empty
  // reason.
  return {};
}

}  // namespace

// Words are judged in order and the first one that settles the outcome ends the parse: -h before
// an unknown option gives the help, while an unknown option before -h gives the error.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  Options& o = parsed.options;
  // getopt_long works on pointers to writable characters, so it gets a copy and the caller's
  // strings stay untouched.
  std::vector<std::string> words(args);
  std::vector<char*> argv;
  // These pointers lead into the strings of `words`, which must not be added to or changed from
  // here on, or they could dangle.
  for (std::string& w : words) argv.push_back(w.data());
  // Ends the array as a real argv ends; argc does not count it.
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  // Returns a copy of the result as it stands, so options stored before the error are still in it;
  // callers must look at the action first.
  auto fail = [&parsed](std::string reason) {
    parsed.action = ParsedCommandLine::Action::Error;
    parsed.error = std::move(reason);
    return parsed;
  };

  // Kept apart from o.operation, whose default is Compress, so that an explicit -z can be told
  // from no operation at all: -z -d is an error, -d alone is not.
  std::optional<Operation> chosen;
  ::opterr = 0;
  ::optind = 0;  // a full re-initialisation, so that a process may parse more than once
  for (;;) {
    // Reset in each round because getopt_long sets it only for a long option; a stale index would
    // put the wrong name in a message.
    int longIndex = -1;
    const int c = ::getopt_long(argc, argv.data(), kShortOptions, kLongOptions, &longIndex);
    if (c == -1) break;
    // Options without a value leave optarg null, which a string_view must not be built from. The
    // view points into `words`, which ends with this function, so the cases below store copies.
    const std::string_view value = ::optarg != nullptr ? ::optarg : "";
    bool isOperation = false;
    for (const OperationLetter& op : kOperations) {
      if (op.letter != c) continue;
      isOperation = true;
      // Repeating an operation is fine, also by another letter: -d -x passes, -d -t fails.
      if (chosen && *chosen != op.operation) return fail("one operation at a time (-z, -d, -l, -t, -u)");
      chosen = op.operation;
    }
    // The switch has no cases for operation letters; without this they would fall to its default
    // and be reported as unknown.
    if (isOperation) continue;
    switch (c) {
      case 'c':
        o.toStdout = true;
        break;
      case 'o':
        // A repeated option replaces the earlier value, so the last -o counts; the other options
        // with values work the same way.
        o.outputPath = std::string(value);
        break;
      case 'C':
        o.directory = std::string(value);
        break;
      case 'f':
        o.force = true;
        break;
      case 'k':
        break;  // keeping is the default
      case kRemove:
        o.removeSource = true;
        break;
      case 'p':
        o.password = std::string(value);
        break;
      case kName:
        o.storedName = std::string(value);
        break;
      case 'r':
        o.recursive = true;
        break;
      case kJson:
        o.json = true;
        break;
      case 'v':
        // -v and -q set the same field, so the later one wins: -v -q gives 0. A second -v adds
        // nothing.
        o.verbosity = 2;
        break;
      case 'q':
        o.verbosity = 0;
        break;
      case kProgress:
        o.progress = true;
        break;
      case kNoProgress:
        o.progress = false;
        break;
      case 'h':
        parsed.action = ParsedCommandLine::Action::Help;
        // Returns before the contradictions are checked, so help is shown even beside options that
        // exclude each other.
        return parsed;
      case 'V':
        parsed.action = ParsedCommandLine::Action::Version;
        return parsed;
      case kFormat: {
        const std::optional<int> version = ParseFormat(value);
        // The message lists the accepted versions by hand; keep it in step with kFormats.
        if (!version) return fail("--format: unknown version '" + std::string(value) + "' (2.06, 2.04b or 2.04)");
        o.format = *version;
        break;
      }
      case 'T': {
        const std::optional<int> threads = ParseThreads(value);
        if (!threads) return fail(OptionName(c, longIndex) + ": not a number of threads: '" + std::string(value) + "'");
        // 64 passes and 65 is refused. 0 passes as well and keeps its meaning of one per core.
        if (*threads > kMostThreads) {
          return fail(OptionName(c, longIndex) + ": at most " + std::to_string(kMostThreads) + " threads, not " +
                      std::string(value));
        }
        o.threads = *threads;
        break;
      }
      case kSha256:
        o.sha256 = true;
        break;
      case kSalvage:
        o.salvage = true;
        break;
      case kDosName:
        o.dosName = true;
        break;
      case kDropPassword:
        o.dropPassword = true;
        break;
      case kFast:
      case kBest:
        return fail(NoLevels(OptionName(c, longIndex)));
      // A missing value arrives as ':' rather than '?' because kShortOptions starts with a colon.
      case ':':
        return fail(MissingValue(argv, ::optopt));
      default:
        // The digits are listed in kShortOptions, so each arrives as its own code. In -19 the 1
        // comes first and already ends the parse.
        if (c >= '1' && c <= '9') return fail(NoLevels(OptionName(c, longIndex)));
        return fail(UnknownOption(argv, ::optopt));
    }
  }
  // Without an operation option the default from Options stands.
  if (chosen) o.operation = *chosen;
  for (int i = ::optind; i < argc; ++i) o.files.emplace_back(words[static_cast<std::size_t>(i)]);
  // Must follow the line that settles o.operation, since most of the rules depend on it.
  if (const std::string reason = Contradiction(o); !reason.empty()) return fail(reason);
  return parsed;
}

// Written by hand, not built from the tables: a new option, a changed default or another
// kMostThreads (the \"at most 64\" below) has to be changed here as well.
std::string HelpText() {
  return "Usage: qv [OPTION]... [FILE]...\n"
         "Compress FILEs into .QVP archives (version 2.06 by default), or restore, list,\n"
         "test or upgrade .QVP archives of any version (2.04, 2.04 Rev B, 2.06).\n"
         "With no FILE, or when FILE is -, read standard input.\n"
         "\n"
         "Operations (one at a time; compress is the default):\n"
         "  -z, --compress      archive each FILE as NAME.QVP beside it\n"
         "  -d, --decompress    restore the stored file of each archive (also -x, --extract)\n"
         "  -l, --list          list the archives (reads their headers only)\n"
         "  -t, --test          decode each archive fully, writing nothing (no password\n"
         "                      needed)\n"
         "  -u, --upgrade       rewrite each archive in place as 2.06 (or the --format version)\n"
         "\n"
         "Options:\n"
         "  -c, --stdout        write to standard output, keep every file\n"
         "  -o, --output=PATH   write the output to PATH (one FILE only)\n"
         "  -C, --directory=DIR write the outputs into DIR (made for the files written;\n"
         "                      with -r each keeps its folder below the named one)\n"
         "  -f, --force         replace existing outputs\n"
         "  -k, --keep          keep the input files (the default)\n"
         "      --rm            remove each input once its output is complete\n"
         "  -p, --password=PW   the password to store (compress) or to give (decompress,\n"
         "                      a downgrade); at most 20 characters count\n"
         "      --format=VER    the version to write: 2.06, 2.04b or 2.04\n"
         "      --name=NAME     the stored name (compress); standard input stores STDIN\n"
         "      --dos-name      name each new archive after its stored name (REPORT-F.QVP),\n"
         "                      a name that legacy readers and QVPack -e can be given\n"
         "      --salvage       -d: keep the bytes of a damaged archive that decoded\n"
         "                      before the damage was found (exit status 1 all the same)\n"
         "      --drop-password -u: let a downgrade to 2.04 or 2.04b drop the password\n"
         "      --sha256        print HASH  FILE lines as sha256sum does, for each stored\n"
         "                      file restored (-d), tested (-t) or archived (compress)\n"
         "  -r, --recursive     descend into directories\n"
         "  -T, --threads=N     work on N files at once (0, the default: one per core;\n"
         "                      at most 64), or give a single file N threads\n"
         "      --json          one JSON array of records on standard output (-l, -t,\n"
         "                      -d, compress); -t, -d and compress give each sha256\n"
         "  -v, --verbose       say more (-t: print PATH: OK for each sound archive)\n"
         "  -q, --quiet         say only what went wrong\n"
         "      --progress      a progress bar on a terminal for files of more than 4 MiB\n"
         "                      (the default)\n"
         "      --no-progress   no progress bar\n"
         "  -h, --help          show this help and exit\n"
         "  -V, --version       show the version and exit\n"
         "\n"
         "Stored names are DOS names: upper case, at most 8 characters and a 3-character\n"
         "extension, code page 437; other characters become _.  The archive password is\n"
         "a guard against extracting by accident, NOT encryption: it is stored reversibly\n"
         "scrambled and the compressed data are the same with and without it.  The\n"
         "format holds no checksum, no mode bits beyond read-only, and no owner.\n"
         "\n"
         "Exit status: 0 all done, 1 an error with any file, 2 warnings only.\n";
}

// The suite's version is fixed when this is compiled, while the library's comes from the caller,
// so the two may differ. libraryVersion must not be null, as it is appended to a std::string.
std::string VersionText(const char* libraryVersion) {
  return std::string("qv (QV archive suite) ") + QV_SUITE_VERSION + ", libqv " + libraryVersion +
         "\n"
         "Reads and writes .QVP archives of versions 2.04, 2.04 Rev B and 2.06.\n"
         "Copyright (c) 2026 The QVPack maintainers.  Licence: MIT <https://opensource.org/licenses/MIT>.\n";
}

}  // namespace qv::cli
