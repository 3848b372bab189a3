import pytest

import brivanta
from helpers import batch_of, describe_graph


def build_graph(n, edges=(), directed=False):
    """A graph of n vertices holding `edges`, inserted in one batch (version 1 if any)."""
    graph = brivanta.Graph(n, directed)
    if edges:
        graph.apply(batch_of(*(("add", u, v) for u, v in edges)))
    return graph


@pytest.fixture
def make_graph():
    return build_graph


@pytest.fixture
def graph_state():
    return describe_graph
