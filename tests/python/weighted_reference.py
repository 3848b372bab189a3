"""Plain references for the weighted graph tests: an edge-dictionary model of a weighted graph
and a heap Dijkstra over it, both written for clarity rather than speed."""

import heapq

UNREACHABLE = 2**62 - 1


class WeightedModel:
    """A weighted graph as a dict of dicts, changed by the same events as a batch:
    ("add" | "update", u, v, weight) and ("remove", u, v)."""

    def __init__(self, n, directed):
        self.n = n
        self.directed = directed
        self.out = {x: {} for x in range(n)}
        self.inserted = []  # every (u, v) set by an insertion, oldest first

    def apply(self, events):
        for event in events:
            kind, u, v = event[:3]
            for x in range(self.n, max(u, v) + 1):
                self.out[x] = {}
            self.n = max(self.n, u + 1, v + 1)
            if kind != "remove":
                self.inserted.append((u, v))
            pairs = [(u, v)] if self.directed or u == v else [(u, v), (v, u)]
            for a, b in pairs:
                if kind == "remove":
                    self.out[a].pop(b, None)
                else:
                    self.out[a][b] = event[3]

    def neighbors(self, x):
        return sorted(self.out.get(x, {}).items())


def dijkstra(model, source):
    """Distances from `source`; UNREACHABLE where no path is shorter than UNREACHABLE."""
    dist = [UNREACHABLE] * model.n
    if source >= model.n:
        return dist
    done = set()
    heap = [(0, source)]
    while heap:
        d, x = heapq.heappop(heap)
        if x in done:
            continue
        done.add(x)
        dist[x] = d
        for y, w in model.out[x].items():
            if y not in done and d + w < UNREACHABLE:
                heapq.heappush(heap, (d + w, y))
    return dist


def fill(batch, events):
    """Adds `events` to a WeightedUpdateBatch and returns it."""
    for event in events:
        getattr(batch, event[0])(*event[1:])
    return batch
