// Signal dispositions of the programs and the removal of staged temporary
// files on termination (see signals.h).
//
// The slots are a fixed array of plain data with one lock-free atomic state
// each, so arming and releasing cost no allocation and the handler reads
// them without locks.  A slot is claimed (Free -> Claimed) by one thread,
// filled, then published (Armed); the handler only touches Armed slots.
#include "platform/posix/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/console.h"

namespace qv::platform {
namespace {

enum SlotState : int { Free, Claimed, Armed };

struct PendingRemoval {
  std::atomic<int> state{Free};
  int directory = -1;
  char name[RemovalNameRoom] = {};
};

// Enough for every output a process stages at once (the programs stage one
// at a time; a library caller may stage several in parallel).
constexpr int kSlots = 64;
PendingRemoval pendingRemovals[kSlots];

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slot states without locks");

constexpr std::array<int, 3> kTerminationSignals = {SIGINT, SIGTERM, SIGHUP};

sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kTerminationSignals) sigaddset(&set, signal);
  return set;
}

// Held sections open in any thread.  The mask of a held section keeps the
// handler off its own thread only: in a program with several threads (qv
// stages one output per worker) the handler may run on another one while a
// file is being created and armed.  So the handler first marks the process
// as terminating and waits until no section is open (each lasts a few
// system calls), and a section that starts after that mark never begins
// its step: its thread sleeps until the process ends.  Both sides write
// their own flag before they read the other's (sequentially consistent),
// so one of them always sees the other.
std::atomic<int> sectionsOpen{0};
std::atomic<bool> terminating{false};
thread_local int sectionDepth = 0;  // held sections of this thread, nested

static_assert(std::atomic<bool>::is_always_lock_free, "the handler sets the flag without locks");

// Removes what is still staged, then ends the process by the same signal:
// the disposition is back at the default (SA_RESETHAND), and the raised
// signal is delivered as soon as the handler returns.
void OnTermination(int signal) {
  const int savedErrno = errno;
  terminating.store(true);
  // Another thread is inside a create, rename or remove: it takes a few
  // system calls, and its file is armed or gone when it leaves.  The wait
  // has a bound (some tenths of a second), for a section that cannot go on
  // because this thread was stopped holding a lock it needs (the
  // allocator's): then the handler goes ahead with what is armed.
  constexpr long kLongestWait = 200'000'000;
  for (long spins = 0; sectionsOpen.load() != 0 && spins < kLongestWait; ++spins) {
  }
  for (PendingRemoval& slot : pendingRemovals) {
    if (slot.state.load(std::memory_order_acquire) == Armed) ::unlinkat(slot.directory, slot.name, 0);
  }
  // The console's last lines, held while it is not a terminal, as a
  // terminal would have shown them (after the files: a reader that never
  // drains the pipe must not keep them).
  Console::FlushOnTermination();
  ::raise(signal);
  errno = savedErrno;
}

void InstallTerminationHandler(int signal) {
  struct sigaction current {};
  if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
  struct sigaction handler {};
  handler.sa_handler = &OnTermination;
  handler.sa_mask = TerminationSet();  // one cleanup at a time
  handler.sa_flags = SA_RESETHAND;
  ::sigaction(signal, &handler, nullptr);
}

void Ignore(int signal) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(signal, &ignore, nullptr);
}

// A closed standard descriptor would be reused by the next open: the
// console would then write into a file the program is making.
void KeepStandardDescriptorsOpen() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) { return {argv, argv + argc}; }

void PrepareProgramProcess() {
  KeepStandardDescriptorsOpen();
  Ignore(SIGPIPE);
  Ignore(SIGXFSZ);
  for (const int signal : kTerminationSignals) InstallTerminationHandler(signal);
}

void EndByBrokenPipe() {
  ::signal(SIGPIPE, SIG_DFL);
  ::raise(SIGPIPE);
  ::_exit(1);  // SIGPIPE held back by the caller: the closest ending left
}

int ArmRemoval(int directory, const char* name) {
  const std::size_t length = std::strlen(name);
  if (length >= RemovalNameRoom) return -1;
  for (int i = 0; i < kSlots; ++i) {
    PendingRemoval& slot = pendingRemovals[i];
    int expected = Free;
    if (!slot.state.compare_exchange_strong(expected, Claimed, std::memory_order_acquire)) continue;
    slot.directory = directory;
    std::memcpy(slot.name, name, length + 1);
    slot.state.store(Armed, std::memory_order_release);
    return i;
  }
  return -1;
}

void ReleaseRemoval(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  pendingRemovals[slot].state.store(Free, std::memory_order_release);
}

TerminationSignalsHeld::TerminationSignalsHeld() {
  const sigset_t held = TerminationSet();
  ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
  sectionsOpen.fetch_add(1);
  if (sectionDepth++ > 0 || !terminating.load()) return;
  // The handler is running on another thread and may already have looked
  // at the slots: nothing may be created now.  Signals stay held here, so
  // this thread sleeps until the process ends.
  sectionsOpen.fetch_sub(1);
  for (;;) ::pause();
}

TerminationSignalsHeld::~TerminationSignalsHeld() {
  --sectionDepth;
  sectionsOpen.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace qv::platform
