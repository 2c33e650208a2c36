#!/usr/bin/env python3
"""Sweeps the grid voltage over ten values with veltrax.run: a table of what the block did at
each, and a plot (voltage_sweep.png) when matplotlib is installed.

    PYTHONPATH=build/python /usr/bin/python3 examples/voltage_sweep.py [OUTPUT.png]
"""

import pathlib
import sys

import numpy as np

import veltrax

SCENARIO = pathlib.Path(__file__).resolve().parents[1] / "scenarios" / "balanced-startup.toml"
VOLTAGES = np.linspace(184.0, 276.0, 10)  # [V RMS] 0.8 to 1.2 of 230 V


def scenario_at(voltage):
    text = SCENARIO.read_text().replace("voltage = 230", f"voltage = {voltage!r}")
    return veltrax.Scenario.from_string(text, name=f"sweep-{voltage:.0f}V")


def main():
    rows = []
    for voltage in VOLTAGES:
        result = veltrax.run(scenario_at(float(voltage)))
        summary, trace = result.summary, result.trace
        last = trace["t"] >= trace["t"][-1] - 0.1  # the last 100 ms
        rows.append((voltage, summary["synchronised_at_s"], summary["phase_sequence"],
                     float(np.mean(trace["u_pos"][last])), summary["current_peak_A"][0],
                     float(np.mean(trace["p_ac"][last])), result))
    print(f"{'U grid [V]':>10} {'sync [s]':>9} {'sequence':>8} {'U pos [V]':>10} "
          f"{'I peak a [A]':>12} {'P ac [W]':>9}")
    for voltage, synchronised, sequence, u_pos, peak, power, _ in rows:
        sync = f"{synchronised:9.4f}" if synchronised is not None else f"{'never':>9}"
        print(f"{voltage:10.1f} {sync} {sequence!s:>8} {u_pos:10.1f} {peak:12.3f} {power:9.1f}")

    try:
        import matplotlib
    except ImportError:
        print("matplotlib is not installed: no plot")
        return
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, (left, right) = plt.subplots(1, 2, figsize=(11, 4))
    for voltage, *_, result in rows:
        left.plot(result.trace["t"], result.trace["u_pos"], label=f"{voltage:.0f} V")
    left.set_xlabel("t [s]")
    left.set_ylabel("positive-sequence amplitude u_pos [V]")
    left.legend(fontsize="small", ncol=2)
    right.plot([r[0] for r in rows], [r[4] for r in rows], "o-")
    right.set_xlabel("grid voltage [V RMS]")
    right.set_ylabel("bridge current peak, phase a [A]")
    figure.suptitle("Balanced start-up over the grid voltage")
    figure.tight_layout()
    output = sys.argv[1] if len(sys.argv) > 1 else "voltage_sweep.png"
    figure.savefig(output, dpi=100)
    print(f"plot: {output}")


if __name__ == "__main__":
    main()
