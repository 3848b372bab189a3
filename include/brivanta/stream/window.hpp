// EdgeWindow: the times of the edges a sliding window holds, and the edges that expire.
//
// A window keeps, for every edge inserted through it since its last removal, the largest
// insertion time seen (one time per undirected edge, keyed as u <= v). Edges it does not hold
// (the graph's edges from before the window) never expire. Time is either the events' own
// timestamps (a time window, `now` the largest timestamp taken so far, insertion or removal) or
// the running number of insertion events (a count window, `now` their number). An edge expires
// when its time is at most now - span; `expire` hands back every such edge, in ascending key
// order, and forgets it.
//
// Method. The edges are records {u, v, time} kept in two places:
// - a queue in arrival order, for edges whose time was at least the time of every record
//   queued before them: it stays sorted by time, so expiry pops records off its front and stops
//   at the first one still alive;
// - a binary min-heap by time, for late edges (a time below the queue's last one).
// A refresh to a later time moves the record (to the queue's back, or into or within the heap);
// the queue slot it leaves becomes a hole, marked in its chunk's hole bits and skipped when the
// front reaches it. An open-addressing index finds an edge's record: linear probing in Robin
// Hood order, one meta byte (a 3-bit fingerprint of the key and the entry's distance from its
// home slot) and one 32-bit location per slot. A search stops at the first entry nearer its home
// than the search has come, and reads a record only for an entry with its own home and
// fingerprint; a removal shifts the entries behind it back, so the index keeps no markers of
// removed entries and a steady window never rebuilds it. A location is a queue position modulo
// 2^31, or a heap position with the top bit set.
//
// Cost. Taking an event costs one index search and at most one move (O(log h) for the heap of h
// late edges); expiry costs one index removal per expired edge, plus the holes it skips (each
// created once), plus sorting the expired keys (by radix when many). A rebuild (compact the
// queue, re-create the index) runs when the index grows or shrinks past its load bounds; when
// only holes fill the queue, the queue is compacted in place and the index keeps its layout,
// its locations renumbered in one pass in address order. Either costs the window's size and is
// paid for by the operations that made the change. The searches of a batch wait on memory one
// after another unless asked for ahead: take and expire ask for the index lines (and take for
// the records) of the keys a few events on.
//
// Memory. 16 bytes per record, plus at most one hole per 16 queued records and one chunk of
// slack, plus 5 bytes per index slot at a load kept between 0.7 and 0.9 of the most edges held
// during the last two batches (a batch's insertions come before its expiries, so the index
// holds the peak): about 22 to 23.5 bytes per windowed edge in a steady stream, 24 after
// batches of a tenth of the window, beyond a constant. A rebuild takes 24 bytes per edge more
// while it runs.
//
// Failure behaviour. Allocation failures propagate. An operation that fails part-way leaves the
// window consistent with itself (every held edge findable and expirable) but possibly holding a
// different subset of the events' edges than a completed one would: a caller that then changes
// the graph differently must check presence before it trusts the window.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "brivanta/graph/radix_sort.hpp"
#include "brivanta/graph/update_batch.hpp"

namespace brivanta {

class EdgeWindow {
 public:
  enum class Clock { time, count };

  // An edge as the window keys it: u in the high half, v in the low half. Sorting keys sorts
  // edges by (u, v).
  using Key = std::uint64_t;
  static Key key_of(VertexId u, VertexId v) { return (Key{u} << 32) | v; }
  static VertexId tail(Key k) { return static_cast<VertexId>(k >> 32); }
  static VertexId head(Key k) { return static_cast<VertexId>(k); }

  // The most edges a window holds: locations need 31 bits with room for the holes.
  static constexpr std::size_t kMaxEdges = std::size_t{1} << 30;

  // span >= 1.
  EdgeWindow(Clock clock, std::uint64_t span, bool directed)
      : clock_(clock), span_(span), directed_(directed) {}

  Clock clock() const { return clock_; }
  std::uint64_t span() const { return span_; }
  bool directed() const { return directed_; }
  std::uint64_t now() const { return now_; }
  // Edges held (each undirected edge once).
  std::size_t size() const { return live_; }

  // The key of (u, v) in this window: an undirected edge as u <= v.
  Key key(VertexId u, VertexId v) const {
    return directed_ || u <= v ? key_of(u, v) : key_of(v, u);
  }

  // The time held for an edge, or nothing (0 and false) when the window does not hold it.
  bool time_of(VertexId u, VertexId v, std::uint64_t& time) const {
    const Key k = key(u, v);
    const std::size_t s = find(k);
    if (s == kNone) return false;
    time = record_at(slots_[s]).time;
    return true;
  }

  // Takes the events in order: an insertion holds its edge at the larger of its time and the
  // time held, a removal forgets its edge. `now` advances to the largest timestamp (time
  // window) or by the number of insertions (count window). Event is an EdgeUpdate or a
  // WeightedEdgeUpdate (an insertion is any event with `insert`, weight updates included).
  template <typename Event>
  void take(const Event* first, const Event* last) {
    // Events hit unrelated keys, so each search waits on memory: the index lines of the events
    // kFar ahead are asked for early, and kNear ahead, once those lines have come, the record
    // that the search will compare with (a present key's). The window does not change between
    // a request and its use in a way that matters: a prefetch is only a hint.
    const std::ptrdiff_t size = last - first;
    for (std::ptrdiff_t i = 0; i < std::min(size, kFar); ++i) prefetch_home(key(first[i].u, first[i].v));
    for (std::ptrdiff_t i = 0; i < std::min(size, kNear); ++i) prefetch_record(key(first[i].u, first[i].v));
    for (const Event* e = first; e != last; ++e) {
      if (last - e > kFar) prefetch_home(key(e[kFar].u, e[kFar].v));
      if (last - e > kNear) prefetch_record(key(e[kNear].u, e[kNear].v));
      if (!e->insert) {
        if (clock_ == Clock::time) now_ = std::max(now_, e->timestamp);
        forget(key(e->u, e->v));
        continue;
      }
      now_ = clock_ == Clock::count ? now_ + 1 : std::max(now_, e->timestamp);
      hold(key(e->u, e->v), clock_ == Clock::count ? now_ : e->timestamp);
    }
  }

  // Moves a time window's clock to t when t is later; a count window's clock moves only with
  // insertions.
  void advance_to(std::uint64_t t) { now_ = std::max(now_, t); }

  // Appends to `out` every held edge whose time is at most now - span, in ascending key order,
  // and forgets them. Returns how many it appended.
  std::size_t expire(std::vector<Key>& out) {
    const std::size_t before = out.size();
    if (now_ < span_) return 0;
    const std::uint64_t last_expired_time = now_ - span_;
    // The queue is read in order, so the index lines of the records kFar behind the front are
    // asked for before their searches.
    for (Position p = front_; p != back_ && p - front_ < static_cast<Position>(kFar); ++p) {
      if (!is_hole(p)) prefetch_home(queued(p).key);
    }
    while (front_ != back_) {
      const Position p = front_;
      if (back_ - p > static_cast<Position>(kFar)) {
        const Position ahead = p + static_cast<Position>(kFar);
        if (!is_hole(ahead)) prefetch_home(queued(ahead).key);
      }
      if (!is_hole(p)) {
        const Record& r = queued(p);
        if (r.time > last_expired_time) break;
        out.push_back(r.key);
        erase_slot(find(r.key));
      }
      pop_front();
    }
    while (!heap_.empty() && heap_.front().time <= last_expired_time) {
      const Record r = heap_.front();
      out.push_back(r.key);
      erase_slot(find(r.key));
      heap_remove(0);
    }
    sort_keys(out.data() + before, out.data() + out.size());
    if (out.size() > before) expired_any_ = true;
    maybe_rebuild();
    last_peak_ = peak_;
    peak_ = live_;
    return out.size() - before;
  }

  // Bytes the window keeps allocated: queue chunks, heap and index.
  std::size_t memory_bytes() const {
    return chunks_.capacity() * sizeof(void*) + chunks_.size() * sizeof(Chunk) +
           heap_.capacity() * sizeof(Record) + meta_.capacity() + slots_.capacity() * sizeof(Location);
  }

  // Every held edge with its time, in no particular order (for checkpoints and tests).
  template <typename F>
  void for_each(F&& f) const {
    for (Position p = front_; p != back_; ++p) {
      if (!is_hole(p)) f(queued(p).key, queued(p).time);
    }
    for (const Record& r : heap_) f(r.key, r.time);
  }

  // Makes this empty window hold `records` (distinct keys of this window's form, each time at
  // most `now`) with its clock at `now`, as for_each and now() gave them: a checkpoint's window.
  // Taken in ascending time, every record goes to the queue. Expiry then hands back exactly
  // what the saved window's would, whatever the queue and heap held there.
  void restore(std::uint64_t now, std::vector<std::pair<std::uint64_t, Key>> records) {
    std::sort(records.begin(), records.end());
    for (const auto& [time, k] : records) hold(k, time);
    now_ = now;
  }

 private:
  struct Record {
    Key key;
    std::uint64_t time;
  };
  using Position = std::uint64_t;  // absolute queue position, counted since the last rebuild
  using Location = std::uint32_t;

  static constexpr std::size_t kChunkBits = 12;
  static constexpr std::size_t kChunkRecords = std::size_t{1} << kChunkBits;
  struct Chunk {
    std::array<Record, kChunkRecords> records;
    std::array<std::uint64_t, kChunkRecords / 64> holes;
    // Scratch of compact_queue: the hole bits set before this chunk (from the first chunk's
    // start) and before each of its words.
    std::uint64_t holes_before;
    std::array<std::uint16_t, kChunkRecords / 64> word_holes_before;
  };

  static constexpr Location kInHeap = Location{1} << 31;
  static constexpr Location kPositionMask = kInHeap - 1;
  static constexpr std::size_t kNone = ~std::size_t{0};
  // A meta byte: the fingerprint in the high bits, the distance plus one in the others.
  static constexpr unsigned kFingerprintBits = 3;
  static constexpr unsigned kDistanceBits = 8 - kFingerprintBits;
  static constexpr unsigned kMaxDistance = (1u << kDistanceBits) - 2;
  static constexpr std::size_t kMinSlots = 64;
  // How far ahead take and expire ask for the index lines, and take for the records.
  static constexpr std::ptrdiff_t kFar = 16;
  static constexpr std::ptrdiff_t kNear = 8;
  // Below this many, expired keys are sorted by comparison; from it on by radix.
  static constexpr std::size_t kRadixSortMin = 512;

  Clock clock_;
  std::uint64_t span_;
  bool directed_;
  std::uint64_t now_ = 0;

  // The queue: positions [front_, back_); chunk i holds positions from base_ + i * kChunkRecords.
  std::vector<std::unique_ptr<Chunk>> chunks_;
  Position base_ = 0;
  Position front_ = 0;
  Position back_ = 0;
  std::uint64_t back_time_ = 0;  // time of the last record queued (alive or not)
  std::size_t holes_ = 0;        // holes in [front_, back_)

  std::vector<Record> heap_;

  // Index: per slot, a meta byte (0 empty; else a 3-bit fingerprint of the key and the entry's
  // distance from its home slot plus one, in 5 bits) and the record's location.
  std::vector<std::uint8_t> meta_;
  std::vector<Location> slots_;
  std::size_t live_ = 0;
  // The most edges held since the last expiry: a batch's insertions come before its expiries,
  // so the index must hold the peak, and shrinking it to the trough would grow it again at the
  // next batch.
  std::size_t peak_ = 0;
  std::size_t last_peak_ = 0;  // the peak before the last expiry
  bool expired_any_ = false;   // whether expire ever handed back an edge

  // ---- Queue -------------------------------------------------------------------------------

  Chunk& chunk_of(Position p) const { return *chunks_[(p - base_) >> kChunkBits]; }
  static std::size_t offset_of(Position p) { return static_cast<std::size_t>(p & (kChunkRecords - 1)); }
  Record& queued(Position p) const { return chunk_of(p).records[offset_of(p)]; }
  bool is_hole(Position p) const {
    const std::size_t o = offset_of(p);
    return (chunk_of(p).holes[o / 64] >> (o % 64)) & 1;
  }
  void make_hole(Position p) {
    const std::size_t o = offset_of(p);
    chunk_of(p).holes[o / 64] |= std::uint64_t{1} << (o % 64);
    ++holes_;
  }

  // Room for one more record at the back: a new chunk when the last one is full.
  void reserve_back() {
    if (((back_ - base_) >> kChunkBits) < chunks_.size()) return;
    auto chunk = std::make_unique<Chunk>();
    chunks_.push_back(std::move(chunk));
  }

  // Appends a record into room that reserve_back made; returns its position.
  Position push_back(const Record& r) noexcept {
    const Position p = back_;
    Chunk& c = chunk_of(p);
    const std::size_t o = offset_of(p);
    c.records[o] = r;
    c.holes[o / 64] &= ~(std::uint64_t{1} << (o % 64));
    ++back_;
    back_time_ = r.time;
    return p;
  }

  void pop_front() noexcept {
    if (is_hole(front_)) --holes_;
    ++front_;
    if (front_ - base_ == kChunkRecords) {
      chunks_.erase(chunks_.begin());
      base_ += kChunkRecords;
    }
    if (front_ == back_) {
      // No location points into an empty queue: it starts again at position 0, keeping at most
      // one chunk for the records to come.
      if (chunks_.size() > 1) chunks_.resize(1);
      base_ = front_ = back_ = 0;
    }
  }

  static Location queue_location(Position p) { return static_cast<Location>(p & kPositionMask); }
  Position position_of(Location l) const {
    return front_ + ((l - static_cast<Location>(front_)) & kPositionMask);
  }

  // ---- Heap of late records ------------------------------------------------------------------

  static Location heap_location(std::size_t i) { return static_cast<Location>(i) | kInHeap; }

  // Writes r at heap position i and points its index slot s there.
  void heap_put(std::size_t i, const Record& r, std::size_t s) {
    heap_[i] = r;
    slots_[s] = heap_location(i);
  }

  // Moves the record from i towards the root while its parent is later.
  void sift_up(std::size_t i, std::size_t s) {
    const Record r = heap_[i];
    while (i > 0) {
      const std::size_t parent = (i - 1) / 2;
      if (heap_[parent].time <= r.time) break;
      heap_put(i, heap_[parent], find(heap_[parent].key));
      i = parent;
    }
    heap_put(i, r, s);
  }

  void sift_down(std::size_t i, std::size_t s) {
    const Record r = heap_[i];
    const std::size_t n = heap_.size();
    for (;;) {
      std::size_t child = 2 * i + 1;
      if (child >= n) break;
      if (child + 1 < n && heap_[child + 1].time < heap_[child].time) ++child;
      if (heap_[child].time >= r.time) break;
      heap_put(i, heap_[child], find(heap_[child].key));
      i = child;
    }
    heap_put(i, r, s);
  }

  // Room for one more late record. Grows by an eighth, not by doubling, so that a window of
  // late edges stays within its memory per edge.
  void reserve_heap() {
    if (heap_.size() == heap_.capacity()) heap_.reserve(heap_.size() + heap_.size() / 8 + 16);
  }

  // Adds a record whose index slot is s, into room that reserve_heap made. The slot points at
  // the record before any search runs, so no search meets a slot that points nowhere.
  void heap_push(const Record& r, std::size_t s) noexcept {
    heap_.push_back(r);
    slots_[s] = heap_location(heap_.size() - 1);
    sift_up(heap_.size() - 1, s);
  }

  // Removes the record at heap position i (its index slot is dealt with by the caller).
  void heap_remove(std::size_t i) noexcept {
    const std::size_t last = heap_.size() - 1;
    if (i != last) {
      const std::size_t s = find(heap_[last].key);
      heap_put(i, heap_[last], s);
      heap_.pop_back();
      if (i > 0 && heap_[(i - 1) / 2].time > heap_[i].time) {
        sift_up(i, s);
      } else {
        sift_down(i, s);
      }
    } else {
      heap_.pop_back();
    }
    if (heap_.capacity() > 64 && heap_.size() < heap_.capacity() / 2) {
      try {
        heap_.shrink_to_fit();
      } catch (const std::bad_alloc&) {
        // Keeping the larger array is harmless.
      }
    }
  }

  // ---- Index -----------------------------------------------------------------------------------

  static std::uint64_t hash(Key k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
  }
  static std::size_t home(std::uint64_t h, std::size_t capacity) {
    return static_cast<std::size_t>((static_cast<unsigned __int128>(h) * capacity) >> 64);
  }
  static std::uint8_t fingerprint(std::uint64_t h) {
    return static_cast<std::uint8_t>(h & ((1u << kFingerprintBits) - 1));
  }
  static std::uint8_t fingerprint_of(std::uint8_t meta) {
    return static_cast<std::uint8_t>(meta >> kDistanceBits);
  }
  static std::uint8_t meta_of(std::uint8_t fingerprint, unsigned distance) {
    return static_cast<std::uint8_t>((fingerprint << kDistanceBits) | (distance + 1));
  }
  static unsigned distance_of(std::uint8_t meta) { return (meta & ((1u << kDistanceBits) - 1)) - 1; }
  static std::size_t next(std::size_t s, std::size_t capacity) { return s + 1 == capacity ? 0 : s + 1; }

  const Record& record_at(Location l) const {
    return (l & kInHeap) ? heap_[l & kPositionMask] : queued(position_of(l));
  }

  // The index slot of key k, or kNone. Entries sit in the order of their homes (Robin Hood),
  // so the search stops at the first entry nearer its home than the search is to k's; the
  // entries at k's own distance share k's home, and the fingerprint spares reading most of
  // their records.
  std::size_t find(Key k) const {
    if (slots_.empty()) return kNone;
    const std::uint64_t h = hash(k);
    const std::uint8_t fp = fingerprint(h);
    std::size_t s = home(h, slots_.size());
    for (unsigned d = 0;; ++d, s = next(s, slots_.size())) {
      const std::uint8_t m = meta_[s];
      if (m == 0) return kNone;
      const unsigned sd = distance_of(m);
      if (sd < d) return kNone;
      if (sd == d && fingerprint_of(m) == fp && record_at(slots_[s]).key == k) return s;
    }
  }

  // Asks for the index lines where a search for k starts.
  // Always inlined: the compiler would otherwise find that a function whose only effect is a
  // prefetch has none, and drop its calls.
  [[gnu::always_inline]] void prefetch_home(Key k) const {
    if (slots_.empty()) return;
    const std::size_t s = home(hash(k), slots_.size());
    __builtin_prefetch(meta_.data() + s);
    __builtin_prefetch(slots_.data() + s);
  }

  // Asks for the record that a search for k would compare first: the walk find makes, over the
  // meta bytes only (asked for by prefetch_home), up to the first entry with k's home and
  // fingerprint. An absent key mostly ends the walk without one.
  [[gnu::always_inline]] void prefetch_record(Key k) const {
    if (slots_.empty()) return;
    const std::uint64_t h = hash(k);
    const std::uint8_t fp = fingerprint(h);
    std::size_t s = home(h, slots_.size());
    for (unsigned d = 0;; ++d, s = next(s, slots_.size())) {
      const std::uint8_t m = meta_[s];
      if (m == 0 || distance_of(m) < d) return;
      if (distance_of(m) == d && fingerprint_of(m) == fp) {
        __builtin_prefetch(&record_at(slots_[s]));
        return;
      }
    }
  }

  // Sorts keys ascending: by radix (the low half, then the high half, each stable) when many.
  static void sort_keys(Key* first, Key* last) {
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (n < kRadixSortMin) {
      std::sort(first, last);
      return;
    }
    std::vector<Key> scratch(n);
    VertexId largest_head = 0;
    VertexId largest_tail = 0;
    for (const Key* k = first; k != last; ++k) {
      largest_head = std::max(largest_head, head(*k));
      largest_tail = std::max(largest_tail, tail(*k));
    }
    radix_sort_by(first, last, scratch.data(), largest_head, 11, [](Key k) { return head(k); });
    radix_sort_by(first, last, scratch.data(), largest_tail, 11, [](Key k) { return tail(k); });
  }

  // Whether inserting k into the arrays would keep every entry within kMaxDistance of its
  // home: the walk an insertion makes, without moving anything.
  static bool fits(const std::vector<std::uint8_t>& meta, Key k) {
    return fits_at(meta, home(hash(k), meta.size()));
  }
  static bool fits_at(const std::vector<std::uint8_t>& meta, std::size_t s) {
    const std::size_t capacity = meta.size();
    for (unsigned d = 0;; ++d, s = next(s, capacity)) {
      if (d > kMaxDistance) return false;
      const std::uint8_t m = meta[s];
      if (m == 0) return true;
      const unsigned sd = distance_of(m);
      if (sd < d) d = sd;  // the displaced entry walks on from here
    }
  }

  // Inserts key k (absent) at location l into arrays where it fits; returns k's slot. An entry
  // further from its home than the one being placed keeps its slot; a nearer one gives it up
  // and walks on.
  static std::size_t insert(std::vector<std::uint8_t>& meta, std::vector<Location>& slots, Key k,
                            Location l) {
    const std::uint64_t h = hash(k);
    return insert_at(meta, slots, home(h, meta.size()), fingerprint(h), l);
  }
  static std::size_t insert_at(std::vector<std::uint8_t>& meta, std::vector<Location>& slots, std::size_t s,
                               std::uint8_t fp, Location l) {
    const std::size_t capacity = meta.size();
    std::size_t where = kNone;
    for (unsigned d = 0;; ++d, s = next(s, capacity)) {
      const std::uint8_t m = meta[s];
      if (m == 0 || distance_of(m) < d) {
        meta[s] = meta_of(fp, d);
        std::swap(slots[s], l);
        if (where == kNone) where = s;
        if (m == 0) return where;
        fp = fingerprint_of(m);
        d = distance_of(m);
      }
    }
  }

  // Removes the entry at slot s: the entries after it that are away from their homes move one
  // slot back, so no search ever needs a marker for a removed entry.
  void erase_slot(std::size_t s) noexcept {
    const std::size_t capacity = slots_.size();
    for (std::size_t n = next(s, capacity);; s = n, n = next(n, capacity)) {
      const std::uint8_t m = meta_[n];
      if (m == 0 || distance_of(m) == 0) break;
      meta_[s] = static_cast<std::uint8_t>(m - 1);
      slots_[s] = slots_[n];
    }
    meta_[s] = 0;
    --live_;
  }

  // ---- Holding and forgetting --------------------------------------------------------------

  // A record of this time goes to the queue's back when no queued record is later.
  bool goes_to_queue(std::uint64_t time) const { return time >= back_time_ || front_ == back_; }

  void reserve_place(std::uint64_t time) {
    if (goes_to_queue(time)) {
      reserve_back();
    } else {
      reserve_heap();
    }
  }

  // Places the record of a held key whose index slot is s, into room that reserve_place made.
  void place(const Record& r, std::size_t s) noexcept {
    if (goes_to_queue(r.time)) {
      slots_[s] = queue_location(push_back(r));
    } else {
      heap_push(r, s);
    }
  }

  // Everything that may allocate runs before the window changes.
  void hold(Key k, std::uint64_t time) {
    const std::size_t s = find(k);
    if (s == kNone) {
      if (live_ >= kMaxEdges) throw std::bad_alloc();
      reserve_one(k);
      reserve_place(time);
      ++live_;
      peak_ = std::max(peak_, live_);
      if (goes_to_queue(time)) {
        insert(meta_, slots_, k, queue_location(push_back({k, time})));
      } else {
        heap_.push_back({k, time});
        const std::size_t i = heap_.size() - 1;
        sift_up(i, insert(meta_, slots_, k, heap_location(i)));
      }
      return;
    }
    const Location l = slots_[s];
    if (l & kInHeap) {
      const std::size_t i = l & kPositionMask;
      if (heap_[i].time >= time) return;
      if (goes_to_queue(time)) {
        reserve_back();
        slots_[s] = queue_location(push_back({k, time}));
        heap_remove(i);
      } else {
        heap_[i].time = time;
        sift_down(i, s);
      }
      return;
    }
    const Position p = position_of(l);
    if (queued(p).time >= time) return;
    reserve_place(time);
    make_hole(p);
    place({k, time}, s);
    maybe_rebuild();
  }

  void forget(Key k) {
    const std::size_t s = find(k);
    if (s == kNone) return;
    const Location l = slots_[s];
    erase_slot(s);
    if (l & kInHeap) {
      heap_remove(l & kPositionMask);
    } else {
      make_hole(position_of(l));
    }
    maybe_rebuild();
  }

  // ---- Rebuilds ------------------------------------------------------------------------------

  static std::size_t capacity_for(std::size_t keys) { return std::max(kMinSlots, keys + keys / 4); }

  // Room in the index for k, at a load of at most 0.9 and within the distance cap.
  void reserve_one(Key k) {
    if (10 * (live_ + 1) > 9 * slots_.size()) rebuild(capacity_for(live_ + 1));
    // An entry too far from its home. Once edges expire, the index must hold a batch's peak
    // and shrinks when its load falls below 0.7 of it, so it grows by a sixteenth, which keeps
    // it above that; while the window only fills, by up to an eighth, down to a load of 0.72,
    // so that filling it costs fewer rebuilds.
    while (!fits(meta_, k)) {
      std::size_t grown = slots_.size() + slots_.size() / 16;
      if (!expired_any_) grown = std::max(grown, std::min(slots_.size() + slots_.size() / 8, (live_ + 1) * 100 / 72));
      rebuild(grown + kMinSlots);
    }
  }

  // Gives back the room that expiries, removals and moves left unused. Only an optimisation:
  // when its allocation fails, the window stays as it is.
  void maybe_rebuild() noexcept {
    const std::size_t held = std::max({live_, peak_, last_peak_});
    const bool sparse = slots_.size() > 4 * kMinSlots && 10 * held < 7 * slots_.size();
    if (sparse) {
      try {
        rebuild(capacity_for(held));
        return;
      } catch (const std::bad_alloc&) {
      }
    }
    if (holes_ > live_ / 16 + kChunkRecords) compact_queue();
  }

  // Drops the queue's holes in place, keeping order, without touching the index's layout: every
  // key keeps its slot, and only a queued record's location changes, to its old position less
  // the holes before it. Those counts come from the hole bits, summed per chunk and per word
  // first, so one pass over the slots in address order renumbers them all. Several times
  // cheaper than re-creating the index, and it allocates nothing.
  void compact_queue() noexcept {
    if (front_ == back_) return;
    std::uint64_t before = 0;
    for (const std::unique_ptr<Chunk>& c : chunks_) {
      c->holes_before = before;
      std::uint16_t in_chunk = 0;
      for (std::size_t w = 0; w < c->holes.size(); ++w) {
        c->word_holes_before[w] = in_chunk;
        in_chunk = static_cast<std::uint16_t>(in_chunk + std::popcount(c->holes[w]));
      }
      before += in_chunk;
    }
    const auto rank = [&](Position p) {
      const Chunk& c = chunk_of(p);
      const std::size_t o = offset_of(p);
      const std::uint64_t below = c.holes[o / 64] & ((std::uint64_t{1} << (o % 64)) - 1);
      return c.holes_before + c.word_holes_before[o / 64] + static_cast<std::uint64_t>(std::popcount(below));
    };
    const std::uint64_t front_rank = rank(front_);
    for (std::size_t s = 0; s < slots_.size(); ++s) {
      if (meta_[s] == 0 || (slots_[s] & kInHeap)) continue;
      const Position p = position_of(slots_[s]);
      slots_[s] = queue_location(base_ + (p - front_) - (rank(p) - front_rank));
    }
    compact_records();
  }

  // Slides the live records towards the front, in order; positions then start again at the
  // first chunk's start. The index must already point at the new positions.
  void compact_records() noexcept {
    Position write = base_;
    for (Position p = front_; p != back_; ++p) {
      if (is_hole(p)) continue;
      const Record r = queued(p);
      const Position w = write++;
      Chunk& c = chunk_of(w);
      const std::size_t o = offset_of(w);
      c.records[o] = r;
      c.holes[o / 64] &= ~(std::uint64_t{1} << (o % 64));
    }
    const std::size_t keep = std::max<std::size_t>((write - base_ + kChunkRecords - 1) >> kChunkBits, 1);
    if (chunks_.size() > keep) chunks_.resize(keep);
    front_ = base_;
    back_ = write;
    holes_ = 0;
  }

  // An index entry to be: its home slot, fingerprint and location.
  struct Entry {
    std::uint32_t home;
    Location location;
    std::uint8_t fingerprint;
  };

  // Re-creates the index with `capacity` slots (more, if an entry would land too far from its
  // home) and compacts the queue, dropping holes and keeping order. The new index is built in
  // new arrays, for the positions the records will have, before anything moves: a failed
  // allocation leaves the window as it was. Inserting the keys one by one would write all over
  // the new arrays, a cache miss or two per key; instead the entries are sorted by home slot
  // and laid down in that order, which is the index's own order, from front to back.
  void rebuild(std::size_t capacity) {
    std::vector<Entry> entries;
    std::vector<Entry> scratch(live_);
    std::vector<std::uint8_t> meta;
    std::vector<Location> slots;
    entries.reserve(live_);
    for (bool filled = false; !filled; capacity += capacity / 8 + kMinSlots) {
      if (capacity > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
      entries.clear();
      const auto add = [&](Key k, Location l) {
        const std::uint64_t h = hash(k);
        entries.push_back({static_cast<std::uint32_t>(home(h, capacity)), l, fingerprint(h)});
      };
      Position write = base_;
      for (Position p = front_; p != back_; ++p) {
        if (!is_hole(p)) add(queued(p).key, queue_location(write++));
      }
      for (std::size_t i = 0; i < heap_.size(); ++i) add(heap_[i].key, heap_location(i));
      radix_sort_by(entries.data(), entries.data() + entries.size(), scratch.data(),
                    static_cast<std::uint32_t>(capacity - 1), 11, [](const Entry& e) { return e.home; });
      meta.assign(capacity, 0);
      slots.assign(capacity, 0);
      filled = lay_down(meta, slots, entries);
    }
    meta_.swap(meta);
    slots_.swap(slots);
    compact_records();
  }

  // Fills empty arrays with entries sorted by home: each goes to the first free slot from its
  // home on, which, homes ascending, is its home or the slot after the previous entry's. The
  // few that would run past the end wrap round to the start through insert_at, which puts them
  // before the entries whose homes lie there. False when an entry would land further than
  // kMaxDistance from its home.
  static bool lay_down(std::vector<std::uint8_t>& meta, std::vector<Location>& slots,
                       const std::vector<Entry>& entries) {
    const std::size_t capacity = meta.size();
    std::size_t free = 0;
    std::size_t i = 0;
    for (; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      const std::size_t s = std::max<std::size_t>(e.home, free);
      if (s >= capacity) break;
      if (s - e.home > kMaxDistance) return false;
      meta[s] = meta_of(e.fingerprint, static_cast<unsigned>(s - e.home));
      slots[s] = e.location;
      free = s + 1;
    }
    for (; i < entries.size(); ++i) {
      if (!fits_at(meta, entries[i].home)) return false;
      insert_at(meta, slots, entries[i].home, entries[i].fingerprint, entries[i].location);
    }
    return true;
  }
};

// What a windowed stream appends to a batch: takes the batch's events into the window, then
// puts into `expired` (emptied first) the keys of the edges to remove, in ascending order: every
// held edge that has expired by the new `now` and is present once the batch's events have been
// applied to `graph`. A caller that applied every change of the graph through the window since
// it last called this (`in_step`) knows that every held edge is present, and the graph is not
// read; otherwise an expired edge that is absent (removed behind the window's back) is only
// forgotten. The graph is read in its state before the batch.
template <typename Event, typename Graph>
void take_and_expire(EdgeWindow& window, const Event* first, const Event* last, const Graph& graph,
                     bool in_step, std::vector<EdgeWindow::Key>& expired) {
  expired.clear();
  window.take(first, last);
  window.expire(expired);
  if (in_step || expired.empty()) return;
  // Presence after the batch: the batch's last event on the edge, else the graph's.
  std::vector<std::pair<EdgeWindow::Key, std::int8_t>> after;
  after.reserve(expired.size());
  for (const EdgeWindow::Key k : expired) after.emplace_back(k, -1);
  const auto slot = [&](EdgeWindow::Key k) {
    const auto it = std::lower_bound(after.begin(), after.end(), k,
                                     [](const auto& entry, EdgeWindow::Key key) { return entry.first < key; });
    return it != after.end() && it->first == k ? &it->second : nullptr;
  };
  for (const Event* e = first; e != last; ++e) {
    if (std::int8_t* state = slot(window.key(e->u, e->v))) *state = e->insert ? 1 : 0;
  }
  std::size_t keep = 0;
  for (const auto& [k, state] : after) {
    const bool present =
        state < 0 ? graph.has_edge(EdgeWindow::tail(k), EdgeWindow::head(k)) : state == 1;
    if (present) expired[keep++] = k;
  }
  expired.resize(keep);
}

}  // namespace brivanta
