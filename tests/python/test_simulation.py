"""The step-wise Simulation: the same run as veltrax.run, values set as events set them, and one
block at a time in the process."""

import gc
import numpy as np
import pytest

import veltrax
from conftest import short

EVERY = 10  # base steps per trace row at the default 1 ms interval


def scenario_text(balanced_text, duration, events=""):
    text = short(balanced_text, duration).replace("trace_interval = 0.0002\n", "")
    return text + events


def stepped_trace(sim, steps, actions=None):
    """Steps one base step at a time, reading every column by name where the trace takes a row,
    and calling actions[k] before step k."""
    names = [name for name, _ in sim.columns]
    rows = []
    for k in range(steps):
        if actions and k in actions:
            actions[k](sim)
        sim.step()
        if k % EVERY == 0:
            rows.append([k * veltrax.BASE_STEP] + [sim.get(name) for name in names])
    return ["t"] + names, np.array(rows).T


def assert_same_trace(names, columns, result):
    assert names == list(result.trace)
    for index, name in enumerate(names):
        assert np.array_equal(columns[index], result.trace[name], equal_nan=True), name


def test_single_steps_are_the_whole_run(balanced_text):
    scenario = veltrax.Scenario.from_string(scenario_text(balanced_text, 0.2))
    whole = veltrax.run(scenario)
    with veltrax.Simulation(scenario) as sim:
        names, columns = stepped_trace(sim, scenario.steps)
        assert sim.steps == scenario.steps
        assert sim.time == pytest.approx(0.2)
        summary = sim.summary()
    assert_same_trace(names, columns, whole)
    assert whole.summary["synchronised_at_s"] == 0.155
    for key in ("synchronised_at_s", "phase_sequence", "current_peak_A", "current_rms_A",
                "duration_s", "error"):
        assert summary[key] == whole.summary[key], key


def test_steps_in_chunks_end_where_single_steps_end(balanced_text):
    scenario = veltrax.Scenario.from_string(scenario_text(balanced_text, 0.05))
    ends = []
    for chunks in ([1] * 500, [7, 93, 400], [500]):
        with veltrax.Simulation(scenario) as sim:
            for n in chunks:
                sim.step(n)
            ends.append([sim.get(name) for name, _ in sim.columns])
    assert ends[0] == ends[1] == ends[2]


def test_a_value_set_between_steps_acts_as_an_event_at_that_step(balanced_text):
    events = ("[[event]]\nat = 0.06\ngrid.voltage = 115\n"
              "[[event]]\nat = 0.09\ngrid.phase = [30, 30, 30]\nsettings.startCommand = 0\n")
    scheduled = veltrax.run(veltrax.Scenario.from_string(scenario_text(balanced_text, 0.12, events)))
    actions = {
        600: lambda sim: sim.set("grid.voltage", 115),
        900: lambda sim: (sim.set("grid.phase", [30, 30, 30]),
                          sim.set("settings.startCommand", 0)),
    }
    with veltrax.Simulation(veltrax.Scenario.from_string(scenario_text(balanced_text, 0.12))) as sim:
        names, columns = stepped_trace(sim, 1200, actions)
    assert_same_trace(names, columns, scheduled)


def test_a_value_set_before_the_first_step_is_the_initial_value(balanced_text):
    initial = veltrax.run(veltrax.Scenario.from_string(
        scenario_text(balanced_text, 0.03).replace("voltage = 230", "voltage = 200")))
    with veltrax.Simulation(veltrax.Scenario.from_string(scenario_text(balanced_text, 0.03))) as sim:
        sim.set("grid.voltage", 200)
        names, columns = stepped_trace(sim, 300)
    assert_same_trace(names, columns, initial)


ROUND_TRIPS = [
    ("grid.voltage", 115.0, 115.0),
    ("grid.frequency", 50, 50.0),
    ("grid.phase", [30, -30, 0.5], [30.0, -30.0, 0.5]),
    ("grid.sequence", "reverse", "reverse"),
    ("grid.harmonics", [{"order": 5, "amplitude": 0.05, "phase": 10}],
     [{"order": 5, "amplitude": 0.05, "phase": 10.0}]),
    ("dc.link", np.array([400.0, 380.0]), [400.0, 380.0]),
    ("ac.lag", 0.001, 0.001),
    ("battery.power_limit", 0.5, 0.5),
    ("settings.startCommand", 0, 0.0),
    ("settings.pvTrackingMode1", 2, 2.0),
]


@pytest.mark.parametrize("name,value,expected", ROUND_TRIPS, ids=[c[0] for c in ROUND_TRIPS])
def test_set_and_get_round_trip(balanced_text, name, value, expected):
    with veltrax.Simulation(veltrax.Scenario.from_string(scenario_text(balanced_text, 0.01))) as sim:
        sim.step(3)
        sim.set(name, value)
        assert sim.get(name) == expected
        sim.step(3)
        assert sim.get(name) == expected


def test_a_set_value_ends_a_scheduled_ramp_of_it(balanced_text):
    ramp = "[[event]]\nat = 0.0\nramp = 0.1\ngrid.voltage = 115\n"
    with veltrax.Simulation(veltrax.Scenario.from_string(
            scenario_text(balanced_text, 0.2, ramp))) as sim:
        sim.step(500)
        assert sim.get("grid.voltage") == pytest.approx(230 - 115 * 0.5, abs=0.2)
        sim.set("grid.voltage", 200)
        sim.step(300)
        assert sim.get("grid.voltage") == 200.0


def test_the_event_checks_refuse_a_wrong_value(cli, tmp_path, balanced_text):
    cases = [("grid.volts", 1), ("grid.voltage", "high"), ("grid.voltage", -1),
             ("grid.phase", [1, 2]), ("settings.pvTrackingMode1", 1.5),
             ("settings.startcommand", 1), ("grid.sequence", "sideways")]
    with veltrax.Simulation(veltrax.Scenario.from_string(scenario_text(balanced_text, 0.01))) as sim:
        for name, value in cases:
            # The command line's message for the same change in an event.
            path = tmp_path / "event.toml"
            event = "[[event]]\nat = 0.0\n" + f"{name} = {veltrax._toml.value(value, name)}\n"
            path.write_text(scenario_text(balanced_text, 0.01, event))
            status, _, err = cli("run", path, "-o", tmp_path / "out")
            assert status == 1
            with pytest.raises(ValueError) as raised:
                sim.set(name, value)
            assert str(raised.value) == err.rstrip("\n").split(": ", 1)[1], name
        with pytest.raises(ValueError, match=r"^unknown key 'nosuch'; expected one of: grid, "):
            sim.set("nosuch.key", 1)
        with pytest.raises(ValueError, match=r"^unknown signal 'u_nope'"):
            sim.get("u_nope")
        sim.step()  # the refused changes left the run as it was


def test_one_block_at_a_time_in_the_process(balanced_text):
    scenario = veltrax.Scenario.from_string(scenario_text(balanced_text, 0.01))
    first = veltrax.Simulation(scenario)
    with pytest.raises(RuntimeError, match="deviceState"):
        veltrax.Simulation(scenario)
    with pytest.raises(RuntimeError, match="deviceState"):
        veltrax.run(scenario)
    first.step()
    first.close()
    first.close()
    with pytest.raises(RuntimeError, match="closed"):
        first.step()
    with pytest.raises(RuntimeError, match="closed"):
        first.get("u_a")
    second = veltrax.Simulation(scenario)
    del second
    gc.collect()
    with veltrax.Simulation(scenario) as third:
        third.step(10)
    veltrax.run(scenario)


def test_a_simulation_steps_on_past_the_scenarios_end(balanced_text):
    scenario = veltrax.Scenario.from_string(scenario_text(balanced_text, 0.01))
    with veltrax.Simulation(scenario) as sim:
        sim.step(scenario.steps + 100)
        assert sim.steps == scenario.steps + 100
        assert sim.time == pytest.approx(0.02)
        assert sim.summary()["duration_s"] == pytest.approx(0.02)
        assert sim.summary()["error"] is None
