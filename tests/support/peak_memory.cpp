// Runs a program and reports its peak resident set (the kernel's
// ru_maxrss, what `time -f %M` shows), for the tests that hold a program
// to a memory bound.  Started from this small process, the program's count
// starts clean: a child forked straight from a large test process carries
// that process's pages into its peak, since the kernel keeps the
// high-water mark of the memory a process had before it executed another
// program.
//
// Usage: qv_peak_memory PROGRAM [ARGUMENT]...  The program inherits this
// one's standard input, output and error and directory; the figure goes to
// standard error as "peak_kib=N" once the program has ended; the exit
// status is the program's, or 128 + the signal that ended it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: qv_peak_memory PROGRAM [ARGUMENT]...\n", stderr);
    return 2;
  }
  const pid_t child = ::fork();
  if (child < 0) return 2;
  if (child == 0) {
    ::execv(argv[1], argv + 1);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 2;
  }
  std::fprintf(stderr, "peak_kib=%ld\n", usage.ru_maxrss);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}
