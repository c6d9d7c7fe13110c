// The system calls of the Windows backend, each through the fault seam
// (platform/host_faults.h), and the way their errors reach the interface.
//
// A wrapper asks the table first; when the call is to fail it returns the
// call's failure value with errno already set by the table, without calling
// the system.  When the system itself refuses, the wrapper turns
// GetLastError() into the nearest POSIX error number (ErrnoOf), so every
// caller in this folder reads errno after a failure, exactly as the POSIX
// backend does, and nothing above platform/ sees a Windows error code.
// Internal to platform/windows/.
#pragma once

#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host_faults.h"

namespace qv::platform {

// The POSIX error number nearest to a Windows error code (EIO when none is).
int ErrnoOf(DWORD error);

// A host path (UTF-8, "/" or "\" between components) as a path for the wide
// calls: "\" throughout, and a path too long for the classic limit made
// absolute under the \\?\ prefix, which lifts it.
std::wstring WidePath(const std::string& path);
std::wstring Wide(const std::string& utf8);
std::string Utf8(const wchar_t* wide, std::size_t size);
inline std::string Utf8(const std::wstring& wide) { return Utf8(wide.data(), wide.size()); }

inline HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

namespace os {

using host_faults::Check;
using host_faults::Fails;

// false with errno set from the system's last error.
inline bool Refused() {
  errno = ErrnoOf(::GetLastError());
  return false;
}
inline bool Succeeded(BOOL ok) { return ok != 0 || Refused(); }

inline DWORD Shortened(DWORD count) { return count > 1 ? count / 2 : count; }

// Every file is opened so that the others may read it, rename it and
// remove it meanwhile, as on POSIX: a staged temporary can then be removed
// by the termination handler while it is still open.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

[[nodiscard]] inline HANDLE Open(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags,
                                 HostCall kind = HostCall::Open) {
  if (Fails(kind)) return INVALID_HANDLE_VALUE;
  const HANDLE h = ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) Refused();
  return h;
}
[[nodiscard]] inline bool Read(HANDLE h, void* buffer, DWORD count, DWORD& got) {
  got = 0;
  const host_faults::Verdict verdict = Check(HostCall::Read);
  if (verdict == host_faults::Verdict::Fail) return false;
  if (verdict == host_faults::Verdict::Shorten) count = Shortened(count);
  if (::ReadFile(h, buffer, count, &got, nullptr) != 0) return true;
  // The writer of a pipe went away: that is the end of its data.
  if (::GetLastError() != ERROR_BROKEN_PIPE) return Refused();
  got = 0;
  return true;
}
[[nodiscard]] inline bool Write(HANDLE h, const void* buffer, DWORD count, DWORD& done,
                                HostCall kind = HostCall::Write) {
  done = 0;
  const host_faults::Verdict verdict = Check(kind);
  if (verdict == host_faults::Verdict::Fail) return false;
  if (verdict == host_faults::Verdict::Shorten) count = Shortened(count);
  return Succeeded(::WriteFile(h, buffer, count, &done, nullptr));
}
[[nodiscard]] inline bool WriteConsole(HANDLE h, const wchar_t* text, DWORD count, DWORD& done) {
  done = 0;
  const host_faults::Verdict verdict = Check(HostCall::ConsoleWrite);
  if (verdict == host_faults::Verdict::Fail) return false;
  if (verdict == host_faults::Verdict::Shorten) count = Shortened(count);
  return Succeeded(::WriteConsoleW(h, text, count, &done, nullptr));
}
[[nodiscard]] inline bool Close(HANDLE h) {
  if (Fails(HostCall::Close)) {
    ::CloseHandle(h);  // the handle is gone either way, as after a real failure
    return false;
  }
  return Succeeded(::CloseHandle(h));
}
// What an entry is, by path: opened for its attributes only (a directory
// too), the link itself unless `follow`.
[[nodiscard]] inline bool Stat(const std::wstring& path, bool follow, BY_HANDLE_FILE_INFORMATION& info) {
  if (Fails(HostCall::Stat)) return false;
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  const HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Refused();
  const bool ok = Succeeded(::GetFileInformationByHandle(h, &info));
  ::CloseHandle(h);
  return ok;
}
[[nodiscard]] inline bool FileStat(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  return !Fails(HostCall::FileStat) && Succeeded(::GetFileInformationByHandle(h, &info));
}
[[nodiscard]] inline HANDLE FindFirst(const std::wstring& pattern, WIN32_FIND_DATAW& entry) {
  if (Fails(HostCall::ListDirectory)) return INVALID_HANDLE_VALUE;
  const HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) Refused();
  return h;
}
// The next entry; false at the end (errno 0) or on failure (errno set).
[[nodiscard]] inline bool FindNext(HANDLE h, WIN32_FIND_DATAW& entry) {
  if (Fails(HostCall::ReadDirectory)) return false;
  if (::FindNextFileW(h, &entry) != 0) return true;
  if (::GetLastError() != ERROR_NO_MORE_FILES) return Refused();
  errno = 0;
  return false;
}
// Attributes of an open file (counted as the mode change they stand for).
[[nodiscard]] inline bool SetAttributes(HANDLE h, DWORD attributes) {
  if (Fails(HostCall::SetMode)) return false;
  FILE_BASIC_INFO basic{};
  // 0 would mean "leave them": a file with none is a normal file.
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return Succeeded(::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic));
}
// Attributes by path (the read-only target a commit replaces).
[[nodiscard]] inline bool SetPathAttributes(const std::wstring& path, DWORD attributes) {
  return !Fails(HostCall::SetMode) &&
         Succeeded(::SetFileAttributesW(path.c_str(), attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL));
}
[[nodiscard]] inline bool SetWriteTime(HANDLE h, const FILETIME& when) {
  return !Fails(HostCall::SetTimes) && Succeeded(::SetFileTime(h, nullptr, nullptr, &when));
}
[[nodiscard]] inline bool Sync(HANDLE h) { return !Fails(HostCall::Sync) && Succeeded(::FlushFileBuffers(h)); }
[[nodiscard]] inline bool Move(const std::wstring& from, const std::wstring& to, DWORD flags) {
  return !Fails(HostCall::Rename) && Succeeded(::MoveFileExW(from.c_str(), to.c_str(), flags));
}
[[nodiscard]] inline bool Delete(const std::wstring& path) {
  return !Fails(HostCall::Unlink) && Succeeded(::DeleteFileW(path.c_str()));
}
[[nodiscard]] inline bool Seek(HANDLE h, std::int64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  return !Fails(HostCall::Seek) && Succeeded(::SetFilePointerEx(h, to, nullptr, FILE_BEGIN));
}
[[nodiscard]] inline bool MakeDirectory(const std::wstring& path) {
  return !Fails(HostCall::MakeDirectory) && Succeeded(::CreateDirectoryW(path.c_str(), nullptr));
}
[[nodiscard]] inline bool ConsoleMode(HANDLE h, DWORD& mode) {
  return !Fails(HostCall::Terminal) && ::GetConsoleMode(h, &mode) != 0;
}
[[nodiscard]] inline bool SetConsoleMode(HANDLE h, DWORD mode) {
  return !Fails(HostCall::Terminal) && Succeeded(::SetConsoleMode(h, mode));
}

}  // namespace os
}  // namespace qv::platform
