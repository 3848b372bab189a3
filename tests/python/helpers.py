"""Small helpers shared by the Python tests."""


class Index:
    """An integer-like object through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class IntOnly:
    """An integer-like object through __int__ only."""

    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


class Truth:
    """An object with a truth value and nothing else."""

    def __init__(self, value):
        self.value = value

    def __bool__(self):
        return self.value


def describe_graph(graph, limit=64):
    """Everything Python can see of a small graph: version, vertex count and the neighbour
    lists of the first `limit` vertices (bounded so that a graph grown by mistake to billions
    of vertices still gives a quick, readable failure)."""
    count = graph.vertex_count
    return (graph.version, count, [graph.neighbors(x) for x in range(min(count, limit))])
