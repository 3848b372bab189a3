// ChunkedCsr: the base index of a graph's frozen lists.
//
// The vertex range is cut into chunks of kChunkVertices consecutive vertices, each a small CSR
// of its own (offsets and targets). Growing the range appends to the last chunk instead of
// reallocating one large offset array, and a chunk can be rewritten on its own: compaction
// folds the pending changes of one chunk's vertices into it without touching the rest. A bulk
// load writes the whole index at once from a stream of (tail, head) pairs (fill).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "brivanta/graph/radix_sort.hpp"
#include "brivanta/graph/update_batch.hpp"

namespace brivanta {

struct CsrChunk {
  std::uint64_t first_vertex = 0;
  std::uint64_t count = 0;
  std::vector<std::uint64_t> offsets;
  std::vector<VertexId> targets;
};

class ChunkedCsr {
 public:
  // Small enough that rewriting one chunk is a short, steady cost next to a batch of changes,
  // large enough that the chunk headers stay a small fraction of the offsets.
  static constexpr std::uint64_t kChunkVertices = 4096;
  static constexpr unsigned kChunkShift = std::countr_zero(kChunkVertices);
  static constexpr std::uint64_t kNoCap = std::numeric_limits<std::uint64_t>::max();

  std::vector<CsrChunk> chunks;
  std::uint64_t vertex_count = 0;

  static std::size_t chunk_of(std::uint64_t x) { return static_cast<std::size_t>(x >> kChunkShift); }

  std::span<const VertexId> range(std::uint64_t x) const {
    const CsrChunk& c = chunks[chunk_of(x)];
    const std::uint64_t i = x - c.first_vertex;
    return {c.targets.data() + c.offsets[i], c.offsets[i + 1] - c.offsets[i]};
  }

  // Growth in two steps so that a failed allocation changes nothing: `prepare_growth` makes
  // every allocation (room in `chunks` and in the last chunk's offsets, and the new chunks
  // themselves), `commit_growth` only fills reserved storage and cannot throw.
  std::vector<CsrChunk> prepare_growth(std::uint64_t n) {
    std::vector<CsrChunk> fresh;
    if (n <= vertex_count) return fresh;
    const std::uint64_t chunks_needed = (n + kChunkVertices - 1) / kChunkVertices;
    fresh.reserve(chunks_needed - std::min<std::uint64_t>(chunks_needed, chunks.size()));
    std::uint64_t covered = vertex_count;
    if (covered % kChunkVertices != 0) {
      CsrChunk& last = chunks.back();
      reserve_geometric(last.offsets, std::min(n - last.first_vertex, kChunkVertices) + 1,
                        kChunkVertices + 1);
      covered = last.first_vertex + kChunkVertices;
    }
    for (std::uint64_t first = covered; first < n; first += kChunkVertices) {
      CsrChunk c;
      c.first_vertex = first;
      c.count = std::min(n - first, kChunkVertices);
      c.offsets.assign(c.count + 1, 0);
      fresh.push_back(std::move(c));
    }
    reserve_geometric(chunks, chunks.size() + fresh.size(), kNoCap);
    return fresh;
  }

  // Reserves room for `need` elements, at least doubling the capacity (up to `cap`) so that a
  // vertex range growing one id at a time stays amortised linear.
  template <typename T>
  static void reserve_geometric(std::vector<T>& v, std::uint64_t need, std::uint64_t cap) {
    if (v.capacity() >= need) return;
    v.reserve(std::max(need, std::min<std::uint64_t>(2 * v.capacity(), cap)));
  }

  void commit_growth(std::uint64_t n, std::vector<CsrChunk>&& fresh) noexcept {
    if (n <= vertex_count) return;
    if (vertex_count % kChunkVertices != 0) {
      CsrChunk& last = chunks.back();
      last.count = std::min(n - last.first_vertex, kChunkVertices);
      last.offsets.resize(last.count + 1, last.targets.size());
      vertex_count = last.first_vertex + last.count;
    }
    for (CsrChunk& c : fresh) {
      vertex_count = c.first_vertex + c.count;
      chunks.push_back(std::move(c));
    }
  }

  void grow(std::uint64_t n) { commit_growth(n, prepare_growth(n)); }

  // Writes the lists given by `entries` (which calls its argument with every (tail, head) pair)
  // into this index, whose chunks cover the vertex range with empty ranges. With `dedup`, each
  // list is sorted and its duplicates dropped; otherwise the pairs must come ordered by tail and
  // then head already, without duplicates. Returns the number of stored ids.
  template <typename Entries>
  std::uint64_t fill(const Entries& entries, bool dedup) {
    constexpr std::uint64_t kMask = kChunkVertices - 1;
    static_assert(kMask <= std::numeric_limits<std::uint16_t>::max());
    // Writing every id straight to its place would scatter writes over the whole index, a
    // cache miss each. Instead the ids are first dealt to their chunks, in arrival order, with
    // the tail's place in its chunk beside each (a few hundred write streams that the caches
    // absorb), and then each chunk is ordered by tail on its own, within the caches.
    const std::size_t count = chunks.size();
    std::vector<std::uint64_t> per_chunk(count, 0);
    entries([&](VertexId x, VertexId) { ++per_chunk[x >> kChunkShift]; });
    // One block for every chunk's tails, so that it goes back to the system in one piece when
    // the load ends instead of leaving holes between the lists.
    std::vector<std::size_t> local_start(count + 1, 0);
    for (std::size_t c = 0; c < count; ++c) local_start[c + 1] = local_start[c] + per_chunk[c];
    std::vector<std::uint16_t> local(local_start[count]);
    std::vector<VertexId*> heads(count);
    std::vector<std::uint16_t*> tails(count);
    for (std::size_t c = 0; c < count; ++c) {
      chunks[c].targets.resize(per_chunk[c]);
      heads[c] = chunks[c].targets.data();
      tails[c] = local.data() + local_start[c];
    }
    entries([&](VertexId x, VertexId y) {
      const std::size_t c = x >> kChunkShift;
      *heads[c]++ = y;
      *tails[c]++ = static_cast<std::uint16_t>(x & kMask);
    });
    std::vector<VertexId> scratch;
    for (std::size_t c = 0; c < count; ++c) {
      CsrChunk& chunk = chunks[c];
      const std::span<const std::uint16_t> tail(local.data() + local_start[c], per_chunk[c]);
      // Counts at offsets[x + 1], each then turned into the start of x's range and advanced
      // past every id placed in x (a stable counting sort, so arrival order is kept).
      for (const std::uint16_t x : tail) ++chunk.offsets[x + 1];
      std::uint64_t sum = 0;
      for (std::uint64_t i = 1; i <= chunk.count; ++i) sum += std::exchange(chunk.offsets[i], sum);
      scratch.assign(chunk.targets.begin(), chunk.targets.end());
      for (std::size_t k = 0; k < tail.size(); ++k) chunk.targets[chunk.offsets[tail[k] + 1]++] = scratch[k];
      if (dedup) {
        VertexId* t = chunk.targets.data();
        std::uint64_t write = 0;
        for (std::uint64_t i = 0; i < chunk.count; ++i) {
          VertexId* first = t + chunk.offsets[i];
          VertexId* last = t + chunk.offsets[i + 1];
          sort_vertex_ids(first, last);
          last = std::unique(first, last);
          chunk.offsets[i] = write;
          write = static_cast<std::uint64_t>(std::copy(first, last, t + write) - t);
        }
        chunk.offsets[chunk.count] = write;
        chunk.targets.resize(write);
        // Duplicates are rare; give the slack back only when it is worth a copy.
        if (write < chunk.targets.capacity() - chunk.targets.capacity() / 8) {
          chunk.targets.shrink_to_fit();
        }
      }
    }
    std::uint64_t stored = 0;
    for (const CsrChunk& chunk : chunks) stored += chunk.targets.size();
    return stored;
  }
};

}  // namespace brivanta
