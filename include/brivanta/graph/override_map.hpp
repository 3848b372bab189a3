// OverrideMap: frozen lists written for single vertices, outside the base index.
//
// Keys are dense vertex ids, so the map is a direct-address table: one 32-bit index per vertex,
// allocated with the first entry, pointing into an array of lists. A lookup is one load instead
// of a hash probe, which matters because every edge change looks up two frozen lists. Lists
// freed by `erase` are reused by the next `store`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "brivanta/graph/update_batch.hpp"

namespace brivanta {

class OverrideMap {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

  const std::vector<VertexId>* find(VertexId x) const {
    if (x >= index_.size() || index_[x] == kNone) return nullptr;
    return &lists_[index_[x]];
  }

  // Stores `list` as x's array (swapping it in, so `list` receives the previous array or
  // comes back empty). `vertex_count` sizes the index. A failed allocation changes nothing.
  const std::vector<VertexId>& store(VertexId x, std::vector<VertexId>& list,
                                     std::uint64_t vertex_count) {
    if (x >= index_.size()) {
      index_.resize(std::max<std::uint64_t>(vertex_count, x + std::uint64_t{1}), kNone);
    }
    if (index_[x] == kNone) {
      if (free_.empty()) {
        if (lists_.size() >= kNone) throw std::length_error("too many frozen lists");
        free_.reserve(lists_.size() + 1);  // so that a later erase cannot fail
        lists_.emplace_back();
        free_.push_back(static_cast<std::uint32_t>(lists_.size() - 1));
      }
      index_[x] = free_.back();
      free_.pop_back();
      ++size_;
    }
    std::vector<VertexId>& stored = lists_[index_[x]];
    stored.swap(list);
    return stored;
  }

  // Drops x's array, if any, and frees it.
  void erase(VertexId x) noexcept {
    if (x >= index_.size() || index_[x] == kNone) return;
    std::vector<VertexId>().swap(lists_[index_[x]]);
    free_.push_back(index_[x]);  // within the capacity reserved by store
    index_[x] = kNone;
    if (--size_ == 0) clear();
  }

  void clear() noexcept {
    std::vector<std::uint32_t>().swap(index_);
    std::vector<std::vector<VertexId>>().swap(lists_);
    std::vector<std::uint32_t>().swap(free_);
    size_ = 0;
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::vector<std::uint32_t> index_;
  std::vector<std::vector<VertexId>> lists_;
  std::vector<std::uint32_t> free_;  // indexes of lists_ not in use
  std::size_t size_ = 0;
};

}  // namespace brivanta
