"""Parameter listings from Python are what the command line lists."""

import csv
import io

import numpy as np
import pytest

import veltrax


def cli_rows(cli, *args):
    status, out, err = cli(*args)
    assert status == 0, err
    return list(csv.DictReader(io.StringIO(out)))


def test_catalogue(cli):
    rows = cli_rows(cli, "catalogue")
    ours = veltrax.catalogue()
    assert len(ours) == len(rows) > 100
    assert ours == [{"index": int(r["index"]), "name": r["name"], "chid": int(r["chid"], 16)}
                    for r in rows]


def test_sets(cli):
    rows = cli_rows(cli, "sets")
    assert veltrax.sets() == [
        {"name": r["name"], "entries": int(r["entries"]), "base": r["base"],
         "identifier": int(r["identifier"]), "revision": int(r["revision"])} for r in rows]


@pytest.mark.parametrize("name", [s["name"] for s in veltrax.sets()])
def test_set_entries_are_the_stored_single_precision_values(cli, name):
    rows = cli_rows(cli, "set", name)
    ours = veltrax.set_entries(name)
    assert len(ours) == next(s["entries"] for s in veltrax.sets() if s["name"] == name)
    assert [(e["name"], e["chid"]) for e in ours] == [(r["name"], int(r["chid"], 16)) for r in rows]
    # Nine digits hold a single-precision value whole.
    assert [e["value"] for e in ours] == [float(np.float32(r["value"])) for r in rows]


def test_signals(cli):
    rows = cli_rows(cli, "signals")
    assert veltrax.signals() == [{"name": r["name"], "unit": r["unit"]} for r in rows]


def test_params_of_an_assembled_device(cli):
    config = "GRID_VOLTAGE_NOMINAL_F32,240;"
    rows = cli_rows(cli, "params", "--variant", "1", "--grid-set", "1", "--config", config)
    ours = veltrax.params(1, 1, config)
    assert len(ours) == len(rows) > 0
    assert [r["chid"] for r in ours] == [int(r["chid"], 16) for r in rows]
    assert [r["value"] for r in ours] == [float(r["value"]) for r in rows]


def test_params_of_a_malformed_configuration_is_a_value_error(cli):
    status, _, err = cli("params", "--variant", "1", "--grid-set", "1", "--config", "X,abc")
    assert status == 1
    with pytest.raises(ValueError) as raised:
        veltrax.params(1, 1, "X,abc")
    assert str(raised.value) == err.rstrip("\n")
