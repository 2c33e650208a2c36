"""The example scripts run as the README says."""

import os
import subprocess
import sys

from conftest import BUILD_DIR, SOURCE_DIR


def test_the_voltage_sweep_prints_ten_rows_and_saves_its_plot(tmp_path):
    plot = tmp_path / "sweep.png"
    environment = dict(os.environ, PYTHONPATH=str(BUILD_DIR / "python"))
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "examples" / "voltage_sweep.py"),
                           str(plot)], capture_output=True, text=True, env=environment)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].split()[:3] == ["U", "grid", "[V]"]
    table = [line.split() for line in lines[1:11]]
    assert [row[0] for row in table] == [f"{184.0 + 92.0 * i / 9:.1f}" for i in range(10)]
    # Every voltage synchronises with the positive sequence.
    assert all(row[2] == "188" for row in table)
    assert lines[11] == f"plot: {plot}"
    assert plot.stat().st_size > 10000
