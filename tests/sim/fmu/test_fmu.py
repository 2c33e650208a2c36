"""The FMU as an importer sees it: built with `veltrax fmu`, driven through fmi2_importer (the
standard's calling sequence with ctypes), compared with `veltrax run` of the same scenario."""

import csv
import io
import math
import os
import subprocess
import zipfile

import h5py
import pytest

import fmi3_importer
from fmi2_importer import Fmu, fmi2Error, fmi2OK, fmi2Warning

HERE = os.path.dirname(os.path.abspath(__file__))
VELTRAX = os.environ["VELTRAX"]
SCENARIO = os.path.join(HERE, "pv-battery.toml")
BASE_STEP = 1e-4
PCC = ("u_a", "u_b", "u_c")
# The run changes these at EVENT_STEP; the importer sets the same inputs before that step.
EVENT_STEP = 3000
EVENT = {"activePowerLimit": 0.5, "pv.1.irradiance": 600.0, "scheduled_power": 5000.0}
EVENT_TEXT = """
[[event]]
at = 0.3
settings.activePowerLimit = 0.5
pv.1.irradiance = 600
battery.scheduled_power = 5000
"""
# What the FMU sees of the grid is the PCC voltage at each base step, so its filter capacitor's
# current is the derivative through the last three samples, where the run integrates the L-C
# node in sub-steps: the grid currents and the powers from them agree to these bounds once three
# samples are known (the means and cos phi once a cycle of them is); everything else is equal.
APPROXIMATE = {"i_grid_a": 0.1, "i_grid_b": 0.1, "i_grid_c": 0.1, "p_ac": 60.0,
               "q_ac": 60.0}
APPROXIMATE_MEANS = {"p_ac_avg": 5.0, "q_ac_avg": 30.0, "cos_phi": 0.005}


def apparent_power(trace, k):
    """The run's one-cycle apparent power: cos phi is compared where it is at least 1 kVA, as a
    few watts of difference make any cos phi of a smaller flow."""
    return math.hypot(trace["p_ac_avg"][k], trace["q_ac_avg"][k])


def veltrax(*arguments, check=True):
    return subprocess.run([VELTRAX, *arguments], capture_output=True, text=True, check=check)


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    return tmp_path_factory.mktemp("fmu")


@pytest.fixture(scope="module")
def inverter_fmu(folder):
    path = folder / "inverter.fmu"
    veltrax("fmu", SCENARIO, "-o", str(path))
    return path


@pytest.fixture(scope="module")
def inverter_fmu3(folder):
    path = folder / "inverter3.fmu"
    veltrax("fmu", SCENARIO, "-o", str(path), "--fmi-version", "3")
    return path


@pytest.fixture(scope="module")
def block_fmu(folder):
    path = folder / "block.fmu"
    veltrax("fmu", SCENARIO, "-o", str(path), "--form", "block")
    return path


@pytest.fixture(scope="module")
def run_trace(folder, inverter_fmu):
    """`veltrax run` of the scenario with the event, every signal traced at every base step."""
    with Fmu(inverter_fmu) as fmu:
        outputs = [v.name for v in fmu.variables if v.causality == "output"]
    names = sorted(set(outputs) | set(PCC) | block_port_names())
    text = open(SCENARIO).read().replace(
        'trace_format = "hdf5"',
        'trace_format = "hdf5"\ntrace = [' + ", ".join(f'"{n}"' for n in names) + "]")
    scenario = folder / "run.toml"
    scenario.write_text(text + EVENT_TEXT)
    veltrax("run", str(scenario), "-o", str(folder / "run"), "--no-plots")
    with h5py.File(folder / "run" / "trace.h5") as trace:
        return {name: trace[name][:] for name in names}


def block_port_names():
    return {"u_pv1", "u_pv2", "u_pv3", "u_pv4", "u_bat", "u_dc1", "u_dc2", "u_a", "u_b", "u_c",
            "i_pv1", "i_pv2", "i_pv3", "i_pv4", "i_bat", "i_a", "i_b", "i_c", "battery_enable",
            "battery_power_limit", "scheduled_power", "battery_command1", "battery_command2",
            "i_pv1_cmd", "i_pv2_cmd", "i_pv3_cmd", "i_pv4_cmd", "i_bat_cmd", "i_a_ref",
            "i_b_ref", "i_c_ref"}


def same(a, b):
    return a == b or (math.isnan(a) and math.isnan(b))


def test_inverter_form_equals_the_run_value_for_value(inverter_fmu, run_trace):
    with Fmu(inverter_fmu) as fmu:
        compare_with_the_run(fmu, run_trace)


def test_fmi3_inverter_form_equals_the_run_value_for_value(inverter_fmu3, run_trace):
    with fmi3_importer.Fmu(inverter_fmu3) as fmu:
        compare_with_the_run(fmu, run_trace)


def compare_with_the_run(fmu, run_trace):
    """Drives the inverter form from the run's PCC voltages and compares every output."""
    outputs = [v.name for v in fmu.variables if v.causality == "output"]
    fmu.start()
    rows = len(run_trace["u_a"])
    assert rows == 5000
    worst = {}
    for k in range(rows):
        if k == EVENT_STEP:
            assert fmu.set(EVENT) == fmi2OK
        fmu.set({name: float(run_trace[name][k]) for name in PCC})
        fmu.step(BASE_STEP)
        for name, value in zip(outputs, fmu.get_reals(outputs)):
            expected = float(run_trace[name][k])
            if name in APPROXIMATE or name in APPROXIMATE_MEANS:
                if k >= (3 if name in APPROXIMATE else 200) and (
                        name != "cos_phi" or apparent_power(run_trace, k) >= 1000.0):
                    worst[name] = max(worst.get(name, 0.0), abs(value - expected))
                continue
            assert same(value, expected), f"{name} at step {k}: {value} != {expected}"
    fmu.terminate()
    bounds = {**APPROXIMATE, **APPROXIMATE_MEANS}
    print("largest differences:", sorted(worst.items()))
    beyond = {name: d for name, d in worst.items() if not d <= bounds[name]}
    assert not beyond and len(worst) == len(bounds), sorted(worst.items())
    # The run exports, charges and changes course at the event: the comparison saw power.
    assert max(abs(run_trace["p_ac"])) > 5000.0
    assert not fmu.messages


def test_block_form_equals_the_run_value_for_value(block_fmu, run_trace):
    with Fmu(block_fmu) as fmu:
        inputs = [v.name for v in fmu.variables if v.causality == "input" and v.name in run_trace]
        outputs = [v.name for v in fmu.variables if v.causality == "output"]
        assert len(inputs) == 23 and len(outputs) == 8
        fmu.start()
        for k in range(len(run_trace["u_a"])):
            if k == EVENT_STEP:
                fmu.set({"activePowerLimit": 0.5})
            fmu.set({name: float(run_trace[name][k]) for name in inputs})
            fmu.step(BASE_STEP)
            for name, value in zip(outputs, fmu.get_reals(outputs)):
                assert value == run_trace[name][k], f"{name} at step {k}"
        fmu.terminate()


def test_a_second_instance_is_refused_with_a_logged_error(inverter_fmu):
    with Fmu(inverter_fmu) as fmu:
        fmu.start()
        assert fmu.instantiate() is None
        status, category, text = fmu.messages[-1]
        assert status == fmi2Error and category == "logStatusError"
        assert "another instance" in text
        # The first goes on; once it is freed another may start.
        fmu.step(BASE_STEP)
        fmu.terminate()
        fmu.free()
        fmu.start()
        fmu.step(BASE_STEP)


def test_a_wrong_guid_is_refused(inverter_fmu):
    with Fmu(inverter_fmu) as fmu:
        fmu.guid = "{00000000-0000-0000-0000-000000000000}"
        assert fmu.instantiate() is None
        assert "is not this FMU's" in fmu.messages[-1][2]


def drive(fmu, steps, start=0):
    for k in range(start, start + steps):
        t = k * BASE_STEP
        fmu.set({name: 325.27 * math.sin(2 * math.pi * 50 * t - shift)
                 for name, shift in zip(PCC, (0.0, 2.0944, -2.0944))})
        fmu.step(BASE_STEP)


def test_a_nan_voltage_reaches_the_block_and_is_logged_never_the_dc_side(inverter_fmu):
    with Fmu(inverter_fmu) as fmu:
        fmu.start()
        drive(fmu, 2000)
        for _ in range(20):
            assert fmu.set({"u_a": float("nan")}) == fmi2Warning
            fmu.step(BASE_STEP)
        nan_messages = [m for m in fmu.messages if m[2].startswith("u_a = nan")]
        assert len(nan_messages) == 1 and nan_messages[0][0] == fmi2Warning
        assert "the block gets it as its sensor would" in nan_messages[0][2]
        drive(fmu, 1000, 2020)
        for name in ("u_dc1", "u_dc2", "e_link", "soc", "i_grid_a", "p_ac", "i_a_ref"):
            assert math.isfinite(fmu.get(name)), name
        fmu.terminate()


def test_out_of_range_inputs_are_logged(inverter_fmu):
    with Fmu(inverter_fmu) as fmu:
        fmu.start()
        drive(fmu, 100)
        # A setting goes to the block as given: its own handling is the behaviour.
        assert fmu.set({"cosPhiSetpoint": 5.0}) == fmi2Warning
        assert "cosPhiSetpoint = 5 is out of its range -1 to 1" in fmu.messages[-1][2]
        assert fmu.get("cosPhiSetpoint") == 5.0
        # A plant input the scenario's checks refuse leaves the plant as it was.
        assert fmu.set({"pv.1.irradiance": 5000.0}) == fmi2Warning
        assert "the plant keeps 1000" in fmu.messages[-1][2]
        assert fmu.set({"pv.2.temperature": float("nan")}) == fmi2Warning
        assert fmu.get("pv.1.irradiance") == 1000.0 and fmu.get("pv.2.temperature") == 40.0
        drive(fmu, 100, 100)
        assert math.isfinite(fmu.get("p_pv1"))
        fmu.terminate()


def test_a_communication_step_is_a_whole_multiple_of_the_base_step(inverter_fmu):
    def outputs_after(step, count):
        with Fmu(inverter_fmu) as fmu:
            fmu.start()
            drive(fmu, 1600)
            fmu.set({"u_a": 100.0, "u_b": -50.0, "u_c": -50.0})
            for _ in range(count):
                fmu.step(step)
            return fmu.get_reals(["u_dc1", "i_grid_a", "i_a_ref", "soc"])

    # Three base steps in one communication step hold the inputs over all three.
    assert outputs_after(3e-4, 1) == outputs_after(1e-4, 3)
    with Fmu(inverter_fmu) as fmu:
        fmu.start()
        assert fmu.do_step(1.5e-4) == fmi2Error
        assert "not a whole multiple of the block's 100 us base step" in fmu.messages[-1][2]
        assert fmu.do_step(0.0) == fmi2Error
        fmu.time = 0.5
        assert fmu.do_step(1e-4) == fmi2Error
        assert "is not where the FMU is" in fmu.messages[-1][2]


def test_parameters_are_given_to_the_block_and_fixed_after_initialization(inverter_fmu):
    with Fmu(inverter_fmu) as fmu:
        with pytest.raises(Exception, match="the block failed to start"):
            fmu.start(parameters={"config": "GRID_VOLTAGE_NOMINAL_F32,abc;"})
    with Fmu(inverter_fmu) as fmu:
        fmu.start(parameters={"ac.lag": 0.0})
        assert fmu.get("ac.lag") == 0.0 and fmu.get("config") == ""
        with pytest.raises(Exception):
            fmu.set({"variant": 2})
        assert "is fixed once initialization ends" in fmu.messages[-1][2]


# --- The model description against the standard's rules ------------------------------------

def test_model_description_follows_the_rules(inverter_fmu, block_fmu):
    for path in (inverter_fmu, block_fmu):
        with Fmu(path) as fmu:
            root = fmu.root
            assert root.get("fmiVersion") == "2.0" and root.get("guid")
            co_simulation = root.find("CoSimulation")
            assert co_simulation.get("canBeInstantiatedOnlyOncePerProcess") == "true"
            assert co_simulation.get("canHandleVariableCommunicationStepSize") == "false"
            references = [v.value_reference for v in fmu.variables]
            assert len(references) == len(set(references))
            names = [v.name for v in fmu.variables]
            assert len(names) == len(set(names))
            declared = {u.get("name") for u in root.find("UnitDefinitions")}
            for v in fmu.variables:
                assert v.description, v.name
                if v.unit is not None:
                    assert v.unit in declared, v.name
                assert v.causality in ("parameter", "input", "output")
                if v.causality == "parameter":
                    assert v.variability in ("fixed", "tunable") and v.start is not None
                elif v.causality == "input":
                    assert v.variability in ("discrete", "continuous") and v.start is not None
                    assert v.initial is None
                else:
                    assert v.variability in ("discrete", "continuous") and v.start is None
                if v.variability == "continuous":
                    assert v.type == "Real", v.name
            structure = root.find("ModelStructure")
            listed = [int(u.get("index")) for u in structure.find("Outputs")]
            outputs = [i + 1 for i, v in enumerate(fmu.variables) if v.causality == "output"]
            assert listed == outputs
            initial = [int(u.get("index")) for u in structure.find("InitialUnknowns")]
            assert initial == outputs
            with zipfile.ZipFile(path) as archive:
                files = set(archive.namelist())
            assert f"binaries/linux64/{fmu.model_identifier}.so" in files
            assert {"resources/scenario.toml", "resources/VeltraxInverter.so",
                    "resources/libfirmware.so"} <= files


def test_fmi3_model_description_follows_the_rules(inverter_fmu3):
    with fmi3_importer.Fmu(inverter_fmu3) as fmu:
        root = fmu.root
        assert root.get("fmiVersion") == "3.0" and root.get("instantiationToken")
        co_simulation = root.find("CoSimulation")
        assert co_simulation.get("canBeInstantiatedOnlyOncePerProcess") == "true"
        assert co_simulation.get("canHandleVariableCommunicationStepSize") == "false"
        assert co_simulation.get("hasEventMode") == "false"
        references = [v.value_reference for v in fmu.variables]
        assert len(references) == len(set(references))
        independent = [v for v in fmu.variables if v.causality == "independent"]
        assert [(v.name, v.value_reference, v.unit) for v in independent] == [("time", 0, "s")]
        declared = {u.get("name") for u in root.find("UnitDefinitions")}
        for v in fmu.variables:
            assert v.description and v.type in ("Float64", "Int32", "String"), v.name
            assert v.unit is None or v.unit in declared, v.name
            if v.causality in ("parameter", "input"):
                assert v.start is not None, v.name
            if v.causality == "output":
                assert v.start is None, v.name
        outputs = [v.value_reference for v in fmu.variables if v.causality == "output"]
        structure = root.find("ModelStructure")
        assert [int(e.get("valueReference")) for e in structure.findall("Output")] == outputs
        assert [int(e.get("valueReference"))
                for e in structure.findall("InitialUnknown")] == outputs
        # One instance per process, steps of whole base steps, time as the independent variable.
        fmu.start()
        assert fmu.instantiate() is None
        assert "another instance" in fmu.messages[-1][2]
        assert fmu.do_step(1.5e-4) == fmi2Error
        assert fmu.get("time") == 0.0
        fmu.step(2e-4)
        assert fmu.get("time") == pytest.approx(2e-4)


def test_both_versions_have_the_same_variables(inverter_fmu, inverter_fmu3):
    with Fmu(inverter_fmu) as two, fmi3_importer.Fmu(inverter_fmu3) as three:
        named = {v.name: (v.value_reference, v.causality, v.variability, v.unit, v.description,
                          v.start) for v in two.variables}
        assert named == {v.name: (v.value_reference, v.causality, v.variability, v.unit,
                                  v.description, v.start)
                         for v in three.variables if v.name != "time"}
        assert two.guid == three.guid


def test_descriptions_and_units_are_those_of_veltrax_signals(inverter_fmu):
    signals = {row["name"]: row for row in csv.DictReader(io.StringIO(veltrax("signals").stdout))}
    settings = {row["element"]: row for row in
                csv.DictReader(io.StringIO(veltrax("signals", "--settings").stdout))}
    with Fmu(inverter_fmu) as fmu:
        compared = 0
        for v in fmu.variables:
            if v.name in settings:
                assert v.description == settings[v.name]["meaning"]
                assert (v.unit or "") == settings[v.name]["unit"]
                compared += 1
            elif v.name in signals:
                assert v.description == signals[v.name]["meaning"], v.name
                assert (v.unit or "") == signals[v.name]["unit"], v.name
                compared += 1
        assert compared > 80


def test_the_command_refuses_a_bad_scenario_and_output(folder):
    bad = folder / "bad.toml"
    bad.write_text("[grid]\nvoltage = -5\n")
    result = veltrax("fmu", str(bad), "-o", str(folder / "bad.fmu"), check=False)
    assert result.returncode == 1 and "bad.toml:" in result.stderr
    result = veltrax("fmu", SCENARIO, "-o", str(folder / "x.zip"), check=False)
    assert result.returncode == 2 and "does not end in .fmu" in result.stderr


def dynamic_section(binary):
    text = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True,
                          check=True).stdout
    needed = [line.split("[")[1].rstrip("]") for line in text.splitlines() if "(NEEDED)" in line]
    runpath = [line.split("[")[1].rstrip("]") for line in text.splitlines()
               if "(RUNPATH)" in line or "(RPATH)" in line]
    return needed, runpath


def test_the_archive_needs_nothing_but_itself_and_the_c_and_cpp_runtimes(inverter_fmu, folder):
    runtime = {"libstdc++.so.6", "libm.so.6", "libgcc_s.so.1", "libc.so.6"}
    unpacked = folder / "unpacked"
    with zipfile.ZipFile(inverter_fmu) as archive:
        archive.extractall(unpacked)
        binaries = [name for name in archive.namelist() if name.endswith(".so")]
    resources = {os.path.basename(n) for n in binaries if n.startswith("resources/")}
    assert resources == {"VeltraxInverter.so", "libfirmware.so"}
    for name in binaries:
        needed, runpath = dynamic_section(unpacked / name)
        # The sanitizer build's runtimes besides.
        needed = [n for n in needed if not n.startswith(("libasan.", "libubsan."))]
        assert set(needed) <= runtime | resources, (name, needed)
        # Found beside each other in the archive, never in the build tree.
        for path in runpath:
            assert all(part.startswith("$ORIGIN") for part in path.split(":")), (name, path)
