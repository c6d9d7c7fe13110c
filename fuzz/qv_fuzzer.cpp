// Fuzz target: the qv program's -l, -t and -d on arbitrary archive bytes.
//
// Input: one byte that picks the password given (none, the right one for
// the seeds, a wrong one), then the bytes of IN.QVP.  qv runs in-process
// (RunQv, as its main() does) in a scratch folder that holds only IN.QVP,
// with standard input empty and standard output captured.  Whatever the
// bytes:
//   every run ends with status 0, 1 or 2, leaves IN.QVP as it was and
//   touches nothing outside the scratch folder;
//   -l and -t create nothing; -t succeeds exactly when the library reads the
//   archive whole (qv_archive_verify_stream: no password needed), -d -c
//   exactly when it restores it in memory (qv_archive_extract), and then
//   writes exactly the library's bytes;
//   -d -C OUT succeeds with exactly one new file in OUT holding those bytes,
//   and fails with nothing new in OUT (no restored file, no temporary one).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "qv.h"
#include "qv/run_qv.h"

namespace {

using namespace qv;

constexpr std::size_t kLargestReference = 16u << 20;  // bigger claims are only run, not compared

const char* const kPasswords[] = {nullptr, "kelpie", "wrong"};

// What the library makes of the archive in memory: nothing when it fails.
struct Reference {
  qv_result result = QV_IO;
  std::string bytes;
  bool known = false;  // the claim was small enough to hold
};

Reference ReferenceOf(std::span<const std::uint8_t> archive, const char* password) {
  Reference ref;
  qv_archive_info info{};
  if (qv_probe(archive.data(), archive.size(), &info) != QV_OK) {
    ref.result = QV_NOT_ARCHIVE;
    ref.known = true;
    return ref;
  }
  const std::size_t capacity = info.original_size < 0 ? 0 : static_cast<std::size_t>(info.original_size);
  if (capacity > kLargestReference) return ref;
  ref.bytes.resize(capacity);
  std::size_t produced = 0;
  ref.result = qv_archive_extract(archive.data(), archive.size(), password, ref.bytes.data(), ref.bytes.size(),
                                  &produced, nullptr);
  ref.bytes.resize(ref.result == QV_OK ? produced : 0);
  ref.known = true;
  return ref;
}

// What the library makes of the archive when it only reads it (no password
// needed): the result of qv_archive_verify_stream.
qv_result VerifiedOf(std::span<const std::uint8_t> archive) {
  struct Memory {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
  } memory{archive};
  qv_stream s{};
  s.user = &memory;
  s.read = [](void* user, void* buffer, std::size_t capacity) -> ptrdiff_t {
    auto& m = *static_cast<Memory*>(user);
    const std::size_t n = std::min(capacity, m.bytes.size() - m.at);
    if (n > 0) std::memcpy(buffer, m.bytes.data() + m.at, n);
    m.at += n;
    return static_cast<ptrdiff_t>(n);
  };
  return qv_archive_verify_stream(&s, archive.size(), nullptr);
}

struct Run {
  int status = -1;
  std::string out;
};

// qv with the words given; standard output lands in a memory file.
Run RunQvWith(std::vector<std::string> words) {
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int out = ::memfd_create("qv-stdout", MFD_CLOEXEC);
  QV_FUZZ_CHECK(devNull >= 0 && out >= 0);
  QvStreams streams;
  streams.in = platform::File::Borrow(devNull);
  streams.out = platform::File::Borrow(out);
  streams.err = platform::File::Borrow(devNull);
  words.insert(words.begin(), {"qv", "-T1"});
  Run run;
  run.status = RunQv(words, streams);
  const off_t size = ::lseek(out, 0, SEEK_END);
  run.out.resize(static_cast<std::size_t>(size > 0 ? size : 0));
  if (size > 0) QV_FUZZ_CHECK(::pread(out, run.out.data(), run.out.size(), 0) == size);
  ::close(out);
  ::close(devNull);
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char* password = kPasswords[data[0] % 3];
  const std::span<const std::uint8_t> archive(data + 1, size - 1);

  fuzz::Workspace workspace;
  workspace.Write("IN.QVP", archive);
  const fuzz::Snapshot before = workspace.Take();
  const Reference reference = ReferenceOf(archive, password);
  const fuzz::InFolder inWork(workspace.Work());

  std::vector<std::string> given;
  if (password != nullptr) given = {"-p", password};
  auto with = [&given](std::vector<std::string> words) {
    words.insert(words.begin(), given.begin(), given.end());
    return words;
  };

  const Run list = RunQvWith({"-l", "IN.QVP"});
  QV_FUZZ_CHECK(list.status == 0 || list.status == 1);
  QV_FUZZ_CHECK(workspace.Take() == before);

  const Run test = RunQvWith(with({"-t", "IN.QVP"}));
  QV_FUZZ_CHECK(test.status == 0 || test.status == 1 || test.status == 2);
  QV_FUZZ_CHECK(workspace.Take() == before);
  QV_FUZZ_CHECK((test.status != 1) == (VerifiedOf(archive) == QV_OK));

  const Run piped = RunQvWith(with({"-dc", "IN.QVP"}));
  QV_FUZZ_CHECK(piped.status == 0 || piped.status == 1 || piped.status == 2);
  if (reference.known) QV_FUZZ_CHECK((piped.status != 1) == (reference.result == QV_OK));
  QV_FUZZ_CHECK(workspace.Take() == before);
  if (reference.known && reference.result == QV_OK) QV_FUZZ_CHECK(piped.out == reference.bytes);

  const Run restore = RunQvWith(with({"-d", "-C", "OUT", "IN.QVP"}));
  QV_FUZZ_CHECK(restore.status == 0 || restore.status == 1 || restore.status == 2);
  const std::vector<std::string> added = fuzz::NewOrChanged(before, workspace.Take());
  for (const std::string& name : added) QV_FUZZ_CHECK(name == "work/OUT" || name.rfind("work/OUT/", 0) == 0);
  const std::size_t files = added.size() - (added.empty() ? 0 : 1);  // OUT itself
  if (restore.status == 1) {
    QV_FUZZ_CHECK(files == 0);
  } else {
    QV_FUZZ_CHECK(files == 1);
    if (reference.known) {
      QV_FUZZ_CHECK(reference.result == QV_OK);
      QV_FUZZ_CHECK(workspace.Take().at(added.back()) == reference.bytes);
    }
  }
  return 0;
}
