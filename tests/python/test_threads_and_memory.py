"""The interpreter lock is released while the block runs; runs leave no memory behind."""

import threading
import time

import pytest

import veltrax
from conftest import short


def longest_pause_of_a_python_thread_during(work):
    """Runs work() in a second thread while this one counts; returns the longest pause between
    two counts while it ran [s] and how long it ran [s]."""
    done = threading.Event()
    failure = []

    def worker():
        try:
            work()
        except BaseException as error:  # handed to the test's thread
            failure.append(error)
        done.set()

    thread = threading.Thread(target=worker)
    begin = last = time.perf_counter()
    longest = 0.0
    thread.start()
    while not done.is_set():
        now = time.perf_counter()
        longest = max(longest, now - last)
        last = now
    thread.join()
    if failure:
        raise failure[0]
    return longest, time.perf_counter() - begin


@pytest.fixture
def long_scenario(balanced_text):
    # Long enough (some 0.15 s of wall time) that a fifth of it stands well above the pauses a
    # loaded machine's scheduler gives any thread, yet far below the whole run a held lock gives.
    return veltrax.Scenario.from_string(short(balanced_text, 8.0))


def test_another_thread_runs_during_a_whole_run(long_scenario):
    pause, took = longest_pause_of_a_python_thread_during(lambda: veltrax.run(long_scenario))
    # Holding the lock the counting thread would stop for the whole run.
    assert pause < took / 5, (pause, took)


def test_another_thread_runs_during_many_steps(long_scenario):
    def steps():
        with veltrax.Simulation(long_scenario) as sim:
            sim.step(long_scenario.steps)

    pause, took = longest_pause_of_a_python_thread_during(steps)
    assert pause < took / 5, (pause, took)


def test_a_simulation_busy_in_one_thread_refuses_another(long_scenario):
    with veltrax.Simulation(long_scenario) as sim:
        refused = []

        def meanwhile():
            try:
                sim.get("u_a")
            except RuntimeError as error:
                refused.append(str(error))

        stepping = threading.Thread(target=lambda: sim.step(long_scenario.steps))
        stepping.start()
        while stepping.is_alive() and not refused:
            meanwhile()
        stepping.join()
        assert refused == ["the Simulation is busy in another thread"]
        assert sim.steps == long_scenario.steps


def resident_bytes():
    with open("/proc/self/statm") as stream:
        pages = int(stream.read().split()[1])
    import resource
    return pages * resource.getpagesize()


def test_a_hundred_runs_leave_no_memory_behind(balanced_text):
    # A trace row every base step: a run's trace is 0.15 MB, its block some 100 kB more.
    text = short(balanced_text, 0.05).replace("trace_interval = 0.0002", "trace_interval = 0.0001")
    scenario = veltrax.Scenario.from_string(text)
    for _ in range(10):
        veltrax.run(scenario)
    before = resident_bytes()
    for _ in range(100):
        result = veltrax.run(scenario)
        with veltrax.Simulation(scenario) as sim:
            sim.step(5)
    assert len(result.trace["t"]) == 500
    growth = resident_bytes() - before
    assert growth < 8 * 1024 * 1024, growth
