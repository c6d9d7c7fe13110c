"""Shared fixtures of the package's tests.

The tests run against the package built in the build tree (PYTHONPATH) and
compare it with the C programs of the same build: QV_PROGRAM is the `qv`
program, QVPACK_PROGRAM QVPack, QV_TEST_DATA the repository's tests/data.
CTest sets all three (python/tests/CMakeLists.txt).
"""

import json
import os
import pathlib
import subprocess

import pytest


def _setting(name):
    value = os.environ.get(name)
    if not value:
        pytest.exit(f"{name} is not set: run the tests through ctest (or set it to the build's file)", 2)
    return pathlib.Path(value)


@pytest.fixture(scope="session")
def qv_program():
    return _setting("QV_PROGRAM")


@pytest.fixture(scope="session")
def qvpack_program():
    return _setting("QVPACK_PROGRAM")


@pytest.fixture(scope="session")
def test_data():
    return _setting("QV_TEST_DATA")


@pytest.fixture(scope="session")
def corpus(test_data):
    return test_data / "corpus"


def run_qv(qv_program, *args, cwd=None, check=True, stdin=None):
    """Runs the qv program; returns the completed process (stdout as bytes)."""
    done = subprocess.run([str(qv_program), *map(str, args)], cwd=cwd, capture_output=True, input=stdin)
    if check and done.returncode not in (0, 2):
        raise AssertionError(f"qv {' '.join(map(str, args))} failed ({done.returncode}): {done.stderr.decode()}")
    return done


def qv_json(qv_program, *args, cwd=None):
    """The records of `qv ... --json` (exit status 1 is fine: some files fail)."""
    done = subprocess.run([str(qv_program), "--json", *map(str, args)], cwd=cwd, capture_output=True)
    assert done.returncode in (0, 1, 2), done.stderr.decode()
    return json.loads(done.stdout)
