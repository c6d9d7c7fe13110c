"""qv.open: the stored file streamed out of an archive and into a new one,
with the file-object behaviour callers rely on and bounded memory."""

import io
import os
import resource
import subprocess
import sys
import textwrap
import threading

import pytest

import qv

TEXT = b"".join(b"line %d of the drawer's inventory\n" % i for i in range(20000))


@pytest.fixture(scope="module")
def archive_of_text(tmp_path_factory):
    path = tmp_path_factory.mktemp("open") / "TEXT.QVP"
    path.write_bytes(qv.create(TEXT, "TEXT.TXT", dos_datetime=0x5A8E6000))
    return path


def sources(path):
    """The same archive as a path, an open file, a pipe-like stream."""
    yield "path", lambda: qv.open(path)
    yield "file", lambda: qv.open(open(path, "rb"))
    yield "bytesio", lambda: qv.open(io.BytesIO(path.read_bytes()))


def test_reading_as_a_file_object(archive_of_text):
    for kind, opener in sources(archive_of_text):
        with opener() as f:
            assert f.info.name == "TEXT.TXT", kind
            assert f.readline() == b"line 0 of the drawer's inventory\n"
            buffer = bytearray(10)
            assert f.readinto(buffer) == 10 and bytes(buffer) == b"line 1 of "
            f.seek(len(b"line 0 of the drawer's inventory\n") * 3)
            assert f.read(6) == b"line 3"
            assert f.tell() == len(b"line 0 of the drawer's inventory\n") * 3 + 6
            rest = f.read()
            assert TEXT.endswith(rest) and f.read() == b""
            f.seek(0)
            assert list(f)[:2] == [b"line 0 of the drawer's inventory\n", b"line 1 of the drawer's inventory\n"]
        assert f.closed
        with pytest.raises(ValueError):
            f.read()


def test_reading_an_archive_of_every_version(tmp_path):
    for version in ("2.04", "2.04B", "2.06"):
        path = tmp_path / f"{version}.QVP"
        path.write_bytes(qv.create(TEXT[:5000], "A.TXT", version=version))
        with qv.open(path) as f:
            assert f.info.version == version and f.read() == TEXT[:5000]


def test_damage_is_raised_after_the_bytes_that_decoded(tmp_path, archive_of_text):
    cut = tmp_path / "CUT.QVP"
    cut.write_bytes(archive_of_text.read_bytes()[:3000])
    got = bytearray()
    with pytest.raises(qv.DamagedError) as caught:
        with qv.open(cut) as f:
            while block := f.read1(4096):
                got += block
    assert caught.value.damage == "cut short"
    assert len(got) > 0 and TEXT.startswith(bytes(got))


def test_password_is_checked(tmp_path):
    path = tmp_path / "P.QVP"
    path.write_bytes(qv.create(TEXT[:1000], "P.TXT", password="kelpie"))
    with pytest.raises(qv.PasswordError):
        qv.open(path)
    with pytest.raises(qv.PasswordError):
        with qv.open(path, password="collie") as f:
            f.read()
    with qv.open(path, password="kelpie") as f:
        assert f.read() == TEXT[:1000]
    with pytest.raises(qv.NotArchiveError):
        qv.open(io.BytesIO(b"no archive here, just words" * 3))


def test_writing_is_byte_for_byte_create(tmp_path):
    expected = qv.create(TEXT, "TEXT.TXT", version="2.06", password="kelpie", dos_datetime=0x5A8E6000)
    # Sized: coded as written, to a path and to a file object.
    with qv.open(tmp_path / "a.QVP", "wb", name="TEXT.TXT", password="kelpie", size=len(TEXT),
                 dos_datetime=0x5A8E6000) as f:
        for start in range(0, len(TEXT), 7777):
            f.write(TEXT[start:start + 7777])
    assert (tmp_path / "a.QVP").read_bytes() == expected
    sink = io.BytesIO()
    with qv.open(sink, "wb", name="TEXT.TXT", password="kelpie", size=len(TEXT), dos_datetime=0x5A8E6000) as f:
        f.write(memoryview(TEXT))
    assert sink.getvalue() == expected
    # Unsized: finished at close.
    with qv.open(tmp_path / "text.QVP", "wb", name="TEXT.TXT", password="kelpie", dos_datetime=0x5A8E6000,
                 threads=4) as f:
        f.write(TEXT)
    assert (tmp_path / "text.QVP").read_bytes() == expected
    # The stored name defaults to the archive's own name without .QVP.
    with qv.open(tmp_path / "notes.QVP", "wb") as f:
        f.write(b"a note")
    assert qv.probe_file(tmp_path / "notes.QVP").name == "NOTES"
    for version in ("2.04", "2.04B"):
        with qv.open(tmp_path / "old.QVP", "wb", name="TEXT.TXT", version=version, size=len(TEXT)) as f:
            f.write(TEXT)
        assert (tmp_path / "old.QVP").read_bytes() == qv.create(TEXT, "TEXT.TXT", version=version)


def test_a_failed_write_leaves_nothing(tmp_path):
    target = tmp_path / "OUT.QVP"
    target.write_bytes(b"older file")
    cases = [  # what goes wrong, and what it raises
        (lambda f: f.write(b"x" * 11), ValueError),  # more than size
        (lambda f: f.write(b"x" * 9), ValueError),  # fewer than size, found at close
        (lambda f: (f.write(b"x" * 5), 1 / 0), ZeroDivisionError),  # the caller's own failure
    ]
    for fail, raised in cases:
        with pytest.raises(raised):
            with qv.open(target, "wb", name="X", size=10) as f:
                fail(f)
        assert target.read_bytes() == b"older file"
        assert sorted(os.listdir(tmp_path)) == ["OUT.QVP"]
    with pytest.raises(FileExistsError):
        qv.open(target, "xb", name="X", size=1)
    with pytest.raises(ValueError):
        qv.open(target, "ab")


def test_open_on_a_hundred_megabytes_keeps_memory_bounded(tmp_path):
    """Writes and reads a 100 MB stored file through qv.open in a fresh
    interpreter: Python's own allocations (tracemalloc) and the process's
    peak RSS stay far below the file's size."""
    script = textwrap.dedent("""
        import hashlib, os, resource, sys, tracemalloc
        import qv
        size = 100 * 1000 * 1000
        block = bytes(range(256)) * 4096
        path = sys.argv[1]
        tracemalloc.start()
        digest = hashlib.sha256()
        with qv.open(path, "wb", name="BIG.BIN", size=size, threads=4) as f:
            left = size
            while left:
                piece = block[: min(len(block), left)]
                f.write(piece); digest.update(piece); left -= len(piece)
        back = hashlib.sha256()
        with qv.open(path) as f:
            while chunk := f.read(1 << 20):
                back.update(chunk)
        peak = tracemalloc.get_traced_memory()[1]
        rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        print(back.hexdigest() == digest.hexdigest(), peak, rss, os.path.getsize(path))
    """)
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path / "BIG.QVP")], capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, done.stderr
    same, traced, rss, archive_size = done.stdout.split()
    assert same == "True"
    assert int(traced) < 8 << 20, f"Python allocations peaked at {traced} bytes"
    assert int(rss) < 80 << 20, f"peak RSS {rss} bytes"
    assert int(archive_size) < 100 * 1000 * 1000


def test_readers_in_threads_agree(archive_of_text):
    results = [None] * 4

    def read(i):
        with qv.open(archive_of_text) as f:
            results[i] = f.read()

    threads = [threading.Thread(target=read, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [TEXT] * 4


def test_reading_from_a_pipe(tmp_path, archive_of_text):
    """A source that cannot seek: a signature decides the version, so 2.06
    and Rev B stream from it; 2.04, known only with its length, is refused;
    seeking back cannot decode again."""
    old = tmp_path / "OLD.QVP"
    for version, path in (("2.06", archive_of_text), ("2.04B", old), ("2.04", old)):
        if path is old:
            old.write_bytes(qv.create(TEXT, "OLD.TXT", version=version))
        with subprocess.Popen(["cat", str(path)], stdout=subprocess.PIPE) as cat:
            if version == "2.04":
                with pytest.raises(qv.NotArchiveError):
                    qv.open(cat.stdout)
                continue
            with qv.open(cat.stdout) as f:
                assert f.info.version == version
                assert f.read(200_000) == TEXT[:200_000]  # past what the buffer holds
                f.seek(300_000)  # forward: decoded and passed over
                assert f.read(10) == TEXT[300_000:300_010]
                with pytest.raises(io.UnsupportedOperation):
                    f.seek(0)
