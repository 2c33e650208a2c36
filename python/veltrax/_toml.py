"""Python values as TOML text, so that a dict goes through the scenario loader's own checks."""

import math
import numbers
import re

_BARE_KEY = re.compile(r"^[A-Za-z0-9_-]+$")


def key(name):
    """A key as TOML writes it; a dotted name ("grid.voltage") stays a dotted key."""
    if not isinstance(name, str):
        raise ValueError(f"scenario key {name!r}: expected a string")
    return ".".join(part if _BARE_KEY.match(part) else _string(part) for part in name.split("."))


def _string(text):
    escaped = []
    for char in text:
        code = ord(char)
        if char == '"' or char == "\\":
            escaped.append("\\" + char)
        elif code < 0x20 or code == 0x7F:
            escaped.append(f"\\u{code:04X}")
        else:
            escaped.append(char)
    return '"' + "".join(escaped) + '"'


def value(item, path):
    """One value as TOML; a type TOML has no form for is a ValueError naming the key."""
    if isinstance(item, bool):
        return "true" if item else "false"
    if isinstance(item, numbers.Integral):
        return str(int(item))
    if isinstance(item, numbers.Real):
        number = float(item)
        if math.isnan(number):
            return "nan"
        if math.isinf(number):
            return "inf" if number > 0 else "-inf"
        return repr(number)
    if isinstance(item, str):
        return _string(item)
    if isinstance(item, dict):
        return "{" + ", ".join(f"{key(k)} = {value(v, f'{path}.{k}')}" for k, v in item.items()) + "}"
    if hasattr(item, "tolist"):  # numpy arrays and scalars
        return value(item.tolist(), path)
    if isinstance(item, (list, tuple)):
        return "[" + ", ".join(value(v, f"{path}[{i}]") for i, v in enumerate(item)) + "]"
    raise ValueError(f"{path}: expected a number, a string, a boolean, a list or a table, "
                     f"got {type(item).__name__}")


def document(table):
    """A whole scenario: one line per top-level key, tables inline, in the dict's order."""
    if not isinstance(table, dict):
        raise ValueError(f"a scenario dict: expected a dict, got {type(table).__name__}")
    return "".join(f"{key(k)} = {value(v, str(k))}\n" for k, v in table.items())
