# SPDX-License-Identifier: Apache-2.0
"""Keyword arguments: how values become the solver layer's text, and how
unknown, malformed and refused parameters are reported by name."""

import numpy as np
import pytest

import morvane
from morvane._cases import value_text


@pytest.mark.parametrize("name, value, kind, text", [
    ("switch-time", 1552.0, "real", "1552.0"),
    ("switch-time", 0.1 + 0.2, "real", "0.30000000000000004"),  # every digit, so the same double
    ("switch-time", np.float32(0.1), "real", repr(float(np.float32(0.1)))),
    ("elements", 7, "integer", "7"),
    ("elements", np.int64(7), "integer", "7"),
    ("henry", [0.54, 0.28], "reals", "0.54,0.28"),
    ("henry", np.array([0.54, 0.28]), "reals", "0.54,0.28"),
    ("m", (1, 0.3, 0.5, 0.2), "reals", "1,0.3,0.5,0.2"),
    ("names", ("a", "b"), "names", "a,b"),
    ("layout", (1, 2, 3, 2), "integer", "1-2-3-2"),
    ("isotherm", "langmuir", "choice", "langmuir"),
    ("length", "0.5", "real", "0.5"),
    ("no-estimate", True, "switch", ""),
    ("no-estimate", False, "switch", None),
])
def test_values_as_text(name, value, kind, text):
    assert value_text(name, value, kind) == text


def test_text_reads_back_to_the_same_double():
    x = 0.1 + 0.2
    assert float(morvane.SMB(switch_time=x)["switch_time"]) == x
    assert morvane.SMB(layout=[1, 2, 3, 2])["layout"] == "1-2-3-2"


@pytest.mark.parametrize("problem, parameters, name, message", [
    # Text the parameter cannot read.
    (morvane.SMB, dict(switch_time="soon"), "switch_time", "switch_time expects a number, not 'soon'"),
    (morvane.SMB, dict(elements=2.5), "elements", "elements expects a whole number"),
    (morvane.SMB, dict(isotherm="freundlich"), "isotherm", "isotherm expects linear, langmuir or bilangmuir"),
    (morvane.SMB, dict(layout=(2, 2, 2)), "layout", "layout expects four column counts"),
    (morvane.SMB, dict(no_estimate="yes"), "no_estimate", "no_estimate is a switch"),
    (morvane.Column, dict(length=True), "length", "length expects a value"),
    (morvane.Column, dict(henry=[0.5, None]), "henry", "henry cannot take"),
    # Values the checks refuse.
    (morvane.SMB, dict(switch_time=0), "switch_time", "switch_time must be positive (got 0)"),
    (morvane.SMB, dict(porosity=1.5), "porosity", "porosity must lie strictly between 0 and 1"),
    (morvane.SMB, dict(henry=[0.2, 0.5]), "henry", "henry: the extract component"),
    (morvane.SMB, dict(m=[0.6, 0.3, 0.48]), "m", "m needs four values"),
    (morvane.SMB, dict(b=[1e-5, 1e-5]), "b", "b is a coefficient of a Langmuir isotherm"),
    (morvane.SMB, dict(method="fv", cells=1), "cells", "cells must lie between"),
    (morvane.Column, dict(length=-1.0), "length", "length must be positive"),
    (morvane.Column, dict(feed=[1, 2, 3]), "feed", "feed needs one concentration per component"),
    (morvane.Column, dict(model="ldf", particle_radius=-1e-6), "particle_radius", "particle_radius"),
])
def test_bad_values_name_the_parameter(problem, parameters, name, message):
    with pytest.raises(morvane.ParameterError) as refused:
        problem(**parameters)
    assert isinstance(refused.value, ValueError)
    assert refused.value.parameter == name
    assert str(refused.value).startswith(message)
    assert "-" not in str(refused.value).split()[0]


@pytest.mark.parametrize("call", [
    lambda: morvane.Column(bogus=1),
    lambda: morvane.SMB(switchtime=1.0),
    lambda: morvane.SMB(threshold=0.1),      # a column's parameter
    lambda: morvane.scan(pulse=20.0),
])
def test_unknown_keywords_are_refused_by_name(call):
    with pytest.raises(TypeError, match=r"unknown parameter '(bogus|switchtime|threshold|pulse)'"):
        call()


@pytest.mark.parametrize("axes, name, message", [
    (dict(x="m9:1:2:3"), "x", "x cannot scan 'm9'"),
    (dict(x="m2:1:2"), "x", "x expects NAME:FROM:TO:N"),
    (dict(y=("m3", 0.4, 0.5)), "y", "y expects 'NAME:FROM:TO:N' or (name, from, to, n)"),
    (dict(threads=-2), "threads", "threads must lie between"),
])
def test_bad_scan_settings_name_the_setting(axes, name, message):
    with pytest.raises(morvane.ParameterError) as refused:
        morvane.scan(elements=2, points=5, **axes)
    assert refused.value.parameter == name
    assert str(refused.value).startswith(message)


def test_named_case_comes_first_whatever_the_order():
    # A named case replaces the physical parameters, so it is applied
    # before the others even when it is given after them.
    late = morvane.SMB(switch_time=1000.0, case="binaphthol")
    early = morvane.SMB(case="binaphthol", switch_time=1000.0)
    base = morvane.SMB(case="binaphthol")
    assert float(late["switch_time"]) == float(early["switch_time"]) == 1000.0 != float(base["switch_time"])
    assert late["henry"] == base["henry"] != morvane.SMB()["henry"]
    assert late.command_line()[0] == "--case=binaphthol"


def test_column_completes_names_and_feed_like_the_command_line():
    three = morvane.Column(henry=[0.1, 0.2, 0.3])
    assert three.names == ["A", "B", "C"]
    assert three["feed"] == "1,1,1"
    assert morvane.Column(henry=[0.1, 0.2], feed=[2.5])["feed"] == "2.5,2.5"
    assert morvane.Column(henry=[0.1, 0.2], names=["x", "y"]).names == ["x", "y"]


def test_parameter_tables_list_every_keyword():
    smb = morvane.parameters("smb")
    column = morvane.parameters("column")
    assert smb["switch_time"]["unit"] == "s" and smb["switch_time"]["kind"] == "real"
    assert column["no_estimate"]["kind"] == "switch"
    assert "pulse" in column and "pulse" not in smb
    assert all("-" not in name for name in list(smb) + list(column))
