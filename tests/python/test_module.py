import importlib
import sys

import brivanta
from surface import REGISTRATION_ORDER


def test_module_docstring():
    assert brivanta.__doc__ == "Brivanta CPU-native dynamic graph analytics bindings"


def test_public_names_follow_the_registration_order():
    public = [name for name in vars(brivanta) if not name.startswith("_")]
    assert {"UpdateBatch", "Graph"} <= set(public)
    assert set(public) <= set(REGISTRATION_ORDER), "unexpected public names"
    # The module dict keeps insertion order, so it shows the order of registration.
    assert public == [name for name in REGISTRATION_ORDER if name in public]


def test_bound_classes_and_methods_carry_no_docstrings():
    for cls in (brivanta.UpdateBatch, brivanta.Graph):
        assert not cls.__doc__
        for name, member in vars(cls).items():
            if not name.startswith("_"):
                assert not member.__doc__, f"{cls.__name__}.{name}"


def test_second_import_returns_the_completed_module_without_rerunning_its_body():
    original = sys.modules["brivanta"]
    graph_class = original.Graph
    marker = object()
    original.probe_marker = marker
    try:
        del sys.modules["brivanta"]
        again = importlib.import_module("brivanta")
        assert again is original
        # The body did not run again: it would have re-registered the classes.
        assert again.Graph is graph_class
        assert again.probe_marker is marker
        assert again.__doc__ == "Brivanta CPU-native dynamic graph analytics bindings"
        # The registered classes still work after the re-import.
        graph = again.Graph(2)
        graph.add_edge(0, 1)
        assert graph.neighbors(1) == [0]
    finally:
        sys.modules["brivanta"] = original
        del original.probe_marker
