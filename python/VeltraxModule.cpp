// The `veltrax._core` extension: the scenario loader, the runner and the host engine's block,
// the parameter catalogue and the embedded sets, for the Python package around it.
#include "python/Session.h"

#include "config/ParameterCatalogue.h"
#include "sim/commands/CatalogueCommands.h"
#include "sim/loop/Signals.h"
#include "sim/scenario/ScenarioLoader.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

namespace py = pybind11;

namespace {

using ScenarioHandle = std::shared_ptr<Scenario>;

// Fewer base steps than this are run holding the interpreter lock: handing it over costs more
// than a few steps take, and a busy second thread would make every single step wait for it.
constexpr std::uint64_t stepsWithoutLock = 64;

// Longer runs hand control back this often to look for a signal (Ctrl-C), so that one stops a run
// within a tenth of a second in any build.
constexpr auto signalLookInterval = std::chrono::milliseconds(10);

// Python runs signal handlers in the main thread only: a run in another thread goes on without
// a look (and without taking the interpreter lock back from the threads that work meanwhile).
// Called with the interpreter lock held.
Session::Clock::time_point nextSignalLook() {
    static const unsigned long mainThread =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    return PyThread_get_thread_ident() == mainThread
               ? Session::Clock::now() + signalLookInterval
               : Session::Clock::time_point::max();
}

// The exception a signal handler raised (KeyboardInterrupt for Ctrl-C), or none.
std::optional<py::error_already_set> pendingSignal() {
    if (PyErr_CheckSignals() != 0) {
        return py::error_already_set();
    }
    return std::nullopt;
}

// Bytes of memory the system can still give without swapping, from the kernel's estimate.
double availableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double kilobytes = 0.0;
    std::string unit;
    while (meminfo >> key >> kilobytes >> unit) {
        if (key == "MemAvailable:") {
            return kilobytes * 1024.0;
        }
    }
    return static_cast<double>(::sysconf(_SC_AVPHYS_PAGES)) *
           static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// A trace that cannot be held is refused before the run, with its size.
void requireRoomFor(std::size_t columns, std::size_t rows) {
    const double bytes = 8.0 * static_cast<double>(columns) * static_cast<double>(rows);
    const double available = availableMemory();
    if (bytes <= available) {
        return;
    }
    char text[320];
    std::snprintf(text, sizeof text,
                  "the trace would take %.1f GB (%zu rows of %zu values), more than the %.1f GB "
                  "of memory available; give a longer simulation.trace_interval or fewer "
                  "simulation.trace signals",
                  bytes / 1e9, rows, columns, available / 1e9);
    PyErr_SetString(PyExc_MemoryError, text);
    throw py::error_already_set();
}

ScenarioHandle loaded(ScenarioLoader::Result result, bool withPosition) {
    if (const ScenarioError* fault = std::get_if<ScenarioError>(&result)) {
        throw py::value_error(withPosition ? fault->text() : fault->message);
    }
    return std::make_shared<Scenario>(std::get<Scenario>(std::move(result)));
}

py::object blockError(const BlockFailure& failure) {
    py::object type = py::module_::import("veltrax._errors").attr("BlockError");
    return type(failure.message(), py::arg("text") = failure.text,
                py::arg("time") = failure.atStart ? py::object(py::none()) : py::float_(failure.time),
                py::arg("at_start") = failure.atStart);
}

py::object toPython(const Session::Value& value) {
    if (const double* number = std::get_if<double>(&value)) {
        return py::float_(*number);
    }
    if (const auto* numbers = std::get_if<std::vector<double>>(&value)) {
        return py::cast(*numbers);
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        return py::str(*text);
    }
    py::list harmonics;
    for (const GridHarmonic& harmonic : std::get<std::vector<GridHarmonic>>(value)) {
        py::dict item;
        item["order"] = harmonic.order;
        item["amplitude"] = harmonic.amplitude;
        item["phase"] = harmonic.phase;
        harmonics.append(item);
    }
    return harmonics;
}

py::list columnsOf(const Session& session) {
    py::list columns;
    for (const TraceColumnInfo& column : session.columns()) {
        columns.append(py::make_tuple(column.name, column.unit));
    }
    return columns;
}

// A whole run: (summary.json text, [(name, unit)], trace rows (time first, one row per
// signal), the exception that ended it early or None): a BlockError, or what a signal handler
// raised (KeyboardInterrupt), with the run up to there.
py::tuple runScenario(const ScenarioHandle& scenario, const std::string& library) {
    std::unique_ptr<Session> session;
    {
        py::gil_scoped_release unlocked;
        session = std::make_unique<Session>(scenario, library);
    }
    const std::size_t capacity = Session::traceRows(*scenario);
    const std::size_t columns = session->columns().size() + 1;
    requireRoomFor(columns, capacity);
    py::array_t<double> rows({columns, capacity});
    double* const data = rows.mutable_data();
    session->beginTrace();
    std::optional<py::error_already_set> interrupted;
    while (true) {
        bool done = false;
        const Session::Clock::time_point deadline = nextSignalLook();
        {
            // The array is not yet visible to any other thread.
            py::gil_scoped_release unlocked;
            done = session->traceUntil(data, capacity, deadline);
        }
        if (done) {
            break;
        }
        interrupted = pendingSignal();
        if (interrupted) {
            break;
        }
    }
    const std::size_t written = session->tracedRows();
    const std::string summary = session->summaryJson();
    const py::list names = columnsOf(*session);
    py::object failure = py::none();
    if (interrupted) {
        failure = interrupted->value();
    } else if (const std::optional<std::string> error = session->error()) {
        failure = blockError(BlockFailure{*error, false, session->time()});
    }
    session->close();
    py::object trimmed = rows[py::make_tuple(py::slice(0, static_cast<py::ssize_t>(columns), 1),
                                             py::slice(0, static_cast<py::ssize_t>(written), 1))];
    return py::make_tuple(summary, names, trimmed, failure);
}

py::list catalogue() {
    py::list rows;
    for (std::size_t i = 0; i < parameterCatalogueSize; ++i) {
        const CatalogueEntry& entry = parameterCatalogue[i];
        py::dict row;
        row["index"] = chidIndex(entry.chid);
        row["name"] = entry.name;
        row["chid"] = entry.chid;
        rows.append(row);
    }
    return rows;
}

py::list sets() {
    py::list rows;
    for (const EmbeddedSetInfo& set : embeddedSets()) {
        py::dict row;
        row["name"] = set.name;
        row["entries"] = set.entries;
        row["base"] = set.base;
        row["identifier"] = set.identifier;
        row["revision"] = set.revision;
        rows.append(row);
    }
    return rows;
}

py::list setEntries(const std::string& name) {
    const std::optional<std::vector<EmbeddedSetEntry>> entries = embeddedSetEntries(name);
    if (!entries) {
        throw py::value_error("unknown set '" + name + "' (see `veltrax sets`)");
    }
    py::list rows;
    for (const EmbeddedSetEntry& entry : *entries) {
        py::dict row;
        row["name"] = catalogueName(entry.chid);
        row["chid"] = entry.chid;
        row["value"] = double{entry.value};
        rows.append(row);
    }
    return rows;
}

py::list signals() {
    py::list rows;
    for (const SignalDefinition& signal : signalDefinitions()) {
        py::dict row;
        row["name"] = std::string(signal.name);
        row["unit"] = std::string(signal.unit);
        rows.append(row);
    }
    return rows;
}

} // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The C++ core of the veltrax package; use the package, not this module.";
    // Now rather than at a run's first trace array, inside the run's timing.
    py::module_::import("numpy");

    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) {
                std::rethrow_exception(thrown);
            }
        } catch (const BlockFailure& failure) {
            py::object error = blockError(failure);
            PyErr_SetObject(error.get_type().ptr(), error.ptr());
        } catch (const ScenarioFault& fault) {
            PyErr_SetString(PyExc_ValueError, fault.text.c_str());
        } catch (const SessionBusy& busy) {
            PyErr_SetString(PyExc_RuntimeError, busy.text.c_str());
        }
    });

    py::class_<Scenario, ScenarioHandle>(m, "Scenario")
        .def_property_readonly("name", [](const Scenario& s) { return s.name; })
        .def_property_readonly("file", [](const Scenario& s) { return s.file.string(); })
        .def_property_readonly("duration", [](const Scenario& s) { return s.duration; })
        .def_property_readonly("steps", [](const Scenario& s) { return s.steps; })
        .def_property_readonly("trace_interval", [](const Scenario& s) { return s.traceInterval; })
        .def_property_readonly("variant", [](const Scenario& s) { return s.variant; })
        .def_property_readonly("grid_set", [](const Scenario& s) { return s.gridSet; })
        .def_property_readonly("config", [](const Scenario& s) { return py::bytes(s.config); });

    m.def("load_file", [](const std::string& path) {
        return loaded(ScenarioLoader::loadFile(path), true);
    });
    m.def("load_text",
          [](const std::string& text, const std::string& file, const std::string& name,
             bool withPosition) {
              return loaded(ScenarioLoader::loadText(text, file, name), withPosition);
          },
          py::arg("text"), py::arg("file"), py::arg("name"), py::arg("with_position"));
    m.def("run", &runScenario, py::arg("scenario"), py::arg("library"));
    m.def("catalogue", &catalogue);
    m.def("sets", &sets);
    m.def("set_entries", &setEntries, py::arg("name"));
    m.def("signals", &signals);
    m.attr("base_step") = baseStep;

    py::class_<Session>(m, "Session")
        .def(py::init([](const ScenarioHandle& scenario, const std::string& library) {
                 py::gil_scoped_release unlocked;
                 auto session = std::make_unique<Session>(scenario, library);
                 session->begin();
                 return session;
             }),
             py::arg("scenario"), py::arg("library"))
        .def(
            "step",
            [](Session& session, std::uint64_t n) {
                Session::Claim claim(session);
                if (n < stepsWithoutLock) {
                    session.step(n);
                    return;
                }
                for (std::uint64_t left = n; left > 0;) {
                    const Session::Clock::time_point deadline = nextSignalLook();
                    {
                        py::gil_scoped_release unlocked;
                        left -= session.stepUntil(left, deadline);
                    }
                    if (left > 0) {
                        if (std::optional<py::error_already_set> signal = pendingSignal()) {
                            throw std::move(*signal);
                        }
                    }
                }
            },
            py::arg("n") = 1,
            "Advances n base steps of 100 us; raises BlockError when the block reports an error. "
            "A signal's exception (KeyboardInterrupt) stops it between two steps; the steps "
            "done stay done.")
        .def("set_text",
             [](Session& session, const std::string& text) {
                 Session::Claim claim(session);
                 session.set(text);
             })
        .def(
            "get",
            [](Session& session, const std::string& name) {
                Session::Claim claim(session);
                return toPython(session.get(name));
            },
            py::arg("name"))
        .def_property_readonly("time",
                               [](Session& session) {
                                   Session::Claim claim(session);
                                   return session.time();
                               })
        .def_property_readonly("steps",
                               [](Session& session) {
                                   Session::Claim claim(session);
                                   return session.steps();
                               })
        .def_property_readonly("columns",
                               [](Session& session) {
                                   Session::Claim claim(session);
                                   return columnsOf(session);
                               })
        .def("summary_json",
             [](Session& session) {
                 Session::Claim claim(session);
                 return session.summaryJson();
             })
        .def("close",
             [](Session& session) {
                 if (!session.closed()) {
                     Session::Claim claim(session);
                     session.close();
                 }
             })
        .def_property_readonly("closed", &Session::closed);
}
