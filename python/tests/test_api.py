"""The module's functions against the C programs and the shared vectors:
byte identity of what it writes, the fields it reads, every error class."""

import errno
import hashlib
import io
import os
import shutil
import subprocess

import pytest
from hypothesis import given, settings, strategies as st

import qv

from conftest import run_qv

VERSIONS = ["2.04", "2.04B", "2.06"]


def vectors(test_data):
    """(input bytes, expected stream) for every vector with its input in the tree."""
    rows = (test_data / "vectors" / "streams.tsv").read_text().splitlines()[1:]
    for row in rows:
        name, _, _, _, stream_sha, stream_hex = (row.split("\t") + [""])[:6]
        if name.startswith("inline:"):
            data = bytes.fromhex(name.split("=", 1)[1])
            stream = bytes.fromhex(stream_hex)
        else:
            source = test_data / name if name.startswith("corpus/") else test_data / "vectors" / name.split("/")[-1]
            data = source.read_bytes()
            stream = (test_data / "vectors" / "streams" / (source.name + ".stream")).read_bytes()
        assert hashlib.sha256(stream).hexdigest() == stream_sha
        yield name, data, stream


@pytest.fixture(scope="module")
def made_by_qv(tmp_path_factory, qv_program, corpus):
    """alice29.txt archived by the qv program in every version (and 2.06 with
    a password): {(version, password): archive path}."""
    folder = tmp_path_factory.mktemp("made")
    source = folder / "alice29.txt"
    shutil.copy(corpus / "alice29.txt", source)
    made = {}
    for version in VERSIONS:
        for password in ([None, "kelpie"] if version == "2.06" else [None]):
            out = folder / f"{version}-{password}.QVP"
            args = [f"--format={version.lower()}", "-o", out] + (["-p", password] if password else []) + [source]
            run_qv(qv_program, *args)
            made[(version, password)] = out
    return source, made


def test_compress_and_decompress_match_every_vector(test_data):
    checked = 0
    for name, data, stream in vectors(test_data):
        for threads in (1, 8):
            assert qv.compress(data, threads=threads) == stream, f"{name}, {threads} threads"
        assert qv.decompress(stream) == data, name
        checked += 1
    assert checked > 10


def test_compress_takes_any_bytes_like_object():
    data = b"the collie herds the sheep home " * 50
    stream = qv.compress(data)
    for form in (bytearray(data), memoryview(data)):
        assert qv.compress(form) == stream
    assert qv.decompress(bytearray(stream)) == data
    assert qv.compress(data, threads=0) == stream


def test_probe_reads_what_qv_wrote_in_every_version(made_by_qv):
    source, made = made_by_qv
    size = source.stat().st_size
    for (version, password), path in made.items():
        archive = path.read_bytes()
        for info in (qv.probe(archive), qv.probe_file(path)):
            assert info.version == version
            assert info.name == "ALICE29.TXT" and info.raw_name == b"ALICE29.TXT"
            assert info.original_size == size
            assert info.header_size == {"2.04": 17, "2.04B": 20, "2.06": 48}[version]
            assert info.coded_size == len(archive) - info.header_size
            assert info.protected == (password is not None)
            assert info.confidence == ("likely" if version == "2.04" else "sure")
            if version == "2.06":
                assert info.dos_datetime != 0 and info.datetime is not None
                assert info.attributes & 0x20
            else:
                assert (info.dos_datetime, info.datetime, info.attributes) == (0, None, 0)
            assert version in repr(info) and "ALICE29.TXT" in repr(info)


def test_probe_file_reads_the_head_only(tmp_path, made_by_qv):
    _, made = made_by_qv
    archive = made[("2.06", None)].read_bytes()
    cut = tmp_path / "CUT.QVP"
    cut.write_bytes(archive[:2000])
    # The fields come from the head; a stream far shorter than its size
    # prefix needs is known to be cut short without decoding.
    info = qv.probe_file(cut)
    assert (info.version, info.original_size, info.damage) == ("2.06", 152089, "cut short")
    assert "cut short" in repr(info)
    assert qv.probe_file(made[("2.06", None)]).damage is None


def test_create_is_byte_for_byte_what_qv_writes(made_by_qv):
    source, made = made_by_qv
    data = source.read_bytes()
    for (version, password), path in made.items():
        archive = path.read_bytes()
        info = qv.probe(archive)
        fields = {"attributes": info.attributes, "dos_datetime": info.dos_datetime} if version == "2.06" else {}
        made_here = qv.create(data, info.raw_name, version=version, password=password, **fields)
        assert made_here == archive, (version, password)
        assert qv.create(data, "alice29.txt", version=version, password=password, **fields) == archive


def test_create_is_byte_for_byte_what_qvpack_writes(tmp_path, qvpack_program, corpus):
    for password in (None, "kelpie"):
        work = tmp_path / f"pack-{password}"
        work.mkdir()
        shutil.copy(corpus / "alice29.txt", work / "ALICE29.TXT")
        subprocess.run([str(qvpack_program), "-c", "ALICE29.TXT"] + (["-t", password] if password else []),
                       cwd=work, check=True, capture_output=True)
        archive = (work / "ALICE29.QVP").read_bytes()
        info = qv.probe(archive)
        data = (work / "ALICE29.TXT").read_bytes()
        assert qv.create(data, "alice29.txt", password=password, attributes=info.attributes,
                         dos_datetime=info.dos_datetime) == archive


def test_create_names_and_times():
    data = b"x" * 100
    cases = [  # name given, stored name
        ("report-final.txt", b"REPORT-F.TXT"),
        ("my report.final.v2.txt", b"MY_REPOR.TXT"),
        ("café.txt", "CAFé.TXT".encode("cp437")),  # a to z only are upper-cased
        (b"lower.txt", b"lower.txt"),
    ]
    for given_name, stored in cases:
        assert qv.probe(qv.create(data, given_name)).raw_name == stored, given_name
    now = qv.probe(qv.create(data, "a.txt"))
    assert now.datetime is not None and abs((now.datetime - __import__("datetime").datetime.now()).total_seconds()) < 5
    assert qv.probe(qv.create(data, "a.txt", dos_datetime=0)).datetime is None


def test_extract_restores_every_version(made_by_qv):
    source, made = made_by_qv
    data = source.read_bytes()
    for (version, password), path in made.items():
        assert qv.extract(path.read_bytes(), password=password) == data
        assert qv.extract_file(path, password=password) == data
        assert qv.extract_file(os.fsencode(path), password=password.encode() if password else None) == data


@given(data=st.binary(max_size=3000), version=st.sampled_from(VERSIONS), threads=st.sampled_from([1, 3]))
@settings(max_examples=60, deadline=None)
def test_any_bytes_come_back(data, version, threads):
    assert qv.decompress(qv.compress(data, threads=threads)) == data
    assert qv.extract(qv.create(data, "ANY.BIN", version=version)) == data


def damaged_cases(made_by_qv):
    archive = made_by_qv[1][("2.06", None)].read_bytes()
    flipped = bytearray(archive)
    flipped[48:52] = (int.from_bytes(archive[48:52], "little") + 7).to_bytes(4, "little")
    return [
        ("cut short", archive[: len(archive) // 2]),
        ("size prefix disagrees with the header", bytes(flipped)),
    ]


def test_errors_carry_their_class_and_reason(tmp_path, made_by_qv):
    for damage, broken in damaged_cases(made_by_qv):
        with pytest.raises(qv.DamagedError) as caught:
            qv.extract(broken)
        assert caught.value.damage == damage and isinstance(caught.value, qv.Error)
        path = tmp_path / "BROKEN.QVP"
        path.write_bytes(broken)
        with pytest.raises(qv.DamagedError):
            qv.extract_file(path)
    with pytest.raises(qv.DamagedError):
        qv.decompress(qv.compress(b"abc" * 1000)[:20])


def test_damage_keeps_the_bytes_decoded_before_it(tmp_path, made_by_qv):
    source, made = made_by_qv
    data = source.read_bytes()
    archive = made[("2.06", None)].read_bytes()
    cut = archive[: len(archive) // 2]
    (tmp_path / "CUT.QVP").write_bytes(cut)
    stream = qv.compress(data)
    for call in (lambda: qv.extract(cut), lambda: qv.extract_file(tmp_path / "CUT.QVP"),
                 lambda: qv.decompress(stream[: len(stream) // 2])):
        with pytest.raises(qv.DamagedError) as caught:
            call()
        salvaged = caught.value.salvaged
        assert caught.value.damage == "cut short"
        assert len(data) // 3 < len(salvaged) < len(data) and data.startswith(salvaged)


def test_every_error_class(made_by_qv):
    archive = made_by_qv[1][("2.06", "kelpie")].read_bytes()
    for wrong in (None, "Kelpie", "kelpie2"):
        with pytest.raises(qv.PasswordError):
            qv.extract(archive, password=wrong)
    for not_archive in (b"", b"plain text, not an archive at all", bytes(100)):
        with pytest.raises(qv.NotArchiveError):
            qv.probe(not_archive)
        with pytest.raises(qv.NotArchiveError):
            qv.extract(not_archive)
    with pytest.raises(qv.TooLargeError):
        qv.open(io.BytesIO(), "wb", name="X", size=1 << 31)
    assert all(issubclass(c, qv.Error) for c in (qv.DamagedError, qv.NotArchiveError, qv.PasswordError,
                                                  qv.TooLargeError, qv.UnsafeNameError))
    assert issubclass(qv.Error, Exception) and not issubclass(qv.Error, (ValueError, OSError))


def test_wrong_arguments_are_type_and_value_errors():
    for call in (lambda: qv.compress("text"), lambda: qv.probe(42), lambda: qv.create(b"x", 42),
                 lambda: qv.extract(b"x", password=3), lambda: qv.create(b"x", "A", version=2.06)):
        with pytest.raises(TypeError):
            call()
    for call in (lambda: qv.create(b"x", "A", version="2.05"), lambda: qv.create(b"x", b""),
                 lambda: qv.create(b"x", b"THIRTEEN.CHAR"), lambda: qv.create(b"x", "A", version="2.04", password="pw"),
                 lambda: qv.compress(b"x", threads=-1), lambda: qv.create(b"x", "A", attributes=1 << 16)):
        with pytest.raises(ValueError):
            call()


def test_file_errors_keep_errno_and_path(tmp_path):
    missing = tmp_path / "missing.QVP"
    for call in (qv.probe_file, qv.extract_file):
        with pytest.raises(FileNotFoundError) as caught:
            call(missing)
        assert caught.value.errno == errno.ENOENT and caught.value.filename == missing
        with pytest.raises(IsADirectoryError):
            call(tmp_path)


def test_versions(qv_program):
    assert qv.library_version().count(".") == 2
    shown = subprocess.run([str(qv_program), "--version"], capture_output=True, text=True).stdout
    assert qv.__version__ in shown


def test_every_public_name_has_its_docstring_and_its_type():
    import ast
    import pathlib

    stub = ast.parse((pathlib.Path(qv.__file__).parent / "__init__.pyi").read_text())
    typed = {node.name for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    for name in qv.__all__:
        assert name in typed, f"{name} is missing from __init__.pyi"
        assert (getattr(qv, name).__doc__ or "").strip(), f"{name} has no docstring"
    for name in ("version", "name", "raw_name", "protected", "original_size", "coded_size", "header_size",
                 "attributes", "dos_datetime", "datetime", "confidence", "damage"):
        assert getattr(qv.ArchiveInfo, name).__doc__, name
