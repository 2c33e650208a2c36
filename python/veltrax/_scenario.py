"""Scenarios from a file, a TOML string or a dict, checked by the scenario loader itself."""

import contextlib
import os

from . import _core, _toml


class Scenario:
    """A scenario as ``veltrax run`` reads it: the same keys, the same checks and messages.

    ``Scenario(path)`` reads a TOML file; ``Scenario.from_string(text)`` a TOML text;
    ``Scenario.from_dict(d)`` a dict with the same keys (``{"block": {"variant": 1, ...},
    "simulation": {"duration": 0.5}, "event": [{"at": 0.2, "grid.voltage": 115}]}``). A wrong
    scenario raises ValueError with the loader's message: ``FILE:LINE:COLUMN: MESSAGE`` for a
    file or a string, the message alone for a dict. The name (the output folder's name for the
    command line) is the file's stem, or ``name``, unless ``simulation.name`` gives one.
    """

    def __init__(self, path):
        self._handle = _core.load_file(os.fspath(path))
        self._positions = True

    @classmethod
    def from_string(cls, text, name="scenario", file="<string>"):
        return cls._of(_core.load_text(text, file, name, True))

    @classmethod
    def from_dict(cls, table, name="scenario"):
        scenario = cls._of(_core.load_text(_toml.document(table), "<dict>", name, False))
        scenario._positions = False
        return scenario

    @classmethod
    def of(cls, source):
        """A Scenario as given, or one from a path or a dict."""
        if isinstance(source, Scenario):
            return source
        if isinstance(source, dict):
            return cls.from_dict(source)
        if isinstance(source, (str, os.PathLike)):
            return cls(source)
        raise TypeError(f"expected a Scenario, a path or a dict, got {type(source).__name__}")

    @classmethod
    def _of(cls, handle):
        scenario = cls.__new__(cls)
        scenario._handle = handle
        scenario._positions = True
        return scenario

    @contextlib.contextmanager
    def _faults(self):
        """Scenario faults found once the block runs, said as the loader says them."""
        try:
            yield
        except ValueError as fault:
            if self._positions:
                raise
            # Positions in the text made from a dict mean nothing to its user.
            raise ValueError(str(fault).split(": ", 1)[-1]) from None

    name = property(lambda self: self._handle.name)
    file = property(lambda self: self._handle.file)
    duration = property(lambda self: self._handle.duration, doc="simulated time [s]")
    steps = property(lambda self: self._handle.steps, doc="base steps of 100 us")
    trace_interval = property(lambda self: self._handle.trace_interval, doc="[s]")
    variant = property(lambda self: self._handle.variant)
    grid_set = property(lambda self: self._handle.grid_set)
    config = property(lambda self: self._handle.config, doc="the configuration text (bytes)")

    def __repr__(self):
        return f"Scenario({self.name!r}, duration={self.duration!r})"
