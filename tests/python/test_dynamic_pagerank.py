"""brivanta_stream.DynamicPageRank against a plain power iteration after every batch of random
streams: the L1 error within error_bound and error_bound within the tolerance, over directed
and undirected graphs with vertices that gain and lose their out-edges, growth, self-loops and
large batches, and after changes behind its back; top(k), the array, the refusals. Streams
holding it are in test_stream.py."""

import math
import random

import numpy as np
import pytest

from brivanta import Graph, UpdateBatch, WeightedGraph
from brivanta_arrays import to_numpy
from brivanta_stream import DynamicPageRank
from helpers import EdgeModel, batch_of, random_stream
from pagerank_reference import pagerank

N = 60


def exact(model, damping):
    return pagerank(model, damping, max_iterations=100_000, tol=1e-15).values


def check(pr, model, damping, tolerance):
    values = np.array(pr.values)
    assert len(values) == model.n
    assert math.isclose(values.sum(), 1.0, abs_tol=1e-12)
    error = np.abs(values - exact(model, damping)).sum()
    assert error <= pr.error_bound <= tolerance
    assert np.array_equal(to_numpy(pr), values)


def starting_graph(rng, directed):
    """N vertices, each fifth without out-edges, the rest with three random ones."""
    graph = Graph(N, directed)
    model = EdgeModel(N, directed)
    events = [("add", u, rng.randrange(N)) for u in range(N) if u % 5 for _ in range(3)]
    graph.apply(batch_of(*events))
    model.apply(events)
    return graph, model


# (directed, stream kind, batch size, damping, tolerance)
STREAMS = [
    (True, "everything", 1, 0.85, 1e-6),
    (True, "removals", 20, 0.85, 1e-6),
    (True, "grow", 8, 0.5, 1e-4),
    (False, "beyond_and_loops", 12, 0.85, 1e-6),
    (False, "loops", 5, 0.95, 1e-8),
    (True, "mixed", 400, 0.85, 1e-6),
    (False, "repeats", 300, 0.85, 1e-5),
]


@pytest.mark.parametrize("seed", range(2))
@pytest.mark.parametrize("directed, kind, size, damping, tolerance", STREAMS)
def test_values_stay_within_the_bound_of_the_power_iteration(directed, kind, size, damping,
                                                             tolerance, seed):
    rng = random.Random(f"{directed} {kind} {size} {seed}")
    graph, model = starting_graph(rng, directed)
    pr = DynamicPageRank(graph, damping, tolerance)
    check(pr, model, damping, tolerance)
    dangling_changes = 0
    for index, (batch, events) in enumerate(random_stream(rng, graph, kind, 25, size)):
        before = {x for x in range(model.n) if not model.out[x]}
        # One vertex loses all its out-edges and a dangling one gains one.
        u = rng.randrange(model.n)
        extra = [("remove", u, v) for v in model.neighbors(u)]
        extra += [("add", x, rng.randrange(model.n)) for x in sorted(before)[:1] if x != u]
        events = events + extra
        batch = batch_of(*events)
        if index % 8 == 5:
            # Behind its back: the next apply notices and starts over.
            graph.apply(batch)
            model.apply(events)
            follow = [("add", rng.randrange(model.n), rng.randrange(model.n))]
            pr.apply(batch_of(*follow))
            model.apply(follow)
        elif index % 8 == 6:
            graph.apply(batch)
            model.apply(events)
            pr.recompute()
        else:
            pr.apply(batch)
            model.apply(events)
        dangling_changes += len(before ^ {x for x in range(model.n) if not model.out[x]})
        check(pr, model, damping, tolerance)
    assert dangling_changes > 0


def test_reads_and_an_empty_batch():
    graph = Graph(0, True)
    pr = DynamicPageRank(graph)
    assert (pr.values, pr.top(3), pr.error_bound, pr.damping, pr.tolerance) == ([], [], 0.0,
                                                                                  0.85, 1e-6)
    graph_events = [("add", x, 0) for x in range(1, 5)] + [("add", 0, 5)]
    pr.apply(batch_of(*graph_events))
    values = pr.values
    # Largest first, ties by id; k beyond the graph gives every vertex.
    ranked = sorted(enumerate(values), key=lambda pair: (-pair[1], pair[0]))
    assert pr.top(3) == ranked[:3] and pr.top(100) == ranked
    assert [v for v, _ in ranked[:2]] == [5, 0]
    version = graph.version
    pr.apply(UpdateBatch())
    assert graph.version == version and pr.last_pushed == 0 and pr.values == values


@pytest.mark.parametrize("damping, tolerance", [(1.0, 1e-6), (-0.1, 1e-6), (math.nan, 1e-6),
                                                (0.85, 0.0), (0.85, 1e-11), (0.85, 1.5),
                                                (0.85, math.inf)])
def test_refused_arguments(damping, tolerance):
    with pytest.raises(ValueError):
        DynamicPageRank(Graph(3), damping, tolerance)


def test_refused_graph_and_batch():
    with pytest.raises(TypeError):
        DynamicPageRank(WeightedGraph(3))
    pr = DynamicPageRank(Graph(3))
    with pytest.raises(TypeError):
        pr.apply(None)
    with pytest.raises(TypeError):
        pr.top(-1)



def test_the_same_batches_give_the_same_values_bit_for_bit():
    """Twins over equal graphs, fed the same single events and large batches (which end in
    whole-graph sweeps, over lists with pending changes), agree exactly after every batch."""
    rng = random.Random(5)
    n = 1000
    # A quarter of the vertices have no in-edges and ten out-edges, the rest three.
    initial = [("add", u, rng.randrange(n // 4, n)) for u in range(n)
               for _ in range(10 if u < n // 4 else 3)]
    model = EdgeModel(n, True)
    model.apply(initial)
    twins = []
    for _ in range(2):
        graph = Graph(n, True)
        graph.apply(batch_of(*initial))
        twins.append(DynamicPageRank(graph, 0.85, 1e-3))
    pushed = []
    for size in [1] * 20 + [300] * 3 + [1] * 5:
        events = [("add" if rng.random() < 0.5 else "remove", rng.randrange(n), rng.randrange(n))
                  for _ in range(size)]
        for pr in twins:
            pr.apply(batch_of(*events))
        model.apply(events)
        assert twins[0].values == twins[1].values
        assert twins[0].error_bound == twins[1].error_bound
        pushed.append(twins[0].last_pushed)
    # Some batches stayed within the budget or were settled by pushes, others swept.
    assert min(pushed) < n <= max(pushed)
    check(twins[0], model, 0.85, 1e-3)
