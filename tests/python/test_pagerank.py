import math
import random

import numpy as np
import pytest

import brivanta
from brivanta import Graph, IncrementalPageRank, PageRankValidation, UpdateBatch
from helpers import EdgeModel, batch_of, random_events
from helpers import describe_graph as state
from pagerank_reference import pagerank

NAN = float("nan")


def graph_and_model(n, edges, directed):
    graph = Graph(n, directed)
    model = EdgeModel(n, directed)
    events = [("add", u, v) for u, v in edges]
    if events:
        graph.apply(batch_of(*events))
        model.apply(events)
    return graph, model


def stats(pr):
    return (pr.last_repaired_vertices, pr.last_repair_iterations, pr.last_residual_l1,
            pr.last_residual_linf, pr.last_full_recompute_converged)


def is_fresh_full_result(pr, graph):
    """Whether the analytic holds exactly what a new full computation over the graph gives."""
    fresh = IncrementalPageRank(graph)
    return pr.values == fresh.values and stats(pr) == stats(fresh)


RING5 = [(x, (x + 1) % 5) for x in range(5)]


# ---------------------------------------------------------------------------------------------
# Surface and arguments


def test_keywords_and_defaults():
    def run(call):
        graph, _ = graph_and_model(40, [(x, (3 * x + 1) % 40) for x in range(40)] + [(0, 5)], True)
        pr = IncrementalPageRank(graph)
        record = call(pr)
        fields = None if record is None else (
            record.l1_error, record.linf_error, record.local_residual_l1,
            record.local_residual_linf, record.reference_residual_l1,
            record.reference_residual_linf, record.reference_iterations,
            record.reference_converged, record.within_tolerance, record.fallback_applied)
        return pr.values, stats(pr), fields

    change = batch_of(("add", 0, 7), ("remove", 1, 4))
    pairs = [
        (lambda pr: pr.apply(change),
         lambda pr: pr.apply(batch=change, local_iterations=24, tol=1e-9,
                             full_fallback_fraction=0.6)),
        (lambda pr: pr.recompute(), lambda pr: pr.recompute(max_iterations=200, tol=1e-12)),
        (lambda pr: pr.validate_against_full(),
         lambda pr: pr.validate_against_full(reference_max_iterations=500, reference_tol=1e-12,
                                             l1_tolerance=1e-6, linf_tolerance=5e-6)),
        (lambda pr: pr.apply_validated(change),
         lambda pr: pr.apply_validated(
             batch=change, local_iterations=64, local_tol=1e-10, full_fallback_fraction=0.95,
             reference_max_iterations=500, reference_tol=1e-12, l1_tolerance=1e-6,
             linf_tolerance=5e-6)),
    ]
    for by_default, explicit in pairs:
        assert run(by_default) == run(explicit)
    # A different damping changes the vector: the default is the one asked for.
    graph, _ = graph_and_model(5, RING5 + [(0, 2)], True)
    assert IncrementalPageRank(graph).values == IncrementalPageRank(graph=graph, damping=0.85).values
    assert IncrementalPageRank(graph, 1).values != IncrementalPageRank(graph).values
    assert IncrementalPageRank(graph, np.float64(0.5)).values == IncrementalPageRank(graph, 0.5).values


REFUSED = [
    pytest.param(lambda g, pr, b: IncrementalPageRank(None), id="init-none"),
    pytest.param(lambda g, pr, b: IncrementalPageRank(brivanta.WeightedGraph(3)), id="init-weighted"),
    pytest.param(lambda g, pr, b: IncrementalPageRank(g, "0.85"), id="init-damping-str"),
    pytest.param(lambda g, pr, b: IncrementalPageRank(g, alpha=0.5), id="init-unknown-keyword"),
    pytest.param(lambda g, pr, b: pr.apply(None), id="apply-none"),
    pytest.param(lambda g, pr, b: pr.apply(b, -1), id="apply-negative-iterations"),
    pytest.param(lambda g, pr, b: pr.apply(b, 2.0), id="apply-float-iterations"),
    pytest.param(lambda g, pr, b: pr.apply(b, tol=None), id="apply-none-tol"),
    pytest.param(lambda g, pr, b: pr.apply(b, tolerance=1e-3), id="apply-unknown-keyword"),
    pytest.param(lambda g, pr, b: pr.recompute(2**64), id="recompute-too-many"),
    pytest.param(lambda g, pr, b: pr.recompute(max_iterations=-3), id="recompute-negative"),
    pytest.param(lambda g, pr, b: pr.validate_against_full(1.0), id="validate-float-count"),
    pytest.param(lambda g, pr, b: pr.apply_validated(b, reference_max_iterations=-1),
                 id="apply-validated-negative-reference"),
    pytest.param(lambda g, pr, b: pr.apply_validated(g), id="apply-validated-graph"),
    pytest.param(lambda g, pr, b: PageRankValidation(), id="validation-constructor"),
]


@pytest.mark.parametrize("call", REFUSED)
def test_refused_arguments_change_nothing(call):
    graph, _ = graph_and_model(5, RING5, True)
    pr = IncrementalPageRank(graph)
    pr.apply(batch_of(("add", 0, 2)), local_iterations=2)
    before = (state(graph), pr.values, stats(pr))
    with pytest.raises(TypeError):
        call(graph, pr, batch_of(("add", 1, 3)))
    assert (state(graph), pr.values, stats(pr)) == before


def test_results_are_new_objects():
    graph, _ = graph_and_model(3, [(0, 1)], False)
    pr = IncrementalPageRank(graph)
    values = pr.values
    values[0] = 5.0
    assert pr.values != values
    first, second = pr.validate_against_full(), pr.validate_against_full()
    assert first is not second and first.l1_error == second.l1_error == 0.0
    with pytest.raises(AttributeError):
        first.l1_error = 1.0
    with pytest.raises(AttributeError):
        pr.values = []


# ---------------------------------------------------------------------------------------------
# Full computation


def random_graph(rng, n, directed):
    """Random edges among the first n - 6 vertices (the last six dangle, or are isolated when
    undirected) plus a few self-loops."""
    core = n - 6
    edges = [(rng.randrange(core), rng.randrange(core)) for _ in range(3 * n)]
    edges += [(x, x) for x in rng.sample(range(core), 4)]
    if directed:
        edges += [(rng.randrange(core), core + i) for i in range(3)]  # dangling with in-edges
    return edges


@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
def test_full_computation_matches_numpy_power_iteration(directed):
    rng = random.Random(7 + directed)
    graph, model = graph_and_model(60, random_graph(rng, 60, directed), directed)
    # Changes applied one by one stay pending in the logs; a compact and more changes split
    # the lists between the two layers.
    for step in range(30):
        event = (rng.choice(["add", "add", "remove"]), rng.randrange(54), rng.randrange(54))
        graph.apply(batch_of(event))
        model.apply([event])
        if step == 10:
            graph.compact()
    for damping in (0.85, 0.3):
        ref = pagerank(model, damping)
        pr = IncrementalPageRank(graph, damping)
        assert ref.converged and 1 < ref.iterations < 200
        np.testing.assert_allclose(pr.values, ref.values, rtol=0, atol=1e-15)
        assert stats(pr)[0:2] == (60, ref.iterations) and pr.last_full_recompute_converged
        assert pr.last_residual_linf <= 1e-12
        # A fixed number of iterations pins the iteration itself, residuals included.
        pr.recompute(5, -1.0)
        ref = pagerank(model, damping, 5, -1.0)
        np.testing.assert_allclose(pr.values, ref.values, rtol=0, atol=1e-16)
        assert stats(pr)[0:2] == (60, 5) and not pr.last_full_recompute_converged
        assert pr.last_residual_l1 == pytest.approx(ref.residual_l1, rel=1e-12)
        assert pr.last_residual_linf == pytest.approx(ref.residual_linf, rel=1e-12)


@pytest.mark.parametrize("damping", [NAN, math.inf, -math.inf, 1e300],
                         ids=["nan", "inf", "-inf", "overflowing"])
def test_a_vector_that_is_not_finite_never_converges(damping):
    # Any damping is accepted, but the L-infinity change skips NaN terms and can read 0 for a
    # vector of NaN: such a vector must not be reported as converged, nor as within tolerance.
    graph, _ = graph_and_model(4, [(0, 1), (1, 2), (2, 0), (3, 0)], True)
    pr = IncrementalPageRank(graph, damping)
    assert not all(math.isfinite(x) for x in pr.values)
    assert not pr.last_full_recompute_converged
    assert pr.last_repair_iterations == 200  # it kept trying to the end
    check = pr.validate_against_full()
    assert not check.reference_converged and not check.within_tolerance
    pr.apply(batch_of(("add", 3, 1)))
    check = pr.apply_validated(batch_of(("add", 1, 3)))
    assert not check.within_tolerance and check.fallback_applied
    assert not pr.last_full_recompute_converged


def test_full_computation_cases():
    pr = IncrementalPageRank(Graph())
    assert pr.values == [] and stats(pr) == (0, 0, 0.0, 0.0, True)
    pr.recompute(0, NAN)
    assert pr.values == [] and stats(pr) == (0, 0, 0.0, 0.0, True)

    # Without edges every vertex dangles and the first iteration reproduces 1/n.
    pr = IncrementalPageRank(Graph(7))
    assert pr.values == pytest.approx([1 / 7] * 7, abs=1e-16)
    assert stats(pr)[0:2] == (7, 1) and pr.last_full_recompute_converged

    graph, _ = graph_and_model(5, RING5, True)
    pr = IncrementalPageRank(graph)
    assert pr.values == pytest.approx([0.2] * 5, abs=1e-16)
    assert stats(pr)[0:2] == (5, 1) and pr.last_full_recompute_converged
    pr.recompute(0, 1e-3)
    assert pr.values == [0.2] * 5 and stats(pr) == (5, 0, 0.0, 0.0, False)
    # A NaN tolerance never converges; a change equal to the tolerance converges.
    pr.recompute(6, NAN)
    assert stats(pr)[0:2] == (5, 6) and not pr.last_full_recompute_converged
    graph, _ = graph_and_model(4, [(0, 1), (1, 2), (2, 0), (3, 0)], True)
    pr = IncrementalPageRank(graph)
    pr.recompute(3, -1.0)
    third_change = pr.last_residual_linf
    pr.recompute(3, third_change)
    assert pr.last_repair_iterations == 3 and pr.last_full_recompute_converged


# ---------------------------------------------------------------------------------------------
# Local repair: the statistics each outcome leaves


def test_reinserting_a_ring_edge_repairs_without_change():
    graph, _ = graph_and_model(5, RING5, True)
    pr = IncrementalPageRank(graph)
    values = pr.values
    pr.apply(batch_of(("add", 0, 1)))
    assert stats(pr) == (2, 1, 0.0, 0.0, False)
    assert pr.values == values and graph.version == 2


def test_an_empty_batch_touches_nothing_and_zeroes_the_repair_statistics():
    graph, _ = graph_and_model(5, RING5, True)
    pr = IncrementalPageRank(graph)
    for converged in (True, False):
        values, before = pr.values, state(graph)
        pr.apply(UpdateBatch(), 3, 0.5, 0.0)
        assert stats(pr) == (0, 0, 0.0, 0.0, converged)
        assert pr.values == values and state(graph) == before
        pr.apply(batch_of(("add", 0, 2)), 2, 1e-9, 2.0)  # local: converged becomes False
    record = pr.apply_validated(UpdateBatch(), reference_max_iterations=0)
    assert state(graph)[0] == 3 and record.fallback_applied
    assert record.local_residual_l1 == record.local_residual_linf == 0.0


# Ring 0 -> 1 -> ... -> 9 -> 0 with chords 0 -> 2, 0 -> 3, 0 -> 4 (n = 10, no dangling vertex),
# and the ring of three. `local_iterations` = 0 isolates the seed count from the sweeps.
TEN = [(x, (x + 1) % 10) for x in range(10)] + [(0, 2), (0, 3), (0, 4)]
THREE = [(0, 1), (1, 2), (2, 0)]
THRESHOLD_CASES = [
    pytest.param(TEN, [("add", 0, 5)], 0.6, (10, True), id="n10-six-seeds-fall-back"),
    pytest.param(TEN, [("remove", 0, 4)], 0.6, (5, False), id="n10-five-seeds-repair"),
    pytest.param(TEN, [("remove", 0, 4)], 0.5, (10, True), id="n10-fraction-0.5"),
    pytest.param(TEN, [("add", 0, 5)], 1.1, (6, False), id="n10-fraction-above-one"),
    pytest.param(TEN, [("add", 3, 4)] * 4 + [("remove", 3, 4), ("add", 3, 4)], 0.6, (2, False),
                 id="repeated-events-seed-once"),
    pytest.param(THREE, [("add", 0, 1)], 0.6, (3, True), id="n3-threshold-one"),
    pytest.param(THREE, [("add", 0, 1)], 1.0, (2, False), id="n3-fraction-one"),
    pytest.param(THREE, [("add", 0, 1)], 0.0, (3, True), id="fraction-zero"),
    pytest.param(THREE, [("add", 0, 1)], -2.0, (3, True), id="fraction-negative"),
    pytest.param(THREE, [("add", 0, 1)], NAN, (3, True), id="fraction-nan"),
    pytest.param(THREE, [("add", 0, 1)], math.inf, (2, False), id="fraction-infinite"),
]


@pytest.mark.parametrize("edges, events, fraction, outcome", THRESHOLD_CASES)
def test_seed_threshold(edges, events, fraction, outcome):
    graph, _ = graph_and_model(0, edges, True)
    pr = IncrementalPageRank(graph)
    values = pr.values
    pr.apply(batch_of(*events), local_iterations=0, full_fallback_fraction=fraction)
    repaired, fell_back = outcome
    if fell_back:
        assert is_fresh_full_result(pr, graph) and repaired == graph.vertex_count
    else:
        assert stats(pr) == (repaired, 0, 0.0, 0.0, False) and pr.values == values


# Which batches change whether an endpoint dangles (and so fall back whatever the repair would
# do). Directed: 0 -> 1 -> 2 -> 0 with 3 -> 0 and the dangling 4 (1 -> 4). Undirected: the path
# 0 - 1 - 2 - 3 and the isolated 4.
DIRECTED = [(0, 1), (1, 2), (2, 0), (3, 0), (1, 4)]
UNDIRECTED = [(0, 1), (1, 2), (2, 3)]
DANGLING_CASES = [
    pytest.param(True, [("add", 4, 2)], True, id="first-out-edge"),
    pytest.param(True, [("remove", 3, 0)], True, id="last-out-edge"),
    pytest.param(True, [("add", 6, 0)], True, id="tail-beyond-graph"),
    pytest.param(True, [("add", 4, 2), ("remove", 4, 2)], False, id="gained-and-lost"),
    pytest.param(True, [("add", 3, 4)], False, id="head-stays-dangling"),
    pytest.param(True, [("remove", 6, 0)], False, id="absent-tail-beyond-graph"),
    pytest.param(False, [("add", 4, 1)], True, id="undirected-tail-isolated"),
    pytest.param(False, [("add", 1, 4)], True, id="undirected-head-isolated"),
    pytest.param(False, [("remove", 3, 2)], True, id="undirected-last-edge-of-head"),
    pytest.param(False, [("add", 1, 3), ("add", 4, 4), ("remove", 4, 4)], False,
                 id="undirected-self-loop-gained-and-lost"),
    pytest.param(False, [("add", 4, 4)], True, id="undirected-self-loop"),
]


@pytest.mark.parametrize("directed, events, falls_back", DANGLING_CASES)
def test_a_change_of_dangling_status_falls_back(directed, events, falls_back):
    graph, model = graph_and_model(5, DIRECTED if directed else UNDIRECTED, directed)
    pr = IncrementalPageRank(graph)
    pr.apply(batch_of(*events), local_iterations=0, full_fallback_fraction=2.0)
    model.apply(events)
    if falls_back:
        ref = pagerank(model)
        assert stats(pr)[0:2] == (model.n, ref.iterations) and pr.last_full_recompute_converged
        np.testing.assert_allclose(pr.values, ref.values, rtol=0, atol=1e-15)
    else:
        assert stats(pr)[1:] == (0, 0.0, 0.0, False)


def test_a_new_dangling_head_repairs_only_while_it_does_not_move():
    # 0 -> 1 -> 2 -> 0, then 0 -> 5: the new head 5 (and 3, 4) start from 1/6 and dangle.
    graph, _ = graph_and_model(3, [(0, 1), (1, 2), (2, 0)], True)
    pr = IncrementalPageRank(graph)
    old = pr.values
    pr.apply(batch_of(("add", 0, 5)), local_iterations=0, full_fallback_fraction=1.0)
    assert stats(pr) == (3, 0, 0.0, 0.0, False)  # seeds 0, 5 and 1
    assert pr.values == old + [1 / 6] * 3  # existing values keep the scale of n = 3
    # With sweeps, the first recomputation moves 5 by more than `tol`: a fallback.
    graph, _ = graph_and_model(3, [(0, 1), (1, 2), (2, 0)], True)
    pr = IncrementalPageRank(graph)
    pr.apply(batch_of(("add", 0, 5)), full_fallback_fraction=1.0)
    assert is_fresh_full_result(pr, graph) and pr.last_repaired_vertices == 6


def test_a_dangling_vertex_reached_by_the_frontier_falls_back():
    # 0 -> 1 -> 4 (4 dangles), 0 -> 2 -> 3 -> 0; removing 0 -> 2 moves 1 and 2 in the first
    # sweep, which reaches 4 in the second.
    edges = [(0, 1), (0, 2), (1, 4), (2, 3), (3, 0)]
    for sweeps, falls_back in ((1, False), (2, True)):
        graph, _ = graph_and_model(5, edges, True)
        pr = IncrementalPageRank(graph)
        pr.apply(batch_of(("remove", 0, 2)), local_iterations=sweeps, full_fallback_fraction=2.0)
        if falls_back:
            assert is_fresh_full_result(pr, graph)
        else:
            assert stats(pr)[0:2] == (5, 1) and not pr.last_full_recompute_converged
            assert pr.last_residual_linf > 1e-3


def test_sweeps_stop_at_the_cap_or_when_nothing_moves():
    # A chord in a ring: the change circles the ring, shrinking by the damping factor per sweep.
    for sweeps in (1, 24):
        graph, _ = graph_and_model(5, RING5, True)
        pr = IncrementalPageRank(graph)
        pr.apply(batch_of(("add", 0, 2)), local_iterations=sweeps, full_fallback_fraction=2.0)
        assert stats(pr)[0:2] == (5 if sweeps > 1 else 4, sweeps)
        assert pr.last_residual_linf > 1e-9
    # A tolerance nothing passes (NaN included) stops after one sweep; a change equal to the
    # tolerance does not propagate.
    for tol in (NAN, 1.0):
        graph, _ = graph_and_model(5, RING5, True)
        pr = IncrementalPageRank(graph)
        pr.apply(batch_of(("add", 0, 2)), tol=tol, full_fallback_fraction=2.0)
        assert stats(pr)[0:2] == (3, 1)
    graph, _ = graph_and_model(5, RING5, True)
    pr = IncrementalPageRank(graph)
    pr.apply(batch_of(("add", 0, 2)), local_iterations=1, full_fallback_fraction=2.0)
    largest = pr.last_residual_linf
    graph, _ = graph_and_model(5, RING5, True)
    pr = IncrementalPageRank(graph)
    pr.apply(batch_of(("add", 0, 2)), tol=largest, full_fallback_fraction=2.0)
    assert stats(pr)[0:2] == (3, 1) and pr.last_residual_linf == largest


# ---------------------------------------------------------------------------------------------
# Validation


def record_fields(r):
    return (r.l1_error, r.linf_error, r.local_residual_l1, r.local_residual_linf,
            r.reference_residual_l1, r.reference_residual_linf, r.reference_iterations,
            r.reference_converged, r.within_tolerance, r.fallback_applied)


def test_validation_after_full_computations_is_exact():
    graph, _ = graph_and_model(40, random_graph(random.Random(3), 40, True), True)
    pr = IncrementalPageRank(graph)
    r = pr.validate_against_full()
    assert record_fields(r) == (0.0, 0.0, pr.last_residual_l1, pr.last_residual_linf,
                                pr.last_residual_l1, pr.last_residual_linf,
                                pr.last_repair_iterations, True, True, False)
    pr.apply(batch_of(("add", 39, 0)))  # 39 dangled: a fallback
    assert pr.last_repaired_vertices == 40
    r = pr.validate_against_full()
    assert (r.l1_error, r.linf_error, r.within_tolerance) == (0.0, 0.0, True)
    assert r.reference_iterations == pr.last_repair_iterations
    assert r.local_residual_l1 == r.reference_residual_l1 == pr.last_residual_l1
    # Validation changes nothing.
    assert stats(pr)[0] == 40 and pr.values == IncrementalPageRank(graph).values

    r = IncrementalPageRank(Graph()).validate_against_full()
    assert record_fields(r) == (0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0, True, True, False)
    assert not IncrementalPageRank(Graph()).validate_against_full(l1_tolerance=-1.0).within_tolerance


def test_validation_verdicts():
    graph, model = graph_and_model(5, RING5, True)
    pr = IncrementalPageRank(graph)
    pr.apply(batch_of(("add", 0, 2)), local_iterations=3, full_fallback_fraction=2.0)
    model.apply([("add", 0, 2)])
    ref = pagerank(model, tol=1e-14).values
    r = pr.validate_against_full(1000, 1e-14)
    assert r.l1_error == pytest.approx(np.abs(np.array(pr.values) - ref).sum(), rel=1e-9)
    assert r.linf_error == pytest.approx(np.abs(np.array(pr.values) - ref).max(), rel=1e-9)
    assert r.l1_error > 1e-3 and not r.within_tolerance and r.reference_converged
    # Equality passes; anything less (or NaN) fails, and so does an unconverged reference.
    l1, linf = r.l1_error, r.linf_error
    verdicts = [
        ((1000, 1e-14, l1, linf), True),
        ((1000, 1e-14, math.nextafter(l1, 0), linf), False),
        ((1000, 1e-14, l1, math.nextafter(linf, 0)), False),
        ((1000, 1e-14, NAN, linf), False),
        ((3, 1e-14, 1.0, 1.0), False),
        ((0, 1e-14, 1.0, 1.0), False),
    ]
    for args, within in verdicts:
        assert pr.validate_against_full(*args).within_tolerance is within, args


def test_apply_validated_replaces_a_vector_outside_the_tolerances():
    graph, _ = graph_and_model(5, RING5, True)
    pr = IncrementalPageRank(graph)
    r = pr.apply_validated(batch_of(("add", 0, 2)), local_iterations=1, full_fallback_fraction=2.0)
    assert r.fallback_applied and not r.within_tolerance
    assert r.l1_error > 1e-3  # measured before the replacement
    assert (r.local_residual_l1, r.local_residual_linf) != (0.0, 0.0)
    assert stats(pr)[0:2] == (5, r.reference_iterations) and pr.last_full_recompute_converged
    after = pr.validate_against_full()
    assert (after.l1_error, after.linf_error) == (0.0, 0.0)
    assert after.within_tolerance is after.reference_converged is True

    # Within the tolerances the repaired vector stays.
    r = pr.apply_validated(batch_of(("add", 0, 2)))
    assert r.within_tolerance and not r.fallback_applied and pr.last_repaired_vertices == 3

    # A reference of 0 iterations never converges: the uniform vector replaces the repair.
    r = pr.apply_validated(batch_of(("remove", 0, 2)), reference_max_iterations=0)
    assert r.fallback_applied and r.reference_iterations == 0 and not r.reference_converged
    assert pr.values == [0.2] * 5 and stats(pr) == (5, 0, 0.0, 0.0, False)


def test_a_graph_grown_behind_the_analytic_is_caught_by_validation():
    graph, model = graph_and_model(3, [(0, 1), (1, 2), (2, 0)], False)
    pr = IncrementalPageRank(graph)
    graph.add_edge(0, 6)
    model.apply([("add", 0, 6)])
    assert len(pr.values) == 3
    r = pr.validate_against_full()
    assert r.l1_error == r.linf_error == math.inf and not r.within_tolerance
    # An empty batch reaches nothing, so the validation replaces the vector.
    r = pr.apply_validated(UpdateBatch())
    assert r.fallback_applied and r.l1_error == math.inf
    np.testing.assert_allclose(pr.values, pagerank(model).values, rtol=0, atol=1e-15)
    # A later batch extends the vector to the new count but seeds only from its own events.
    graph.add_edge(7, 8)
    values = pr.values
    pr.apply(batch_of(("add", 0, 1)), local_iterations=0)
    assert pr.values == values + [1 / 9] * 2


# ---------------------------------------------------------------------------------------------
# Randomised comparison with the NumPy reference after every batch


def stream_events(rng, model):
    """A random batch of one of the shared kinds ("repeats" mixes insertions and deletions and
    names some pairs twice), or one that changes whether a vertex dangles: a dangling vertex
    gains an out-edge, or a vertex loses them all."""
    kind = rng.choice(["inserts", "inserts", "repeats", "removals", "grow", "dangling"])
    if kind != "dangling":
        return random_events(rng, model.n, kind, rng.randint(1, 4), sorted(model.pairs))
    tails = {u for u, _ in model.pairs}
    dangling = [x for x in range(model.n) if x not in tails]
    if dangling and rng.random() < 0.5:
        return [("add", rng.choice(dangling), rng.randrange(model.n))]
    x = rng.choice(sorted(tails))
    return [("remove", u, v) for u, v in sorted(model.pairs) if u == x]


# (directed, compact every k batches or never, repair arguments for the plain `apply`)
STREAMS = [
    pytest.param(False, None, {"tol": 1e-6}, id="undirected-pending"),
    pytest.param(False, 7, {"tol": 1e-5, "full_fallback_fraction": 0.9}, id="undirected-compacted"),
    pytest.param(True, None, {"tol": 1e-6, "local_iterations": 6}, id="directed-pending"),
    pytest.param(True, 5, {"tol": 1e-5}, id="directed-compacted"),
]


@pytest.mark.parametrize("directed, compact_every, repair", STREAMS)
def test_vectors_track_the_reference_after_random_batches(directed, compact_every, repair):
    rng = random.Random(f"{directed}-{compact_every}")
    n = 1000
    # A ring and random chords among all but the last four vertices, which start dangling and
    # unreachable: a repair that reaches a dangling vertex falls back, so most would otherwise.
    core = n - 4
    edges = [(x, (x + 1) % core) for x in range(core)]
    edges += [(rng.randrange(core), rng.randrange(core)) for _ in range(n)]
    graph, model = graph_and_model(n, edges, directed)
    graph_validated, _ = graph_and_model(n, edges, directed)
    pr = IncrementalPageRank(graph)
    validated = IncrementalPageRank(graph_validated)
    # Loose enough that some repairs pass, tight enough that others are replaced.
    l1_tol, linf_tol = 5e-4, 5e-6
    outcomes = {"local": 0, "accepted": 0, "replaced": 0}
    for step in range(40):
        events = stream_events(rng, model)
        batch = batch_of(*events)
        model.apply(events)
        if compact_every and step % compact_every == 0:
            graph.compact()
        exact = pagerank(model, tol=1e-15, max_iterations=1000).values
        context = f"step {step}: {events}"

        pr.apply(batch, **repair)
        values = np.array(pr.values)
        r = pr.validate_against_full(1000, 1e-15)
        assert r.reference_converged, context
        assert r.l1_error == pytest.approx(np.abs(values - exact).sum(), rel=1e-6, abs=1e-13), context
        assert r.linf_error == pytest.approx(np.abs(values - exact).max(), rel=1e-6, abs=1e-14), context
        outcomes["local"] += pr.last_repaired_vertices < model.n

        r = validated.apply_validated(batch, local_tol=1e-6, l1_tolerance=l1_tol,
                                      linf_tolerance=linf_tol)
        repaired = np.array(validated.values)
        assert r.within_tolerance is not r.fallback_applied, context
        if r.fallback_applied:
            outcomes["replaced"] += 1
            assert validated.last_repaired_vertices == model.n
            np.testing.assert_allclose(repaired, exact, rtol=0, atol=1e-11, err_msg=context)
        else:
            outcomes["accepted"] += validated.last_repaired_vertices < model.n
            assert np.abs(repaired - exact).sum() <= l1_tol + 1e-10, context
            assert np.abs(repaired - exact).max() <= linf_tol + 1e-11, context
        assert state(graph_validated) == state(graph)
    assert outcomes["local"] >= 5 and outcomes["accepted"] >= 3, outcomes
