#include "tests/support/run_program.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace qv::test {

namespace fs = std::filesystem;

namespace {

// In the child: the working folder and the environment the settings ask
// for, then the program.  Never returns.
[[noreturn]] void StartInChild(const fs::path& program, const std::vector<std::string>& args, const fs::path& directory,
                               const RunSettings& settings) {
  const int devNull = ::open("/dev/null", O_WRONLY);
  ::dup2(devNull, STDERR_FILENO);
  if (::chdir(directory.c_str()) != 0) ::_exit(127);
  ::unsetenv("NO_COLOR");
  if (!settings.tz.empty()) ::setenv("TZ", settings.tz.c_str(), 1);
  for (const auto& [name, value] : settings.environment) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  if (settings.umask) ::umask(static_cast<mode_t>(*settings.umask));
  std::vector<char*> argv;
  std::string programText = program.string();
  argv.push_back(programText.data());
  std::vector<std::string> copies(args);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(programText.c_str(), argv.data());
  ::_exit(127);
}

// Everything the child writes to `fd` until it closes its end (a pipe) or
// goes away (a terminal, whose reads then fail).
std::string ReadAll(int fd) {
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  return output;
}

int WaitFor(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProgramResult RunOnPipe(const fs::path& program, const std::vector<std::string>& args, const fs::path& directory,
                        const RunSettings& settings) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    StartInChild(program, args, directory, settings);
  }
  ::close(pipeFds[1]);
  ProgramResult result;
  result.output = ReadAll(pipeFds[0]);
  ::close(pipeFds[0]);
  result.exitCode = WaitFor(pid);
  return result;
}

// Standard output on a pseudo-terminal in raw mode, so that the bytes read
// are the bytes written (no "\r" added before each line end).
ProgramResult RunOnTerminal(const fs::path& program, const std::vector<std::string>& args, const fs::path& directory,
                            const RunSettings& settings) {
  termios raw{};
  ::cfmakeraw(&raw);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, &raw, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) StartInChild(program, args, directory, settings);
  ProgramResult result;
  result.output = ReadAll(master);
  ::close(master);
  result.exitCode = WaitFor(pid);
  return result;
}

}  // namespace

ProgramResult RunProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& directory,
                         const std::string& tz) {
  RunSettings settings;
  settings.tz = tz;
  return RunProgram(program, args, directory, settings);
}

ProgramResult RunProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& directory,
                         const RunSettings& settings) {
  return settings.terminal ? RunOnTerminal(program, args, directory, settings)
                           : RunOnPipe(program, args, directory, settings);
}

fs::path BuiltProgram(const std::string& name) {
  static const char* const kFolders[] = {"pack", "convert"};
  for (const char* folder : kFolders) {
    const fs::path candidate = fs::path(QV_BINARY_DIR) / folder / name;
    if (fs::exists(candidate)) return candidate;
  }
  throw std::runtime_error("program not built: " + name);
}

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "qv-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Read-only files and folders must become writable before they can go.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace qv::test
