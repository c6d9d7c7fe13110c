// The file interface on a Windows host (see files.h): the wide calls of the
// system under UTF-8 paths, each through the fault seam, their errors as
// POSIX error numbers.
//
// Paths: UTF-8 in, UTF-16 to the system, "/" and "\" both separators, and
// a path longer than the classic limit made absolute under \\?\, so a deep
// folder of a collection opens like any other.  Names are looked up by the
// file system's own rules (not case-sensitive, as a rule).
//
// Device names: a last component such as CON, NUL.TXT or COM1 opens a
// device in every folder, so it is refused wherever a file is read, staged
// or removed (device_names.h), and is no entry of its folder for Inspect;
// the \\?\ form, taken verbatim, names the file it spells.
//
// Attributes: Windows keeps the DOS attribute word itself, so a restored
// file gets read-only, hidden, system and archive exactly as the archive
// says, and a packed file gives its own.  Permissions are those attributes.
//
// A staged output is durable: its data are flushed (FlushFileBuffers)
// before it is moved over its target with MOVEFILE_WRITE_THROUGH, which
// returns only once the move is on disk.  Its temporary file is registered
// with the control handler (termination.h) for as long as it exists.
#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/backend.h"
#include "platform/windows/device_names.h"
#include "platform/windows/host_calls.h"
#include "platform/windows/termination.h"

namespace qv::platform {
namespace {

// The attribute bits that are the DOS attribute word (same values).
constexpr DWORD kDosAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
static_assert(FILE_ATTRIBUTE_READONLY == AttrReadOnly && FILE_ATTRIBUTE_ARCHIVE == AttrArchive);

// 100-nanosecond steps from 1601 to the Unix epoch.
constexpr std::int64_t kEpochOffset = 116444736000000000LL;

std::time_t FromFileTime(const FILETIME& ft) {
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return static_cast<std::time_t>((ticks - kEpochOffset) / 10000000);
}

FILETIME ToFileTime(std::time_t when) {
  const auto ticks = static_cast<std::uint64_t>(static_cast<std::int64_t>(when) * 10000000 + kEpochOffset);
  FILETIME ft{};
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

HANDLE H(const File& file) { return AsHandle(file.Handle()); }

Status Failed() { return Status::FromErrno(); }

EntryInfo FromInformation(const BY_HANDLE_FILE_INFORMATION& info) {
  EntryInfo entry;
  const DWORD a = info.dwFileAttributes;
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    entry.kind = EntryKind::Symlink;
  } else if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    entry.kind = EntryKind::Directory;
  } else if ((a & FILE_ATTRIBUTE_DEVICE) != 0) {
    entry.kind = EntryKind::Other;
  } else {
    entry.kind = EntryKind::Regular;
  }
  entry.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  entry.mtime = FromFileTime(info.ftLastWriteTime);
  entry.permissions.bits = a & kDosAttributes;
  entry.attributes = static_cast<std::uint16_t>(a & kDosAttributes);
  return entry;
}

bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Up to and including the last separator ("" for a bare name).
std::string DirectoryOf(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1]) || (i == 2 && path[1] == ':')) return path.substr(0, i);
  }
  return std::string();
}

// Six characters for a temporary name: no two calls of a process repeat
// them, and other processes differ by their id and clock.
std::string TemporarySuffix() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t x = (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^ ::GetTickCount64() ^
                    (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 32;
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    suffix.push_back(kAlphabet[x % 36]);
    x /= 36;
  }
  return suffix;
}

}  // namespace

bool RemoveStaged(const std::wstring& path) {
  if (os::Delete(path)) return true;
  // A temporary already given the read-only attribute of its archive.
  if (errno != EACCES || !os::SetPathAttributes(path, FILE_ATTRIBUTE_NORMAL)) return false;
  return os::Delete(path);
}

// ----- the translation to and from the system ----------------------------------

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ENOSYS;
    default:
      return EIO;
  }
}

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string Utf8(const wchar_t* wide, std::size_t size) {
  if (size == 0) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::wstring WidePath(const std::string& path) {
  std::wstring wide = Wide(path.empty() ? std::string(".") : path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  // Below the classic limit (leaving room for a temporary name beside the
  // file) the path goes as it is; beyond it, the \\?\ form, which the
  // system takes verbatim, so it must be absolute and without "." or "..".
  constexpr std::size_t kClassicRoom = MAX_PATH - 24;
  if (wide.size() < kClassicRoom || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (written == 0 || written >= size) return wide;
  full.resize(written);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
  return L"\\\\?\\" + full;
}

std::string ErrorText(int error) {
  if (error == kDeviceNameError) return kDeviceNameText;
  char buffer[256] = {};
  if (::strerror_s(buffer, sizeof buffer, error) != 0) return "Unknown error";
  return buffer;
}

// ----- File --------------------------------------------------------------------

namespace {
File Standard(DWORD which) {
  const HANDLE h = ::GetStdHandle(which);
  return File::Borrow(h == nullptr ? kNoHandle : reinterpret_cast<NativeHandle>(h));
}
}  // namespace

File File::StandardInput() { return Standard(STD_INPUT_HANDLE); }
File File::StandardOutput() { return Standard(STD_OUTPUT_HANDLE); }
File File::StandardError() { return Standard(STD_ERROR_HANDLE); }

Status backend::CloseNative(NativeHandle handle) { return os::Close(AsHandle(handle)) ? Status::Ok() : Failed(); }

Status backend::FlushToDisk(const File& file) { return os::Sync(H(file)) ? Status::Ok() : Failed(); }

// ----- entries -------------------------------------------------------------------

Status Inspect(const std::string& path, Links links, EntryInfo& info) {
  BY_HANDLE_FILE_INFORMATION raw{};
  // What opens for a device name is the device, never an entry of the
  // folder: none is there, and none can be made (what tries says why).
  if (NamesDevice(path)) {
    info = EntryInfo{};
    return Status::Error(ENOENT);
  }
  if (!os::Stat(WidePath(path), links == Links::Follow, raw)) {
    const Status status = Failed();
    info = EntryInfo{};
    return status;
  }
  info = FromInformation(raw);
  return Status::Ok();
}

Status Inspect(const File& file, EntryInfo& info) {
  BY_HANDLE_FILE_INFORMATION raw{};
  if (!os::FileStat(H(file), raw)) {
    const Status status = Failed();
    info = EntryInfo{};
    return status;
  }
  info = FromInformation(raw);
  // A pipe or a console has no file information on Windows; the handle
  // type still tells what it is.
  return Status::Ok();
}

bool SameFile(const File& a, const File& b) {
  BY_HANDLE_FILE_INFORMATION ia{};
  BY_HANDLE_FILE_INFORMATION ib{};
  return os::FileStat(H(a), ia) && os::FileStat(H(b), ib) && SameIdentity(ia, ib);
}

bool SameFile(const File& file, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION ia{};
  BY_HANDLE_FILE_INFORMATION ib{};
  return !NamesDevice(path) && os::FileStat(H(file), ia) && os::Stat(WidePath(path), true, ib) && SameIdentity(ia, ib);
}

bool SameEntry(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia{};
  BY_HANDLE_FILE_INFORMATION ib{};
  return !NamesDevice(a) && !NamesDevice(b) && os::Stat(WidePath(a), true, ia) && os::Stat(WidePath(b), true, ib) &&
         SameIdentity(ia, ib);
}

// ----- reading and writing -------------------------------------------------------

Status OpenForReading(const std::string& path, File& file) {
  (void)file.Close();
  if (NamesDevice(path)) return Status::Error(kDeviceNameError);  // a port or the console, not a file
  // Backup semantics let a directory open too, so that it is told apart
  // (EISDIR) rather than refused with a bare "Permission denied".
  const HANDLE h = os::Open(WidePath(path), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return Failed();
  File opened = File::Adopt(reinterpret_cast<NativeHandle>(h));
  BY_HANDLE_FILE_INFORMATION raw{};
  if (!os::FileStat(h, raw)) return Failed();
  if ((raw.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Status::Error(EISDIR);
  file = std::move(opened);
  return Status::Ok();
}

Status Read(File& file, void* buffer, std::size_t capacity, std::size_t& got) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  got = 0;
  while (got < capacity) {
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(capacity - got, 1u << 30));
    DWORD n = 0;
    if (!os::Read(H(file), bytes + got, ask, n)) return Failed();
    if (n == 0) break;
    got += n;
  }
  return Status::Ok();
}

Status WriteAll(File& file, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD n = 0;
    if (!os::Write(H(file), bytes + done, ask, n)) return Failed();
    if (n == 0) return Status::Error(ENOSPC);
    done += n;
  }
  return Status::Ok();
}

Status Rewind(File& file) { return os::Seek(H(file), 0) ? Status::Ok() : Failed(); }

// ----- directories and names -----------------------------------------------------

Status ListDirectory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  std::wstring pattern = WidePath(path);
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW entry{};
  const HANDLE find = os::FindFirst(pattern, entry);
  if (find == INVALID_HANDLE_VALUE) return Failed();
  Status status;
  for (;;) {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(Utf8(name.data(), name.size()));
    if (!os::FindNext(find, entry)) {
      if (errno != 0) status = Failed();
      break;
    }
  }
  ::FindClose(find);  // a listing has nothing to lose at close
  std::sort(names.begin(), names.end());
  return status;
}

Status MakeDirectories(const std::string& path) {
  // Each prefix that ends before a separator, past a drive ("C:") or a
  // share (\\server\share), which are never made.
  std::size_t from = 0;
  if (path.size() >= 2 && path[1] == ':') from = 2;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    from = path.find_first_of("/\\", 2);
    from = from == std::string::npos ? path.size() : path.find_first_of("/\\", from + 1);
    if (from == std::string::npos) from = path.size();
  }
  for (std::size_t end = from; end <= path.size(); ++end) {
    if (end != path.size() && !IsSeparator(path[end])) continue;
    const std::string prefix = path.substr(0, end);
    if (prefix.size() > from && !IsSeparator(prefix.back()) && !os::MakeDirectory(WidePath(prefix)) &&
        errno != EEXIST) {
      return Failed();
    }
  }
  EntryInfo info;
  const Status status = Inspect(path, Links::Follow, info);
  if (!status.ok()) return status;
  return info.kind == EntryKind::Directory ? Status::Ok() : Status::Error(ENOTDIR);
}

Status RemoveFile(const std::string& path) {
  if (NamesDevice(path)) return Status::Error(kDeviceNameError);
  return os::Delete(WidePath(path)) ? Status::Ok() : Failed();
}

// ----- what a restored file carries ----------------------------------------------

Status ApplyAttributes(const File& file, std::uint16_t word) {
  return os::SetAttributes(H(file), word & kDosAttributes) ? Status::Ok() : Failed();
}

Status ApplyPermissions(const File& file, Permissions permissions) {
  return os::SetAttributes(H(file), permissions.bits & kDosAttributes) ? Status::Ok() : Failed();
}

Status ApplyModificationTime(const File& file, std::time_t when) {
  return os::SetWriteTime(H(file), ToFileTime(when)) ? Status::Ok() : Failed();
}

// ----- staged outputs ------------------------------------------------------------

// The temporary file lies in the target's own folder, so the final move
// never crosses a volume and never moves the file elsewhere.  From its
// creation on, it is known to the control handler.
Status StagedOutput::Begin(const std::string& path, const File* mustDiffer, Folders folders) {
  Discard();
  // Refused before anything is made: the target is a device, which would
  // swallow the file, not a place for one.
  if (NamesDevice(path)) return Status::Error(kDeviceNameError);
  EntryInfo existing;
  if (Inspect(path, Links::Follow, existing).ok()) {
    if (existing.kind == EntryKind::Directory) return Status::Error(EISDIR);
    if (mustDiffer != nullptr && mustDiffer->IsOpen() && SameFile(*mustDiffer, path)) return Status::Error(EEXIST);
  }
  const std::string targetDir = DirectoryOf(path);
  std::string dir = targetDir;
  if (folders == Folders::MadeOnCommit) {
    // The deepest folder of the target's that exists; Commit makes the rest.
    EntryInfo folder;
    while (!dir.empty() && !Inspect(dir, Links::Follow, folder).ok()) dir = DirectoryOf(dir.substr(0, dir.size() - 1));
  }
  const TerminationHeld held;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = dir + kTemporaryPrefix + TemporarySuffix();
    const std::wstring wide = WidePath(temporary);
    const HANDLE h = os::Open(wide, GENERIC_READ | GENERIC_WRITE | DELETE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              HostCall::CreateTemporary);
    if (h == INVALID_HANDLE_VALUE) {
      if (errno == EEXIST) continue;
      return Failed();
    }
    file_ = File::Adopt(reinterpret_cast<NativeHandle>(h));
    temporary_ = temporary;
    removalSlot_ = ArmRemoval(wide);
    target_ = path;
    finished_ = false;
    stagedAbove_ = dir != targetDir;
    return Status::Ok();
  }
  return Status::Error(EEXIST);
}

Status StagedOutput::Commit(Existing existing) {
  if (const Status finished = Finish(); !finished.ok()) return finished;
  if (stagedAbove_) {
    const std::string targetDir = DirectoryOf(target_);
    if (const Status made = MakeDirectories(targetDir.substr(0, targetDir.size() - 1)); !made.ok()) {
      Discard();
      return made;
    }
  }
  const std::wstring from = WidePath(temporary_);
  const std::wstring to = WidePath(target_);
  Status placed;
  {
    const TerminationHeld held;
    if (existing == Existing::Replace) {
      // A read-only file is replaced too, as a rename replaces it on POSIX:
      // its attribute is taken off for the move and given back if the move
      // fails.
      const DWORD before = ::GetFileAttributesW(to.c_str());
      const bool readOnly = before != INVALID_FILE_ATTRIBUTES && (before & FILE_ATTRIBUTE_READONLY) != 0 &&
                            (before & FILE_ATTRIBUTE_DIRECTORY) == 0;
      if (readOnly && !os::SetPathAttributes(to, before & ~FILE_ATTRIBUTE_READONLY)) {
        placed = Failed();
      } else {
        placed = os::Move(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? Status::Ok() : Failed();
        if (!placed.ok() && readOnly) (void)os::SetPathAttributes(to, before);  // the older file as it was
      }
    } else {
      // Without MOVEFILE_REPLACE_EXISTING the move itself refuses a name
      // that is taken, even by a file that appeared meanwhile.
      placed = os::Move(from, to, MOVEFILE_WRITE_THROUGH) ? Status::Ok() : Failed();
    }
    // The failure is what is reported; a temporary that cannot be removed
    // leaves nothing more to do.
    if (!placed.ok()) (void)RemoveStaged(from);
    ReleaseRemoval(removalSlot_);
    removalSlot_ = -1;
    temporary_.clear();
  }
  Discard();
  return placed;
}

void StagedOutput::Discard() {
  (void)file_.Close();
  finished_ = false;
  stagedAbove_ = false;
  if (!temporary_.empty()) {
    const TerminationHeld held;
    // Discard runs on failure paths and in destructors, where nothing
    // better than trying is left.
    (void)RemoveStaged(WidePath(temporary_));
    ReleaseRemoval(removalSlot_);
    removalSlot_ = -1;
    temporary_.clear();
  }
  directory_ = kNoHandle;  // Windows flushes the move itself (MOVEFILE_WRITE_THROUGH)
}

}  // namespace qv::platform
