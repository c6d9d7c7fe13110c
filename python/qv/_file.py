"""Archives as binary file objects: ``qv.open``.

Reading streams the stored file out of an archive and writing streams a
file into a new archive, a block at a time, as ``gzip.open`` does: the
coding runs on a thread of the compiled module, without the GIL, and meets
the file object at a pipe of about a megabyte, so memory stays the same
whatever the file's size.

The header of an archive and the size prefix of its stream carry the
stored file's length, so a writer must know it before the first byte is
coded: pass ``size=``, or write to a seekable target and the archive is
finished at close (the file is kept in a temporary file meanwhile, see
``_SpooledWriter``).
"""

from __future__ import annotations

import io
import os
import tempfile

from . import _qv

_BLOCK = 64 * 1024


class _RawReader(io.RawIOBase):
    """The stored file of one archive, decoded as it is read."""

    def __init__(self, source, archive_size, password, *, offset=0, positional=False, preread=None,
                 restart=None):
        super().__init__()
        self._args = (source, archive_size, password, offset, positional, preread)
        self._restart = restart
        self._coder = _qv._ArchiveReader(source, archive_size, password, offset, positional, preread)
        self._position = 0

    def readable(self):
        return True

    def readinto(self, buffer):
        n = self._coder.readinto(buffer)
        self._position += n
        return n

    def seekable(self):
        return True

    def tell(self):
        return self._position

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_CUR:
            offset += self._position
        elif whence == io.SEEK_END:
            raise io.UnsupportedOperation("seek from the end of a stored file")
        elif whence != io.SEEK_SET:
            raise ValueError(f"invalid whence ({whence})")
        if offset < 0:
            raise ValueError(f"negative seek position {offset}")
        if offset < self._position:
            self._rewind()
        skip = bytearray(min(_BLOCK, max(offset - self._position, 1)))
        while self._position < offset:
            view = memoryview(skip)[: min(len(skip), offset - self._position)]
            if self.readinto(view) == 0:
                break
        return self._position

    def _rewind(self):
        if self._restart is None:
            raise io.UnsupportedOperation("seek backwards in an archive that cannot be read again")
        self._coder.close()
        self._restart()
        source, archive_size, password, offset, positional, preread = self._args
        self._coder = _qv._ArchiveReader(source, archive_size, password, offset, positional, preread)
        self._position = 0

    def close(self):
        if not self.closed:
            self._coder.close()
        super().close()


class QvFile(io.BufferedIOBase):
    """A binary file object over the stored file of an archive (see qv.open)."""

    def __init__(self, raw, mode, info=None, closers=()):
        super().__init__()
        self.mode = mode
        self.info = info
        self._closers = list(closers)
        if mode == "rb":
            self._raw = raw
            self._buffer = io.BufferedReader(raw, _BLOCK)
        else:
            self._writer = raw

    # --- reading ---
    def readable(self):
        self._check_open()
        return self.mode == "rb"

    def read(self, size=-1):
        return self._reading().read(size)

    def read1(self, size=-1):
        return self._reading().read1(size)

    def readinto(self, buffer):
        return self._reading().readinto(buffer)

    def readinto1(self, buffer):
        return self._reading().readinto1(buffer)

    def peek(self, size=0):
        return self._reading().peek(size)

    def readline(self, size=-1):
        return self._reading().readline(size)

    def seekable(self):
        self._check_open()
        return self.mode == "rb"

    def seek(self, offset, whence=io.SEEK_SET):
        return self._reading().seek(offset, whence)

    def tell(self):
        if self.mode == "rb":
            return self._reading().tell()
        self._check_open()
        return self._writer.tell()

    # --- writing ---
    def writable(self):
        self._check_open()
        return self.mode == "wb"

    def write(self, data):
        self._check_open()
        if self.mode != "wb":
            raise io.UnsupportedOperation("not open for writing")
        return self._writer.write(data)

    # --- both ---
    def close(self):
        if self.closed:
            return
        try:
            if self.mode == "rb":
                self._buffer.close()
            else:
                self._writer.close()
        finally:
            closers, self._closers = self._closers, []
            for closer in closers:
                closer()
            super().close()

    def __exit__(self, kind, value, traceback):
        if kind is not None and self.mode == "wb" and not self.closed:
            # An exception inside the with block: the archive is not finished.
            try:
                self._writer.abort()
            finally:
                closers, self._closers = self._closers, []
                for closer in closers:
                    closer()
                io.BufferedIOBase.close(self)
            return False
        self.close()
        return False

    def fileno(self):
        raise io.UnsupportedOperation("a stored file has no descriptor of its own")

    def __repr__(self):
        state = "closed" if self.closed else self.mode
        return f"<qv.QvFile {state} {self.info!r}>"

    def _reading(self):
        self._check_open()
        if self.mode != "rb":
            raise io.UnsupportedOperation("not open for reading")
        return self._buffer

    def _check_open(self):
        if self.closed:
            raise ValueError("I/O operation on closed file.")


class _SizedWriter:
    """Codes exactly ``size`` bytes into an archive as they are written."""

    def __init__(self, target, size, fields, threads):
        self._size = size
        self._written = 0
        self._coder = _qv._ArchiveWriter(target, size=size, threads=threads, **fields)
        self._failed = False

    def tell(self):
        return self._written

    def write(self, data):
        with memoryview(data) as view:
            n = view.nbytes
            if self._written + n > self._size:
                self._fail()
                raise ValueError(f"more than the {self._size} bytes announced with size=")
            try:
                self._coder.write(view.cast("B") if view.ndim != 1 or view.format != "B" else view)
            except BaseException:
                self._fail()
                raise
        self._written += n
        return n

    def close(self):
        if self._failed:
            return
        if self._written != self._size:
            self._fail()
            raise ValueError(f"{self._written} bytes written, {self._size} announced with size=")
        self._coder.close()

    def abort(self):
        self._fail()

    def _fail(self):
        self._failed = True
        self._coder.abort()


class _SpooledWriter:
    """Keeps what is written in a temporary file and codes it at close,
    when its length is known, into a seekable target."""

    def __init__(self, target, fields, threads, spool_dir=None):
        self._target = target
        self._fields = fields
        self._threads = threads
        self._spool = tempfile.TemporaryFile(dir=spool_dir)
        self._failed = False

    def tell(self):
        return self._spool.tell()

    def write(self, data):
        return self._spool.write(data)

    def close(self):
        try:
            if self._failed:
                return
            size = self._spool.tell()
            self._spool.seek(0)
            coder = _qv._ArchiveWriter(self._target, size=size, threads=self._threads, **self._fields)
            try:
                while True:
                    block = self._spool.read(1 << 20)
                    if not block:
                        break
                    coder.write(block)
                coder.close()
            except BaseException:
                coder.abort()
                raise
        finally:
            self._spool.close()

    def abort(self):
        self._failed = True
        self._spool.close()


def _is_path(obj):
    return isinstance(obj, (str, bytes, os.PathLike))


def _fields(name, version, password, attributes, dos_datetime):
    return dict(name=name, version=version, password=password, attributes=attributes, dos_datetime=dos_datetime)


def open(path_or_file, mode="rb", password=None, *, name=None, version="2.06", size=None, threads=1,
         attributes=0x20, dos_datetime=None):
    """open(path_or_file, mode="rb", password=None, *, name=None, version="2.06", size=None, threads=1,
    attributes=0x20, dos_datetime=None) -> QvFile

    Opens an archive as a binary file object, as gzip.open does.

    mode "rb": reads the stored file of an archive of any version, decoded
    as it is read (memory stays at about a megabyte). ``info`` is the
    archive's ArchiveInfo; readinto, readline, iteration by lines and seek
    work (a backward seek decodes again from the start). A protected archive
    needs its password. Damage is found as the data arrive: the read that
    reaches it raises DamagedError, after the bytes decoded before it.

    mode "wb": writes a new archive of ``version`` holding what is written,
    stored as ``name`` (str: its DOS form; bytes: as given; default: the
    target file's name, or "STDIN"). ``size`` is the stored file's exact
    length: the archive is then coded as the data come. Without it the data
    are kept in a temporary file and coded at close. ``threads`` as for
    qv.compress. Writing to a path stages the archive beside it and renames
    it into place at close; nothing is left of a failed write.

    ``path_or_file`` is a path (str, bytes, os.PathLike) or a binary file
    object (reading: read(); writing: write()).
    """
    if mode in ("r", "rb"):
        return _open_read(path_or_file, password)
    if mode in ("w", "wb", "x", "xb"):
        exclusive = mode.startswith("x")
        return _open_write(path_or_file, exclusive, password, name, version, size, threads, attributes,
                           dos_datetime)
    raise ValueError(f"invalid mode {mode!r} (\"rb\", \"wb\" or \"xb\")")


def _open_read(path_or_file, password):
    if _is_path(path_or_file):
        fd = os.open(path_or_file, os.O_RDONLY | getattr(os, "O_CLOEXEC", 0))
        try:
            st = os.fstat(fd)
            head = os.pread(fd, 52, 0)
            info = _qv._probe_head(head, st.st_size)
            if info.protected and password is None:
                raise _qv.PasswordError("password missing or wrong")
            raw = _RawReader(fd, st.st_size, password, positional=True, restart=lambda: None)
        except BaseException:
            os.close(fd)
            raise
        opened = QvFile(raw, "rb", info, closers=[lambda: os.close(fd)])
        opened._source_stat = st
        return opened
    file = path_or_file
    if not hasattr(file, "read"):
        raise TypeError(f"a path or a binary file object is required, not {type(file).__name__}")
    start = None
    try:
        if file.seekable():
            start = file.tell()
            end = file.seek(0, io.SEEK_END)
            file.seek(start)
            archive_size = end - start
        else:
            archive_size = None
    except (AttributeError, OSError):
        archive_size = None
    if archive_size is None:
        # A pipe: its length is known only at its end. A signature decides a
        # 2.06 or Rev B header alone; a 2.04 archive needs its length.
        archive_size = (1 << 63) - 1
    head = file.read(52)
    if not isinstance(head, (bytes, bytearray)):
        raise TypeError("the file object must be opened in binary mode")
    info = _qv._probe_head(head, archive_size) if archive_size < (1 << 63) - 1 else _probe_stream_head(head)
    if info.protected and password is None:
        raise _qv.PasswordError("password missing or wrong")
    restart = None
    if start is not None:
        def restart():
            file.seek(start)
        preread = None
        file.seek(start)
    else:
        preread = bytes(head)
    raw = _RawReader(file, archive_size, password, preread=preread, restart=restart)
    return QvFile(raw, "rb", info)


def _probe_stream_head(head):
    try:
        return _qv._probe_head(head, (1 << 31) * 3)
    except _qv.NotArchiveError:
        raise _qv.NotArchiveError("not a QV archive (or a 2.04 archive, which is recognised only with its "
                                  "length: read it from a file)") from None


def _open_write(path_or_file, exclusive, password, name, version, size, threads, attributes, dos_datetime):
    if size is not None and (not isinstance(size, int) or size < 0):
        raise ValueError("size must be a length in bytes")
    if _is_path(path_or_file):
        return _open_write_path(os.fspath(path_or_file), exclusive, password, name, version, size, threads,
                                attributes, dos_datetime)
    file = path_or_file
    if not hasattr(file, "write"):
        raise TypeError(f"a path or a binary file object is required, not {type(file).__name__}")
    fields = _fields(name if name is not None else _default_name(getattr(file, "name", None)), version, password,
                     attributes, dos_datetime)
    if size is not None:
        writer = _SizedWriter(file, size, fields, threads)
    else:
        try:
            seekable = file.seekable()
        except (AttributeError, OSError):
            seekable = False
        if not seekable:
            raise ValueError("writing to a file object that cannot seek needs size= (the length comes first)")
        writer = _SpooledWriter(file, fields, threads)
    return QvFile(writer, "wb")


def _default_name(path):
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if not isinstance(path, str) or not path:
        return "STDIN"
    base = os.path.basename(path)
    stem = base.rsplit(".", 1)[0] if "." in base[1:] else base
    return stem or "STDIN"


def _open_write_path(path, exclusive, password, name, version, size, threads, attributes, dos_datetime):
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if exclusive and os.path.lexists(path):
        raise FileExistsError(17, os.strerror(17), path)
    directory = os.path.dirname(path) or "."
    staged = _Staged(path, directory, exclusive)
    fields = _fields(name if name is not None else _default_name(path), version, password, attributes,
                     dos_datetime)
    try:
        if size is not None:
            writer = _SizedWriter(staged.fd, size, fields, threads)
        else:
            writer = _SpooledWriter(staged.fd, fields, threads, spool_dir=directory)
    except BaseException:
        staged.discard()
        raise
    return QvFile(_CommittingWriter(writer, staged), "wb")


class _Staged:
    """A new file beside its target, put in place only when complete."""

    def __init__(self, target, directory, exclusive):
        self.target = target
        self.directory = directory
        self.exclusive = exclusive
        fd, self.path = tempfile.mkstemp(prefix="." + os.path.basename(target) + ".", suffix=".part",
                                         dir=directory)
        self.fd = fd
        # mkstemp makes 0600; a new file gets 0666 less the umask.
        mask = _umask()
        os.fchmod(fd, 0o666 & ~mask)

    def commit(self, mode=None, mtime=None):
        try:
            if mode is not None:
                os.fchmod(self.fd, mode)
            if mtime is not None:
                os.utime(self.fd, (mtime, mtime))
            os.fsync(self.fd)
            os.close(self.fd)
            self.fd = -1
            if self.exclusive:
                os.link(self.path, self.target)  # fails if the target appeared meanwhile
                os.unlink(self.path)
            else:
                os.replace(self.path, self.target)
        except BaseException:
            self.discard()
            raise
        _sync_directory(self.directory)

    def discard(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass


class _CommittingWriter:
    def __init__(self, writer, staged):
        self._writer = writer
        self._staged = staged

    def tell(self):
        return self._writer.tell()

    def write(self, data):
        try:
            return self._writer.write(data)
        except BaseException:
            self._writer.abort()
            self._staged.discard()
            raise

    def close(self):
        try:
            self._writer.close()
        except BaseException:
            self._staged.discard()
            raise
        self._staged.commit()

    def abort(self):
        try:
            self._writer.abort()
        finally:
            self._staged.discard()


def _umask():
    # Read from /proc where it is there: setting it to read it back would
    # change it for every thread for a moment.
    try:
        with builtins_open("/proc/self/status", "rb") as status:
            for line in status:
                if line.startswith(b"Umask:"):
                    return int(line.split()[1], 8)
    except OSError:
        pass
    mask = os.umask(0o22)
    os.umask(mask)
    return mask


def _sync_directory(directory):
    try:
        fd = os.open(directory, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0))
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


import builtins as _builtins  # noqa: E402  (the module's own open() hides the built-in one)

builtins_open = _builtins.open
