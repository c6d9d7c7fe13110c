// The Windows tests' support (see windows_support.h).
#include "tests/windows/windows_support.h"

#include <algorithm>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace qv::windows_test {
namespace {

// Starts the built programs for the tests and prepares or inspects their files. RunProgram quotes
// the arguments, starts the child with its output on a pipe, reads until the pipe ends or a set
// limit is reached, then waits for the exit code. Scratch owns a folder, cleared on creation and
// removed on destruction. The tests use UTF-8 and the system UTF-16; Wide asks for the converted
// length first, then fills a buffer of that size.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

// One argument quoted as CommandLineToArgvW reads it back.
std::wstring Quoted(const std::wstring& arg) {
  // An empty argument must be quoted too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes matter only before a quote: there they are doubled and one more escapes the
    // quote, so one backslash and a quote become three backslashes and a quote. Before another
    // character they stay as counted.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote comes next, so trailing backslashes are doubled to keep them from escaping
  // it.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// The environment of the child: this process's own, TZ=UTC, no NO_COLOR.
std::wstring ChildEnvironment() {
  std::vector<std::wstring> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  // The block is a run of zero-terminated strings closed by an empty one; each step skips a string
  // and its terminator.
  for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
    const std::wstring entry = p;
    if (entry.rfind(L"TZ=", 0) == 0 || entry.rfind(L"NO_COLOR=", 0) == 0) continue;
    entries.push_back(entry);
  }
  ::FreeEnvironmentStringsW(block);
  entries.push_back(L"TZ=UTC");
  std::wstring flat;
  for (const std::wstring& e : entries) flat += e + L'\0';
  // A second zero right after the last entry's own ends the block.
  flat += L'\0';
  return flat;
}

// The Unix epoch in FILETIME units, 100 ns ticks counted from 1601. LastWriteOf subtracts it and
// SetLastWrite adds it.
constexpr std::int64_t kEpochOffset = 116444736000000000LL;

fs::path ProgramPath(const std::string& program) {
  if (program == "QVPack") return QV_PROGRAM_QVPACK;
  if (program == "QVRev206") return QV_PROGRAM_QVREV206;
  if (program == "QVRev204B") return QV_PROGRAM_QVREV204B;
  if (program == "qv") return QV_PROGRAM_QV;
  throw std::invalid_argument("not a program of this build: " + program);
}

// Removes a folder and everything in it, read-only entries too, by paths
// in the \\?\ form, so that folders deeper than the classic limit go as
// well (the run-time's remove_all does not take that form).  A link to a folder is
// removed, not followed.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW entry{};
  const HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      // Following these entries would send the recursion back into this folder or out to its
      // parent.
      if (name == L"." || name == L"..") continue;
      const std::wstring child = folder + L"\\" + name;
      ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      const DWORD kind = entry.dwFileAttributes;
      if ((kind & FILE_ATTRIBUTE_DIRECTORY) != 0 && (kind & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        RemoveTree(child);
      } else if ((kind & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::RemoveDirectoryW(child.c_str());
      } else {
        ::DeleteFileW(child.c_str());
      }
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
  }
  ::RemoveDirectoryW(folder.c_str());
}

// The prefix switches off the resolution of relative paths, so the path is made absolute first.
std::wstring Verbatim(const fs::path& path) { return L"\\\\?\\" + fs::absolute(path).wstring(); }

}  // namespace

fs::path TestData() { return fs::path(QV_TEST_DATA_DIR); }

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& directory,
                      const RunOptions& options) {
  const fs::path exe = ProgramPath(program);
  std::wstring command = Quoted(exe.wstring());
  for (const std::string& a : args) command += L" " + Quoted(Wide(a));

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  // Both ends start out inheritable. The read end is then taken back, or the child would hold a
  // reader of its own and not notice that this one has gone.
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  const HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null;
  startup.hStdOutput = writeEnd;
  startup.hStdError = options.errorsInOutput ? writeEnd : null;
  PROCESS_INFORMATION process{};
  std::wstring environment = ChildEnvironment();
  const std::wstring cwd = directory.wstring();
  // CreateProcessW may write to the command line, hence the mutable buffer. This process's copy of
  // the write end is closed afterwards, or the reads below would never see the end.
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, environment.data(),
                        cwd.c_str(), &startup, &process)) {
    throw std::runtime_error("CreateProcessW failed for " + program);
  }
  ::CloseHandle(writeEnd);
  ::CloseHandle(null);
  ProgramRun run;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    DWORD ask = sizeof buffer;
    // A negative limit reads to the end. With a limit of 10, at most 10 bytes are asked for, and
    // the loop stops once they are in.
    if (options.closeOutputAfter >= 0) {
      const auto left = options.closeOutputAfter - static_cast<long>(run.output.size());
      if (left <= 0) break;
      ask = static_cast<DWORD>(std::min<long>(left, static_cast<long>(sizeof buffer)));
    }
    if (!::ReadFile(readEnd, buffer, ask, &got, nullptr) || got == 0) break;
    run.output.append(buffer, got);
  }
  ::CloseHandle(readEnd);  // a reader that stops early goes away here
  ::WaitForSingleObject(process.hProcess, 120000);
  ::GetExitCodeProcess(process.hProcess, &run.exitCode);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return run;
}

// The process id and the counter keep apart the folders of one process and those of processes
// running side by side.
Scratch::Scratch() {
  static int counter = 0;
  path_ = fs::temp_directory_path() /
          ("qv-windows-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++));
  // A folder of the same name is left from an earlier process of this id.
  RemoveTree(Verbatim(path_));
  fs::create_directories(path_);
}

Scratch::~Scratch() { RemoveTree(Verbatim(path_)); }

// A file that cannot be opened gives an empty string, not an error.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

DWORD AttributesOf(const fs::path& path) { return ::GetFileAttributesW(path.c_str()); }

// Gives whole seconds since 1970, dropping the fraction, or -1 when the file cannot be queried.
std::int64_t LastWriteOf(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime);
  return (ticks - kEpochOffset) / 10000000;
}

void SetLastWrite(const fs::path& path, std::int64_t unixSeconds) {
  const HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // For 1058201130 this gives 127026747300000000 ticks, which the next line splits into two 32-bit
  // halves.
  const auto ticks = static_cast<std::uint64_t>(unixSeconds * 10000000 + kEpochOffset);
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  ::SetFileTime(h, nullptr, nullptr, &ft);
  ::CloseHandle(h);
}

std::vector<std::string> NamesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  // Directory order is unspecified; sorting lets the tests compare with fixed lists.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qv::windows_test
