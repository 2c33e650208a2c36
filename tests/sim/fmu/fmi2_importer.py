"""A small FMI 2.0 co-simulation importer with ctypes, written from the standard's calling
sequence: instantiate, setup experiment, enter and exit initialization, then per communication
step set inputs, do step, get outputs; terminate and free at the end.

    from fmi2_importer import Fmu
    with Fmu("inverter.fmu") as fmu:
        fmu.start()                      # instantiate .. exit initialization
        for k in range(1000):
            fmu.set({"u_a": ..., "u_b": ..., "u_c": ...})
            fmu.step(1e-4)
            i_a = fmu.get("i_grid_a")
"""

import ctypes
import math
import os
import tempfile
import xml.etree.ElementTree as ElementTree
import zipfile

fmi2OK, fmi2Warning, fmi2Discard, fmi2Error, fmi2Fatal = range(5)
fmi2CoSimulation = 1

# The logger is variadic in the standard; this FMU always passes its text as one "%s" argument,
# which a callback with the fixed arguments receives on x86-64.
LOGGER = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                          ctypes.c_char_p, ctypes.c_char_p)
STEP_FINISHED = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int)


class CallbackFunctions(ctypes.Structure):
    _fields_ = [("logger", LOGGER),
                ("allocateMemory", ctypes.c_void_p),
                ("freeMemory", ctypes.c_void_p),
                ("stepFinished", ctypes.c_void_p),
                ("componentEnvironment", ctypes.c_void_p)]


class FmiError(RuntimeError):
    pass


class Variable:
    def __init__(self, element):
        self.name = element.get("name")
        self.value_reference = int(element.get("valueReference"))
        self.causality = element.get("causality", "local")
        self.variability = element.get("variability", "continuous")
        self.description = element.get("description")
        self.initial = element.get("initial")
        typed = element[0]
        self.type = typed.tag
        self.unit = typed.get("unit")
        self.start = typed.get("start")
        self.min = typed.get("min")
        self.max = typed.get("max")


class Fmu:
    """One FMU, unpacked into a temporary folder, with at most one instance."""

    platform = "linux64"

    def __init__(self, path, instance_name="veltrax"):
        self._folder = tempfile.TemporaryDirectory(prefix="fmu-")
        with zipfile.ZipFile(path) as archive:
            archive.extractall(self._folder.name)
        with open(os.path.join(self._folder.name, "modelDescription.xml"), "rb") as f:
            self.description_text = f.read()
        self.root = ElementTree.fromstring(self.description_text)
        self._read_variables()
        self.by_name = {v.name: v for v in self.variables}
        co_simulation = self.root.find("CoSimulation")
        self.model_identifier = co_simulation.get("modelIdentifier")
        binary = os.path.join(self._folder.name, "binaries", self.platform,
                              self.model_identifier + ".so")
        self._library = ctypes.CDLL(binary)
        self.messages = []  # (status, category, text) as logged
        self._declare()
        self.instance_name = instance_name
        self.component = None
        self.time = 0.0

    def _read_variables(self):
        self.variables = [Variable(v) for v in self.root.find("ModelVariables")]
        self.guid = self.root.get("guid")

    def resource_uri(self):
        return "file://" + os.path.join(self._folder.name, "resources")

    def _declare(self):
        lib = self._library
        c = ctypes
        lib.fmi2Instantiate.restype = c.c_void_p
        lib.fmi2Instantiate.argtypes = [c.c_char_p, c.c_int, c.c_char_p, c.c_char_p,
                                        c.POINTER(CallbackFunctions), c.c_int, c.c_int]
        lib.fmi2FreeInstance.argtypes = [c.c_void_p]
        lib.fmi2FreeInstance.restype = None
        lib.fmi2SetupExperiment.argtypes = [c.c_void_p, c.c_int, c.c_double, c.c_double, c.c_int,
                                            c.c_double]
        for name in ("fmi2EnterInitializationMode", "fmi2ExitInitializationMode",
                     "fmi2Terminate", "fmi2Reset"):
            getattr(lib, name).argtypes = [c.c_void_p]
        lib.fmi2DoStep.argtypes = [c.c_void_p, c.c_double, c.c_double, c.c_int]
        vr = c.POINTER(c.c_uint)
        lib.fmi2GetReal.argtypes = [c.c_void_p, vr, c.c_size_t, c.POINTER(c.c_double)]
        lib.fmi2SetReal.argtypes = [c.c_void_p, vr, c.c_size_t, c.POINTER(c.c_double)]
        lib.fmi2GetInteger.argtypes = [c.c_void_p, vr, c.c_size_t, c.POINTER(c.c_int)]
        lib.fmi2SetInteger.argtypes = [c.c_void_p, vr, c.c_size_t, c.POINTER(c.c_int)]
        lib.fmi2GetString.argtypes = [c.c_void_p, vr, c.c_size_t, c.POINTER(c.c_char_p)]
        lib.fmi2SetString.argtypes = [c.c_void_p, vr, c.c_size_t, c.POINTER(c.c_char_p)]
        lib.fmi2GetVersion.restype = c.c_char_p
        lib.fmi2GetTypesPlatform.restype = c.c_char_p
        self._logger = LOGGER(self._log)
        self._callbacks = CallbackFunctions(self._logger, None, None, None, None)

    def _log(self, environment, instance, status, category, message, argument):
        text = argument if message == b"%s" else message
        self.messages.append((status, category.decode(), text.decode()))

    def _check(self, status, call):
        if status not in (fmi2OK, fmi2Warning):
            last = self.messages[-1][2] if self.messages else "nothing logged"
            raise FmiError(f"{call} returned {status}: {last}")
        return status

    # --- The calling sequence ---------------------------------------------------------------
    def instantiate(self):
        """The component, or None when the FMU refused (see messages)."""
        return self._library.fmi2Instantiate(
            self.instance_name.encode(), fmi2CoSimulation, self.guid.encode(),
            self.resource_uri().encode(), ctypes.byref(self._callbacks), 0, 0)

    def start(self, parameters=None, start_time=0.0):
        """Instantiates and initialises, with parameters set in initialization mode."""
        self.component = self.instantiate()
        if not self.component:
            raise FmiError("fmi2Instantiate refused: " + self.messages[-1][2])
        self._check(self._library.fmi2SetupExperiment(self.component, 0, 0.0, start_time, 0, 0.0),
                    "fmi2SetupExperiment")
        self._check(self._library.fmi2EnterInitializationMode(self.component),
                    "fmi2EnterInitializationMode")
        if parameters:
            self.set(parameters)
        self._check(self.exit_initialization(), "fmi2ExitInitializationMode")
        self.time = start_time

    def exit_initialization(self):
        """The raw status of fmi2ExitInitializationMode."""
        return self._library.fmi2ExitInitializationMode(self.component)

    def set(self, values):
        """Sets variables by name; returns the worst status."""
        status = fmi2OK
        for name, value in values.items():
            status = max(status, self.set_one(name, value))
        return status

    def set_one(self, name, value):
        v = self.by_name[name]
        reference = (ctypes.c_uint * 1)(v.value_reference)
        if v.type == "Real":
            result = self._library.fmi2SetReal(self.component, reference, 1,
                                               (ctypes.c_double * 1)(value))
        elif v.type == "Integer":
            result = self._library.fmi2SetInteger(self.component, reference, 1,
                                                  (ctypes.c_int * 1)(value))
        else:
            result = self._library.fmi2SetString(self.component, reference, 1,
                                                 (ctypes.c_char_p * 1)(value.encode()))
        return self._check(result, "fmi2Set" + v.type + "(" + name + ")")

    def get(self, name):
        v = self.by_name[name]
        reference = (ctypes.c_uint * 1)(v.value_reference)
        if v.type == "Real":
            out = (ctypes.c_double * 1)()
            self._check(self._library.fmi2GetReal(self.component, reference, 1, out),
                        "fmi2GetReal")
        elif v.type == "Integer":
            out = (ctypes.c_int * 1)()
            self._check(self._library.fmi2GetInteger(self.component, reference, 1, out),
                        "fmi2GetInteger")
        else:
            out = (ctypes.c_char_p * 1)()
            self._check(self._library.fmi2GetString(self.component, reference, 1, out),
                        "fmi2GetString")
            return out[0].decode()
        return out[0]

    def get_reals(self, names):
        references = (ctypes.c_uint * len(names))(*[self.by_name[n].value_reference for n in names])
        out = (ctypes.c_double * len(names))()
        self._check(self._library.fmi2GetReal(self.component, references, len(names), out),
                    "fmi2GetReal")
        return list(out)

    def do_step(self, size):
        """The raw status of fmi2DoStep at the current time."""
        status = self._library.fmi2DoStep(self.component, self.time, size, 1)
        if status in (fmi2OK, fmi2Warning):
            self.time += size
        return status

    def step(self, size):
        self._check(self.do_step(size), "fmi2DoStep")

    def terminate(self):
        self._check(self._library.fmi2Terminate(self.component), "fmi2Terminate")

    def free(self):
        if self.component:
            self._library.fmi2FreeInstance(self.component)
            self.component = None

    def close(self):
        self.free()
        self._folder.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
