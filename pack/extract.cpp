// The extract command: restores the one file of a version 2.06 archive
// (NamePart + ".QVP" in the current directory) under its stored name, with
// its attribute word and date and time.
//
// The header is untrusted: besides its signature, name and size, the stored
// name must hold no control byte and must still name a file once its drive
// and directory part is dropped, so nothing from an archive reaches the
// terminal or a path unchecked.  The password rules are one table, read top
// to bottom.
//
// The restored file is staged beside its target and renamed into place only
// when it is complete and carries its attribute word and date and time; the
// rename replaces an older file (read-only or not) or a symbolic link at the
// target, never what a link points to.  Damaged coded data (a size prefix
// that disagrees with the header, an archive cut short, a match running past
// the size) end the run with no restored file rather than with garbage.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/drivers.h"
#include "format/headers.h"
#include "format/names.h"
#include "host/console_sink.h"
#include "host/file_operations.h"
#include "pack/qvpack.h"
#include "platform/dos_names.h"
#include "platform/text.h"

namespace qv::pack {
namespace {

using format::ReadFields;

constexpr const char* kChecking = "\xFE Checking File Integrity...";
constexpr const char* kCorruptHeader = "\xFE Corrupt Header!";
constexpr const char* kSound = "OK!";
constexpr const char* kProtected = "\xFE Archive is Password-Protected";
constexpr const char* kOptionAndPasswordNeeded = "\xFE -t <password> Must Be Specified";
constexpr const char* kWrongOption = "\xFE Wrong Option Specified";
constexpr const char* kPasswordNeeded = "\xFE Password Must Be Specified";
constexpr const char* kWrongPassword = "\xFE Wrong Password";
constexpr const char* kPasswordValid = "\xFE User Supplied Password Valid";
constexpr const char* kCorruptData = "\xFE Corrupt Archive Data -> Output File Deleted";

constexpr std::string_view kPasswordOption = "-t";

// What a row of the password table asks of one whole argument.
enum class Condition { None, IsOption, IsNotOption, IsPassword, IsNotPassword };

struct PasswordRow {
  int count;     // number of arguments
  int argument;  // the argument the condition reads
  Condition condition;
  std::array<const char*, 3> messages;  // printed in order; unused slots are null
  bool goOn;
};

// For a protected archive; an archive without password always goes on.
constexpr PasswordRow kPasswordRows[] = {
    {2, 0, Condition::None, {kProtected, kOptionAndPasswordNeeded}, false},
    {3, 3, Condition::IsNotOption, {kWrongOption, kProtected, kPasswordNeeded}, false},
    {3, 3, Condition::IsOption, {kProtected, kPasswordNeeded}, false},
    {4, 4, Condition::IsNotPassword, {kProtected, kWrongPassword}, false},
    {4, 4, Condition::IsPassword, {kProtected}, true},
    {5, 5, Condition::IsNotOption, {kWrongOption, kProtected, kPasswordNeeded}, false},
    {5, 5, Condition::IsOption, {kProtected, kPasswordNeeded}, false},
    {6, 6, Condition::IsNotPassword, {kProtected, kWrongPassword}, false},
    {6, 6, Condition::IsPassword, {}, true},
};

bool Holds(const PasswordRow& row, const platform::Arguments& args, std::string_view password) {
  const std::string_view word = args.Word(row.argument);
  switch (row.condition) {
    case Condition::None:
      return true;
    case Condition::IsOption:
      return word == kPasswordOption;
    case Condition::IsNotOption:
      return word != kPasswordOption;
    case Condition::IsPassword:
      return word == password;
    case Condition::IsNotPassword:
      return word != password;
  }
  return false;
}

// Prints the messages of the first matching row; true when the run goes on.
bool PasswordAccepted(const platform::Arguments& args, std::string_view password, platform::Console& console) {
  for (const PasswordRow& row : kPasswordRows) {
    if (row.count != args.Count() || !Holds(row, args, password)) continue;
    for (const char* message : row.messages) {
      if (message != nullptr) console.Line(message);
    }
    return row.goOn;
  }
  return false;  // the dispatch admits 2 to 6 arguments only
}

// Argument 4 as its slot holds it, unless "-t" before it makes it the
// password of a four-argument run (restore into the current directory).
std::string RestorePrefix(const CommandLine& line, const platform::Arguments& args) {
  if (args.Count() < 4) return {};
  if (args.Count() == 4 && args.Word(3) == kPasswordOption) return {};
  return line.valueArg;
}

// The header as read, with its two names unscrambled; all zero when the
// archive did not open or could not be read.
ReadFields ReadHeader(platform::File& archive) {
  std::array<std::uint8_t, format::HeaderSize(format::Version::V206)> bytes{};
  std::size_t got = 0;
  if (archive.IsOpen() && !platform::Read(archive, bytes.data(), bytes.size(), got).ok()) bytes.fill(0);
  return format::ReadHeader(format::Version::V206, bytes);
}

bool HeaderIsSound(const ReadFields& header) {
  return format::LooksSound(header) && !format::Refused(format::JudgeStoredName(header.fields.name));
}

// Restores the file into a staged output and puts it in place at `target`
// with its attribute word and date and time.  Returns the exit code.
int Restore(platform::File& archive, const ReadFields& header, std::string_view nameArg, const std::string& target,
            platform::Console& console) {
  const std::unique_ptr<host::FileCoder> coder = host::MakeFileCoder(host::ConsoleSink(console));
  const std::string& storedName = header.fields.name;
  const host::UnpackRules rules{
      .unpack = &engine::UnpackStream<engine::Revision::Current>,
      .archiveName = nameArg,
      .storedName = storedName,
      .targetName = target,
      .damagedMessage = kCorruptData,
      .expectedSize = header.fields.originalSize,
      .emptyIsDamaged = true,
      .restoredInfo = host::RestoredFileInfo{header.fields.attributes, header.fields.timeStamp},
  };
  return host::UnpackIntoStagedFile(*coder, archive, rules) ? 0 : 1;
}

}  // namespace

int RunExtract(const CommandLine& line, const platform::Arguments& args, platform::Console& console) {
  platform::File archive;
  // Deliberately not read: an archive that did not open reads as an all-zero
  // header, which the integrity check reports as a corrupt header.
  (void)platform::OpenDosName(line.namePart + ".QVP", archive);
  const ReadFields header = ReadHeader(archive);

  console.Text(kChecking);
  if (!HeaderIsSound(header)) {
    console.Line(kCorruptHeader);
    return 1;
  }
  console.Line(kSound);

  const std::string& password = header.fields.password;
  const bool isProtected = platform::GreaterThanBlank(password);
  if (isProtected && !PasswordAccepted(args, password, console)) return 1;
  const std::string target = RestorePrefix(line, args) + std::string(format::RestoredName(header.fields.name));
  if (isProtected) console.Line(kPasswordValid);
  return Restore(archive, header, line.nameArg, target, console);
}

}  // namespace qv::pack
