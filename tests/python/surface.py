"""Every class of the module: how to make a working instance, and one working use of each of
its public members. Tests walk this table to reach every member of every class, so a class or
member added to the module must be added here too (test_bindings says which one is missing)."""

import brivanta as b


def _batch():
    batch = b.UpdateBatch()
    batch.add(0, 1)
    return batch


def _weighted_batch():
    batch = b.WeightedUpdateBatch()
    batch.add(0, 1, 5)
    return batch


# class name -> (make an initialised instance, {member: use of the member on an instance}).
# Class-level (static) properties are not listed: they need no instance.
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
    "PageRankValidation": (lambda: b.IncrementalPageRank(b.Graph(3)).validate_against_full(), {
        name: (lambda name: lambda o: getattr(o, name))(name) for name in (
            "l1_error", "linf_error", "local_residual_l1", "local_residual_linf",
            "reference_residual_l1", "reference_residual_linf", "reference_iterations",
            "reference_converged", "within_tolerance", "fallback_applied")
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

# The analytics: the graph class each is built over and its arguments after the graph.
ANALYTICS = {
    "IncrementalTriangleCount": (b.Graph, ()),
    "IncrementalBFS": (b.Graph, (0,)),
    "IncrementalComponents": (b.Graph, ()),
    "IncrementalKCore": (b.Graph, ()),
    "IncrementalPageRank": (b.Graph, ()),
    "IncrementalWeightedSSSP": (b.WeightedGraph, (0,)),
}
