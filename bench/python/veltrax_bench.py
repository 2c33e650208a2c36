#!/usr/bin/env python3
"""Speed of the Python package beside the command line, side by side, medians.

1. The balanced start-up's simulation time (summary wall_s: the runner's loop from its first
   step to its end) from `veltrax run` and from `veltrax.run`, alternating; `veltrax.run` both
   as the first run of a fresh interpreter and as a later run in one process.
2. sim.step() one base step per call against sim.step(n) over the same simulated time: the
   difference per step is the cost of a call.

    PYTHONPATH=build/python /usr/bin/python3 bench/python/veltrax_bench.py [REPETITIONS]
"""

import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import veltrax

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCENARIO = ROOT / "scenarios" / "balanced-startup.toml"
TOOL = pathlib.Path(veltrax.library_path()).parents[1] / "bin" / "veltrax"
FRESH = "import veltrax, sys; print(veltrax.run(sys.argv[1]).summary['wall_s'])"
STEPS = 20000  # 2 s simulated


def command_line_wall(output):
    subprocess.run([str(TOOL), "run", str(SCENARIO), "-o", output], check=True,
                   capture_output=True)
    return json.loads((pathlib.Path(output) / "summary.json").read_text())["wall_s"]


def fresh_interpreter_wall():
    done = subprocess.run([sys.executable, "-c", FRESH, str(SCENARIO)], check=True,
                          capture_output=True, text=True, env=dict(os.environ))
    return float(done.stdout)


def step_costs():
    with veltrax.Simulation(SCENARIO) as sim:
        begin = time.perf_counter()
        for _ in range(STEPS):
            sim.step()
        single = (time.perf_counter() - begin) / STEPS
    with veltrax.Simulation(SCENARIO) as sim:
        begin = time.perf_counter()
        sim.step(STEPS)
        bulk = (time.perf_counter() - begin) / STEPS
    return single, bulk


def main():
    repetitions = int(sys.argv[1]) if len(sys.argv) > 1 else 11
    cli, fresh, warm, call, single, bulk = [], [], [], [], [], []
    with tempfile.TemporaryDirectory() as output:
        veltrax.run(SCENARIO)  # the block library and the code paged in once
        for _ in range(repetitions):
            cli.append(command_line_wall(output))
            fresh.append(fresh_interpreter_wall())
            begin = time.perf_counter()
            warm.append(veltrax.run(SCENARIO).summary["wall_s"])
            call.append(time.perf_counter() - begin)
            s, b = step_costs()
            single.append(s)
            bulk.append(b)
    median = statistics.median
    print(f"balanced start-up, 0.6 s simulated, {repetitions} repetitions, medians:")
    print(f"  veltrax run (command line) wall_s        {median(cli) * 1e3:8.1f} ms")
    print(f"  veltrax.run, fresh interpreter, wall_s   {median(fresh) * 1e3:8.1f} ms"
          f"   ratio {median(fresh) / median(cli):.2f}")
    print(f"  veltrax.run, later run, wall_s           {median(warm) * 1e3:8.1f} ms"
          f"   ratio {median(warm) / median(cli):.2f}")
    print(f"  veltrax.run, later run, whole call       {median(call) * 1e3:8.1f} ms")
    print(f"sim.step(), {STEPS} steps:")
    print(f"  one step per call                        {median(single) * 1e6:8.3f} us/step")
    print(f"  sim.step({STEPS})                        {median(bulk) * 1e6:8.3f} us/step")
    overhead = [s - b for s, b in zip(single, bulk)]
    print(f"  cost of a call (paired differences)      {median(overhead) * 1e6:8.3f} us")


if __name__ == "__main__":
    main()
