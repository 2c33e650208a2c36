"""Shared fixtures: where the build is, the command line as the oracle, trace.csv parsing."""

import csv
import os
import pathlib
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("VELTRAX_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BUILD_DIR = pathlib.Path(os.environ.get("VELTRAX_BUILD_DIR", SOURCE_DIR / "build"))
SCENARIOS = SOURCE_DIR / "scenarios"

# The package is expected whenever these tests run: an import failure fails the run.
try:
    import veltrax  # noqa: F401
except ImportError as error:
    raise RuntimeError(f"the veltrax package was expected in {BUILD_DIR / 'python'} (built with "
                       f"VELTRAX_PYTHON=ON) but does not import: {error}") from error


def run_cli(*args, env=None):
    """The veltrax command line of the same build: (exit status, stdout, stderr)."""
    environment = dict(os.environ)
    environment.update(env or {})
    done = subprocess.run([str(BUILD_DIR / "bin" / "veltrax"), *map(str, args)],
                          capture_output=True, text=True, env=environment)
    return done.returncode, done.stdout, done.stderr


def read_csv(path):
    """trace.csv as (header, rows of floats, columns of the fields' texts)."""
    with open(path, newline="") as stream:
        reader = csv.reader(stream)
        header = next(reader)
        texts = list(reader)
    rows = [[float(field) for field in row] for row in texts]
    return header, rows, list(zip(*texts))


@pytest.fixture
def cli():
    return run_cli


@pytest.fixture
def balanced_text():
    return (SCENARIOS / "balanced-startup.toml").read_text()


def short(text, duration):
    """A scenario's text with another duration."""
    lines = [f"duration = {duration}" if line.startswith("duration =") else line
             for line in text.splitlines()]
    return "\n".join(lines) + "\n"
