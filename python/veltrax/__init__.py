"""veltrax: the Veltrax inverter firmware in the loop with its plant model, from Python.

Everything runs the project's own C++ code: the scenario loader, the scenario runner and the
host engine that loads the VeltraxInverter block (build/lib/VeltraxInverter.so beside this
package's build folder, or the library $VELTRAX_BLOCK names).

    import veltrax
    result = veltrax.run("scenarios/balanced-startup.toml")
    result.summary["synchronised_at_s"], result.trace["i_a"], result.units["i_a"]

    with veltrax.Simulation("scenarios/balanced-startup.toml") as sim:
        sim.step(2000)
        sim.set("grid.voltage", 115.0)
        sim.step(10)
        sim.get("u_a"), sim.get("sync_state"), sim.time

One block runs at a time in a process: the firmware's operating state (deviceState), its object
registry and its DC-link event flags are process-wide, so a second Simulation, or a run while a
Simulation is open, raises RuntimeError. Each run starts the firmware as a freshly loaded library
has it, so it equals ``veltrax run`` of the same scenario in a process of its own.
"""

import csv
import io
import json
import os
import subprocess

from . import _core
from ._errors import BlockError
from ._scenario import Scenario
from . import _toml
from . import _sweep

__all__ = ["BlockError", "Result", "Scenario", "Simulation", "catalogue", "library_path",
           "params", "run", "set_entries", "sets", "signals", "sweep"]

BASE_STEP = _core.base_step  # [s]


def _build_dir():
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def library_path():
    """The block library a run loads: $VELTRAX_BLOCK, else lib/VeltraxInverter.so of the build."""
    configured = os.environ.get("VELTRAX_BLOCK")
    if configured:
        return configured
    return os.path.join(_build_dir(), "lib", "VeltraxInverter.so")


class Result:
    """What ``veltrax.run`` gives.

    ``summary``: a dict with the content of summary.json (``plots`` is empty: nothing is written).
    ``trace``: a dict of float64 numpy arrays keyed by signal name, ``t`` first (the time [s]), one
    element per trace instant; the values are the ones trace.csv holds before it rounds them to
    nine digits. ``units``: the unit of each (``""`` for a dimensionless value).
    """

    def __init__(self, summary, trace, units):
        self.summary = summary
        self.trace = trace
        self.units = units

    def to_pandas(self):
        """The trace as a pandas DataFrame indexed by ``t``; units in ``frame.attrs["units"]``."""
        import pandas  # optional: only this method needs it

        frame = pandas.DataFrame({name: values for name, values in self.trace.items() if name != "t"},
                                 index=pandas.Index(self.trace["t"], name="t"))
        frame.attrs["units"] = dict(self.units)
        return frame

    def __repr__(self):
        return f"Result({self.summary.get('scenario')!r}, {len(self.trace) - 1} signals)"


def run(scenario):
    """Runs a scenario (a Scenario, a path or a dict) to its end and returns a Result.

    A wrong scenario raises ValueError with the loader's message; a block that fails to start or
    reports an error raises BlockError (a RuntimeError) with the command line's text, carrying
    the Result up to the error in ``result``. Ctrl-C stops the run within a tenth of a second:
    KeyboardInterrupt (or what another signal handler raises) carries the Result up to there in
    ``result``. A trace that would not fit in the memory available raises MemoryError with its
    size before the run. The summary's ``warnings`` are those ``veltrax run`` gives. The
    interpreter lock is released while the block runs, so other Python threads go on.
    """
    scenario = Scenario.of(scenario)
    with scenario._faults():
        summary_text, columns, rows, failure = _core.run(scenario._handle, library_path())
    trace = {"t": rows[0]}
    units = {"t": "s"}
    for index, (name, unit) in enumerate(columns):
        trace[name] = rows[index + 1]
        units[name] = unit
    result = Result(json.loads(summary_text), trace, units)
    if failure is not None:
        failure.result = result
        raise failure
    return result


class Simulation(_core.Session):
    """The block in the loop one base step (100 us) at a time, for closing a loop in Python.

    ``Simulation(scenario)`` starts the block as ``veltrax run`` does (a Scenario, a path or a
    dict); the scenario's events still play at their times. ``step(n=1)`` advances n base steps
    (past the scenario's duration too; Ctrl-C stops it between two steps with KeyboardInterrupt,
    the steps done staying done). ``set(name, value)`` changes a scenario value at the next
    step as an event would, with an event's keys and checks: ``set("grid.voltage", 115.0)``,
    ``set("settings.startCommand", 1)``, ``set("grid.phase", [30, 30, 30])``; it ends a
    scheduled ramp of the same value. ``get(name)`` reads any traceable signal or probe now
    (``u_a``, ``i_a_ref``, ``sync_state``; see ``veltrax.signals()`` and ``probes``) or a
    scenario value (``grid.voltage``). ``time`` is the time of the next step [s], ``steps`` the
    steps done, ``summary()`` the summary so far (with the warnings ``veltrax run`` gives before
    a run).

    One block at a time: the firmware's operating state (deviceState), its object registry and
    its DC-link event flags are process-wide, shared by every block in the process. So a second
    Simulation while one is open, or a ``veltrax.run`` meanwhile, raises RuntimeError. Close it
    with ``close()`` or a ``with`` block (the block's terminate; also when it is collected).
    A block error raises BlockError; the Simulation stays failed afterwards.
    """

    def __init__(self, scenario):
        scenario = Scenario.of(scenario)
        with scenario._faults():
            super().__init__(scenario._handle, library_path())

    def set(self, name, value):
        self.set_text(f"{_toml.key(name)} = {_toml.value(value, name)}\n")

    def summary(self):
        return json.loads(self.summary_json())

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
        return False


def catalogue():
    """The parameter catalogue as ``veltrax catalogue``: dicts of index, name, chid."""
    return _core.catalogue()


def sets():
    """The embedded parameter sets as ``veltrax sets``: name, entries, base, identifier, revision."""
    return _core.sets()


def set_entries(name):
    """One embedded set's entries as ``veltrax set NAME``: name, chid, value (ValueError if unknown)."""
    return _core.set_entries(name)


def signals():
    """The traceable signals besides the block's probes, as ``veltrax signals``: name, unit."""
    return _core.signals()


def params(variant, grid_set, config=""):
    """The typed parameters of the device assembled from the block parameters, as
    ``veltrax params --variant V --grid-set G --config TEXT`` lists them: one dict per row with
    its columns (today name, chid and value; ``chid`` an int, ``value`` a float, other columns
    strings). It runs that command of this build and reads its CSV, so it lists what the command
    lists as the command grows. A malformed configuration text raises ValueError with the
    command's message.
    """
    tool = os.path.join(_build_dir(), "bin", "veltrax")
    done = subprocess.run([tool, "params", "--variant", str(variant), "--grid-set", str(grid_set),
                           "--config", config], capture_output=True, text=True)
    if done.returncode != 0:
        raise ValueError(done.stderr.rstrip("\n"))
    rows = list(csv.DictReader(io.StringIO(done.stdout)))
    for row in rows:
        if "chid" in row:
            row["chid"] = int(row["chid"], 16)
        if "value" in row:
            row["value"] = float(row["value"])
    return rows


def sweep(sweep_file, client=None, jobs=None):
    """The results table of ``sweep_file`` as a pandas DataFrame, one row per case (see
    ``veltrax sweep``): on local processes, or with a ``dask.distributed.Client`` on its
    workers."""
    return _sweep.sweep(sweep_file, client=client, jobs=jobs, build_dir=_build_dir())
