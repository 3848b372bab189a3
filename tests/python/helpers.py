"""Small helpers shared by the Python tests."""

import subprocess
import sys
import textwrap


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


# Runs first in every child of `run_in_child`: an address-space limit as a safety net, so a
# growth the graph failed to refuse cannot take the machine down, and helpers for the body.
CHILD_PRELUDE = """
import resource
resource.setrlimit(resource.RLIMIT_AS, (8 << 30, 8 << 30))
import brivanta

def state(graph):
    return (graph.version, graph.vertex_count,
            [graph.neighbors(x) for x in range(min(graph.vertex_count, 8))])

def refused(call):
    try:
        call()
    except MemoryError:
        return True
    return False
"""


def run_in_child(body, prelude=""):
    """Runs `body` (indented freely) in a fresh interpreter after CHILD_PRELUDE and `prelude`,
    and asserts that it finished normally: an assertion failure or a crash in the child fails
    the calling test, and the calling process is never at risk."""
    code = CHILD_PRELUDE + textwrap.dedent(prelude) + textwrap.dedent(body) + "\nprint('survived')\n"
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, f"exit code {child.returncode}\n{child.stderr}"
    assert child.stdout.strip() == "survived"
