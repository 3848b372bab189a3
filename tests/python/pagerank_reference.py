"""The plain reference for the PageRank tests: a NumPy power iteration over the pairs of an
EdgeModel (helpers), written for clarity rather than speed and without reading the store."""

from typing import NamedTuple

import numpy as np


class Run(NamedTuple):
    values: np.ndarray
    iterations: int
    converged: bool
    residual_l1: float  # of the last iteration
    residual_linf: float


def pagerank(model, damping=0.85, max_iterations=200, tol=1e-12):
    """Power iteration from the uniform vector with the dangling mass spread uniformly; stops
    once the largest change is at most `tol`."""
    n = model.n
    if n == 0:
        return Run(np.zeros(0), 0, True, 0.0, 0.0)
    edges = np.array(sorted(model.pairs), dtype=np.int64).reshape(-1, 2)
    tails, heads = edges[:, 0], edges[:, 1]
    degree = np.bincount(tails, minlength=n).astype(float)
    x = np.full(n, 1.0 / n)
    l1 = linf = 0.0
    for iteration in range(1, max_iterations + 1):
        dangling = x[degree == 0].sum()
        nxt = np.full(n, (1.0 - damping) / n + damping * dangling / n)
        np.add.at(nxt, heads, damping * x[tails] / degree[tails])
        change = np.abs(nxt - x)
        l1, linf = change.sum(), change.max()
        x = nxt
        if linf <= tol:
            return Run(x, iteration, True, l1, linf)
    return Run(x, max_iterations, False, l1, linf)
