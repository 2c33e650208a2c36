"""veltrax.sweep: the study's table as a DataFrame, on local processes and on a Dask cluster."""

import pytest

import veltrax

from conftest import SCENARIOS

STUDY = f"""
scenario = "{SCENARIOS / 'balanced-startup.toml'}"
[[axis]]
key = "grid.r"
values = [0.02, 0.2]
[[axis]]
key = "grid.voltage"
values = [220, 235, 240]
"""


def figures(frame):
    """The table without the wall times, which differ from run to run."""
    return frame.drop(columns=["wall_s"])


@pytest.fixture
def study(tmp_path):
    path = tmp_path / "study.toml"
    path.write_text(STUDY)
    return path


def test_local_sweep_has_a_row_per_case_with_its_axis_values(study):
    frame = veltrax.sweep(study, jobs=2)
    assert list(frame["case"]) == list(range(6))
    assert list(frame["grid.r"]) == [0.02] * 3 + [0.2] * 3
    assert list(frame["grid.voltage"]) == [220, 235, 240] * 2
    assert (frame["status"] == 0).all()
    # The axes reached the runs: each case its own currents.
    assert frame["current_rms_A.a"].nunique() == 6


def test_dask_sweep_equals_the_local_one(study):
    # Debian's python3-distributed comes with scripts/setup: its absence fails the test.
    import distributed
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        remote = veltrax.sweep(study, client=client)
    local = veltrax.sweep(study, jobs=2)
    assert figures(remote).equals(figures(local))


def test_a_refused_sweep_file_raises_with_its_place(tmp_path):
    path = tmp_path / "bad.toml"
    path.write_text(STUDY.replace("[0.02, 0.2]", "[0.02, -1]"))
    with pytest.raises(ValueError, match=r"bad.toml:5:17: axis 'grid.r' = -1"):
        veltrax.sweep(path)


def test_results_h5_holds_the_csv_table_in_case_order(study, tmp_path):
    import h5py
    import pandas
    from conftest import run_cli
    status, _, errors = run_cli("sweep", study, "-o", tmp_path / "out", "-j", "2")
    assert status == 0, errors
    table = pandas.read_csv(tmp_path / "out" / "results.csv",
                            float_precision="round_trip").sort_values("case")
    with h5py.File(tmp_path / "out" / "results.h5") as h5:
        group = h5["results"]
        columns = group.attrs["columns"]
        columns = columns.decode() if isinstance(columns, bytes) else columns
        assert columns.split(",") == list(table.columns)
        for column in table.columns:
            stored = group[column][:]
            expected = table[column].to_numpy()
            if stored.dtype.kind == "f":
                assert ((stored == expected) | (pandas.isna(expected) & (stored != stored))).all(), column
            else:
                assert [value.decode() for value in stored] == [str(value) for value in expected], column
