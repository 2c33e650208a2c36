#!/usr/bin/env python3
"""Runs one bundled scenario with `veltrax run` and checks its headline figures.

Usage: scenario_check.py VELTRAX SCENARIOS_DIR WORK_DIR NAME
       scenario_check.py --names SCENARIOS_DIR   (every scenario file must have checks here)

A check marked `known` is a firmware deviation found with this scenario and reported: the check
states what the scenario should show; while the firmware deviates, its failure is printed and
tolerated, and once it passes the test fails so that the mark is removed.
"""

import csv
import json
import math
import pathlib
import subprocess
import sys

P_NOM = 50000.0  # W, variant 1
S_NOM = 50000.0  # VA
U_NOM = 230.94   # V, grid set 1
ARRAYS_STC = 4 * 11700.0  # W, four arrays at 1000 W/m²


class Run:
    def __init__(self, directory, status, stderr):
        self.status = status
        self.stderr = stderr
        self.summary = {}
        self.rows = []
        summary = directory / "summary.json"
        if summary.exists():
            self.summary = json.loads(summary.read_text())
        trace = directory / "trace.csv"
        if trace.exists():
            with trace.open() as stream:
                self.rows = [{key.split("[")[0]: float(value) for key, value in row.items()}
                             for row in csv.DictReader(stream)]

    def __getitem__(self, key):
        return self.summary[key]

    def at(self, time):
        """The trace row at or just after `time` [s]."""
        for row in self.rows:
            if row["t"] >= time - 1e-9:
                return row
        return self.rows[-1]

    def between(self, start, end):
        return [row for row in self.rows if start - 1e-9 <= row["t"] <= end + 1e-9]

    def mean(self, signal, start, end):
        values = [row[signal] for row in self.between(start, end)]
        return sum(values) / len(values)

    def available(self):
        """[W] the arrays' maximum power, averaged over the whole run."""
        return self["energy_pv_available_kWh"] * 3.6e6 / self["duration_s"]


def near(value, expected, tolerance):
    return abs(value - expected) <= tolerance


def check(description, passed, figure, known=None):
    return {"description": description, "passed": bool(passed), "figure": figure, "known": known}


def ran_cleanly(run, overmodulation_allowed=0.0):
    return check("the run ends without the block's error, the link never runs empty and never "
                 f"leaves the bridge short of voltage (for more than {overmodulation_allowed} s)",
                 run.status == 0 and run["error"] is None and run["energy_link_clipped_kWh"] == 0.0
                 and (run.summary.get("overmodulation_s") or 0.0) <= overmodulation_allowed,
                 f"exit {run.status}, error {run['error']}, "
                 f"clipped {run['energy_link_clipped_kWh']:.2e} kWh, "
                 f"overmodulation {run.summary.get('overmodulation_s')} s")


def input_efficiency(run, inputs, seconds=1.0):
    """Harvested over available power of these solar inputs (1..4) over the run's last seconds."""
    end = run.rows[-1]["t"]
    rows = run.between(end - seconds, end)
    inputs = [n for n in inputs if f"p_pv{n}" in rows[0]]
    harvested = sum(row[f"p_pv{n}"] for row in rows for n in inputs)
    available = sum(row[f"p_mpp{n}"] for row in rows for n in inputs)
    return harvested / available if available > 0 else 0.0


WIRED_INPUT_SHORTFALL = (
    "variant 1 is boosterless: input 1 is wired to the link and sits at the link voltage. The "
    "device only raises string 1's lowest voltage to the link reference (648 V). Once inputs "
    "2-4 boost, the link manager holds the link near 716 V whatever string 1's tracker asks, "
    "so this string (MPP 650 V at 25 degC) gives about 81 % of its maximum power; where no "
    "input boosts, the link follows the common MPP and string 1 tracks at 99.9 %")


def exports_at_mpp(run, efficiency=0.99, wired_held_above=False):
    """The boosted inputs 2..4 track their maximum; the wired input 1 gives what the link
    voltage lets it; the bridge exports what all four deliver."""
    boosted = input_efficiency(run, (2, 3, 4))
    wired = input_efficiency(run, (1,))
    end = run.rows[-1]["t"]
    delivered = sum(run.mean(f"p_pv{n}", end - 1.0, end) for n in (1, 2, 3, 4)
                    if f"p_pv{n}" in run.rows[0])
    p = run["p_ac_mean_W"]
    return [check(f"the boosted inputs' MPPT efficiency at least {efficiency:.0%} at the end",
                  boosted >= efficiency, f"inputs 2-4 {boosted:.4f}"),
            check(f"the wired input's MPPT efficiency at least {efficiency:.0%} at the end",
                  wired >= efficiency, f"input 1 {wired:.4f}",
                  known=WIRED_INPUT_SHORTFALL if wired_held_above else None),
            check("exports what the arrays deliver (at least 98 %)",
                  p >= 0.98 * delivered, f"p_ac_mean {p:.0f} W of {delivered:.0f} W")]


def pv_startup(run):
    return [ran_cleanly(run),
            check("synchronised at 0.155 s", near(run["synchronised_at_s"], 0.155, 0.01),
                  f"synchronised_at_s {run['synchronised_at_s']}")] + exports_at_mpp(run, wired_held_above=True)


def grid_harmonics(run):
    """The grid's 3 % / 2 % / 1 % of 5th, 7th and 11th: the export is undisturbed and the
    harmonic current at the grid stays far inside IEEE 519's 5 % TDD."""
    tdd = max(run["tdd_percent"])
    thd_u = min(run["thd_u_percent"])
    return [ran_cleanly(run),
            check("the PCC voltage carries the grid's distortion", near(thd_u, 3.9, 0.3),
                  f"thd_u_percent {thd_u:.2f}"),
            check("TDD within IEEE 519's 5 % for a short-circuit ratio below 20",
                  tdd < 5.0 and run["short_circuit_ratio"] < 20, f"tdd_percent {tdd:.2f}")
            ] + exports_at_mpp(run, wired_held_above=True)


def irradiance_step(run):
    before = run.mean("p_ac_avg", 1.9, 2.0)
    after = run.mean("p_ac_avg", 2.2, 2.4)
    rise = (run.at(3.2)["p_ac_avg"] - run.at(2.7)["p_ac_avg"]) / 0.5  # W/s
    ramp = 0.50 * S_NOM  # 50 %/s of the nominal leg current at nominal voltage
    return [
        check("the run ends without the block's error", run.status == 0 and run["error"] is None,
              f"exit {run.status}, error {run['error']}"),
        check("at 200 W/m² the export follows the sun within 0.2 s (within 10 % of 9.4 kW)",
              near(after, 0.2 * ARRAYS_STC, 0.1 * 0.2 * ARRAYS_STC), f"{after:.0f} W (before {before:.0f} W)"),
        check("the rise back is held to the irradiation ramp, 25 kW/s within 10 %",
              near(rise, ramp, 0.1 * ramp), f"{rise:.0f} W/s"),
        check("back at the arrays' power the export stays there (no drop of more than 10 %)",
              min(row["p_ac_avg"] for row in run.between(3.3, 4.0)) >= 0.9 * max(
                  row["p_ac_avg"] for row in run.between(3.3, 4.0)),
              f"p_ac_avg from {min(row['p_ac_avg'] for row in run.between(3.3, 4.0)):.0f} W to "
              f"{max(row['p_ac_avg'] for row in run.between(3.3, 4.0)):.0f} W",
              known="when the ramp stops binding, AgfIrradiationRamp re-bases its bound on the "
                    "active current through AgfHandle's 0.42 Hz band-stop and two 0.5 Hz low-pass "
                    "stages, which lag the rising current by about 15 kW: the upper limit falls "
                    "from 91 % to 61 % and the export with it"),
        # The block's references still ask about 40 kW at 2.0 s while the arrays give 9 kW; the
        # link falls until the bridge overmodulates and its current falls short of them.
        check("the DC link holds through the step (above 70 % of the bridge's 628 V)",
              run["u_dc_min_V"] >= 0.7 * 628.0, f"u_dc_min {run['u_dc_min_V']:.0f} V"),
        check("the bridge overmodulates while the link is low, not otherwise",
              0.0 < run["overmodulation_s"] < 0.1, f"overmodulation_s {run['overmodulation_s']}"),
    ]


def partial_shading(run):
    end = run.rows[-1]
    return [
        ran_cleanly(run),
        check("the plant's shaded curve has its global peak at 9.3 kW",
              near(end["p_mpp1"], 9310.0, 50.0), f"p_mpp1 {end['p_mpp1']:.0f} W"),
        # Variant 1 is boosterless: the link voltage (668 V), which input 1 feeds directly,
        # holds the unshaded arrays a little above their 650 V maximum power point.
        check("the unshaded inputs run near their maximum power points (98.5 %)",
              all(end[f"p_pv{n}"] >= 0.985 * end[f"p_mpp{n}"] for n in (2, 3, 4)),
              ", ".join(f"p_pv{n} {end[f'p_pv{n}']:.0f} W" for n in (2, 3, 4))),
        check("the dynamic-peak scan finds the higher peak of input 1 (98 %)",
              run.mean("p_pv1", 2.0, 3.0) >= 0.98 * end["p_mpp1"],
              f"p_pv1 {run.mean('p_pv1', 2.0, 3.0):.0f} W of {end['p_mpp1']:.0f} W",
              known="the scan interval trackingRate / scanFrequency = 660000 ms is a model constant "
                    "(the configuration text only switches the scan on), and on the boosterless "
                    "variant 1 input 1's lower voltage limit follows the link voltage reference "
                    "(about 650 V), so even the scan at 661 s cannot reach the 520 V peak"),
    ]


def battery(run):
    charging = run.mean("p_storage", 1.5, 2.0)
    discharging = run.mean("p_storage", 3.5, 4.0)
    pv_high = run.mean("p_pv1", 1.5, 2.0) + run.mean("p_pv2", 1.5, 2.0)
    pv_low = run.mean("p_pv1", 3.5, 4.0) + run.mean("p_pv2", 3.5, 4.0)
    return [
        ran_cleanly(run),
        check("the grid gets the scheduled 10 kW (within 2 %)",
              near(run["p_ac_mean_W"], 10000.0, 200.0), f"p_ac_mean {run['p_ac_mean_W']:.0f} W"),
        check("the battery charges with the PV surplus (within 5 % of the surplus)",
              near(-charging, pv_high - 10000.0, 0.05 * (pv_high - 10000.0)),
              f"p_storage {charging:.0f} W, surplus {pv_high - 10000.0:.0f} W"),
        check("the battery discharges what the arrays lack (within 5 %)",
              near(discharging, 10000.0 - pv_low, 0.05 * (10000.0 - pv_low)),
              f"p_storage {discharging:.0f} W, lack {10000.0 - pv_low:.0f} W"),
        check("energy flowed both ways", run["energy_storage_in_kWh"] > 0.005
              and run["energy_storage_out_kWh"] > 0.002,
              f"in {run['energy_storage_in_kWh']:.4f} kWh, out {run['energy_storage_out_kWh']:.4f} kWh"),
    ]


def over_frequency(run):
    # Reference mode 0: P_M, the power fed in about a second before the response began, minus
    # 40 %/Hz x 1.3 Hz of it.
    activation = next(row for row in run.between(2.5, 3.0) if row["pf_state"] >= 1)["t"]
    pm = 100.0 * run.mean("p_ac_avg", activation - 1.05, activation - 0.95) / P_NOM
    expected = pm - 1.3 * 40.0 * pm / 100.0
    limit = run.rows[-1]["p_limit_upper"]
    p = run["p_ac_mean_W"]
    return [
        ran_cleanly(run),
        check(f"the P(f) limit settles at the characteristic's {expected:.1f} % (within 2 %)",
              near(limit, expected, 2.0), f"p_limit_upper {limit:.1f} % (P_M {pm:.1f} %)"),
        check("and the export with it (within 5 % of the nominal power)",
              near(p, expected / 100.0 * P_NOM, 0.05 * P_NOM), f"p_ac_mean {p:.0f} W"),
    ]


def highest_rms(row):
    return max(row["u_rms_a"], row["u_rms_b"], row["u_rms_c"])


def over_voltage(run):
    end = run.rows[-1]
    u = highest_rms(end)
    expected = (100.0 - (u - 244.8) * 10.83) / 100.0 * P_NOM
    return [
        ran_cleanly(run),
        check(f"P(U) curtails to 100 % - 10.83 %/V above 244.8 V: {expected:.0f} W at {u:.1f} V "
              "(within 5 % of the nominal power)",
              near(run["p_ac_mean_W"], expected, 0.05 * P_NOM), f"p_ac_mean {run['p_ac_mean_W']:.0f} W"),
    ]


def q_of_u(run):
    end = run.rows[-1]
    relative = 100.0 * (end["u_rms_a"] + end["u_rms_b"] + end["u_rms_c"]) / 3.0 / U_NOM
    expected = -31.2 * (relative - 103.0) / 4.0 / 100.0 * S_NOM
    return [
        ran_cleanly(run),
        check(f"Q(U) absorbs {expected:.0f} var at {relative:.2f} % (within 5 % of S)",
              near(run["q_ac_mean_var"], expected, 0.05 * S_NOM), f"q_ac_mean {run['q_ac_mean_var']:.0f} var"),
    ] + exports_at_mpp(run)


def cos_phi_of_p(run):
    p = run["p_ac_mean_W"]
    share = 100.0 * p / P_NOM
    cos_phi = 1.0 - 0.1 * (share - 50.0) / 50.0
    expected = -p * math.tan(math.acos(cos_phi))
    return [
        ran_cleanly(run),
        check(f"cos φ(P) at {share:.1f} % gives cos φ {cos_phi:.3f} inductive: {expected:.0f} var "
              "(within 5 % of S)",
              near(run["q_ac_mean_var"], expected, 0.05 * S_NOM), f"q_ac_mean {run['q_ac_mean_var']:.0f} var"),
    ] + exports_at_mpp(run, wired_held_above=True)


def constant_cos_phi(run):
    p = run["p_ac_mean_W"]
    expected = -p * math.tan(math.acos(0.95))
    return [
        ran_cleanly(run),
        check(f"cos φ 0.95 inductive: {expected:.0f} var (within 5 % of S)",
              near(run["q_ac_mean_var"], expected, 0.05 * S_NOM), f"q_ac_mean {run['q_ac_mean_var']:.0f} var"),
    ] + exports_at_mpp(run, wired_held_above=True)


def voltage_dip(run):
    dip = run.between(1.55, 1.65)
    reactive = sum(row["q_ac_avg"] for row in dip) / len(dip)
    # Reactive current per leg [A RMS] from the mean reactive power at the dipped voltage.
    u = sum(highest_rms(row) for row in dip) / len(dip)
    current = -reactive / (3.0 * u) if u > 0 else 0.0
    rated = S_NOM / (3.0 * U_NOM)
    return [
        ran_cleanly(run),
        check("during the dip the inverter feeds capacitive reactive current, at least 50 % of rated",
              reactive > 0 and abs(current) >= 0.5 * rated,
              f"q_ac_avg {reactive:.0f} var at {u:.0f} V: {abs(current):.1f} A of {rated:.1f} A"),
        check("and rides through: full power again at the end", run["p_ac_mean_W"] >= 0.98 * run.available(),
              f"p_ac_mean {run['p_ac_mean_W']:.0f} W"),
    ]


def phase_jump(run):
    after = run.between(1.5, 3.0)
    return [
        # The jump rings the filter: phase a's PCC voltage passes the 417 V the 722 V link gives
        # for two steps.
        ran_cleanly(run, overmodulation_allowed=0.001),
        check("stays synchronised through the jump", all(row["synchronised"] == 1.0 for row in after),
              f"lowest synchronised flag {min(row['synchronised'] for row in after)}"),
    ] + exports_at_mpp(run, wired_held_above=True)


def reverse_sequence(run):
    return [
        ran_cleanly(run),
        check("reports the reverse sequence (203)", run["phase_sequence"] == 203,
              f"phase_sequence {run['phase_sequence']}"),
    ] + exports_at_mpp(run)


def balanced_startup(run):
    return [
        ran_cleanly(run),
        check("synchronised at 0.155 s", near(run["synchronised_at_s"], 0.155, 0.01),
              f"synchronised_at_s {run['synchronised_at_s']}"),
        check("phase sequence 188", run["phase_sequence"] == 188, f"{run['phase_sequence']}"),
        check("with the variant's filter compensated, almost no reactive power at the grid (100 var)",
              abs(run["q_ac_mean_var"]) < 100.0, f"q_ac_mean {run['q_ac_mean_var']:.0f} var"),
    ]


def malformed_config(run):
    return [check("a text the block would refuse stops the run at load: exit 1, the parser's "
                  "message with the text's line and column",
                  run.status == 1 and "malformed-config.toml:7:10: block.config: the block "
                  "would refuse this configuration text: Entry 1: value is not numeric"
                  in run.stderr,
                  run.stderr.strip().splitlines()[0] if run.stderr.strip() else "no message")]


def nan_burst(run):
    burst = run.between(1.0, 1.1999)
    references = [row[f"i_{x}_ref"] for row in run.rows for x in "abc"]
    after = run.between(2.2, 3.0)
    # 0.2 s of NaN on one element at 10 kHz: every sample of the burst is replaced, no other.
    replaced = run.rows[-1]["input_faults"]
    return [
        ran_cleanly(run),
        check("the block was given NaN on u_a through the burst", all(math.isnan(row["u_a"]) for row in burst),
              f"{sum(math.isnan(row['u_a']) for row in burst)} of {len(burst)} rows NaN"),
        check("it replaced exactly the burst's 2000 samples", replaced == 2000.0,
              f"input_faults {replaced:.0f}"),
        check("its current references stay finite throughout", all(math.isfinite(i) for i in references),
              f"largest |i_ref| {max(abs(i) for i in references):.1f} A"),
        check("synchronised from 1 s after the burst to the end", all(row["synchronised"] == 1.0 for row in after),
              f"lowest synchronised flag {min(row['synchronised'] for row in after)}"),
    ]


CHECKS = {
    "balanced-startup": balanced_startup,
    "malformed-config": malformed_config,
    "pv-startup": pv_startup,
    "grid-harmonics": grid_harmonics,
    "irradiance-step": irradiance_step,
    "partial-shading": partial_shading,
    "battery": battery,
    "over-frequency": over_frequency,
    "over-voltage": over_voltage,
    "q-of-u": q_of_u,
    "cos-phi-of-p": cos_phi_of_p,
    "constant-cos-phi": constant_cos_phi,
    "voltage-dip": voltage_dip,
    "phase-jump": phase_jump,
    "reverse-sequence": reverse_sequence,
    "nan-burst": nan_burst,
}


def main(argv):
    if len(argv) == 3 and argv[1] == "--names":
        files = sorted(path.stem for path in pathlib.Path(argv[2]).glob("*.toml"))
        missing = [name for name in files if name not in CHECKS]
        stale = [name for name in CHECKS if name not in files]
        for name in missing:
            print(f"scenario {name} has no checks")
        for name in stale:
            print(f"checks for a scenario that is not there: {name}")
        return 1 if missing or stale else 0
    veltrax, scenarios, work, name = argv[1], pathlib.Path(argv[2]), pathlib.Path(argv[3]), argv[4]
    output = work / name
    result = subprocess.run([veltrax, "run", str(scenarios / f"{name}.toml"), "-o", str(output)],
                            capture_output=True, text=True)
    run = Run(output, result.returncode, result.stderr)
    failed = False
    for item in CHECKS[name](run):
        if item["passed"] and item["known"]:
            print(f"PASSES NOW (drop its known mark): {item['description']}: {item['figure']}")
            failed = True
        elif item["passed"]:
            print(f"ok: {item['description']}: {item['figure']}")
        elif item["known"]:
            print(f"known firmware deviation: {item['description']}: {item['figure']}\n"
                  f"    {item['known']}")
        else:
            print(f"FAILED: {item['description']}: {item['figure']}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
