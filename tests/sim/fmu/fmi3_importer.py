"""The FMI 3.0 counterpart of fmi2_importer: the same unpacking and calls by name, through FMI
3.0's co-simulation functions (instantiate, enter initialization with the experiment, exit, then
per communication step set inputs, do step, get outputs; terminate and free)."""

import ctypes
import os

import fmi2_importer
from fmi2_importer import FmiError, fmi2OK as fmi3OK, fmi2Warning as fmi3Warning

LOG_MESSAGE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p,
                               ctypes.c_char_p)
TYPES = {"Float64": ctypes.c_double, "Int32": ctypes.c_int32, "String": ctypes.c_char_p}


class Variable:
    def __init__(self, element):
        self.type = element.tag
        self.name = element.get("name")
        self.value_reference = int(element.get("valueReference"))
        self.causality = element.get("causality", "local")
        self.variability = element.get("variability", "continuous")
        self.description = element.get("description")
        self.initial = element.get("initial")
        self.unit = element.get("unit")
        start = element.find("Start")
        self.start = start.get("value") if start is not None else element.get("start")


class Fmu(fmi2_importer.Fmu):
    """One FMI 3.0 FMU, unpacked into a temporary folder, with at most one instance."""

    platform = "x86_64-linux"

    def _read_variables(self):
        self.variables = [Variable(v) for v in self.root.find("ModelVariables")]
        self.guid = self.root.get("instantiationToken")

    def _declare(self):
        lib = self._library
        c = ctypes
        lib.fmi3InstantiateCoSimulation.restype = c.c_void_p
        lib.fmi3InstantiateCoSimulation.argtypes = [
            c.c_char_p, c.c_char_p, c.c_char_p, c.c_bool, c.c_bool, c.c_bool, c.c_bool,
            c.c_void_p, c.c_size_t, c.c_void_p, LOG_MESSAGE, c.c_void_p]
        lib.fmi3FreeInstance.argtypes = [c.c_void_p]
        lib.fmi3FreeInstance.restype = None
        lib.fmi3EnterInitializationMode.argtypes = [c.c_void_p, c.c_bool, c.c_double, c.c_double,
                                                    c.c_bool, c.c_double]
        for name in ("fmi3ExitInitializationMode", "fmi3Terminate", "fmi3Reset"):
            getattr(lib, name).argtypes = [c.c_void_p]
        lib.fmi3DoStep.argtypes = [c.c_void_p, c.c_double, c.c_double, c.c_bool,
                                   c.POINTER(c.c_bool), c.POINTER(c.c_bool), c.POINTER(c.c_bool),
                                   c.POINTER(c.c_double)]
        vr = c.POINTER(c.c_uint32)
        for kind, value in TYPES.items():
            getattr(lib, "fmi3Get" + kind).argtypes = [c.c_void_p, vr, c.c_size_t,
                                                      c.POINTER(value), c.c_size_t]
            getattr(lib, "fmi3Set" + kind).argtypes = [c.c_void_p, vr, c.c_size_t,
                                                      c.POINTER(value), c.c_size_t]
        self._logger = LOG_MESSAGE(self._log3)

    def _log3(self, environment, status, category, message):
        self.messages.append((status, category.decode(), message.decode()))

    def resource_path(self):
        return os.path.join(self._folder.name, "resources") + os.sep

    def instantiate(self):
        return self._library.fmi3InstantiateCoSimulation(
            self.instance_name.encode(), self.guid.encode(), self.resource_path().encode(),
            False, False, False, False, None, 0, None, self._logger, None)

    def start(self, parameters=None, start_time=0.0):
        self.component = self.instantiate()
        if not self.component:
            raise FmiError("fmi3InstantiateCoSimulation refused: " + self.messages[-1][2])
        self._check(self._library.fmi3EnterInitializationMode(self.component, False, 0.0,
                                                              start_time, False, 0.0),
                    "fmi3EnterInitializationMode")
        if parameters:
            self.set(parameters)
        self._check(self._library.fmi3ExitInitializationMode(self.component),
                    "fmi3ExitInitializationMode")
        self.time = start_time

    def set_one(self, name, value):
        v = self.by_name[name]
        reference = (ctypes.c_uint32 * 1)(v.value_reference)
        value = value.encode() if v.type == "String" else value
        values = (TYPES[v.type] * 1)(value)
        return self._check(getattr(self._library, "fmi3Set" + v.type)(
            self.component, reference, 1, values, 1), "fmi3Set" + v.type + "(" + name + ")")

    def get(self, name):
        v = self.by_name[name]
        reference = (ctypes.c_uint32 * 1)(v.value_reference)
        out = (TYPES[v.type] * 1)()
        self._check(getattr(self._library, "fmi3Get" + v.type)(self.component, reference, 1, out,
                                                               1), "fmi3Get" + v.type)
        return out[0].decode() if v.type == "String" else out[0]

    def get_reals(self, names):
        references = (ctypes.c_uint32 * len(names))(
            *[self.by_name[n].value_reference for n in names])
        out = (ctypes.c_double * len(names))()
        self._check(self._library.fmi3GetFloat64(self.component, references, len(names), out,
                                                 len(names)), "fmi3GetFloat64")
        return list(out)

    def do_step(self, size):
        event, terminate, early = ctypes.c_bool(), ctypes.c_bool(), ctypes.c_bool()
        last = ctypes.c_double()
        status = self._library.fmi3DoStep(self.component, self.time, size, True,
                                          ctypes.byref(event), ctypes.byref(terminate),
                                          ctypes.byref(early), ctypes.byref(last))
        if status in (fmi3OK, fmi3Warning):
            self.time += size
        return status

    def terminate(self):
        self._check(self._library.fmi3Terminate(self.component), "fmi3Terminate")

    def free(self):
        if self.component:
            self._library.fmi3FreeInstance(self.component)
            self.component = None
