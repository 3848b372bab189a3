// ChunkedCsr: the base index of a graph's frozen lists.
//
// The vertex range is cut into chunks of kChunkVertices consecutive vertices, each a small CSR
// of its own (offsets and targets). Growing the range appends to the last chunk instead of
// reallocating one large offset array, and a chunk can be rewritten on its own: compaction
// folds the pending changes of one chunk's vertices into it without touching the rest.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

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
};

}  // namespace brivanta
