// When a graph folds its pending changes into the frozen lists.
//
// Changes accumulate in the delta logs; queries and changes get slower as runs grow, and the
// logs hold memory. Compaction works chunk by chunk of the base index: once the pending entries
// of one chunk's vertices reach a fixed share of what rewriting that chunk costs (its frozen
// ids plus its vertices), the chunk is rewritten with them folded in and their runs are
// cleared. Each rewrite is short and its cost is paid for by the entries it removes, so a long
// stream runs at a steady rate with the logs a bounded fraction of the graph, instead of
// growing until one large pass. Each chunk's threshold is scaled by a factor between 1/2 and 1
// that changes with every rewrite: under a uniform stream all chunks fill at the same pace, and
// equal thresholds would make them all come due in the same batch, one whole-graph rewrite in
// a single batch; staggered thresholds spread the rewrites over the batches. The ledger below counts pending entries per chunk and lists the
// chunks changed since the last decision, so deciding costs nothing for untouched chunks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace brivanta {

struct CompactionPolicy {
  // A chunk is rewritten once its pending entries reach this share of its frozen ids plus its
  // vertices...
  static constexpr double kChunkDeltaRatio = 0.125;
  // ...and at least this many, so that a few changes never rewrite a chunk.
  static constexpr std::uint64_t kMinChunkDelta = 256;
  // The log segment of a changed chunk is repacked when more than this share of its storage is
  // dead space, once it holds at least kMinRepack elements.
  static constexpr double kWasteAnyBatch = 0.6;
  static constexpr std::uint64_t kMinRepack = 1024;

  static bool repack_segment(std::uint64_t storage, std::uint64_t live) {
    return storage >= kMinRepack &&
           static_cast<double>(live) < (1.0 - kWasteAnyBatch) * static_cast<double>(storage);
  }

  // `stagger` is the chunk's factor, in [1/2, 1].
  static bool rewrite_chunk(std::uint64_t pending, std::uint64_t frozen_ids, std::uint64_t vertices,
                            double stagger = 1.0) {
    return pending >= kMinChunkDelta &&
           static_cast<double>(pending) >=
               stagger * kChunkDeltaRatio * static_cast<double>(frozen_ids + vertices);
  }
};

// Pending delta entries per chunk of one direction, and the chunks changed since `take_dirty`.
// Storage is reserved when the vertex range grows, so recording a change cannot fail.
class ChunkLedger {
 public:
  void reserve(std::size_t chunks) {
    if (tallies_.capacity() < chunks) tallies_.reserve(std::max(chunks, 2 * tallies_.capacity()));
    if (dirty_.capacity() < chunks) dirty_.reserve(std::max(chunks, 2 * dirty_.capacity()));
  }
  // Within the reserved storage: cannot throw.
  void resize(std::size_t chunks) noexcept {
    if (tallies_.size() < chunks) tallies_.resize(chunks);
  }

  std::uint64_t pending(std::size_t chunk) const { return tallies_[chunk].pending; }

  // Records that `delta` entries (+1, 0 or -1) were added to the chunk's runs.
  void record(std::size_t chunk, std::int64_t delta) noexcept {
    Tally& t = tallies_[chunk];
    t.pending += static_cast<std::uint64_t>(delta);
    if (!t.dirty) {
      t.dirty = true;
      dirty_.push_back(static_cast<std::uint32_t>(chunk));
    }
  }
  void cleared(std::size_t chunk, std::uint64_t entries) noexcept { tallies_[chunk].pending -= entries; }
  // The chunk was rewritten: nothing of it is pending, and its threshold moves on.
  void rewritten(std::size_t chunk) noexcept {
    tallies_[chunk].pending = 0;
    ++tallies_[chunk].rewrites;
  }

  // The chunk's threshold factor, in [1/2, 1]: a fixed scramble of the chunk and how often it
  // was rewritten.
  double stagger(std::size_t chunk) const {
    std::uint64_t h = (std::uint64_t{chunk} << 32 | tallies_[chunk].rewrites) * 0x9E3779B97F4A7C15u;
    h ^= h >> 29;
    return 0.5 + static_cast<double>(h >> 48) / 131072.0;
  }

  // Calls f(chunk) for every chunk recorded since the last call, then forgets them.
  template <typename F>
  void take_dirty(F&& f) {
    for (const std::uint32_t c : dirty_) {
      tallies_[c].dirty = false;
      f(std::size_t{c});
    }
    dirty_.clear();
  }

  void reset() noexcept {
    for (Tally& t : tallies_) t = Tally{};
    dirty_.clear();
  }

 private:
  struct Tally {
    std::uint64_t pending = 0;
    std::uint32_t rewrites = 0;
    bool dirty = false;
  };
  std::vector<Tally> tallies_;
  std::vector<std::uint32_t> dirty_;
};

}  // namespace brivanta
