"""Studies from Python: the cases of a sweep file as a pandas DataFrame of the results table."""

import io
import os
import subprocess
import tempfile


def _tool(build_dir):
    return os.path.join(build_dir, "bin", "veltrax")


def _run_case(tool, sweep_file, case):
    """One case in a process of its own (the firmware's state is per process): the table's
    header and the case's row, as ``veltrax sweep SPEC --case K`` prints them."""
    done = subprocess.run([tool, "sweep", sweep_file, "--case", str(case)], capture_output=True,
                          text=True)
    if not done.stdout:
        raise RuntimeError(f"case {case}: {done.stderr.strip()}")
    return done.stdout


def _frame(text):
    import pandas
    # Round-trip parsing: the figures are the table's doubles exactly.
    return pandas.read_csv(io.StringIO(text), keep_default_na=False, na_values=[""],
                           float_precision="round_trip")


def sweep(sweep_file, client=None, jobs=None, build_dir=None):
    """Runs the study of ``sweep_file`` and returns its results table (one row per case,
    by case id) as a pandas DataFrame. Without ``client``: ``veltrax sweep`` on ``jobs``
    processes of this machine (default every core). With a ``dask.distributed.Client``: each case
    as a task on that cluster's workers, each in a process of its own. A sweep file the tool
    refuses raises ValueError with its text (``FILE:LINE:COLUMN: MESSAGE``); a failed case is a
    row with its status and error."""
    tool = _tool(build_dir)
    sweep_file = os.path.abspath(os.fspath(sweep_file))
    if client is None:
        with tempfile.TemporaryDirectory(prefix="veltrax-sweep-") as folder:
            study = os.path.join(folder, "study")
            command = [tool, "sweep", sweep_file, "-o", study]
            if jobs:
                command += ["-j", str(int(jobs))]
            done = subprocess.run(command, capture_output=True, text=True)
            table = os.path.join(study, "results.csv")
            if not os.path.exists(table):
                raise ValueError(done.stderr.rstrip("\n"))
            with open(table, newline="") as stream:
                frame = _frame(stream.read())
        return frame.sort_values("case").reset_index(drop=True)

    listed = subprocess.run([tool, "sweep", sweep_file, "--list"], capture_output=True, text=True)
    if listed.returncode != 0:
        raise ValueError(listed.stderr.rstrip("\n"))
    cases = [int(line.split(",", 1)[0]) for line in listed.stdout.splitlines()[1:]]
    futures = client.map(_run_case, [tool] * len(cases), [sweep_file] * len(cases), cases,
                         pure=False)
    texts = client.gather(futures)
    header = texts[0].split("\n", 1)[0] + "\n" if texts else ""
    rows = "".join(text.split("\n", 1)[1] for text in texts)
    return _frame(header + rows).sort_values("case").reset_index(drop=True)
