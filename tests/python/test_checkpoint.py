"""brivanta_checkpoint: pickling, copying and checkpoint files. Streams are copied at random
points of random streams and both go on with the same batches, compared after every batch on
everything Python can read; stale analytics and failed batches; sharing; the reconstructors'
and the file reader's refusals; truncated and flipped files; a save killed part-way."""

import copy
import os
import pickle
import random
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import brivanta_checkpoint
from brivanta import (
    Graph,
    IncrementalBFS,
    IncrementalComponents,
    IncrementalKCore,
    IncrementalPageRank,
    IncrementalTriangleCount,
    IncrementalWeightedSSSP,
    WeightedGraph,
)
from brivanta_stream import Connectivity, CountWindow, DynamicPageRank, Stream, TimeWindow
from helpers import HERE, batch_of, describe_graph, random_events, random_stream, run_in_child
from test_stream import readable, starting_graph, weighted_state
from test_stream import unweighted_makers
from test_window import timed, weighted_graph


def by_pickle(protocol, out_of_band=False):
    def roundtrip(x, tmp_path):
        if not out_of_band:
            return pickle.loads(pickle.dumps(x, protocol))
        buffers = []
        data = pickle.dumps(x, protocol, buffer_callback=buffers.append)
        assert buffers, "protocol 5 hands the arrays over out of band"
        return pickle.loads(data, buffers=[b.raw() for b in buffers])
    return roundtrip


def by_file(x, tmp_path):
    path = tmp_path / "state.ckpt"
    brivanta_checkpoint.save(x, path)
    return brivanta_checkpoint.load(path)


ROUNDTRIPS = {
    "pickle2": by_pickle(2),
    "pickle5": by_pickle(5, out_of_band=True),
    "deepcopy": lambda x, _: copy.deepcopy(x),
    "copy": lambda x, _: copy.copy(x),
    "file": by_file,
}


def everything(stream):
    graph = stream.graph
    if isinstance(graph, WeightedGraph):
        seen = weighted_state(graph)
    else:
        seen = describe_graph(graph, limit=graph.vertex_count)
    window = stream.window
    clock = None if window is None else (type(window).__name__, getattr(window, "span", None) or window.n)
    return (seen, [readable(a, graph.vertex_count) for a in stream.analytics], clock, stream.now,
            stream.last_expired, stream.expired_total)


@pytest.fixture
def copier(how, tmp_path):
    """Copies an object the way the test is parametrised with."""
    return lambda x: ROUNDTRIPS[how](x, tmp_path)


def apply_to_both(rng, stream, twin, batch, behind, alone=0.0):
    """The batch to original and twin alike: to their graphs alone (behind the analytics' backs),
    through one analytic alone, or through the streams."""
    r = rng.random()
    if r < behind:
        stream.graph.apply(batch)
        twin.graph.apply(batch)
    elif r < behind + alone:
        k = rng.randrange(len(stream.analytics))
        stream.analytics[k].apply(batch)
        twin.analytics[k].apply(batch)
    else:
        stream.apply(batch)
        twin.apply(batch)


def compared(rng, stream, twin, copier, at):
    """Checks that the twin reads exactly as the original; now and then replaces the twin by a
    copy of itself, which must too."""
    assert everything(twin) == everything(stream), at
    if rng.random() < 0.3:
        twin = copier(twin)
        assert everything(twin) == everything(stream), at
    return twin


def check_copy(original, copied):
    # A stream is only ever built over analytics of its own graph object.
    assert copied.graph is not original.graph
    assert everything(copied) == everything(original)


@pytest.mark.parametrize("how", ROUNDTRIPS)
@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
@pytest.mark.parametrize("kind, size", [("mixed", 6), ("everything", 8), ("mixed", 300)])
def test_a_copy_at_random_points_goes_on_exactly_as_the_original(how, directed, kind, size, copier):
    # Now and then the graph changes behind the analytics' backs, or through one of them alone,
    # so that copies are also taken of analytics out of step with their graph.
    rng = random.Random(hash((how, directed, kind, size)) & 0xFFFF)
    graph = starting_graph(directed, 11)()
    stream = Stream(graph, [make(graph) for make in unweighted_makers()])
    twin = copier(stream)
    check_copy(stream, twin)
    for index, (batch, events) in enumerate(random_stream(rng, graph, kind, 24, size)):
        apply_to_both(rng, stream, twin, batch, behind=0.15, alone=0.1)
        twin = compared(rng, stream, twin, copier, index)


@pytest.mark.parametrize("how", ROUNDTRIPS)
@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
def test_a_weighted_copy_goes_on_exactly_as_the_original(how, directed, copier):
    rng = random.Random(5 + directed)
    graph = WeightedGraph(24, directed)
    stream = Stream(graph, [IncrementalWeightedSSSP(graph, 0), IncrementalWeightedSSSP(graph, 30)])
    twin = copier(stream)
    present = []
    for index in range(30):
        events = random_events(rng, graph.vertex_count, "everything", 6, present, 6,
                               weight=lambda r: r.randrange(1, 9))
        apply_to_both(rng, stream, twin, batch_of(*events, weighted=True), behind=0.15)
        twin = compared(rng, stream, twin, copier, index)


WINDOWS = [("undirected", "time", 0.1, 25), ("directed", "count", 0.0, 30),
           ("weighted-undirected", "time", 0.2, 30), ("weighted-directed", "count", 0.0, 20)]


@pytest.mark.parametrize("how", ["pickle5", "file", "copy"])
@pytest.mark.parametrize("graph_kind, clock, late, span", WINDOWS, ids=[f"{g}-{c}" for g, c, _, _ in WINDOWS])
def test_a_windowed_stream_copy_expires_exactly_as_the_original(how, graph_kind, clock, late, span, copier):
    # Late events put edges in the window's heap; changes behind its back put it out of step.
    rng = random.Random(f"{graph_kind}{clock}{how}")
    directed = "directed" in graph_kind.replace("undirected", "")
    weighted = graph_kind.startswith("weighted")
    if weighted:
        graph = weighted_graph(directed, 4)()
        makers = [lambda g: IncrementalWeightedSSSP(g, 0)]
    else:
        graph = starting_graph(directed, 4)()
        makers = unweighted_makers()
    window = TimeWindow(span) if clock == "time" else CountWindow(span)
    stream = Stream(graph, [make(graph) for make in makers], window)
    twin = copier(stream)
    weight = (lambda r: r.randint(0, 9)) if weighted else None
    now = 0
    for step in range(50):
        if clock == "time" and rng.random() < 0.15:
            t = stream.now + rng.randrange(span)
            stream.advance(t)
            twin.advance(t)
        else:
            plain = random_events(rng, graph.vertex_count, "mixed", rng.randint(0, 8), None, 8, weight=weight)
            events, now = timed(plain, rng, now, late)
            apply_to_both(rng, stream, twin, batch_of(*events, weighted=weighted), behind=0.1)
        twin = compared(rng, stream, twin, copier, step)
    assert stream.expired_total > 0


FAILED_BATCH = """
    import copy, pickle, random
    from brivanta_stream import Stream
    from helpers import random_stream
    from test_stream import starting_graph
    from test_checkpoint import unweighted_makers
    from test_checkpoint import everything

    # Growth to the last 32-bit id never fits: the batch fails part-way, leaving the graph
    # changed and every analytic out of step; a copy taken then must stay as stale.
    for directed in (False, True):
        rng = random.Random(directed)
        graph = starting_graph(directed, 3)()
        stream = Stream(graph, [make(graph) for make in unweighted_makers()])
        for size in (3, 100):
            for batch, events in random_stream(rng, graph, "mixed", 1, size):
                batch.add(1, 2**32 - 2)
                try:
                    stream.apply(batch)
                except MemoryError:
                    pass
                else:
                    raise AssertionError("the batch applied")
            twin = pickle.loads(pickle.dumps(stream, 5))
            assert everything(twin) == everything(stream)
            for batch, events in random_stream(rng, graph, "mixed", 4, 5):
                stream.apply(batch)
                twin.apply(batch)
                assert everything(twin) == everything(stream)
"""


def test_a_copy_after_a_failed_batch_stays_exactly_as_stale():
    run_in_child(FAILED_BATCH)


def test_objects_pickled_together_share_their_graph_and_copies_share_nothing():
    graph = starting_graph(False, 2)()
    bfs, cores = IncrementalBFS(graph, 0), IncrementalKCore(graph)
    stream = Stream(graph, [bfs, cores])
    count = IncrementalTriangleCount(graph)
    loaded = pickle.loads(pickle.dumps([stream, bfs, count]))
    assert loaded[1] is loaded[0].analytics[0]
    twin_stream, twin_bfs, twin_count = loaded
    # Two analytics over one graph keep one graph: a batch through the stream reaches both.
    batch = batch_of(("add", 0, 40), ("remove", 0, 1))
    twin_stream.apply(batch)
    assert twin_bfs.distances[40] == 1 and bfs.distances[40] != 1
    # A stream takes only analytics built over its very graph object.
    Stream(twin_stream.graph, [twin_count])
    assert twin_count.value() == count.value()
    # An analytic copied alone comes with a graph of its own, whichever way it is copied.
    for alone in (copy.copy(bfs), copy.deepcopy(bfs), pickle.loads(pickle.dumps(bfs, 5))):
        alone.apply(batch)
        assert alone.distances[40] == 1
    assert graph.neighbors(0) == describe_graph(starting_graph(False, 2)())[2][0]
    assert bfs.distances[40] != 1


def test_a_checkpoint_file_keeps_the_sharing_and_the_containers(tmp_path):
    graph = starting_graph(True, 4)()
    pagerank = IncrementalPageRank(graph)
    stream = Stream(graph, [IncrementalComponents(graph), pagerank])
    weighted = WeightedGraph(3, directed=True)
    weighted.apply(batch_of(("add", 0, 1, 2**64 - 1), ("add", 1, 2, 0), weighted=True))
    path = tmp_path / "many.ckpt"
    brivanta_checkpoint.save({"stream": stream, "pagerank": pagerank,
                              "more": (weighted, [IncrementalWeightedSSSP(weighted, 1)])}, str(path))
    loaded = brivanta_checkpoint.load(path)
    assert loaded["pagerank"] is loaded["stream"].analytics[1]
    assert everything(loaded["stream"]) == everything(stream)
    twin_weighted, (search,) = loaded["more"]
    assert twin_weighted.neighbors(0) == [(1, 2**64 - 1)] and search.distances[2] == 0
    # Saving again replaces the file whole.
    brivanta_checkpoint.save([], path)
    assert brivanta_checkpoint.load(path) == []
    assert os.listdir(tmp_path) == ["many.ckpt"]


def reduced(obj):
    function, args = brivanta_checkpoint._reduce(obj)
    return function, list(args)


def graph_case(change):
    graph = Graph(4)
    graph.apply(batch_of(("add", 0, 1), ("add", 1, 2), ("add", 3, 3)))
    function, args = reduced(graph)
    change(args)
    return lambda: function(*args)


def weighted_case(change):
    graph = WeightedGraph(3)
    graph.apply(batch_of(("add", 0, 1, 5), ("add", 1, 2, 7), weighted=True))
    function, args = reduced(graph)
    change(args)
    return lambda: function(*args)


def analytic_case(make, change):
    graph = Graph(4)
    graph.apply(batch_of(("add", 0, 1), ("add", 1, 2), ("add", 2, 3)))
    function, args = reduced(make(graph))
    args[0] = (graph,)
    change(args)
    return lambda: function(*args)


def put(index, value):
    def change(args):
        args[index] = value
    return change


def lists(offsets, targets):
    def change(args):
        args[3] = np.array(offsets, np.uint64)
        args[4] = np.array(targets, np.uint32)
    return change


def poke(index, at, value):
    def change(args):
        args[index] = args[index].copy()
        args[index][at] = value
    return change


REFUSALS = [
    (graph_case(put(3, np.array([1, 1, 3, 4, 5], np.uint64))), "offsets\\[0\\] is not 0"),
    (graph_case(put(3, np.array([0, 1, 3], np.uint64))), "offsets\\[2\\] = 3 disagrees with the 5 targets"),
    (graph_case(put(3, np.array([0, 2, 1, 4, 5], np.uint64))), "offsets\\[2\\] = 1 is below"),
    (graph_case(poke(4, 0, 7)), "targets\\[0\\] = 7 is not below the vertex count 4"),
    (graph_case(put(4, np.array([1, 2, 0, 1, 3], np.uint32))), "vertex 1 is not strictly ascending"),
    (graph_case(poke(4, 0, 2)), "undirected edge \\(0, 2\\) has no matching"),
    # Two entries name vertex 2, whose list holds one mirror; the second one's cursor runs on into
    # the next list, which happens to start with the right id.
    (graph_case(lists([0, 1, 3, 4, 5], [2, 2, 3, 0, 1])),
     "undirected edge \\(1, 2\\) has no matching \\(2, 1\\)"),
    # ... and here past the end of the last list.
    (graph_case(lists([0, 1, 2, 2, 3], [3, 3, 0])),
     "undirected edge \\(1, 3\\) has no matching \\(3, 1\\)"),
    (weighted_case(poke(5, 0, 8)), "undirected edge \\(0, 1\\) has no matching \\(1, 0\\) of the same weight"),
    (graph_case(put(4, np.array([1, 0, 2, 1, 3], np.int32))), "targets has dtype int32"),
    (graph_case(put(4, [1, 0, 2, 1, 3])), "targets must be a NumPy array"),
    (graph_case(put(3, np.zeros((2, 5), np.uint64))), "not a one-dimensional"),
    (graph_case(put(0, 1)), "directed must be a bool"),
    (graph_case(put(1, -1)), "version is not an integer from 0"),
    (graph_case(lambda args: args.pop()), "takes 5 arguments"),
    (analytic_case(lambda g: IncrementalBFS(g, 0), poke(2, 1, 4)), "distances\\[1\\] = 4 is neither"),
    (analytic_case(lambda g: IncrementalBFS(g, 0), poke(2, 0, 1)), "the source's distance is not 0"),
    (analytic_case(lambda g: IncrementalBFS(g, 0), put(2, np.zeros(3, np.uint32))),
     "3 entries, and an analytic in step"),
    (analytic_case(lambda g: IncrementalBFS(g, 0), put(0, (WeightedGraph(4),))),
     "its graph must be a brivanta.Graph"),
    (analytic_case(lambda g: IncrementalBFS(g, 0), put(0, (Graph(1), Graph(1)))), "must be a tuple of 1"),
    (analytic_case(IncrementalComponents, put(1, np.array([1, 2, 0, 3], np.uint32))),
     "parent links through vertex . form a cycle"),
    (analytic_case(IncrementalComponents, poke(1, 2, 9)), "parent\\[2\\] = 9 is outside the forest"),
    (analytic_case(IncrementalComponents, poke(2, 0, 200)), "rank\\[0\\] = 200 is above 32"),
    (analytic_case(IncrementalComponents, put(2, np.zeros(3, np.uint8))), "3 ranks for 4 parents"),
    (analytic_case(IncrementalKCore, put(1, np.zeros(5, np.uint32))), "core has 5 entries for a graph of 4"),
    (analytic_case(IncrementalKCore, poke(1, 3, 99)), "core\\[3\\] = 99 is above any degree"),
    (analytic_case(IncrementalPageRank, put(1, 1)), "damping must be a float"),
    (analytic_case(lambda g: IncrementalTriangleCount(g), put(1, 2**64)), "count is not an integer"),
    (analytic_case(Connectivity, poke(5, 3, 2)), "vertex 3 has a label other than its root's"),
    (analytic_case(Connectivity, put(8, 3)), "components = 3, but the forest has 1 trees"),
    (analytic_case(Connectivity, poke(1, 0, 0)), "links of vertex 0 to its parent and siblings disagree"),
    (analytic_case(Connectivity, poke(6, 0, 5)), "size\\[0\\] = 5, but 4 vertices have that label"),
    (analytic_case(Connectivity, put(7, 0)), "list of unused labels reaches 0, which is no unused label"),
    (analytic_case(DynamicPageRank, poke(3, 2, float("nan"))), "estimate or residual of vertex 2 is not a finite"),
    (analytic_case(DynamicPageRank, put(5, np.array([1, 1], np.uint32))), "queue\\[1\\] = 1 .* queued twice"),
    (analytic_case(DynamicPageRank, put(5, np.array([4], np.uint32))), "queue\\[0\\] = 4 is not a vertex"),
    (analytic_case(DynamicPageRank, put(2, 0.0)), "tolerance is not between"),
    (analytic_case(DynamicPageRank, put(4, np.zeros(3))), "3 residuals for 4 estimates"),
]


@pytest.mark.parametrize("build, message", REFUSALS, ids=[m for _, m in REFUSALS])
def test_the_reconstructors_refuse_states_no_object_could_reach(build, message):
    with pytest.raises((ValueError, TypeError), match=message):
        build()


def plain_fault(n, offsets, targets, weights, directed):
    """What is wrong with lists whose offsets are sound, found from scratch: the first id out of
    range or out of order, else (undirected) whether some entry lacks its mirror of the same
    weight; None when nothing is."""
    entries = set()
    for x in range(n):
        row = targets[offsets[x]:offsets[x + 1]]
        for k, y in enumerate(row):
            if y >= n:
                return "is not below the vertex count"
            if k > 0 and y <= row[k - 1]:
                return "is not strictly ascending"
            entries.add((x, int(y), None if weights is None else int(weights[offsets[x] + k])))
    if not directed and any((y, x, w) not in entries for x, y, w in entries):
        return "has no matching"
    return None


def damaged_lists(rng, weighted):
    """The lists of a random graph, often with an entry changed, dropped, added or swapped with
    its neighbour, or a weight changed: sound offsets, anything else possible."""
    n = rng.randrange(1, 9)
    out = {x: {} for x in range(n)}
    for _ in range(rng.randrange(3 * n)):
        u, v, w = rng.randrange(n), rng.randrange(n), rng.randrange(1, 4)
        out[u][v] = out[v][u] = w
    rows = [sorted(out[x].items()) for x in range(n)]
    for _ in range(rng.choice([0, 1, 1, 2])):
        x = rng.randrange(n)
        row = rows[x]
        how = rng.randrange(5)
        if how == 0 and row:
            row[rng.randrange(len(row))] = (rng.randrange(n + 1), row[0][1])
        elif how == 1 and row:
            row.pop(rng.randrange(len(row)))
        elif how == 2:
            y = rng.randrange(n)
            if y not in dict(row):
                row.append((y, rng.randrange(1, 4)))
                row.sort()
        elif how == 3 and len(row) > 1:
            k = rng.randrange(len(row) - 1)
            row[k], row[k + 1] = row[k + 1], row[k]
        elif how == 4 and row:
            k = rng.randrange(len(row))
            row[k] = (row[k][0], row[k][1] + 1)
    offsets = np.cumsum([0] + [len(r) for r in rows]).astype(np.uint64)
    targets = np.array([y for r in rows for y, _ in r], np.uint32)
    weights = np.array([w for r in rows for _, w in r], np.uint64) if weighted else None
    return n, offsets, targets, weights


@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
def test_the_list_checks_agree_with_a_plain_one_on_random_damage(weighted, directed):
    rng = random.Random(11)
    for case in range(600):
        n, offsets, targets, weights = damaged_lists(rng, weighted)
        if weighted:
            build = lambda: brivanta_checkpoint._weighted_graph(directed, 1, 1, offsets, targets, weights)
        else:
            build = lambda: brivanta_checkpoint._graph(directed, 1, 1, offsets, targets)
        fault = plain_fault(n, offsets, targets, weights, directed)
        if fault is None:
            build()
        else:
            with pytest.raises(ValueError, match=fault):
                build()


def test_what_cannot_be_pickled_says_so():
    with pytest.raises(TypeError, match="never initialised"):
        pickle.dumps(IncrementalBFS.__new__(IncrementalBFS))
    with pytest.raises(TypeError, match="cannot take a set apart"):
        brivanta_checkpoint.save({1, 2}, os.devnull)
    with pytest.raises(TypeError, match="keys of a saved dict must be str"):
        brivanta_checkpoint.save({1: Graph()}, os.devnull)


def sample_objects():
    """The state kept in tests/python/data/checkpoint-v1.brvckpt: a stream over a directed graph
    with every unweighted analytic and a count window, some out of step, and a weighted graph
    with a search."""
    rng = random.Random(2024)
    graph = starting_graph(True, 9)()
    # The analytics that the first version's file could hold: all but DynamicPageRank.
    makers = [make for make in unweighted_makers() if not isinstance(make(Graph(1)), DynamicPageRank)]
    stream = Stream(graph, [make(graph) for make in makers], CountWindow(40))
    for index, (batch, _) in enumerate(random_stream(rng, graph, "everything", 12, 7)):
        (graph.apply if index == 10 else stream.apply)(batch)
    weighted = WeightedGraph(6)
    weighted.apply(batch_of(("add", 0, 1, 3), ("add", 1, 5, 4), ("add", 0, 5, 9), weighted=True))
    return {"stream": stream, "search": IncrementalWeightedSSSP(weighted, 0)}


SAMPLE = os.path.join(HERE, "data", "checkpoint-v1.brvckpt")


def test_a_file_of_the_first_format_version_still_loads():
    loaded = brivanta_checkpoint.load(SAMPLE)
    expected = sample_objects()
    assert everything(loaded["stream"]) == everything(expected["stream"])
    assert loaded["search"].distances == expected["search"].distances == [0, 3, 2**62 - 1, 2**62 - 1, 2**62 - 1, 7]
    batch = batch_of(("add", 3, 4), ("remove", 0, 1))
    loaded["stream"].apply(batch)
    expected["stream"].apply(batch)
    assert everything(loaded["stream"]) == everything(expected["stream"])


def every_analytic_file(path):
    """A file of today's format holding a stream with every unweighted analytic, DynamicPageRank
    included, part-way through a stream of batches."""
    rng = random.Random(8)
    graph = starting_graph(False, 6)()
    stream = Stream(graph, [make(graph) for make in unweighted_makers()])
    for batch, _ in random_stream(rng, graph, "everything", 6, 9):
        stream.apply(batch)
    brivanta_checkpoint.save(stream, path)
    return path


@pytest.mark.parametrize("source", [lambda _: SAMPLE, every_analytic_file], ids=["kept-v1-file", "every-analytic"])
def test_damaged_files_give_only_value_errors(source, tmp_path):
    with open(source(tmp_path / "good"), "rb") as f:
        good = f.read()
    rng = random.Random(3)
    path = tmp_path / "damaged"
    cases = [good[:n] for n in range(0, len(good), max(1, len(good) // 1500))]
    for _ in range(2000):
        damaged = bytearray(good)
        damaged[rng.randrange(len(good))] ^= 1 << rng.randrange(8)
        cases.append(bytes(damaged))
    cases.append(good + b"\0" * 8)
    for data in cases:
        path.write_bytes(data)
        with pytest.raises(ValueError, match="checkpoint file"):
            brivanta_checkpoint.load(path)


def header_with(data, at, value, size=4):
    damaged = bytearray(data)
    damaged[at:at + size] = value.to_bytes(size, "little")
    return bytes(damaged)


@pytest.mark.parametrize("change, message", [
    (lambda d: b"PK\x03\x04" + d[4:], "not a brivanta checkpoint \\(wrong magic number\\)"),
    (lambda d: header_with(d, 8, 2), "format version 2, newer than this brivanta reads \\(1\\)"),
    (lambda d: header_with(d, 12, 0x0D0C0B0A), "byte-order mark"),
    (lambda d: header_with(d, 16, 2**40, 8), "2\\^?.*sections do not fit"),
    (lambda d: d[:20], "shorter than the 32-byte header"),
    (lambda d: d[:-1], "section \\d+ of \\d+ bytes from byte \\d+ runs past the end .*: truncated"),
    (lambda d: d + bytes(8), "\\d+ bytes long, but its sections end at byte \\d+"),
    (lambda d: d[:40] + bytes([d[40] ^ 1]) + d[41:], "do not match their checksum"),
    (lambda d: d[:-3] + bytes([d[-3] ^ 4]) + d[-2:], "section \\d+ .* does not match its checksum"),
])
def test_the_reader_says_what_is_wrong(change, message, tmp_path):
    with open(SAMPLE, "rb") as f:
        good = f.read()
    path = tmp_path / "bad"
    path.write_bytes(change(good))
    with pytest.raises(ValueError, match=message):
        brivanta_checkpoint.load(path)


CRASHING_SAVER = """
import sys
sys.path.insert(0, {here!r})
import brivanta, brivanta_checkpoint
from helpers import batch_of

# Two states, told apart by their graph's version; saved in turn over one path until killed.
states = []
for version in (1, 2):
    graph = brivanta.Graph(0)
    for k in range(version):
        graph.apply(batch_of(*[("add", i, (i * 7919 + k) % 60000) for i in range(60000)]))
    states.append([graph, brivanta.IncrementalComponents(graph)])
brivanta_checkpoint.save(states[1], sys.argv[1])
print("ready", flush=True)
while True:
    for state in states:
        brivanta_checkpoint.save(state, sys.argv[1])
"""


def test_a_save_killed_at_any_moment_leaves_the_old_file_or_the_new(tmp_path):
    path = tmp_path / "target.ckpt"
    script = tmp_path / "saver.py"
    script.write_text(CRASHING_SAVER.format(here=HERE))
    rng = random.Random(1)
    seen = set()
    for _ in range(8):
        with subprocess.Popen([sys.executable, str(script), str(path)], stdout=subprocess.PIPE,
                              text=True) as child:
            assert child.stdout.readline().strip() == "ready"
            time.sleep(rng.uniform(0.0, 0.3))
            child.send_signal(signal.SIGKILL)
        graph, components = brivanta_checkpoint.load(path)
        assert graph.version in (1, 2)
        assert components.component(59999) == IncrementalComponents(graph).component(59999)
        seen.add(graph.version)
        for leftover in tmp_path.glob(".target.ckpt.*.tmp"):
            leftover.unlink()
    assert seen
