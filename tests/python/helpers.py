"""Small helpers shared by the Python tests."""

import os
import subprocess
import sys
import textwrap

from brivanta import UpdateBatch, WeightedUpdateBatch

HERE = os.path.dirname(os.path.abspath(__file__))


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


def batch_of(*events, weighted=False):
    """A batch of `events`, in order. Unweighted: ("add" | "remove", u, v[, timestamp]).
    Weighted: ("add" | "update", u, v, weight[, timestamp]) and ("remove", u, v[, timestamp])."""
    batch = WeightedUpdateBatch() if weighted else UpdateBatch()
    for kind, *args in events:
        getattr(batch, kind)(*args)
    return batch


class EdgeModel:
    """A graph as plain dictionaries, changed by the same events as a batch changes the store
    (the events of `batch_of`): ids beyond the graph grow it, an undirected edge is both of its
    pairs and a self-loop one, removing an absent edge changes nothing. For each tail, `out`
    maps its heads to their weights (None on an unweighted graph); `pairs` holds every
    (tail, head) present, and `inserted` the (u, v) of every insertion, oldest first."""

    def __init__(self, n, directed, weighted=False):
        self.n = n
        self.directed = directed
        self.weighted = weighted
        self.version = 0
        self.out = {x: {} for x in range(n)}
        self.pairs = set()
        self.inserted = []

    def apply(self, events):
        """The events of one batch, in order; a batch that holds any counts as a version."""
        for event in events:
            kind, u, v = event[0], event[1], event[2]
            if u >= self.n or v >= self.n:
                for x in range(self.n, max(u, v) + 1):
                    self.out[x] = {}
                self.n = max(u, v) + 1
            both = ((u, v),) if self.directed or u == v else ((u, v), (v, u))
            if kind == "remove":
                for tail, head in both:
                    self.out[tail].pop(head, None)
                    self.pairs.discard((tail, head))
                continue
            self.inserted.append((u, v))
            weight = event[3] if self.weighted else None
            for tail, head in both:
                self.out[tail][head] = weight
                self.pairs.add((tail, head))
        if events:
            self.version += 1

    def neighbors(self, x):
        """As the graph lists them: ascending heads, with their weights when weighted."""
        heads = self.out.get(x, {})
        return sorted(heads.items()) if self.weighted else sorted(heads)


def describe_graph(graph, limit=64):
    """Everything Python can see of a small graph: version, vertex count and the neighbour
    lists of the first `limit` vertices (bounded so that a graph grown by mistake to billions
    of vertices still gives a quick, readable failure)."""
    count = graph.vertex_count
    return (graph.version, count, [graph.neighbors(x) for x in range(min(count, limit))])


# Runs first in every child of `run_in_child`: an address-space limit as a safety net, so a
# growth the graph failed to refuse cannot take the machine down, the tests' own modules on the
# path (a body may import these helpers), and helpers for the body.
CHILD_PRELUDE = f"""
import resource
import sys
sys.path.insert(0, {HERE!r})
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


# Kinds of random batch for the differential tests, as shares of the events: deletions of a
# present pair; events that repeat an earlier event of the same batch (same or opposite kind,
# either orientation); events that name an id beyond the graph; self-loops; events at one of
# the caller's `near` vertices (a deletion of one of its edges, or an insertion from it); and
# removals of random pairs, most of them absent (a share of the events that are not deletions).
STREAM_KINDS = {
    "inserts": dict(delete=0.0, repeat=0.0, beyond=0.0, loop=0.0, near=0.3, absent=0.0),
    "mixed": dict(delete=0.4, repeat=0.0, beyond=0.0, loop=0.0, near=0.3, absent=0.0),
    "repeats": dict(delete=0.35, repeat=0.4, beyond=0.0, loop=0.0, near=0.3, absent=0.0),
    "beyond_and_loops": dict(delete=0.35, repeat=0.1, beyond=0.05, loop=0.05, near=0.3,
                             absent=0.0),
    "removals": dict(delete=0.7, repeat=0.05, beyond=0.02, loop=0.03, near=0.3, absent=0.0),
    "grow": dict(delete=0.1, repeat=0.0, beyond=0.5, loop=0.0, near=0.0, absent=0.3),
    "loops": dict(delete=0.3, repeat=0.1, beyond=0.0, loop=0.6, near=0.0, absent=0.3),
    "everything": dict(delete=0.2, repeat=0.1, beyond=0.08, loop=0.1, near=0.15, absent=0.15),
}


def random_events(rng, n, kind, size, present=None, cluster=None, near=(), weight=None):
    """`size` random events for one batch on a graph of `n` vertices, in the proportions of
    STREAM_KINDS[kind], as batch_of takes them.

    present: a list of (u, v) pairs for deletions to name; each fresh insertion is appended, so
    later deletions may name it (a deletion takes nothing out: it may name a pair already gone).
    cluster: events mostly stay inside blocks of that many consecutive ids and now and then cross
    them, so the graph holds several components that batches join and split; None spreads them
    over all ids. near: vertices that events gather at (the source of a search, hubs).
    weight: a function of `rng` giving an insertion's weight, for a weighted batch, whose
    insertions are then "add" or "update" events."""
    mix = STREAM_KINDS[kind]
    present = [] if present is None else present
    near = sorted(near)
    gathered = set(near)
    touching = [(u, v) for u, v in present if u in gathered or v in gathered] if near else []

    def insertion(u, v):
        if weight is None:
            return ("add", u, v)
        return ("add" if rng.random() < 0.7 else "update", u, v, weight(rng))

    events = []
    for _ in range(size):
        r = rng.random()
        if events and r < mix["repeat"]:
            _, u, v, *_ = rng.choice(events)
            add = rng.random() < 0.5
            u, v = (v, u) if rng.random() < 0.5 else (u, v)
            events.append(insertion(u, v) if add else ("remove", u, v))
            continue
        if near and rng.random() < mix["near"]:
            if touching and rng.random() < mix["delete"]:
                events.append(("remove", *rng.choice(touching)))
            else:
                x, other = rng.choice(near), rng.randrange(n)
                events.append(insertion(*((x, other) if rng.random() < 0.7 else (other, x))))
            continue
        if present and rng.random() < mix["delete"]:
            events.append(("remove", *rng.choice(present)))
            continue
        if cluster is None:
            base, u = 0, rng.randrange(n)
        else:
            base = rng.randrange(max(n // cluster, 1)) * cluster
            u = base + rng.randrange(cluster)
        r = rng.random()
        if r < mix["beyond"]:
            v = n + rng.randrange(3)
        elif r < mix["beyond"] + mix["loop"]:
            v = u
        elif r < 0.9 and cluster is not None:
            v = base + rng.randrange(cluster)
        else:
            v = rng.randrange(n)
        if mix["absent"] and rng.random() < mix["absent"]:
            events.append(("remove", *((v, u) if rng.random() < 0.5 else (u, v))))
            continue
        events.append(insertion(u, v))
        present.append((u, v))
    return events


def random_stream(rng, graph, kind, batches, batch_size, cluster=8):
    """Yields `batches` random batches of random_events for `graph`, as (batch, events) pairs;
    deletions name edges inserted earlier in the stream. The graph must already have at least
    `cluster` vertices. `batch_size` is a number of events, or a function of the batch's index
    that gives it."""
    inserted = []
    for index in range(batches):
        size = batch_size(index) if callable(batch_size) else batch_size
        events = random_events(rng, graph.vertex_count, kind, size, inserted, cluster)
        yield batch_of(*events), events


def networkx_view(graph, directed):
    """The graph as it stands, as a NetworkX graph over all its vertices."""
    import networkx as nx

    view = nx.DiGraph() if directed else nx.Graph()
    view.add_nodes_from(range(graph.vertex_count))
    view.add_edges_from((u, v) for u in range(graph.vertex_count) for v in graph.neighbors(u))
    return view


def stream_analytics():
    """The analytic classes a brivanta_stream.Stream takes, as its stub's __init__ names them,
    in that order."""
    import ast
    import importlib

    root = os.path.dirname(os.path.dirname(HERE))
    with open(os.path.join(root, "brivanta_stream.pyi"), encoding="utf-8") as stub:
        tree = ast.parse(stub.read())
    stream = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "Stream")
    init = next(n for n in stream.body if isinstance(n, ast.FunctionDef) and n.name == "__init__")
    annotation = next(a for a in init.args.args if a.arg == "analytics").annotation
    names = []

    def union(node):
        if isinstance(node, ast.BinOp):
            union(node.left)
            union(node.right)
        else:
            names.append(node.id)

    union(annotation.slice)
    modules = [importlib.import_module(m) for m in ("brivanta_stream", "brivanta")]
    return [next(getattr(m, n) for m in modules if hasattr(m, n)) for n in names]
