// UpdateBatch: the unit of change of the unweighted graph.
//
// A batch is an ordered list of edge events, filled first and then handed in one call to a
// graph or an analytic. It interprets nothing: duplicates, self-loops and ids far beyond any
// graph are recorded as they come, and what they mean is decided when the batch is applied.
// Applying a batch only reads it, so one batch may be applied many times.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace brivanta {

using VertexId = std::uint32_t;

// Appends to a batch's event array, growing it by half its capacity when full: appends stay
// amortised constant while a large batch wastes at most a third of its storage. The element is
// written only once room for it exists, so a failed growth leaves the array as it was.
template <typename Event>
void append_growing_by_half(std::vector<Event>& events, const Event& e) {
  if (events.size() == events.capacity()) {
    const std::size_t cap = events.capacity();
    events.reserve(cap + (cap / 2 > 0 ? cap / 2 : 1));
  }
  events.push_back(e);
}

// Makes room for `more` events beyond the current ones, growing by at least half the capacity
// as single appends do, so that many bulk appends in a row stay amortised linear. Throws the
// allocation or length exception and changes nothing when the room cannot be had.
template <typename Event>
void reserve_growing_by_half(std::vector<Event>& events, std::size_t more) {
  const std::size_t size = events.size();
  const std::size_t cap = events.capacity();
  if (more <= cap - size) return;
  if (more > events.max_size() - size) throw std::length_error("batch would exceed its maximum size");
  events.reserve(std::max(size + more, std::min(cap + cap / 2, events.max_size())));
}

struct EdgeUpdate {
  VertexId u = 0;
  VertexId v = 0;
  // Desired presence of (u, v) after the event, not a delta.
  bool insert = true;
  std::uint64_t timestamp = 0;
};

class UpdateBatch {
 public:
  void add(VertexId u, VertexId v, std::uint64_t timestamp = 0) { push({u, v, true, timestamp}); }
  void remove(VertexId u, VertexId v, std::uint64_t timestamp = 0) {
    push({u, v, false, timestamp});
  }

  const EdgeUpdate* begin() const { return events_.data(); }
  const EdgeUpdate* end() const { return events_.data() + events_.size(); }
  std::size_t size() const { return events_.size(); }
  bool empty() const { return events_.empty(); }
  void reserve(std::size_t n) { events_.reserve(n); }
  // Room for `n` more events, for callers that append many at once.
  void reserve_additional(std::size_t n) { reserve_growing_by_half(events_, n); }

 private:
  void push(const EdgeUpdate& e) { append_growing_by_half(events_, e); }

  std::vector<EdgeUpdate> events_;
};

}  // namespace brivanta
