// The command line of `qv`: GNU conventions through getopt_long (short
// options bundle, --long=VALUE, "--" ends the options), one operation per
// run, compress by default.
//
// Parsing only reads the words: whether files exist, whether standard input
// is a terminal and the like are decided later, by the run.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv::cli {

enum class Operation { Compress, Decompress, List, Test, Upgrade };

struct Options {
  Operation operation = Operation::Compress;
  int format = 3;                         // QV_V206, QV_V204B or QV_V204 (compress, upgrade)
  bool toStdout = false;                  // -c
  bool force = false;                     // -f
  bool removeSource = false;              // --rm
  bool recursive = false;                 // -r
  bool json = false;                      // --json (list, test, decompress, compress)
  bool sha256 = false;                    // --sha256: sha256sum lines (test, decompress, compress)
  bool salvage = false;                   // --salvage (decompress): keep what decoded before damage
  bool dosName = false;                   // --dos-name (compress): name each archive after its stored name
  bool dropPassword = false;              // --drop-password (upgrade): a downgrade may lose the password
  int verbosity = 1;                      // 0 quiet, 1 normal, 2 verbose
  bool progress = true;                   // --progress / --no-progress
  std::optional<std::string> password;    // -p, as typed (UTF-8)
  std::optional<std::string> storedName;  // --name, as typed (UTF-8)
  std::optional<std::string> outputPath;  // -o
  std::optional<std::string> directory;   // -C
  int threads = 0;                        // -T; 0: one per core
  std::vector<std::string> files;         // operands, "-" for standard input
};

struct ParsedCommandLine {
  enum class Action { Run, Help, Version, Error };
  Action action = Action::Run;
  Options options;
  std::string error;  // for Action::Error: the reason, without "qv: "
};

// args[0] is the program name, as in argv.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The text of --help and of --version, each ending with a line end.
std::string HelpText();
std::string VersionText(const char* libraryVersion);

// The hint that follows a command-line error.
inline constexpr const char* kTryHelp = "Try 'qv --help' for more information.\n";

}  // namespace qv::cli
