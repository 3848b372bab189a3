import pytest

import brivanta
from helpers import describe_graph


def build_graph(n, edges=(), directed=False):
    """A graph of n vertices holding `edges`, inserted in one batch (version 1 if any)."""
    graph = brivanta.Graph(n, directed)
    if edges:
        batch = brivanta.UpdateBatch()
        for u, v in edges:
            batch.add(u, v)
        graph.apply(batch)
    return graph


@pytest.fixture
def make_graph():
    return build_graph


@pytest.fixture
def graph_state():
    return describe_graph
