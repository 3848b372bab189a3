"""The plain reference for the weighted graph tests: a heap Dijkstra over a weighted EdgeModel
(helpers), written for clarity rather than speed."""

import heapq

UNREACHABLE = 2**62 - 1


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
