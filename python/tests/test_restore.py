"""qv.restore: what qv -d -C does for one archive (name checks, mode, time,
staging), compared with the qv program where both restore."""

import os
import stat
import threading

import pytest

import qv

from conftest import run_qv

DATA = b"the kelpie herds the sheep home\n" * 300


def renamed_206(archive, stored):
    """A 2.06 archive with another stored name, written here rather than by
    the library (which refuses to store such names): the name field is
    bytes 4 to 16, its characters scrambled as the format does it (byte i
    becomes 51 * (i + 1) - 1 - byte, modulo 256, for the suite's key)."""
    field = bytes([len(stored)]) + bytes((51 * (i + 1) - 1 - b) % 256 for i, b in enumerate(stored))
    return archive[:4] + field.ljust(13, b"\0") + archive[17:]


def test_restores_as_qv_does(tmp_path, qv_program):
    cases = [  # version, attributes, stored name
        ("2.06", 0x20, b"NOTE.TXT"),
        ("2.06", 0x21, b"READONLY.TXT"),
        ("2.04B", 0, b"OLD.TXT"),
        ("2.04", 0, b"OLDEST.TXT"),
    ]
    for version, attributes, name in cases:
        archive = tmp_path / (name.decode() + ".QVP")
        archive.write_bytes(qv.create(DATA, name, version=version, attributes=attributes, dos_datetime=0x5A8E6000))
        os.utime(archive, (1_700_000_000, 1_700_000_000))
        mine, theirs = tmp_path / f"mine-{name.decode()}", tmp_path / f"theirs-{name.decode()}"
        mine.mkdir()
        run_qv(qv_program, "-d", "-C", theirs, archive)
        restored = qv.restore(archive, mine)
        expected = theirs / name.decode()
        assert restored == mine / name.decode() and restored.read_bytes() == DATA
        a, b = restored.stat(), expected.stat()
        assert stat.S_IMODE(a.st_mode) == stat.S_IMODE(b.st_mode), name
        assert int(a.st_mtime) == int(b.st_mtime), name
        assert os.listdir(mine) == [name.decode()]


def test_stored_names_are_checked(tmp_path):
    cases = [  # stored name, restored as (or the refusal)
        (b"..\\X.TXT", "X.TXT"),
        (b"C:EVIL.TXT", "EVIL.TXT"),
        (b"CAF\x82.TXT", "CAFé.TXT"),
        (b"A\x07B.TXT", qv.UnsafeNameError),
        (b"AB\0CD.TXT", qv.UnsafeNameError),  # judged whole, never cut at the NUL
        (b"..", qv.UnsafeNameError),
        (b"DIR\\..", qv.UnsafeNameError),
        (b" ", qv.NotArchiveError),  # a 2.06 header needs a name above a blank
    ]
    for stored, restored in cases:
        archive = tmp_path / "N.QVP"
        archive.write_bytes(renamed_206(qv.create(DATA, b"PLACE.TXT"), stored))
        if restored is not qv.NotArchiveError:
            assert qv.probe(archive.read_bytes()).raw_name == stored
        out = tmp_path / f"out{len(os.listdir(tmp_path))}"
        out.mkdir()
        if not isinstance(restored, str):
            with pytest.raises(restored):
                qv.restore(archive, out)
            assert os.listdir(out) == []
        else:
            assert qv.restore(archive, out) == out / restored
            assert os.listdir(out) == [restored]


def test_nothing_is_left_or_replaced_on_failure(tmp_path):
    archive = tmp_path / "A.QVP"
    good = qv.create(DATA, b"A.TXT")
    out = tmp_path / "out"
    out.mkdir()
    (out / "A.TXT").write_bytes(b"older")
    with pytest.raises(FileExistsError):
        qv.restore(archive if archive.write_bytes(good) else archive, out)
    assert qv.restore(archive, out, overwrite=True).read_bytes() == DATA
    archive.write_bytes(good[: len(good) // 2])
    (out / "A.TXT").unlink()
    with pytest.raises(qv.DamagedError):
        qv.restore(archive, out)
    protected = tmp_path / "P.QVP"
    protected.write_bytes(qv.create(DATA, b"A.TXT", password="kelpie"))
    with pytest.raises(qv.PasswordError):
        qv.restore(protected, out, password="collie")
    assert os.listdir(out) == []


def test_coding_releases_the_gil():
    """While one thread decodes a large archive, Python code keeps running
    on another: the call does not hold the GIL."""
    archive = qv.create(os.urandom(1 << 16) * 64, "BIG.BIN")
    done = threading.Event()
    ticks_during = []

    def decode():
        for _ in range(3):
            qv.extract(archive)
        done.set()

    worker = threading.Thread(target=decode)
    ticks = 0
    worker.start()
    while not done.is_set():
        ticks += 1
    worker.join()
    ticks_during.append(ticks)
    # Holding the GIL, the decoder would let this loop run only between
    # calls, a few hundred rounds at most; released, it runs throughout.
    assert ticks_during[0] > 100_000
