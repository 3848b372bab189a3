"""The module's public surface, in one place: every class with how to make a working instance
and one working use of each of its public members, and every function, in the order the module
registers them. Tests walk these tables to reach every name, so a class, member or function
added to the module must be added here too (test_bindings and test_module say which one is
missing)."""

import brivanta as b
from helpers import batch_of


def _batch():
    return batch_of(("add", 0, 1))


def _weighted_batch():
    return batch_of(("add", 0, 1, 5), weighted=True)


# class name -> (make an initialised instance, {member: use of the member on an instance}), in
# the order of registration. Class-level (static) properties are not listed: they need no
# instance.
SURFACE = {
    "UpdateBatch": (b.UpdateBatch, {
        "add": lambda o: o.add(0, 1),
        "remove": lambda o: o.remove(0, 1),
    }),
    "Graph": (lambda: b.Graph(3), {
        "add_edge": lambda o: o.add_edge(0, 1),
        "remove_edge": lambda o: o.remove_edge(0, 1),
        "apply": lambda o: o.apply(_batch()),
        "neighbors": lambda o: o.neighbors(0),
        "version": lambda o: o.version,
        "vertex_count": lambda o: o.vertex_count,
        "compact": lambda o: o.compact(),
    }),
    "PageRankValidation": (lambda: b.IncrementalPageRank(b.Graph(3)).validate_against_full(), {
        name: (lambda name: lambda o: getattr(o, name))(name) for name in (
            "l1_error", "linf_error", "local_residual_l1", "local_residual_linf",
            "reference_residual_l1", "reference_residual_linf", "reference_iterations",
            "reference_converged", "within_tolerance", "fallback_applied")
    }),
    "IncrementalTriangleCount": (lambda: b.IncrementalTriangleCount(b.Graph(3)), {
        "value": lambda o: o.value(),
        "apply": lambda o: o.apply(_batch()),
    }),
    "IncrementalBFS": (lambda: b.IncrementalBFS(b.Graph(3), 0), {
        "distances": lambda o: o.distances,
        "apply": lambda o: o.apply(_batch()),
        "recompute": lambda o: o.recompute(),
    }),
    "IncrementalComponents": (lambda: b.IncrementalComponents(b.Graph(3)), {
        "component": lambda o: o.component(0),
        "apply": lambda o: o.apply(_batch()),
        "last_repaired_vertices": lambda o: o.last_repaired_vertices,
    }),
    "IncrementalKCore": (lambda: b.IncrementalKCore(b.Graph(3)), {
        "core": lambda o: o.core,
        "apply": lambda o: o.apply(_batch()),
        "recompute": lambda o: o.recompute(),
        "last_repaired_vertices": lambda o: o.last_repaired_vertices,
    }),
    "IncrementalPageRank": (lambda: b.IncrementalPageRank(b.Graph(3)), {
        "values": lambda o: o.values,
        "apply": lambda o: o.apply(_batch()),
        "recompute": lambda o: o.recompute(),
        "validate_against_full": lambda o: o.validate_against_full(),
        "apply_validated": lambda o: o.apply_validated(_batch()),
        "last_repaired_vertices": lambda o: o.last_repaired_vertices,
        "last_repair_iterations": lambda o: o.last_repair_iterations,
        "last_residual_l1": lambda o: o.last_residual_l1,
        "last_residual_linf": lambda o: o.last_residual_linf,
        "last_full_recompute_converged": lambda o: o.last_full_recompute_converged,
    }),
    "WeightedUpdateBatch": (b.WeightedUpdateBatch, {
        "add": lambda o: o.add(0, 1, 2),
        "remove": lambda o: o.remove(0, 1),
        "update": lambda o: o.update(0, 1, 2),
    }),
    "WeightedGraph": (lambda: b.WeightedGraph(3), {
        "apply": lambda o: o.apply(_weighted_batch()),
        "weight": lambda o: o.weight(0, 1),
        "neighbors": lambda o: o.neighbors(0),
        "version": lambda o: o.version,
        "vertex_count": lambda o: o.vertex_count,
        "directed": lambda o: o.directed,
    }),
    "IncrementalWeightedSSSP": (lambda: b.IncrementalWeightedSSSP(b.WeightedGraph(3), 0), {
        "distances": lambda o: o.distances,
        "apply": lambda o: o.apply(_weighted_batch()),
        "recompute": lambda o: o.recompute(),
    }),
}

# Static members: answer on the class, without an instance.
STATIC_MEMBERS = {"unreachable"}

# The functions, registered after the classes.
FUNCTIONS = ["from_numpy_edges", "from_scipy_csr", "from_arrow_columns", "from_arrow_table"]

# Every public name the module may register, in the order the module body registers them.
REGISTRATION_ORDER = [*SURFACE, *FUNCTIONS]

# The analytics: the graph class each is built over and its arguments after the graph. A name
# with a module in front is a companion module's analytic.
ANALYTICS = {
    "IncrementalTriangleCount": (b.Graph, ()),
    "IncrementalBFS": (b.Graph, (0,)),
    "IncrementalComponents": (b.Graph, ()),
    "IncrementalKCore": (b.Graph, ()),
    "IncrementalPageRank": (b.Graph, ()),
    "IncrementalWeightedSSSP": (b.WeightedGraph, (0,)),
    "brivanta_stream.Connectivity": (b.Graph, ()),
    "brivanta_stream.DynamicPageRank": (b.Graph, ()),
}


def _bits(values):
    return [x.hex() for x in values]


def _labels(analytic, n, *more):
    return [(analytic.component(v), *(read(analytic, v) for read in more)) for v in range(n + 3)]


# Everything Python can read of each analytic over a graph of n vertices, floats by their exact
# bits, for tests that compare two analytics that must agree. Labels are read past the graph
# too: a vertex the analytic has not taken in answers as an isolated one.
READABLE = {
    "IncrementalTriangleCount": lambda a, n: a.value(),
    "IncrementalBFS": lambda a, n: a.distances,
    "IncrementalComponents": lambda a, n: (_labels(a, n), a.last_repaired_vertices),
    "IncrementalKCore": lambda a, n: (a.core, a.last_repaired_vertices),
    "IncrementalPageRank": lambda a, n: (
        _bits(a.values), a.last_repaired_vertices, a.last_repair_iterations,
        a.last_residual_l1.hex(), a.last_residual_linf.hex(), a.last_full_recompute_converged),
    "IncrementalWeightedSSSP": lambda a, n: a.distances,
    "brivanta_stream.Connectivity": lambda a, n: (
        _labels(a, n, lambda a, v: a.component_size(v)), a.component_count,
        a.last_searched_vertices, a.last_merges, a.last_splits),
    "brivanta_stream.DynamicPageRank": lambda a, n: (
        _bits(a.values), a.error_bound.hex(), a.last_pushed),
}


def analytic_name(cls):
    """The class's key in ANALYTICS and READABLE: its name, with its module in front when that
    is a companion module."""
    return cls.__name__ if cls.__module__ == "brivanta" else f"{cls.__module__}.{cls.__name__}"
