"""Every error path raises the documented exception with the command line's text."""

import tomllib

import pytest

import veltrax
from conftest import SCENARIOS

HEAD = "[block]\nvariant = 1\ngrid_set = 1\n[simulation]\nduration = 0.01\n"

# Scenario faults the loader finds, each with a text the command line reports.
BAD_SCENARIOS = {
    "unknown key": HEAD + "[grid]\nvoltage = 230\nvotlage = 115\n",
    "wrong type": HEAD + "[grid]\nvoltage = \"high\"\n",
    "out of range": HEAD + "[grid]\nfrequency = -50\n",
    "missing table": "[block]\nvariant = 1\ngrid_set = 1\n",
    "missing key": "[block]\nvariant = 1\n[simulation]\nduration = 0.01\n",
    "integer setting": HEAD + "[settings]\npvTrackingMode1 = 1.5\n",
    "event after the end": HEAD + "[[event]]\nat = 0.5\ngrid.voltage = 115\n",
    "ramp of a sequence": HEAD + "[[event]]\nat = 0.005\nramp = 0.001\ngrid.sequence = \"reverse\"\n",
    "syntax": HEAD + "[grid\nvoltage = 230\n",
    "malformed configuration text": HEAD.replace("grid_set = 1\n", "grid_set = 1\nconfig = \"X,1\"\n"),
}


def cli_error(cli, path):
    status, _, err = cli("run", path, "-o", path.parent / "out")
    assert status == 1
    return err.rstrip("\n")


def without_position(text):
    """The message after "FILE:LINE:COLUMN: "."""
    return text.split(": ", 1)[1]


@pytest.mark.parametrize("case", sorted(BAD_SCENARIOS))
def test_a_wrong_scenario_raises_value_error_with_the_command_lines_text(cli, tmp_path, case):
    path = tmp_path / "bad.toml"
    path.write_text(BAD_SCENARIOS[case])
    expected = cli_error(cli, path)
    assert expected.startswith(f"{path}:")
    with pytest.raises(ValueError) as from_file:
        veltrax.Scenario(path)
    assert str(from_file.value) == expected
    with pytest.raises(ValueError) as from_run:
        veltrax.run(path)
    assert str(from_run.value) == expected
    with pytest.raises(ValueError) as from_string:
        veltrax.Scenario.from_string(BAD_SCENARIOS[case], file=str(path))
    assert str(from_string.value) == expected
    if case != "syntax":
        with pytest.raises(ValueError) as from_dict:
            veltrax.Scenario.from_dict(tomllib.loads(BAD_SCENARIOS[case]))
        assert str(from_dict.value) == without_position(expected)


def test_an_unknown_trace_signal_is_found_when_the_block_runs(cli, tmp_path):
    text = HEAD + "trace = [\"u_a\", \"u_nope\"]\n"
    path = tmp_path / "trace.toml"
    path.write_text(text)
    expected = cli_error(cli, path)
    assert "unknown signal 'u_nope'" in expected
    with pytest.raises(ValueError) as from_run:
        veltrax.run(path)
    assert str(from_run.value) == expected
    with pytest.raises(ValueError) as from_simulation:
        veltrax.Simulation(path)
    assert str(from_simulation.value) == expected
    with pytest.raises(ValueError) as from_dict:
        veltrax.run(tomllib.loads(text))
    assert str(from_dict.value) == without_position(expected)


def test_a_missing_file_is_a_value_error(cli, tmp_path):
    path = tmp_path / "missing.toml"
    expected = cli_error(cli, path)
    with pytest.raises(ValueError) as raised:
        veltrax.run(path)
    assert str(raised.value) == expected


def test_a_value_without_toml_form_names_its_key():
    table = tomllib.loads(HEAD)
    table["grid"] = {"voltage": None}
    with pytest.raises(ValueError, match=r"^grid\.voltage: expected a number, .*got NoneType$"):
        veltrax.Scenario.from_dict(table)


def test_a_malformed_configuration_text_is_refused_before_the_block_starts(cli, tmp_path):
    # The loader parses [block] config as the block would at its start, so the block never
    # gets a text it would refuse.
    path = SCENARIOS / "malformed-config.toml"
    status, _, err = cli("run", path, "-o", tmp_path / "out")
    assert status == 1
    assert ("block.config: the block would refuse this configuration text: "
            "Entry 1: value is not numeric") in err
    assert not (tmp_path / "out").exists()
    for start in (lambda: veltrax.run(path), lambda: veltrax.Simulation(path)):
        with pytest.raises(ValueError) as raised:
            start()
        assert str(raised.value) == err.rstrip("\n")
    veltrax.run(veltrax.Scenario.from_string(HEAD))


def test_a_missing_block_library_is_a_runtime_error(cli, tmp_path, monkeypatch):
    missing = str(tmp_path / "no-block.so")
    status, _, err = cli("run", SCENARIOS / "balanced-startup.toml", "-o", tmp_path,
                         env={"VELTRAX_BLOCK": missing})
    assert status == 1
    monkeypatch.setenv("VELTRAX_BLOCK", missing)
    with pytest.raises(RuntimeError) as raised:
        veltrax.run(SCENARIOS / "balanced-startup.toml")
    assert str(raised.value) == err[len("veltrax run: "):].rstrip("\n")


def test_an_unknown_set_is_a_value_error_with_the_command_lines_text(cli):
    status, _, err = cli("set", "NoSuchSet")
    assert status == 2
    with pytest.raises(ValueError) as raised:
        veltrax.set_entries("NoSuchSet")
    assert str(raised.value) == err[len("veltrax set: "):].rstrip("\n")
