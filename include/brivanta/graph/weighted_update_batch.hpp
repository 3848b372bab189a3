// WeightedUpdateBatch: the unit of change of the weighted graph.
//
// An ordered list of weighted edge events, filled first and then handed in one call to a graph
// or an analytic. Applying a batch only reads it, so one batch may be applied many times.
#pragma once

#include <cstdint>
#include <vector>

#include "brivanta/graph/update_batch.hpp"

namespace brivanta {

struct WeightedEdgeUpdate {
  VertexId u = 0;
  VertexId v = 0;
  std::uint64_t weight = 0;  // 0 in a removal
  // Set (u, v) to `weight` when true, remove it when false.
  bool insert = true;
  std::uint64_t timestamp = 0;
};

class WeightedUpdateBatch {
 public:
  void add(VertexId u, VertexId v, std::uint64_t weight, std::uint64_t timestamp = 0) {
    push({u, v, weight, true, timestamp});
  }
  // An insertion sets the weight whether or not the edge exists, so an update is an add.
  void update(VertexId u, VertexId v, std::uint64_t weight, std::uint64_t timestamp = 0) {
    add(u, v, weight, timestamp);
  }
  void remove(VertexId u, VertexId v, std::uint64_t timestamp = 0) {
    push({u, v, 0, false, timestamp});
  }

  const WeightedEdgeUpdate* begin() const { return events_.data(); }
  const WeightedEdgeUpdate* end() const { return events_.data() + events_.size(); }
  std::size_t size() const { return events_.size(); }
  bool empty() const { return events_.empty(); }
  void reserve(std::size_t n) { events_.reserve(n); }
  // Room for `n` more events, for callers that append many at once.
  void reserve_additional(std::size_t n) { reserve_growing_by_half(events_, n); }

 private:
  std::vector<WeightedEdgeUpdate> events_;

  void push(const WeightedEdgeUpdate& e) { append_growing_by_half(events_, e); }
};

}  // namespace brivanta
