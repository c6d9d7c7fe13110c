// The process of a program on Windows (see process.h): its arguments from
// the wide command line, standard handles that exist, no error dialogs,
// and the console control handler that removes staged outputs.
//
// The handler runs on a thread the system starts for it while the others
// go on, so it is an ordinary function: it takes the registry's lock, which
// every section that creates, moves or removes a temporary file holds
// (termination.h), removes what is registered and ends the process with
// that lock held, so no thread can stage anything after it has looked.  A
// temporary file still open is opened with FILE_SHARE_DELETE: its removal
// takes effect when the process ends and its handles close.
#include "platform/process.h"

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/windows/host_calls.h"
#include "platform/windows/termination.h"

namespace qv::platform {
namespace {

struct PendingRemoval {
  bool armed = false;
  std::wstring path;
};

// Enough for every output a process stages at once (the programs stage one
// at a time, qv one per worker).
constexpr int kSlots = 64;

std::recursive_mutex& RegistryLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::array<PendingRemoval, kSlots>& Registry() {
  static std::array<PendingRemoval, kSlots> slots;
  return slots;
}

// Ctrl-C, Ctrl-Break, the console window closed, the user logging off or
// the system shutting down: each ends the run the same way.
BOOL WINAPI OnControl(DWORD) {
  RegistryLock().lock();  // held until the process is gone
  for (PendingRemoval& slot : Registry()) {
    if (slot.armed) (void)RemoveStaged(slot.path);
  }
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

// A missing standard handle would leave the console's writes nowhere to
// go and a child's streams undefined: it is the null device instead.
void KeepStandardHandles() {
  static constexpr std::array<DWORD, 3> kStreams = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (const DWORD which : kStreams) {
    const HANDLE h = ::GetStdHandle(which);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
    const DWORD access = which == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE;
    const HANDLE null = ::CreateFileW(L"NUL", access, os::kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (null != INVALID_HANDLE_VALUE) ::SetStdHandle(which, null);
  }
}

}  // namespace

int ArmRemoval(const std::wstring& path) {
  std::lock_guard<std::recursive_mutex> guard(RegistryLock());
  for (int i = 0; i < kSlots; ++i) {
    PendingRemoval& slot = Registry()[static_cast<std::size_t>(i)];
    if (slot.armed) continue;
    slot.path = path;
    slot.armed = true;
    return i;
  }
  return -1;
}

void ReleaseRemoval(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  std::lock_guard<std::recursive_mutex> guard(RegistryLock());
  Registry()[static_cast<std::size_t>(slot)].armed = false;
}

TerminationHeld::TerminationHeld() { RegistryLock().lock(); }
TerminationHeld::~TerminationHeld() { RegistryLock().unlock(); }

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // The C run-time made argv in the ANSI code page, which loses every
  // character outside it; the wide command line has them all.
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> words;
  words.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) words.push_back(Utf8(std::wstring(wide[i])));
  ::LocalFree(wide);
  return words;
}

void PrepareProgramProcess() {
  // No dialog box for a missing disk or a crash: a program of a script
  // fails with its status instead.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  KeepStandardHandles();
  // A console that ignores Ctrl-C for its programs (started so by its
  // parent) keeps doing so, as an ignored signal stays ignored on POSIX.
  ::SetConsoleCtrlHandler(&OnControl, TRUE);
}

void EndByBrokenPipe() { ::ExitProcess(1); }

}  // namespace qv::platform
