// qv._qv: the QV library for Python, over the public C API (qv.h) alone.
//
// Every function here is one library call and what it takes to turn
// Python arguments into its arguments and its result into Python objects.
// A call that codes data (or reads a file) releases the GIL while it runs,
// so Python threads pack and unpack archives in parallel; inputs are held
// as buffer views meanwhile.  The results are allocated once at their
// final size: an archive's stored file is as large as its header says, and
// a header that promises more than its coded bytes could hold is refused
// as damaged before anything is allocated.  The Python side of the package
// (qv/__init__.py) adds the file objects, the restore and the inventory.
#include <fcntl.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "arguments.h"
#include "errors.h"
#include "qv.h"
#include "streaming.h"

namespace qvpy {
namespace {

// An archive's fields as Python sees them (qv.ArchiveInfo).
struct ArchiveInfo {
  qv_archive_info info{};
  std::string rawName;
};

ArchiveInfo InfoOf(const qv_archive_info& info) {
  ArchiveInfo out;
  out.info = info;
  out.rawName = std::string(info.name, info.name_size);  // the whole stored name: a NUL in it is kept
  return out;
}

// Only a 2.06 archive with a valid time gets a datetime; the others give None. fromtimestamp
// without a zone returns local time with no tzinfo.
py::object DateTimeOf(const ArchiveInfo& a) {
  if (a.info.version != QV_V206 || a.info.mtime == static_cast<time_t>(-1)) return py::none();
  return py::module_::import("datetime").attr("datetime").attr("fromtimestamp")(static_cast<long long>(a.info.mtime));
}

// The name passes through Python's repr, which quotes it and escapes control characters. A result
// reads like <qv.ArchiveInfo 2.06 'REPORT.TXT', 1000 bytes coded in 400, protected>.
std::string ReprOf(const ArchiveInfo& a) {
  std::string text = "<qv.ArchiveInfo " + std::string(VersionName(a.info.version)) + " " +
                     std::string(py::repr(py::str(NameText(a.rawName, false)))) + ", " +
                     std::to_string(a.info.original_size) + " bytes coded in " + std::to_string(a.info.coded_size);
  if (a.info.is_protected) text += ", protected";
  if (a.info.confidence != QV_SURE) text += ", likely";
  if (a.info.damage != QV_DAMAGE_NONE) text += std::string(", damaged (") + qv_damage_string(a.info.damage) + ")";
  return text + ">";
}

// The largest stored file `codedSize` bytes of coded data can hold: a
// token of 60 bytes takes at least 10 bits, so no more than 48 bytes per
// coded byte (and the last byte's bits).  A header that promises more is
// damaged, and nothing that large is allocated for it.
bool CouldHold(std::uint64_t codedSize, std::int64_t stored) {
  // With 10 coded bytes the limit is 10 * 48 + 64 = 544, so a stored size of 544 passes and 545
  // does not. A negative size is refused before the cast could make it a huge one.
  return stored >= 0 && static_cast<std::uint64_t>(stored) <= codedSize * 48 + 64;
}

// The bytes start out uninitialised. A caller has to fill them or cut them with ShrinkBytes before
// Python sees the object.
py::bytes NewBytes(std::size_t size) {
  PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (bytes == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::bytes>(bytes);
}

char* BytesData(py::bytes& bytes) { return PyBytes_AS_STRING(bytes.ptr()); }

// The object must have no other reference, since bytes are immutable once shared. Ownership is
// released first because _PyBytes_Resize may move the object, and on failure frees it and nulls
// the pointer; a handle still holding the old address would then release it a second time.
void ShrinkBytes(py::bytes& bytes, std::size_t size) {
  PyObject* object = bytes.release().ptr();
  if (_PyBytes_Resize(&object, static_cast<Py_ssize_t>(size)) != 0) throw py::error_already_set();
  bytes = py::reinterpret_steal<py::bytes>(object);
}

// The match finder's threads: 0 is the library's count for every core,
// which leaves the coding thread a core of its own, as qv does.
int ThreadsArg(int threads) {
  if (threads < 0) throw py::value_error("threads must be 0 (every core) or more");
  return threads == 0 ? qv_threads_every_core() : threads;
}

// ----- an open file, read without the GIL ------------------------------------

class OpenFile {
 public:
  // The path is converted while the GIL is still held, since that works on a Python object; only
  // the open itself, which may block on a slow disk, runs without it.
  OpenFile(const py::object& path) : path_(path) {
    const std::string name = PathArg(path);
    {
      py::gil_scoped_release released;
      // A signal can interrupt the open before it completes, so EINTR means try again. O_CLOEXEC
      // keeps the descriptor out of programs the process starts.
      do fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      while (fd_ < 0 && errno == EINTR);
    }
    if (fd_ < 0) RaiseOsError(errno, path);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) RaiseOsError(errno, path);
    // Opening a directory for reading succeeds on POSIX systems, so it is turned away here, with
    // the errno a read of it would give.
    if (S_ISDIR(st.st_mode)) RaiseOsError(EISDIR, path);
    // Taken once at the open. The probes and the stream calls get this number as the archive's
    // size, even if the file changes later.
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time, perhaps after the number had been given
  // to another file.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  const py::object& path() const { return path_; }

  // Up to `size` bytes from `offset` (fewer only at the end); -1 with errno.
  ptrdiff_t ReadAt(void* into, std::size_t size, std::uint64_t offset) const {
    // pread may return less than asked, so the loop goes on until the buffer is full or the file
    // ends. It neither uses nor moves the descriptor's own position, and touches no Python object,
    // so it can run without the GIL. An error after some bytes were read still returns -1, and the
    // count so far is dropped.
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pread(fd_, static_cast<char*>(into) + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return static_cast<ptrdiff_t>(done);
  }

 private:
  py::object path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

qv_archive_info ProbeOpenFile(const OpenFile& file) {
  std::uint8_t head[QV_PROBE_HEAD_SIZE];
  ptrdiff_t n = 0;
  qv_archive_info info{};
  qv_result result = QV_OK;
  {
    // Only plain memory and the descriptor are used in this block. The raises come after it,
    // because they create Python objects and need the GIL back.
    py::gil_scoped_release released;
    // A file shorter than the head gives a smaller `n`, which is passed on as the length, so the
    // unfilled rest of `head` is not part of what is probed.
    n = file.ReadAt(head, sizeof head, 0);
    if (n >= 0) result = qv_probe_head(head, static_cast<std::size_t>(n), file.size(), &info);
  }
  if (n < 0) RaiseOsError(errno, file.path());
  if (result != QV_OK) Raise(result, info.damage);
  return info;
}

// The bytes a damaged coded stream in memory decodes to before its damage
// is found, decoded again through the streaming form, which hands them
// over block by block.  Only a failure pays for it.
py::object Salvaged(const InputBuffer& in) {
  // The state both callbacks share through `user`: the input and how far it has been read, and the
  // bytes decoded so far. It lives on this stack frame, which outlasts the unpack call.
  struct Memory {
    const InputBuffer* in;
    std::size_t offset = 0;
    std::string out;
  } m{&in, 0, {}};
  qv_stream s{};
  s.user = &m;
  s.read = [](void* user, void* buffer, std::size_t n) -> ptrdiff_t {
    auto& e = *static_cast<Memory*>(user);
    // Never more than what is left, so `offset` cannot pass the end. With 10 bytes left and 64
    // asked for, 10 are copied; the next call returns 0.
    const std::size_t count = std::min(n, e.in->size() - e.offset);
    std::memcpy(buffer, e.in->data() + e.offset, count);
    e.offset += count;
    return static_cast<ptrdiff_t>(count);
  };
  s.write = [](void* user, const void* data, std::size_t n) -> int {
    static_cast<Memory*>(user)->out.append(static_cast<const char*>(data), n);
    return 0;
  };
  {
    // The result is ignored: the caller already knows that the stream is damaged and wants only
    // what reached `out`. That is a std::string, so no Python object is touched until the GIL is
    // back.
    py::gil_scoped_release released;
    (void)qv_unpack_stream(&s);
  }
  return py::bytes(m.out);
}

// ----- the module's functions ------------------------------------------------

ArchiveInfo Probe(const py::object& data) {
  // The view is made before the GIL is released and stays in scope until the function returns, so
  // the library reads from it throughout the call.
  const InputBuffer in(data);
  qv_archive_info info{};
  qv_result result = QV_OK;
  {
    py::gil_scoped_release released;
    result = qv_probe(in.data(), in.size(), &info);
  }
  if (result != QV_OK) Raise(result, info.damage);
  return InfoOf(info);
}

ArchiveInfo ProbeFile(const py::object& path) {
  const OpenFile file(path);
  return InfoOf(ProbeOpenFile(file));
}

// `head` is just the start of an archive, so its full length comes separately in `archiveSize`.
// The GIL stays held for this short parse.
ArchiveInfo ProbeHead(const py::object& head, std::uint64_t archiveSize) {
  const InputBuffer in(head);
  qv_archive_info info{};
  const qv_result result = qv_probe_head(in.data(), in.size(), archiveSize, &info);
  if (result != QV_OK) Raise(result, info.damage);
  return InfoOf(info);
}

// Probes first to learn the stored size, allocates the result at that size, and lets the library
// decode straight into it. The result object is not yet visible to other Python code, so its bytes
// can be written without the GIL.
py::bytes Extract(const py::object& data, const py::object& passwordArg) {
  const std::optional<std::string> password = PasswordArg(passwordArg);
  const InputBuffer in(data);
  qv_archive_info info{};
  qv_result result = qv_probe(in.data(), in.size(), &info);
  if (result != QV_OK) Raise(result, info.damage);
  std::size_t capacity = 0;
  // Where the header promises more than the coded bytes can hold, `capacity` stays 0 and nothing
  // large is allocated. The extraction then runs against an empty buffer.
  if (CouldHold(info.coded_size, info.original_size)) capacity = static_cast<std::size_t>(info.original_size);
  py::bytes out = NewBytes(capacity);
  std::size_t size = 0;
  {
    py::gil_scoped_release released;
    result = qv_archive_extract(in.data(), in.size(), password ? password->c_str() : nullptr, BytesData(out), capacity,
                                &size, &info);
  }
  // The buffer was sized from the header, or left empty because the header was not believable. Too
  // small a buffer is therefore the archive's damage, not a mistake of the caller, and is reported
  // that way.
  if (result == QV_BUFFER_TOO_SMALL) result = QV_DAMAGED, info.damage = QV_DAMAGE_CUT_SHORT;
  // Only the first `size` bytes were decoded. They are copied into an object of their own, and the
  // full-size one, with its uninitialised tail, is dropped.
  if (result == QV_DAMAGED) Raise(result, info.damage, py::bytes(BytesData(out), size));
  if (result != QV_OK) Raise(result, info.damage);
  // Resizing is needed only when fewer bytes were decoded than allocated; otherwise the object is
  // returned as it is.
  if (size != capacity) ShrinkBytes(out, size);
  return out;
}

// The read callback of a stream over an archive on disk, for a state with
// the file, the offset of its next block and the errno of a failed read.
template <typename Reading>
ptrdiff_t ReadNextBlock(void* user, void* buffer, std::size_t n) {
  // `Reading` has to offer `file`, `offset` and `readError` under these names; FileExtraction and
  // FileTest both do.
  auto& e = *static_cast<Reading*>(user);
  const ptrdiff_t got = e.file->ReadAt(buffer, n, e.offset);
  if (got < 0) {
    // Kept at once, because later calls, such as taking the GIL back, may change errno before the
    // failure is reported.
    e.readError = errno;
    return -1;
  }
  // Advances by what was read, not by what was asked for, so the next block starts exactly where
  // this one ended.
  e.offset += static_cast<std::uint64_t>(got);
  return got;
}

// The stored file of an archive on disk, read in blocks into its result.
struct FileExtraction {
  // ExtractFile fills the first four fields by position, so their order here matters. `size`
  // counts the bytes written so far and never exceeds `capacity`.
  const OpenFile* file;
  std::uint64_t offset = 0;
  char* out;
  std::size_t capacity;
  std::size_t size = 0;
  int readError = 0;
};

// Works like Extract, but the file is read twice at its start: once for the probe that gives the
// size, and again from offset 0 by the stream call, which parses the header itself.
py::bytes ExtractFile(const py::object& path, const py::object& passwordArg) {
  const std::optional<std::string> password = PasswordArg(passwordArg);
  const OpenFile file(path);
  qv_archive_info info = ProbeOpenFile(file);
  std::size_t capacity = 0;
  if (CouldHold(info.coded_size, info.original_size)) capacity = static_cast<std::size_t>(info.original_size);
  py::bytes out = NewBytes(capacity);
  FileExtraction x{&file, 0, BytesData(out), capacity};
  qv_stream s{};
  s.user = &x;
  s.read = ReadNextBlock<FileExtraction>;
  s.write = [](void* user, const void* data, std::size_t n) -> int {
    auto& e = *static_cast<FileExtraction*>(user);
    // Written as a subtraction because `size` is at most `capacity`, so it cannot wrap, whereas a
    // sum might. With a capacity of 100 and 90 bytes written, a block of 20 is refused whole, and
    // `size` stays 90.
    if (n > e.capacity - e.size) return 1;  // more than the header said: the library reports the damage
    std::memcpy(e.out + e.size, data, n);
    e.size += n;
    return 0;
  };
  qv_result result = QV_OK;
  {
    py::gil_scoped_release released;
    result = qv_archive_extract_stream(&s, file.size(), password ? password->c_str() : nullptr, &info);
  }
  // A failed read comes first: it is the disk's error, raised as OSError with the saved errno, and
  // says nothing about the archive's contents.
  if (result == QV_IO && x.readError != 0) RaiseOsError(x.readError, path);
  // With no failed read and no room in the buffer, what stopped the stream was the write callback,
  // which refuses any non-empty block at capacity 0. That is the unbelievable header again, so it
  // is reported as damage.
  if (result == QV_IO && capacity == 0) result = QV_DAMAGED, s.damage = QV_DAMAGE_CUT_SHORT;
  if (result == QV_DAMAGED) Raise(result, s.damage, py::bytes(BytesData(out), x.size));
  if (result != QV_OK) Raise(result, s.damage);
  if (x.size != capacity) ShrinkBytes(out, x.size);
  return out;
}

py::bytes Create(const py::object& data, const py::object& name, const py::object& version,
                 const py::object& passwordArg, int attributes, const py::object& dosDateTime) {
  const int number = VersionArg(version);
  const std::string stored = StoredNameArg(name);
  const std::optional<std::string> password = PasswordArg(passwordArg);
  // Checked before the cast to 16 bits below, which would silently drop the upper bits: 0x10020
  // would be stored as 0x20.
  if (attributes < 0 || attributes > 0xFFFF) throw py::value_error("attributes must fit in 16 bits");
  std::uint32_t when = 0;
  // A given value is used for any version. Without one, a 2.06 archive gets the current time and
  // older versions keep 0.
  if (!dosDateTime.is_none()) {
    const long long value = dosDateTime.cast<long long>();
    if (value < 0 || value > 0xFFFFFFFFLL) throw py::value_error("dos_datetime must fit in 32 bits");
    when = static_cast<std::uint32_t>(value);
  } else if (number == QV_V206) {
    when = CurrentDosDateTime();
  }
  const InputBuffer in(data);
  // Refused before the bound is computed and a buffer of that size allocated.
  if (in.size() > QV_MAX_ORIGINAL_SIZE) Raise(QV_TOO_LARGE);
  qv_archive_fields fields{};
  // The fields only point into `stored` and `password`, so both have to stay alive and unchanged
  // until qv_archive_create returns.
  fields.name = stored.c_str();
  fields.password = password ? password->c_str() : nullptr;
  fields.attributes = static_cast<std::uint16_t>(attributes);
  fields.dos_datetime = when;
  // The final size is known only after coding, so the buffer is allocated at the library's upper
  // bound and cut to `size` at the end.
  const std::size_t bound = qv_archive_bound(in.size());
  py::bytes out = NewBytes(bound);
  std::size_t size = 0;
  qv_result result = QV_OK;
  {
    py::gil_scoped_release released;
    result = qv_archive_create(number, &fields, in.data(), in.size(), BytesData(out), bound, &size);
  }
  if (result != QV_OK) Raise(result);
  ShrinkBytes(out, size);
  return out;
}

py::bytes Compress(const py::object& data, int threads) {
  // The count is checked before the data are looked at, so a negative one is a ValueError whatever
  // `data` is.
  const int count = ThreadsArg(threads);
  const InputBuffer in(data);
  if (in.size() > QV_MAX_ORIGINAL_SIZE) Raise(QV_TOO_LARGE);
  const std::size_t bound = qv_pack_bound(in.size());
  py::bytes out = NewBytes(bound);
  std::size_t size = 0;
  qv_result result = QV_OK;
  {
    py::gil_scoped_release released;
    result = qv_pack_threads(in.data(), in.size(), BytesData(out), bound, &size, count);
  }
  if (result != QV_OK) Raise(result);
  ShrinkBytes(out, size);
  return out;
}

py::bytes Decompress(const py::object& stream) {
  const InputBuffer in(stream);
  // The size prefix: 4 bytes, little-endian, signed.
  std::int64_t stored = -1;
  // A stream shorter than its prefix leaves `stored` at -1, which CouldHold refuses. The buffer is
  // then empty, and the library judges the short input.
  if (in.size() >= 4) {
    const std::uint8_t* p = in.data();
    // The top byte is widened to unsigned before the shift, since 0x80 or more moved up 24 bits
    // does not fit a signed int. Bytes 10 02 00 00 (hex) give 0x210 = 528; FF FF FF FF gives -1.
    stored = static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
  }
  // The prefix is not coded data, so it is taken off first. The min keeps inputs under 4 bytes
  // from wrapping: 3 - 3 = 0. A 14-byte stream has 10 coded bytes and may promise up to 544.
  const std::size_t capacity =
      CouldHold(in.size() - std::min<std::size_t>(in.size(), 4), stored) ? static_cast<std::size_t>(stored) : 0;
  py::bytes out = NewBytes(capacity);
  std::size_t size = 0;
  qv_damage damage = QV_DAMAGE_NONE;
  qv_result result = QV_OK;
  {
    py::gil_scoped_release released;
    result = qv_unpack_detail(in.data(), in.size(), BytesData(out), capacity, &size, &damage);
  }
  if (result == QV_BUFFER_TOO_SMALL) result = QV_DAMAGED, damage = QV_DAMAGE_CUT_SHORT;
  // The salvaged bytes come from a second decoding rather than from `out`, which may have been
  // given no room at all when the prefix was not believable.
  if (result == QV_DAMAGED) Raise(result, damage, Salvaged(in));
  if (result != QV_OK) Raise(result, damage);
  if (size != capacity) ShrinkBytes(out, size);
  return out;
}

// ----- the inventory's test of one archive --------------------------------------

// The inventory's open of an archive: the file, or nullptr with the errno
// of the failed open in `error` (an inventory records it, and goes on).
std::unique_ptr<OpenFile> OpenWithoutRaising(const py::object& path, int& error) {
  // The OpenFile constructor reports failures by raising, so they are caught here and reduced to
  // their errno. A directory arrives this way too, as EISDIR.
  try {
    return std::make_unique<OpenFile>(path);
  } catch (py::error_already_set& raised) {
    // Anything but an OSError, such as a path of the wrong type, is the caller's mistake and not a
    // finding about the file, so it goes on up.
    if (!raised.matches(PyExc_OSError)) throw;
    error = py::cast<int>(raised.value().attr("errno"));
    return nullptr;
  }
}

// What qv -t finds for one file, without raising: (result, info or None,
// damage text or None, errno of a failed file call or 0).  `update`, when
// given, is called with each block of the stored file (a memoryview valid
// during the call), with the GIL taken.  `verify` reads a protected
// archive without its password, as a test does (the password guards
// restoring only); otherwise the password is checked as for a restore.
struct FileTest {
  const OpenFile* file;
  std::uint64_t offset = 0;
  int readError = 0;
  // A borrowed pointer: TestFile's `update` argument holds the reference for as long as the test
  // runs.
  PyObject* update = nullptr;
  // Set when the callback left a Python exception pending, which TestFile raises once the library
  // has returned.
  bool failed = false;
};

py::tuple TestFile(const py::object& path, const py::object& passwordArg, const py::object& update, bool verify) {
  const std::optional<std::string> password = PasswordArg(passwordArg);
  int openError = 0;
  const std::unique_ptr<OpenFile> file = OpenWithoutRaising(path, openError);
  if (file == nullptr) return py::make_tuple(static_cast<int>(QV_IO), py::none(), py::none(), openError);
  FileTest t{file.get()};
  t.update = update.is_none() ? nullptr : update.ptr();
  qv_stream s{};
  s.user = &t;
  s.read = ReadNextBlock<FileTest>;
  // Without an `update` the write callback stays null, so no block has to take the GIL.
  if (t.update != nullptr) {
    s.write = [](void* user, const void* data, std::size_t n) -> int {
      auto& e = *static_cast<FileTest*>(user);
      // The library runs with the GIL released, so it has to be taken before any Python call. It
      // is given back when the callback returns, and decoding goes on without it.
      py::gil_scoped_acquire gil;
      PyObject* view =
          PyMemoryView_FromMemory(static_cast<char*>(const_cast<void*>(data)), static_cast<Py_ssize_t>(n), PyBUF_READ);
      // A view that could not be made takes the same path as a call that raised: `done` is null
      // and a Python exception is pending.
      PyObject* done = view == nullptr ? nullptr : PyObject_CallOneArg(e.update, view);
      Py_XDECREF(view);
      // The exception cannot be thrown through the C library, so it stays pending in Python, and
      // the nonzero return asks the library to stop.
      if (done == nullptr) {
        e.failed = true;
        return 1;
      }
      Py_DECREF(done);
      return 0;
    };
  }
  qv_archive_info info{};
  qv_result result = QV_OK;
  {
    py::gil_scoped_release released;
    // With `verify` set the password is not passed on at all, though a malformed one has already
    // been refused by PasswordArg.
    result = verify ? qv_archive_verify_stream(&s, file->size(), &info)
                    : qv_archive_extract_stream(&s, file->size(), password ? password->c_str() : nullptr, &info);
  }
  // Comes before any other Python call, because the callback's exception is still pending; this
  // picks it up and raises it. It is the caller's own error, so it is not folded into the returned
  // tuple.
  if (t.failed) throw py::error_already_set();
  // `info` starts zeroed, so a version still at 0 means that no header was recognised and there
  // are no fields to show. A damaged archive with a readable header still gets its info.
  const bool probed = info.version != 0;
  py::object infoObject = probed ? py::cast(InfoOf(info)) : py::none();
  py::object damage = result == QV_DAMAGED ? py::object(py::str(qv_damage_string(s.damage))) : py::none();
  return py::make_tuple(static_cast<int>(result), infoObject, damage, result == QV_IO ? t.readError : 0);
}

// What qv -l finds for one file, without raising: as TestFile, from the
// header alone; the damage the header already shows (an archive cut short)
// comes with QV_OK.
py::tuple ListFile(const py::object& path) {
  int openError = 0;
  const std::unique_ptr<OpenFile> file = OpenWithoutRaising(path, openError);
  if (file == nullptr) return py::make_tuple(static_cast<int>(QV_IO), py::none(), py::none(), openError);
  std::uint8_t head[QV_PROBE_HEAD_SIZE];
  qv_archive_info info{};
  qv_result result = QV_OK;
  int readError = 0;
  {
    py::gil_scoped_release released;
    // One read and one parse share the released block. errno is saved inside it, before taking the
    // GIL back can change it.
    const ptrdiff_t n = file->ReadAt(head, sizeof head, 0);
    if (n < 0) {
      readError = errno;
      result = QV_IO;
    } else {
      result = qv_probe_head(head, static_cast<std::size_t>(n), file->size(), &info);
    }
  }
  py::object infoObject = info.version != 0 ? py::cast(InfoOf(info)) : py::none();
  // Depends on the header's damage alone, not on `result`, whereas TestFile gives a text only for
  // QV_DAMAGED and takes it from the stream.
  py::object damage = info.damage != QV_DAMAGE_NONE ? py::object(py::str(qv_damage_string(info.damage))) : py::none();
  return py::make_tuple(static_cast<int>(result), infoObject, damage, readError);
}

// ----- the file objects' coders ------------------------------------------------

ArchiveEnd EndOf(const py::object& target, std::uint64_t offset, bool positional, const py::object& preread) {
  // An int is taken as a file descriptor, anything else as a Python file object. `offset` and
  // `positional` are set only for a descriptor; for a file object they are ignored.
  ArchiveEnd end;
  if (PyLong_Check(target.ptr())) {
    end.fd = target.cast<int>();
    end.offset = offset;
    end.positional = positional;
  } else {
    end.file = target;
  }
  if (!preread.is_none()) {
    const InputBuffer view(preread);
    // The bytes are copied, so the view of `preread` can end with this block and the caller may
    // reuse its buffer.
    end.preread.assign(reinterpret_cast<const char*>(view.data()), view.size());
  }
  return end;
}

std::unique_ptr<ArchiveReader> NewReader(const py::object& source, std::uint64_t archiveSize,
                                         const py::object& password, std::uint64_t offset, bool positional,
                                         const py::object& preread) {
  // The password is converted here, so a bad one raises before a reader exists.
  return std::make_unique<ArchiveReader>(EndOf(source, offset, positional, preread), archiveSize,
                                         PasswordArg(password));
}

// Collects and checks the archive's fields before a writer is made. The size of the stored file
// has to be given up front, since too large a one is refused here, before any data arrive.
std::unique_ptr<ArchiveWriter> NewWriter(const py::object& target, const py::object& name, const py::object& version,
                                         const py::object& password, int attributes, const py::object& dosDateTime,
                                         std::uint64_t size, int threads) {
  NewArchive archive;
  archive.version = VersionArg(version);
  archive.name = StoredNameArg(name);
  archive.password = PasswordArg(password);
  if (attributes < 0 || attributes > 0xFFFF) throw py::value_error("attributes must fit in 16 bits");
  archive.attributes = static_cast<std::uint16_t>(attributes);
  // As in Create, no given time means the current one for 2.06 and 0 for older versions.
  archive.dosDateTime = dosDateTime.is_none()
                            ? (archive.version == QV_V206 ? CurrentDosDateTime() : 0)
                            : static_cast<std::uint32_t>(dosDateTime.cast<unsigned long long>() & 0xFFFFFFFFu);
  if (size > QV_MAX_ORIGINAL_SIZE) Raise(QV_TOO_LARGE);
  // The target is used from offset 0, without positional access and with nothing read ahead; those
  // options serve readers.
  return std::make_unique<ArchiveWriter>(EndOf(target, 0, false, py::none()), std::move(archive), size,
                                         ThreadsArg(threads));
}

}  // namespace
}  // namespace qvpy

// The name has to match the built extension file, because Python looks for an init function named
// after it.
PYBIND11_MODULE(_qv, m) {
  using namespace qvpy;
  namespace py = pybind11;
  using py::arg;
  m.doc() = "The QV archive library (libqv) for Python: the compiled part of the package qv.";
  // The classes are needed before a function below can raise; without them ClassNamed would fall
  // back to RuntimeError.
  DefineErrors(m);

  // No constructor is bound, so Python code cannot make one itself; instances come from the
  // functions that probe or test.
  py::class_<ArchiveInfo>(m, "ArchiveInfo",
                          "What an archive's header says about its stored file (read-only).\n\n"
                          "Made by qv.probe and qv.probe_file; qv.open's file objects carry one as .info.")
      .def_property_readonly(
          "version", [](const ArchiveInfo& a) { return VersionName(a.info.version); },
          "\"2.04\", \"2.04B\" or \"2.06\", as qv -l shows it.")
      .def_property_readonly(
          "name", [](const ArchiveInfo& a) { return NameText(a.rawName, false); },
          "The stored name as text (its CP437 bytes converted), e.g. \"REPORT.TXT\".")
      .def_property_readonly(
          "raw_name", [](const ArchiveInfo& a) { return py::bytes(a.rawName); },
          "The stored name as the archive holds it: CP437 bytes, every one (a NUL among them too).")
      .def_property_readonly(
          "protected", [](const ArchiveInfo& a) { return a.info.is_protected != 0; },
          "True for a 2.06 archive with a password (a guard for restoring, not encryption).")
      .def_property_readonly(
          "original_size", [](const ArchiveInfo& a) { return a.info.original_size; },
          "The stored file's length as the header gives it (2.04: the stream's size prefix).")
      .def_property_readonly(
          "coded_size", [](const ArchiveInfo& a) { return a.info.coded_size; },
          "The archive's bytes behind its header (the size prefix and the coded bits).")
      .def_property_readonly(
          "header_size", [](const ArchiveInfo& a) { return a.info.header_size; }, "17, 20 or 48.")
      .def_property_readonly(
          "attributes", [](const ArchiveInfo& a) { return a.info.attributes; },
          "The 2.06 DOS attribute word (1 read-only, 0x20 archive); 0 for older versions.")
      .def_property_readonly(
          "dos_datetime", [](const ArchiveInfo& a) { return a.info.dos_datetime; },
          "The 2.06 TimeStamp word (DOS time in bits 0-15, date in bits 16-31); 0 where none.")
      .def_property_readonly("datetime", &DateTimeOf,
                             "The stored file's date and time as a naive local datetime.datetime, or None "
                             "(older versions, or no valid date).")
      .def_property_readonly(
          "mtime",
          [](const ArchiveInfo& a) -> py::object {
            // The library's mark for no valid time. It becomes None, so that it is not mistaken
            // for one second before the epoch.
            if (a.info.mtime == static_cast<time_t>(-1)) return py::none();
            return py::int_(static_cast<long long>(a.info.mtime));
          },
          "The same as seconds since the epoch, or None.")
      .def_property_readonly(
          "confidence", [](const ArchiveInfo& a) { return a.info.confidence == QV_SURE ? "sure" : "likely"; },
          "\"sure\" (2.06 and Rev B: a signature) or \"likely\" (2.04, judged from its consistency).")
      .def_property_readonly(
          "damage",
          [](const ArchiveInfo& a) -> py::object {
            if (a.info.damage == QV_DAMAGE_NONE) return py::none();
            return py::str(qv_damage_string(a.info.damage));
          },
          "What the head already shows of damage to the stream (\"cut short\": fewer coded bytes than\n"
          "any coding of original_size bytes takes; a bad or disagreeing size prefix), or None.\n"
          "Other damage shows only when the stream is decoded.")
      .def("__repr__", &ReprOf);

  m.def("probe", &Probe, arg("data"),
        "probe(data) -> ArchiveInfo\n\nThe version and fields of an archive in any bytes-like object (its header "
        "and size prefix are read, nothing is decoded). Raises NotArchiveError.");
  m.def("probe_file", &ProbeFile, arg("path"),
        "probe_file(path) -> ArchiveInfo\n\nThe same for an archive on disk: reads its first 52 bytes only.");
  m.def("_probe_head", &ProbeHead, arg("head"), arg("archive_size"));
  m.def("extract", &Extract, arg("data"), arg("password") = py::none(),
        "extract(data, password=None) -> bytes\n\nThe stored file of an archive of any version. A protected "
        "archive needs its password (str, or CP437 bytes). Raises DamagedError, NotArchiveError, PasswordError.");
  m.def("extract_file", &ExtractFile, arg("path"), arg("password") = py::none(),
        "extract_file(path, password=None) -> bytes\n\nThe same for an archive on disk, read in blocks.");
  // The defaults are Python values, converted on each call like any argument: "2.06" goes through
  // VersionArg, and None for the time is resolved when the call runs, not at import.
  m.def("create", &Create, arg("data"), arg("name"), arg("version") = "2.06", arg("password") = py::none(),
        arg("attributes") = 0x20, arg("dos_datetime") = py::none(),
        "create(data, name, version=\"2.06\", password=None, attributes=0x20, dos_datetime=None) -> bytes\n\n"
        "A whole archive of `data`, byte for byte what the programs write. `name` as str becomes its DOS form "
        "(\"report-final.txt\" is stored as \"REPORT-F.TXT\"); as bytes it is stored as given (CP437, 1 to 12 "
        "bytes). dos_datetime=None stores the current local time (2.06). A password, the attributes and the "
        "time are 2.06 fields; a password with an older version is a ValueError.");
  m.def("compress", &Compress, arg("data"), arg("threads") = 1,
        "compress(data, threads=1) -> bytes\n\nThe coded stream of `data` with its 4-byte size prefix. threads=0 "
        "uses every core; the bytes are the same for any count.");
  m.def("decompress", &Decompress, arg("stream"),
        "decompress(stream) -> bytes\n\nThe bytes a coded stream holds (what compress made). Raises "
        "DamagedError.");
  m.def("_list_file", &ListFile, arg("path"));
  m.def("_test_file", &TestFile, arg("path"), arg("password") = py::none(), arg("update") = py::none(),
        arg("verify") = false);
  m.def(
      "_result_string", [](int result) { return qv_result_string(static_cast<qv_result>(result)); }, arg("result"));
  // The result codes as plain ints named _OK, _DAMAGED and so on, for comparing with the first
  // item of the tuples from _list_file and _test_file.
  for (const auto& [name, value] : {std::pair{"OK", QV_OK},
                                    {"DAMAGED", QV_DAMAGED},
                                    {"NOT_ARCHIVE", QV_NOT_ARCHIVE},
                                    {"PASSWORD", QV_PASSWORD},
                                    {"TOO_LARGE", QV_TOO_LARGE},
                                    {"IO", QV_IO}}) {
    m.attr((std::string("_") + name).c_str()) = static_cast<int>(value);
  }
  m.def("library_version", &qv_version_string, "The C library's version, \"MAJOR.MINOR.PATCH\".");
  m.def(
      "_name_text", [](const py::bytes& raw, bool display) { return NameText(std::string(raw), display); }, arg("raw"),
      arg("display") = false);
  // Returns JudgeStoredName's answer as a tuple (verdict, reason, refused, name). The name goes
  // back as bytes, so no text conversion happens on the way.
  m.def(
      "_restored_name",
      [](const py::bytes& raw) {
        const RestoredName r = JudgeStoredName(std::string(raw));
        return py::make_tuple(r.verdict, r.reason, r.refused, py::bytes(r.name));
      },
      arg("raw"));

  // The constructor is the factory NewReader: the unique_ptr it returns becomes the Python
  // object's holder, so the reader is destroyed along with that object.
  py::class_<ArchiveReader>(m, "_ArchiveReader")
      .def(py::init(&NewReader), arg("source"), arg("archive_size"), arg("password"), arg("offset") = 0,
           arg("positional") = false, arg("preread") = py::none())
      .def("readinto", &ArchiveReader::ReadInto)
      .def("close", &ArchiveReader::Close);
  py::class_<ArchiveWriter>(m, "_ArchiveWriter")
      .def(py::init(&NewWriter), arg("target"), arg("name"), arg("version"), arg("password"), arg("attributes"),
           arg("dos_datetime"), arg("size"), arg("threads"))
      .def("write", &ArchiveWriter::Write)
      .def("close", &ArchiveWriter::Close)
      .def("abort", &ArchiveWriter::Abort)
      .def_property_readonly("bytes_out", &ArchiveWriter::BytesOut);
}
