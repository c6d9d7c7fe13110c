"""A drawer of archives inventoried on a Dask cluster: ``qv.inventory``.

``qv.inventory(paths)`` walks files and folders as ``qv -r`` does, splits the
files into tasks of ``batch`` archives, runs the tasks on a
``distributed.Client`` (a local cluster of worker processes when none is
given) and returns one record per file, in the order ``qv`` walks them,
with exactly the keys and values of ``qv -tr --json`` (``qv -lr --json``
with ``test=False``). The records are made in one place, ``_record`` and
the table ``_KEYS`` below, from what the library says about each file.

From a shell::

    python3 -m qv.inventory [--scheduler ADDRESS] [--no-test] [--extract-to DIR]
                            [--batch N] [--output FILE.jsonl] PATH...

prints one JSON record per line (or writes them to FILE.jsonl), then a
summary on standard error (files by status and by version); on a terminal
Dask's progress bar shows the tasks.

On a cluster: start ``dask-scheduler`` on one machine and ``dask-worker
tcp://SCHEDULER:8786`` on each node, with the drawer on a file system that
every node mounts under the same path (NFS, CephFS, Lustre), and run
``python3 -m qv.inventory --scheduler tcp://SCHEDULER:8786 /mnt/drawer``.
Each worker needs this package (python3-qv). What a task costs: the
scheduler's overhead per task is about a millisecond, so a task of 256
small archives (a few KB each, decoded at about 40 MB/s) spends almost all
its time decoding; ``test=False`` reads 52 bytes of each file and is bound
by the file system's latency, where larger batches pay.
"""

from __future__ import annotations

import argparse
import errno
import hashlib
import json
import os
import stat
import sys
import time
import types

from . import _qv
from ._file import _Staged, _umask
from . import restored_name as _restored_name

_OK, _DAMAGED, _NOT_ARCHIVE, _PASSWORD, _IO = _qv._OK, _qv._DAMAGED, _qv._NOT_ARCHIVE, _qv._PASSWORD, _qv._IO


# ----- the walk -------------------------------------------------------------------

def _join(directory, name):
    return directory + name if directory.endswith("/") else directory + "/" + name


def _walk(paths):
    """(path, folder below the named input, errno) for every file, and for
    each folder or entry that cannot be listed or looked at, in the order
    qv takes them: operands as given, folders in byte order of their
    names, depth first, links not followed below an operand."""
    for operand in paths:
        operand = os.fsdecode(os.fspath(operand))
        try:
            st = os.stat(operand)
        except OSError as error:
            yield operand, "", error.errno
            continue
        if stat.S_ISDIR(st.st_mode):
            yield from _walk_directory(operand, "")
        else:
            yield operand, "", 0


def _walk_directory(directory, below):
    try:
        names = sorted(os.listdir(directory), key=os.fsencode)
    except OSError as error:
        yield directory, below, error.errno
        return
    for name in names:
        path = _join(directory, name)
        try:
            st = os.lstat(path)
        except FileNotFoundError:
            continue  # gone meanwhile
        except OSError as error:  # reported, as qv -r reports it, never passed over
            yield path, below, error.errno
            continue
        if stat.S_ISDIR(st.st_mode):
            yield from _walk_directory(path, os.path.join(below, name))
        elif stat.S_ISREG(st.st_mode):
            yield path, below, 0


# ----- one record ---------------------------------------------------------------------

def _iso_datetime(info):
    if info.version != "2.06" or info.mtime is None:
        return None
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(info.mtime))


def _attribute_flags(info):
    return ("R" if info.attributes & 0x01 else "") + ("A" if info.attributes & 0x20 else "")


class _Facts:
    """What the run found about one file; a record is made from it alone."""

    def __init__(self, path, status="ok", detail=None, info=None, archive_size=None, sha256=None, output=None):
        self.path, self.status, self.detail = path, status, detail
        self.info, self.archive_size, self.sha256, self.output = info, archive_size, sha256, output


def _probed(value):
    """A field of the archive's header: null when it could not be read."""
    return lambda facts: None if facts.info is None else value(facts.info)


# The keys of every record, in qv's order, each with its value: the one
# place that says what a record holds (qv's manual page lists the keys).
_KEYS = (
    ("path",            lambda f: f.path),
    ("status",          lambda f: f.status),
    ("detail",          lambda f: None if f.status == "ok" else f.detail),
    ("output",          lambda f: f.output),
    ("version",         _probed(lambda i: i.version)),
    ("confidence",      _probed(lambda i: i.confidence)),
    ("name",            _probed(lambda i: _qv._name_text(i.raw_name, True))),
    ("protected",       _probed(lambda i: i.protected)),
    ("original_size",   _probed(lambda i: i.original_size)),
    ("coded_size",      _probed(lambda i: i.coded_size)),
    ("archive_size",    lambda f: None if f.info is None else f.archive_size),
    ("datetime",        _probed(_iso_datetime)),
    ("attributes",      _probed(lambda i: i.attributes)),
    ("attribute_flags", _probed(_attribute_flags)),
    ("sha256",          lambda f: f.sha256),
)


def _record(facts):
    return {key: value(facts) for key, value in _KEYS}


# What a result says, as qv words it: (status, detail) by the library's
# result; the damage, a wrong password and the system's reason of a failed
# read are filled in by _outcome.
_OUTCOMES = {
    _DAMAGED: ("damaged", None),
    _NOT_ARCHIVE: ("not an archive", "not a QV archive"),
    _PASSWORD: ("password required", "password required"),
    _IO: ("unreadable", "file changed while it was read"),
}


def _outcome(result, damage, error, password_given):
    if result == _OK:
        return "ok", None
    status, detail = _OUTCOMES.get(result, ("unreadable", None))
    if result == _DAMAGED:
        detail = damage
    elif result == _PASSWORD and password_given:
        status, detail = "wrong password", "wrong password"
    elif result == _IO and error:
        detail = os.strerror(error)
    return status, detail if detail is not None else _qv._result_string(result)


def _size_of(path):
    try:
        return os.stat(path).st_size
    except OSError:
        return None


_PASSED_OVER = "not a QV archive"


def _inventory_one(path, below, walk_error, test, password, extract_to):
    if walk_error:
        return _record(_Facts(path, "unreadable", os.strerror(walk_error)))
    size = _size_of(path)
    if size is None:
        return _record(_Facts(path, "unreadable", os.strerror(errno.ENOENT)))
    if extract_to is not None:
        return _restore_one(path, below, password, extract_to, size)
    if test:
        digest = hashlib.sha256()
        result, info, damage, error = _qv._test_file(path, None, digest.update, verify=True)
    else:
        result, info, damage, error = _qv._list_file(path)
        if result == _OK and damage is not None:
            result = _DAMAGED  # the head shows it: no need to decode
    if result == _NOT_ARCHIVE:  # nothing of it is known but its path
        return _record(_Facts(path, "not an archive", _PASSED_OVER))
    if result == _IO and info is None and error:
        return _record(_Facts(path, "unreadable", os.strerror(error), archive_size=size))
    status, detail = _outcome(result, damage, error, False)
    return _record(_Facts(path, status, detail, info, size,
                          sha256=digest.hexdigest() if test and result == _OK else None))


def _restore_one(path, below, password, extract_to, size):
    """Restores one archive below extract_to/below, as qv -d -C restores it
    (its record as qv -d gives it: "output" the restored file, "sha256" of
    its bytes)."""
    directory = os.path.join(extract_to, below)
    result, info, damage, error = _qv._list_file(path)
    if result == _NOT_ARCHIVE:
        return _record(_Facts(path, "not an archive", _PASSED_OVER))
    if result != _OK:
        status, detail = _outcome(result, damage, error, False)
        return _record(_Facts(path, status, detail, info, size))
    try:
        name = _restored_name(info)
    except _qv.UnsafeNameError as refusal:
        return _record(_Facts(path, "refused", str(refusal), info, size))
    target = os.path.join(directory, name)
    if os.path.lexists(target):
        return _record(_Facts(path, "refused", "already exists; not overwritten", info, size))
    try:
        os.makedirs(directory, exist_ok=True)
        staged = _Staged(target, directory, exclusive=True)
    except OSError as failure:
        return _record(_Facts(path, "unwritable", failure.strerror, info, size))
    digest = hashlib.sha256()

    def write(block):
        digest.update(block)
        with memoryview(block) as view:
            while view:
                view = view[os.write(staged.fd, view):]

    try:
        result, info, damage, error = _qv._test_file(path, password, write)
    except OSError as failure:
        staged.discard()
        return _record(_Facts(path, "unwritable", failure.strerror, info, size))
    except BaseException:
        staged.discard()
        raise
    if result != _OK:
        staged.discard()
        status, detail = _outcome(result, damage, error, password is not None)
        return _record(_Facts(path, status, detail, info, size))
    mode = (0o444 if info.attributes & 0x01 else 0o666) & ~_umask()
    mtime = info.mtime if info.version == "2.06" and info.mtime is not None else os.stat(path).st_mtime
    try:
        staged.commit(mode=mode, mtime=mtime)
    except FileExistsError:
        return _record(_Facts(path, "refused", "already exists; not overwritten", info, size))
    except OSError as failure:
        return _record(_Facts(path, "unwritable", failure.strerror, info, size))
    return _record(_Facts(path, "ok", None, info, size, sha256=digest.hexdigest(), output=target))


def _inventory_batch(items, test, password, extract_to):
    """One task: the records of a batch of files."""
    return [_inventory_one(*item, test, password, extract_to) for item in items]


# ----- the whole drawer ------------------------------------------------------------------

def _batches(items, size):
    for start in range(0, len(items), size):
        yield items[start:start + size]


def _local_client():
    import distributed

    cluster = distributed.LocalCluster(processes=True, dashboard_address=None)
    return distributed.Client(cluster), cluster


def _futures(paths, test, client, batch, extract_to, password):
    if not isinstance(batch, int) or batch < 1:
        raise ValueError("batch must be 1 or more")
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    items = list(_walk(paths))
    if extract_to is not None:
        extract_to = os.fsdecode(os.fspath(extract_to))
    if password is not None and not isinstance(password, (str, bytes)):
        raise TypeError("password must be str or bytes")
    return [client.submit(_inventory_batch, chunk, test, password, extract_to, pure=False)
            for chunk in _batches(items, batch)]


def inventory(paths, *, test=True, client=None, batch=256, extract_to=None, password=None):
    """inventory(paths, *, test=True, client=None, batch=256, extract_to=None, password=None) -> list[dict]

    One record per file below ``paths`` (files and folders, walked as
    ``qv -r`` walks them), with the keys and values of ``qv -tr --json``, or
    of ``qv -lr --json`` with ``test=False`` (headers only). The files are
    split into tasks of ``batch`` and run on ``client`` (a
    distributed.Client; a local cluster of worker processes when None).
    A test reads protected archives without their password, as ``qv -t``
    does (the password guards restoring only). With ``extract_to``, each
    task restores its archives below that folder instead, mirroring the
    input tree, with the records of ``qv -dr -C extract_to --json``
    ("output" the restored file); ``password`` is given to protected
    archives then.
    """
    return list(_iter_inventory(paths, test, client, batch, extract_to, password, progress=False))


def _iter_inventory(paths, test, client, batch, extract_to, password, progress):
    own = None
    if client is None:
        client, own = _local_client()
    try:
        futures = _futures(paths, test, client, batch, extract_to, password)
        if progress and futures:
            import distributed

            distributed.progress(futures)
        for future in futures:
            yield from future.result()
            future.release()
    finally:
        if own is not None:
            client.close()
            own.close()


# ----- the command -----------------------------------------------------------------------

class _Summary:
    """Files counted by status and by version as their records pass."""

    def __init__(self):
        self.statuses, self.versions = {}, {}

    def add(self, record):
        self.statuses[record["status"]] = self.statuses.get(record["status"], 0) + 1
        if record.get("version"):
            self.versions[record["version"]] = self.versions.get(record["version"], 0) + 1

    def all_ok(self):
        return set(self.statuses) <= {"ok"}

    def text(self):
        total = sum(self.statuses.values())
        by_status = ", ".join(f"{count} {status}" for status, count in sorted(self.statuses.items()))
        by_version = ", ".join(f"{version} {count}" for version, count in sorted(self.versions.items()))
        lines = [f"{total} file{'s' if total != 1 else ''}" + (f": {by_status}" if by_status else "")]
        if by_version:
            lines.append(f"versions: {by_version}")
        return "\n".join(lines) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m qv.inventory",
        description="Inventories QV archives below PATH... on a Dask cluster: one JSON record per file, the "
                    "records of qv -tr --json (qv -lr --json with --no-test), then a summary.")
    parser.add_argument("paths", nargs="+", metavar="PATH", help="archives and folders (walked recursively)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running Dask scheduler (tcp://HOST:8786); default: a local cluster")
    parser.add_argument("--no-test", action="store_true", help="read the headers only (qv -l), decode nothing")
    parser.add_argument("--extract-to", metavar="DIR", help="also restore each archive below DIR, as qv -d does")
    parser.add_argument("--batch", type=int, default=256, metavar="N", help="archives per task (default 256)")
    parser.add_argument("--output", metavar="FILE.jsonl", help="write the records here instead of standard output")
    parser.add_argument("--password", help="the password of protected archives (restoring; a test needs none)")
    args = parser.parse_args(argv)
    if args.batch < 1:
        parser.error("--batch must be 1 or more")

    import distributed

    client = distributed.Client(args.scheduler) if args.scheduler else None
    out = open(args.output, "w", encoding="utf-8") if args.output else sys.stdout
    summary = _Summary()
    try:
        progress = sys.stderr.isatty()
        for record in _iter_inventory(args.paths, not args.no_test, client, args.batch, args.extract_to,
                                      args.password, progress):
            out.write(json.dumps(record, ensure_ascii=False) + "\n")
            summary.add(record)
    finally:
        if out is not sys.stdout:
            out.close()
        if client is not None:
            client.close()
    sys.stderr.write(summary.text())
    return 0 if summary.all_ok() else 1


class _CallableModule(types.ModuleType):
    """qv.inventory is this module and, called, its function."""

    def __call__(self, *args, **kwargs):
        return inventory(*args, **kwargs)


if __name__ == "__main__":
    # Run as `python3 -m qv.inventory`: the tasks must name functions of the
    # module qv.inventory, which the workers import, not of __main__.
    from qv.inventory import main as _main

    sys.exit(_main())
else:
    sys.modules[__name__].__class__ = _CallableModule
