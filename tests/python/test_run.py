"""veltrax.run against `veltrax run`: the same trace, the same summary, every run from a fresh
firmware state."""

import json

import numpy as np
import pytest

import veltrax
from conftest import SCENARIOS, read_csv, short

# What differs between two runs of the same scenario: wall-clock figures and the files written.
RUN_DEPENDENT = {"wall_s", "realtime_factor", "total_s", "plots"}


def nine_digits(values):
    """The values as trace.csv writes and a reader parses them back."""
    return np.array([float("%.9g" % value) for value in values])


def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64)


def assert_trace_is_the_csv(result, csv_path):
    header, rows, fields = read_csv(csv_path)
    columns = np.array(rows).T
    names = list(result.trace)
    assert header == [f"{n}[{result.units[n]}]" if result.units[n] else n for n in names]
    for index, name in enumerate(names):
        ours = result.trace[name]
        assert ours.dtype == np.float64
        assert np.array_equal(bits(nine_digits(ours)), bits(columns[index])), name
        # Nine digits hold a single-precision value whole: the firmware's own values (probes,
        # references) are the CSV's read back in single precision.
        if np.all(ours.astype(np.float32).astype(np.float64) == ours):
            single = np.array([np.float32(field) for field in fields[index]], dtype=np.float64)
            assert np.array_equal(bits(ours), bits(single)), name


def assert_summary_is_the_json(result, json_path):
    expected = json.loads(json_path.read_text())
    assert set(result.summary) == set(expected)
    for key in set(expected) - RUN_DEPENDENT:
        assert result.summary[key] == expected[key], key
    assert result.summary["plots"] == []


@pytest.mark.parametrize("scenario", ["balanced-startup.toml", "voltage-dip.toml"])
def test_trace_and_summary_are_those_of_the_command_line(cli, tmp_path, scenario):
    status, _, err = cli("run", SCENARIOS / scenario, "-o", tmp_path)
    assert status == 0, err
    result = veltrax.run(SCENARIOS / scenario)
    assert len(result.trace["t"]) > 100
    assert_trace_is_the_csv(result, tmp_path / "trace.csv")
    assert_summary_is_the_json(result, tmp_path / "summary.json")


def test_every_run_starts_from_a_freshly_loaded_firmware(cli, tmp_path, balanced_text):
    # The start command comes late: before it the operating state is what the library had at
    # load, which a run before this one in the same process has changed.
    late_start = short(balanced_text.replace("startCommand = 1", "startCommand = 0"), 0.08)
    late_start += "[[event]]\nat = 0.03\nsettings.startCommand = 1\n"
    path = tmp_path / "late-start.toml"
    path.write_text(late_start)
    status, _, err = cli("run", path, "-o", tmp_path / "out")
    assert status == 0, err
    veltrax.run(veltrax.Scenario.from_string(short(balanced_text, 0.01)))
    for _ in range(2):
        result = veltrax.run(path)
        assert result.trace["device_state"][0] == 0.0
        assert_trace_is_the_csv(result, tmp_path / "out" / "trace.csv")


def test_to_pandas_is_the_trace_indexed_by_time(balanced_text):
    import pandas

    result = veltrax.run(veltrax.Scenario.from_string(short(balanced_text, 0.02)))
    frame = result.to_pandas()
    assert isinstance(frame, pandas.DataFrame)
    assert frame.index.name == "t"
    assert np.array_equal(frame.index.to_numpy(), result.trace["t"])
    assert list(frame.columns) == [name for name in result.trace if name != "t"]
    for name in frame.columns:
        assert np.array_equal(frame[name].to_numpy(), result.trace[name], equal_nan=True)
    assert frame.attrs["units"]["u_a"] == "V"


def test_a_dict_runs_as_its_toml_text_does(balanced_text):
    import tomllib

    text = short(balanced_text, 0.05) + "[[event]]\nat = 0.02\ngrid.voltage = 115\n"
    from_text = veltrax.run(veltrax.Scenario.from_string(text))
    from_dict = veltrax.run(tomllib.loads(text))
    assert list(from_dict.trace) == list(from_text.trace)
    for name in from_text.trace:
        assert np.array_equal(from_dict.trace[name], from_text.trace[name], equal_nan=True), name
