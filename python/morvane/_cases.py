# SPDX-License-Identifier: Apache-2.0
"""Keyword arguments turned into the cases of the solver layer.

Every parameter of a problem is named once, in the solver layer's table:
the command line's option ``--switch-time`` is the keyword ``switch_time``
here.  A value is written as the text the command line would read: a float
with every digit of its ``repr`` (so that it reads back to the same
double), a list or tuple joined by commas (the zone layout by dashes, as in
``2-2-2-2``), a string as it is, and ``True`` for a switch (``False`` leaves
it off).
"""

import numbers

from . import _morvane


class ParameterError(ValueError):
    """A parameter with a value the problem cannot take.

    ``parameter`` is the keyword's name (``switch_time``), ``code`` what kind
    of fault it is: ``"bad-value"`` for text that does not read as the
    parameter's kind, or the check that refused it (``"out-of-range"``,
    ``"inconsistent"``, ``"unavailable"``).
    """

    def __init__(self, parameter, message, code="bad-value"):
        super().__init__(message)
        self.parameter = parameter
        self.code = code


def python_name(name):
    return name.replace("-", "_")


def solver_name(name):
    return name.replace("_", "-")


def _table(rows):
    return {row["name"]: row for row in rows}


COLUMN_PARAMETERS = _table(_morvane.column_parameters())
SMB_PARAMETERS = _table(_morvane.smb_parameters())


def _number_text(value):
    if isinstance(value, bool):
        raise TypeError("a truth value is no number")
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        return repr(float(value))
    raise TypeError(f"{type(value).__name__} is no number")


def value_text(name, value, kind):
    """The text of one keyword's value; ``None`` for a switch left off."""
    py = python_name(name)
    if kind == "switch":
        if not isinstance(value, (bool, int)) or value not in (True, False):
            raise ParameterError(py, f"{py} is a switch: give True or False, not {value!r}")
        return "" if value else None
    if isinstance(value, str):
        return value
    if isinstance(value, bool):
        raise ParameterError(py, f"{py} expects a value, not {value!r}")
    try:
        if hasattr(value, "__iter__"):
            parts = [v if isinstance(v, str) else _number_text(v) for v in value]
            return ("-" if name == "layout" else ",").join(parts)
        return _number_text(value)
    except TypeError as error:
        raise ParameterError(py, f"{py} cannot take {value!r} ({error})") from None


def _renamed(text, name):
    """A message of the solver layer that begins with a parameter's name,
    beginning with its keyword instead."""
    if text.startswith(name):
        return python_name(name) + text[len(name):]
    return text


def parameter_error(status):
    """The ParameterError of a failed check, (code, parameter, message)."""
    code, parameter, message = status
    py = python_name(parameter)
    text = py + ("" if message.startswith(":") else " ") + message
    return ParameterError(py, text, code)


def _ordered(parameters):
    # A named case replaces the physical parameters: it goes first.
    items = list(parameters.items())
    return [item for item in items if item[0] == "case"] + [item for item in items if item[0] != "case"]


def build(kind, parameters, owner):
    """The case of ``kind`` ("column" or "smb") from keyword arguments, and
    the "--name=value" list of what was given, in order."""
    table = COLUMN_PARAMETERS if kind == "column" else SMB_PARAMETERS
    case = _morvane.ColumnCase() if kind == "column" else _morvane.SmbCase()
    given = []
    for key, value in _ordered(parameters):
        name = solver_name(key)
        row = table.get(name)
        if row is None:
            raise TypeError(f"{owner}() got an unknown parameter {key!r} "
                            f"(see morvane.parameters({kind!r}))")
        text = value_text(name, value, row["kind"])
        if text is None:
            continue
        if error := case.set(name, text):
            raise ParameterError(python_name(name), _renamed(error, name))
        given.append((name, text, row))
    if {"dispersion", "peclet"} <= {name for name, _, _ in given}:
        raise ParameterError("peclet", "peclet and dispersion both set the dispersion: give one of them",
                             "inconsistent")
    if kind == "column":
        names = {name for name, _, _ in given}
        case.complete("names" in names, "feed" in names)
    if status := case.validate():
        raise parameter_error(status)
    return case, given


def command_line(given):
    """The options of the command line that set the same case."""
    return ["--" + name + ("" if row["kind"] == "switch" else "=" + text) for name, text, row in given]
