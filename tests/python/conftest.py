import pytest

import brivanta


def build_graph(n, edges=(), directed=False):
    """A graph of n vertices holding `edges`, inserted in one batch (version 1 if any)."""
    graph = brivanta.Graph(n, directed)
    if edges:
        batch = brivanta.UpdateBatch()
        for u, v in edges:
            batch.add(u, v)
        graph.apply(batch)
    return graph


def describe_graph(graph, limit=64):
    """Everything Python can see of a small graph: version, vertex count and the neighbour
    lists of the first `limit` vertices (bounded so that a graph grown by mistake to billions
    of vertices still gives a quick, readable failure)."""
    count = graph.vertex_count
    return (graph.version, count, [graph.neighbors(x) for x in range(min(count, limit))])


@pytest.fixture
def make_graph():
    return build_graph


@pytest.fixture
def graph_state():
    return describe_graph
