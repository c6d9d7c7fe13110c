"""qv.inventory on a local cluster of worker processes: over a drawer of
2,000 generated archives of every version (some damaged, some protected,
some not archives at all) its records are those of the qv program."""

import json
import os
import random
import subprocess
import sys

import pytest

import qv

from conftest import qv_json

distributed = pytest.importorskip("distributed")

DRAWER_SIZE = 2000


def make_drawer(root):
    """2,000 files in nested folders: archives of the three versions,
    protected ones, cut-short and flipped ones, and files that are not
    archives. Returns the number of archives that are sound."""
    rng = random.Random(20)
    words = [b"kelpie", b"collie", b"sheep", b"home", b"herds", b"the", b"drawer", b"1991", b"minutes"]
    sound = 0
    for i in range(DRAWER_SIZE):
        folder = root / f"{1985 + i % 7}" / (f"box{i % 3}" if i % 5 else "")
        folder.mkdir(parents=True, exist_ok=True)
        data = b" ".join(rng.choice(words) for _ in range(rng.randrange(0, 400)))
        kind = i % 10
        version = ("2.04", "2.04B", "2.06")[i % 3]
        password = "kelpie" if version == "2.06" and kind == 1 else None
        archive = qv.create(data, f"F{i:05d}.TXT", version=version, password=password,
                            attributes=0x21 if kind == 2 else 0x20, dos_datetime=0x5A8E6000 + i)
        if kind == 3 and len(archive) > 60:
            archive = archive[: len(archive) - 7]  # cut short
        elif kind == 4 and len(archive) > 60:
            flipped = bytearray(archive)
            flipped[len(flipped) // 2] ^= 0x10
            archive = bytes(flipped)
        elif kind == 5 and i % 20 == 5:
            archive = b"not an archive: " + data
        else:
            sound += 1
        name = f"F{i:05d}.QVP" if kind != 6 else f"f{i:05d} copy.qvp"
        (folder / name).write_bytes(archive)
    return sound


@pytest.fixture(scope="module")
def drawer(tmp_path_factory):
    root = tmp_path_factory.mktemp("drawer") / "drawer"
    make_drawer(root)
    return root


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as local:
        with distributed.Client(local) as client:
            yield client


def test_records_are_those_of_qv_t(drawer, cluster, qv_program):
    expected = qv_json(qv_program, "-tr", drawer)
    got = qv.inventory([drawer], client=cluster, batch=64)
    assert len(got) == len(expected) > DRAWER_SIZE * 9 // 10
    for mine, theirs in zip(got, expected):
        assert mine == theirs
    statuses = {record["status"] for record in got}
    assert {"ok", "damaged"} <= statuses
    assert {record["version"] for record in got} >= {"2.04", "2.04B", "2.06"}


def test_records_are_those_of_qv_l_and_of_single_files(drawer, cluster, qv_program, tmp_path):
    files = sorted(drawer.rglob("*.QVP"))[:40] + [tmp_path / "missing.QVP"]
    operands = [str(drawer / "1986"), *map(str, files)]
    for args, test in ((["-lr"], False), (["-tr"], True)):
        expected = qv_json(qv_program, *args, *operands)
        got = qv.inventory(operands, client=cluster, batch=7, test=test)
        assert got == expected, args


def test_an_entry_that_cannot_be_looked_at_is_reported(cluster, tmp_path, monkeypatch):
    """As qv -r reports it: an unreadable record, never a file passed over."""
    root = tmp_path / "walked"
    root.mkdir()
    (root / "A.QVP").write_bytes(qv.create(b"kept", "A.TXT"))
    (root / "B.QVP").write_bytes(qv.create(b"hidden", "B.TXT"))
    real_lstat = os.lstat

    def lstat(path, *args, **kwargs):
        if os.fspath(path).endswith("B.QVP"):
            raise PermissionError(13, "Permission denied", path)
        return real_lstat(path, *args, **kwargs)

    monkeypatch.setattr(os, "lstat", lstat)  # the walk runs here, before its tasks go out
    got = qv.inventory([root], client=cluster)
    assert [(r["path"], r["status"], r["detail"]) for r in got] == [
        (str(root / "A.QVP"), "ok", None),
        (str(root / "B.QVP"), "unreadable", os.strerror(13)),
    ]


def test_restoring_is_qv_d(drawer, cluster, tmp_path, qv_program):
    mine, theirs = tmp_path / "mine", tmp_path / "theirs"
    got = qv.inventory([drawer / "1985"], client=cluster, password="kelpie", extract_to=mine)
    expected = qv_json(qv_program, "-dr", "-p", "kelpie", "-C", theirs, drawer / "1985")
    assert len(got) == len(expected)
    restored = 0
    for record, reference in zip(got, expected):
        output, reference_output = record.pop("output"), reference.pop("output")
        assert record == reference
        if reference_output is None:
            assert output is None
            continue
        assert os.path.relpath(output, mine) == os.path.relpath(reference_output, theirs)
        with open(output, "rb") as a, open(reference_output, "rb") as b:
            assert a.read() == b.read()
        assert os.stat(output).st_mode == os.stat(reference_output).st_mode
        restored += 1
    assert restored > 0


def test_the_command(drawer, cluster, tmp_path, qv_program):
    output = tmp_path / "records.jsonl"
    done = subprocess.run(
        [sys.executable, "-m", "qv.inventory", "--scheduler", cluster.scheduler.address, "--no-test",
         "--batch", "100", "--output", str(output), str(drawer / "1987")],
        capture_output=True, text=True, timeout=300)
    records = [json.loads(line) for line in output.read_text().splitlines()]
    assert records == qv_json(qv_program, "-lr", drawer / "1987")
    assert done.returncode == (0 if all(r["status"] == "ok" for r in records) else 1)
    assert f"{len(records)} files" in done.stderr and "2.04B" in done.stderr
