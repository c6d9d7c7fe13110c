"""QV archives (.QVP) for Python: probe, extract, restore, create, stream.

A QV archive holds exactly one compressed file behind a header of one of
three versions: 2.04, 2.04 Rev B ("2.04B") and 2.06. This package reads
and writes all three, byte for byte as the qv program and the C library
libqv do (it is that library, compiled in)::

    import qv

    info = qv.probe_file("REPORT.QVP")        # version, stored name, sizes, date
    data = qv.extract_file("REPORT.QVP")      # the stored file, any version
    qv.restore("REPORT.QVP", "out")           # what `qv -d -C out` does
    archive = qv.create(b"...", "notes.txt")  # a 2.06 archive, stored as NOTES.TXT
    with qv.open("BIG.QVP") as f:             # streamed, never held in memory
        for line in f:
            ...
    records = qv.inventory(["drawer/"])       # qv -tr --json, on a Dask cluster

Errors: qv.Error and its subclasses DamagedError (.damage, the reason),
NotArchiveError, PasswordError, TooLargeError and UnsafeNameError; wrong
types and values are TypeError and ValueError; failing files OSError.

Every call that codes data releases the GIL: threads decode in parallel.
The 2.06 password is a guard for restoring, not encryption. There is no
checksum in the format: an archive that decodes to its stated length is
"ok", and only a hash kept elsewhere (qv.inventory records sha256) can tell
that its bytes are the ones that were stored.
"""

from __future__ import annotations

import os as _os
import pathlib as _pathlib

from . import _qv
from ._file import QvFile, _Staged, _umask, open
from ._qv import (
    ArchiveInfo,
    DamagedError,
    Error,
    NotArchiveError,
    PasswordError,
    TooLargeError,
    UnsafeNameError,
    compress,
    create,
    decompress,
    extract,
    extract_file,
    library_version,
    probe,
    probe_file,
)

__version__ = "2.6.0"

__all__ = [
    "ArchiveInfo",
    "DamagedError",
    "Error",
    "NotArchiveError",
    "PasswordError",
    "QvFile",
    "TooLargeError",
    "UnsafeNameError",
    "compress",
    "create",
    "decompress",
    "extract",
    "extract_file",
    "inventory",
    "library_version",
    "open",
    "probe",
    "probe_file",
    "restore",
    "restored_name",
]

_READ_ONLY = 0x01


def restored_name(info):
    """restored_name(info) -> str

    The name a restore gives the stored file of ``info`` (an ArchiveInfo):
    the stored name checked as qv checks it, without any drive or directory
    part. Raises UnsafeNameError for a name that cannot be restored safely
    (empty, longer than 12 bytes, a control code, or naming no file).
    """
    verdict, reason, refused, name = _qv._restored_name(info.raw_name)
    if refused:
        shown = _qv._name_text(info.raw_name, True).encode("unicode_escape").decode("ascii")
        raise UnsafeNameError(f'unusable stored name "{shown}" ({reason})')
    return _qv._name_text(name, False)


def restore(path, directory=".", password=None, overwrite=False):
    """restore(path, directory=".", password=None, overwrite=False) -> pathlib.Path

    Restores the stored file of the archive at ``path`` into ``directory``,
    as ``qv -d -C directory`` does for one archive: under its stored name,
    checked as qv checks it (see restored_name), ``directory`` made when
    missing; read-only (0444) or not
    (0666), less the umask; with the archive's date and time (2.06) or the
    archive file's own (older versions). The file is staged beside its
    target and renamed into place when complete: a failure of any kind
    leaves nothing behind. An existing file is replaced only with
    ``overwrite=True`` (else FileExistsError). Returns the restored path.
    """
    with open(path, "rb", password) as source:
        info = source.info
        name = restored_name(info)
        target = _os.path.join(_os.fspath(directory), name)
        if not overwrite and _os.path.lexists(target):
            raise FileExistsError(17, "already exists; not overwritten", target)
        _os.makedirs(directory, exist_ok=True)  # as qv -C makes it, once there is a file to write
        staged = _Staged(target, _os.fspath(directory), exclusive=not overwrite)
        try:
            while True:
                block = source.read1(1 << 20)
                if not block:
                    break
                _write_all(staged.fd, block)
        except BaseException:
            staged.discard()
            raise
        mode = (0o444 if info.attributes & _READ_ONLY else 0o666) & ~_umask()
        mtime = info.mtime if info.version == "2.06" and info.mtime is not None else source._source_stat.st_mtime
        try:
            staged.commit(mode=mode, mtime=mtime)
        except FileExistsError:
            raise FileExistsError(17, "already exists; not overwritten", target) from None
    return _pathlib.Path(target)


def _write_all(fd, data):
    view = memoryview(data)
    while view:
        n = _os.write(fd, view)
        view = view[n:]


def __getattr__(name):
    # qv.inventory brings in Dask, which takes a while to import: only when
    # it is asked for.
    if name == "inventory":
        import importlib

        return importlib.import_module(__name__ + ".inventory")
    raise AttributeError(f"module 'qv' has no attribute {name!r}")
