"""Ctrl-C stops a run or many steps between two steps with what was done; a trace that does not
fit in memory is refused before the run; the summary warns as the command line does."""

import json
import os
import signal
import threading
import time

import pytest

import veltrax
from conftest import SCENARIOS, short


def interrupted(work, tries=3):
    """Runs work() `tries` times, each interrupted by SIGINT (what Ctrl-C sends) 0.3 s in; the
    KeyboardInterrupt of each and the shortest time from the signal to it [s]. The shortest, so
    that a loaded machine that holds this process off the processor once does not count."""
    caught = []
    latencies = []
    for _ in range(tries):
        sent = []

        def send():
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)

        timer = threading.Timer(0.3, send)
        timer.start()
        with pytest.raises(KeyboardInterrupt) as interrupt:
            work()
        latencies.append(time.monotonic() - sent[0])
        timer.join()
        caught.append(interrupt.value)
    return caught, min(latencies)


@pytest.fixture
def ten_minutes(balanced_text):
    # A minute of wall time and more in any build: far longer than the test waits. A trace of
    # 35 MB: a sanitizer build takes a while to touch the first pages of a trace of gigabytes.
    text = short(balanced_text, 600).replace("trace_interval = 0.0002", "trace_interval = 0.01")
    return veltrax.Scenario.from_string(text)


def test_ctrl_c_stops_a_run_with_the_result_so_far(ten_minutes, balanced_text):
    caught, latency = interrupted(lambda: veltrax.run(ten_minutes))
    assert latency < 0.1
    for interrupt in caught:
        result = interrupt.result
        times = result.trace["t"]
        assert 0 < len(times) and times[-1] < 600
        assert all(len(values) == len(times) for values in result.trace.values())
        # The summary is the run's up to where it stopped (within a trace interval).
        assert result.summary["duration_s"] == pytest.approx(times[-1], abs=0.0101)
        assert result.summary["duration_s"] > 0 and result.summary["error"] is None
    # The block was released: the next run starts.
    assert veltrax.run(veltrax.Scenario.from_string(short(balanced_text, 0.05))).summary["error"] is None


def test_ctrl_c_stops_many_steps_between_two_steps(ten_minutes):
    with veltrax.Simulation(ten_minutes) as sim:
        before = sim.steps
        _, latency = interrupted(lambda: sim.step(10**9))
        assert latency < 0.1
        done = sim.steps
        assert before < done < 10**9
        assert sim.time == pytest.approx(done * veltrax.BASE_STEP)
        sim.step(100)
        assert sim.steps == done + 100


def test_a_trace_beyond_the_memory_is_refused_before_the_run(balanced_text):
    day = short(balanced_text, 86400).replace("trace_interval = 0.0002", "trace_interval = 0.0001")
    with pytest.raises(MemoryError, match=r"^the trace would take [0-9.]+ GB \(864000000 rows of "
                                          r"[0-9]+ values\), more than the [0-9.]+ GB of memory "
                                          r"available; give a longer simulation.trace_interval"):
        veltrax.run(veltrax.Scenario.from_string(day))
    # Nothing ran: the block is free for the next run.
    veltrax.run(veltrax.Scenario.from_string(short(balanced_text, 0.05)))


def without_ramp_rate(text):
    return "\n".join(line for line in text.splitlines() if not line.startswith("startupRampRate"))


@pytest.mark.parametrize("scenario, edit, before", [
    # A start command that never rises: a warning before the run and one at its end.
    ("balanced-startup.toml", lambda text: short(text, 0.1).replace("startCommand = 1",
                                                                    "startCommand = 0"), 1),
    # The grid set's start-up ramp holds the export back: a warning at the end only.
    ("pv-startup.toml", without_ramp_rate, 0),
    # No filter capacitor in the plant while the block compensates one: said once it started.
    ("balanced-startup.toml",
     lambda text: short(text, 0.1).replace("[ac]\n", "[ac]\nc = 0\n"), 1),
])
def test_the_summary_warns_as_the_command_line_does(cli, tmp_path, scenario, edit, before):
    text = edit((SCENARIOS / scenario).read_text())
    (tmp_path / "case.toml").write_text(text)
    status, _, err = cli("run", tmp_path / "case.toml", "-o", tmp_path / "out", "--no-plots")
    assert status == 0, err
    expected = json.loads((tmp_path / "out" / "summary.json").read_text())["warnings"]
    assert len(expected) > before
    assert veltrax.run(veltrax.Scenario.from_string(text)).summary["warnings"] == expected
    with veltrax.Simulation(veltrax.Scenario.from_string(text)) as sim:
        sim.step(10)
        assert sim.summary()["warnings"] == expected[:before]
