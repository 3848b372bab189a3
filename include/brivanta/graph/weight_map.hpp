// WeightMap: one vertex's out-edges of the weighted graph, an ordered map neighbour -> weight.
//
// A graph of a million vertices holds a million of these, most of them small, so the map is
// 16 bytes when empty and keeps small degrees in one flat block: the sorted neighbour ids
// first, then the weights in the same order (12 bytes per edge, no per-edge pointers). Once a
// vertex passes kSmallMax neighbours, a sorted insertion into the block would no longer be
// cheap, and the map switches to a B+-tree whose leaves hold the same split key/weight arrays,
// so updates stay O(log d) while memory per edge stays close to the flat layout. A tree that
// shrinks to kShrinkTo neighbours goes back to a flat block.
//
// Encoding: `capacity_` == kTreeTag means `data_` points to a TreeRoot; otherwise `data_` is
// null (capacity 0) or a block of `capacity_` keys followed by `capacity_` weights, of which
// the first `size_` are in use. Block capacities are even, so the weights are 8-byte aligned.
//
// Failure behaviour: `set` either completes or, when an allocation fails, throws with the map
// unchanged in content; overwriting an existing key and `erase` never allocate and never throw.
// The tree splits full nodes on the way down before inserting, and each split is a complete
// restructuring on its own, so an allocation failure between two splits leaves a valid tree.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "brivanta/graph/update_batch.hpp"

namespace brivanta {

namespace weight_map_detail {

inline constexpr std::uint32_t kLeafCapacity = 64;   // keys per leaf
inline constexpr std::uint32_t kInnerCapacity = 64;  // children per inner node
inline constexpr std::uint32_t kLeafMin = kLeafCapacity / 2;
inline constexpr std::uint32_t kInnerMin = kInnerCapacity / 2;

struct Node {
  std::uint32_t count = 0;  // keys in a leaf, children in an inner node
  bool leaf = true;
};

struct Leaf : Node {
  Leaf* next = nullptr;  // the leaf to the right, for in-order walks
  VertexId keys[kLeafCapacity];
  std::uint64_t weights[kLeafCapacity];
};

// keys[i] separates children[i] and children[i + 1]: every key in children[i + 1] is at least
// keys[i], every key in children[i] is below it. Erasing may leave a separator that is no
// longer any key's value; it still separates correctly.
struct Inner : Node {
  VertexId keys[kInnerCapacity - 1];
  Node* children[kInnerCapacity];
};

struct TreeRoot {
  Node* root = nullptr;
  std::uint64_t size = 0;
};

inline Leaf* as_leaf(Node* n) { return static_cast<Leaf*>(n); }
inline const Leaf* as_leaf(const Node* n) { return static_cast<const Leaf*>(n); }
inline Inner* as_inner(Node* n) { return static_cast<Inner*>(n); }
inline const Inner* as_inner(const Node* n) { return static_cast<const Inner*>(n); }

inline bool is_full(const Node* n) {
  return n->count == (n->leaf ? kLeafCapacity : kInnerCapacity);
}

inline std::uint32_t child_index(const Inner* in, VertexId key) {
  return static_cast<std::uint32_t>(std::upper_bound(in->keys, in->keys + in->count - 1, key) -
                                    in->keys);
}

inline void destroy(Node* n) noexcept {
  if (n == nullptr) return;
  if (n->leaf) {
    delete as_leaf(n);
    return;
  }
  Inner* in = as_inner(n);
  for (std::uint32_t i = 0; i < in->count; ++i) destroy(in->children[i]);
  delete in;
}

inline const Leaf* first_leaf(const Node* n) {
  while (!n->leaf) n = as_inner(n)->children[0];
  return as_leaf(n);
}

inline std::uint64_t* tree_find(Node* n, VertexId key) {
  while (!n->leaf) {
    Inner* in = as_inner(n);
    n = in->children[child_index(in, key)];
  }
  Leaf* l = as_leaf(n);
  VertexId* it = std::lower_bound(l->keys, l->keys + l->count, key);
  if (it == l->keys + l->count || *it != key) return nullptr;
  return &l->weights[it - l->keys];
}

// Splits the full child `i` of the non-full node `p` into two halves. The new right sibling
// is allocated before anything moves.
inline void split_child(Inner* p, std::uint32_t i) {
  Node* c = p->children[i];
  VertexId separator = 0;
  Node* right = nullptr;
  if (c->leaf) {
    Leaf* l = as_leaf(c);
    Leaf* r = new Leaf;
    const std::uint32_t keep = kLeafCapacity / 2;
    r->count = l->count - keep;
    std::copy(l->keys + keep, l->keys + l->count, r->keys);
    std::copy(l->weights + keep, l->weights + l->count, r->weights);
    l->count = keep;
    r->next = l->next;
    l->next = r;
    separator = r->keys[0];
    right = r;
  } else {
    Inner* l = as_inner(c);
    Inner* r = new Inner;
    r->leaf = false;
    const std::uint32_t keep = kInnerCapacity / 2;
    r->count = l->count - keep;
    std::copy(l->children + keep, l->children + l->count, r->children);
    std::copy(l->keys + keep, l->keys + l->count - 1, r->keys);
    separator = l->keys[keep - 1];
    l->count = keep;
    right = r;
  }
  std::copy_backward(p->keys + i, p->keys + p->count - 1, p->keys + p->count);
  std::copy_backward(p->children + i + 1, p->children + p->count, p->children + p->count + 1);
  p->keys[i] = separator;
  p->children[i + 1] = right;
  ++p->count;
}

// Inserts a key known to be absent. May throw std::bad_alloc from a split; the tree then still
// holds exactly its previous keys.
inline void tree_insert_absent(TreeRoot& t, VertexId key, std::uint64_t weight) {
  if (is_full(t.root)) {
    std::unique_ptr<Inner> top(new Inner);
    top->leaf = false;
    top->count = 1;
    top->children[0] = t.root;
    split_child(top.get(), 0);
    t.root = top.release();
  }
  Node* n = t.root;
  while (!n->leaf) {
    Inner* in = as_inner(n);
    std::uint32_t i = child_index(in, key);
    if (is_full(in->children[i])) {
      split_child(in, i);
      if (key >= in->keys[i]) ++i;
    }
    n = in->children[i];
  }
  Leaf* l = as_leaf(n);
  const std::uint32_t pos =
      static_cast<std::uint32_t>(std::lower_bound(l->keys, l->keys + l->count, key) - l->keys);
  std::copy_backward(l->keys + pos, l->keys + l->count, l->keys + l->count + 1);
  std::copy_backward(l->weights + pos, l->weights + l->count, l->weights + l->count + 1);
  l->keys[pos] = key;
  l->weights[pos] = weight;
  ++l->count;
  ++t.size;
}

// Child `i` of `p` has one entry fewer than its minimum: borrow one from a sibling that can
// spare it, else merge it with a sibling. Frees nodes, never allocates.
inline void rebalance_child(Inner* p, std::uint32_t i) noexcept {
  const std::uint32_t min = p->children[i]->leaf ? kLeafMin : kInnerMin;
  if (i > 0 && p->children[i - 1]->count > min) {
    Node* left = p->children[i - 1];
    Node* c = p->children[i];
    if (c->leaf) {
      Leaf* l = as_leaf(left);
      Leaf* x = as_leaf(c);
      std::copy_backward(x->keys, x->keys + x->count, x->keys + x->count + 1);
      std::copy_backward(x->weights, x->weights + x->count, x->weights + x->count + 1);
      x->keys[0] = l->keys[l->count - 1];
      x->weights[0] = l->weights[l->count - 1];
      ++x->count;
      --l->count;
      p->keys[i - 1] = x->keys[0];
    } else {
      Inner* l = as_inner(left);
      Inner* x = as_inner(c);
      std::copy_backward(x->keys, x->keys + x->count - 1, x->keys + x->count);
      std::copy_backward(x->children, x->children + x->count, x->children + x->count + 1);
      x->keys[0] = p->keys[i - 1];
      x->children[0] = l->children[l->count - 1];
      ++x->count;
      p->keys[i - 1] = l->keys[l->count - 2];
      --l->count;
    }
    return;
  }
  if (i + 1 < p->count && p->children[i + 1]->count > min) {
    Node* right = p->children[i + 1];
    Node* c = p->children[i];
    if (c->leaf) {
      Leaf* r = as_leaf(right);
      Leaf* x = as_leaf(c);
      x->keys[x->count] = r->keys[0];
      x->weights[x->count] = r->weights[0];
      ++x->count;
      std::copy(r->keys + 1, r->keys + r->count, r->keys);
      std::copy(r->weights + 1, r->weights + r->count, r->weights);
      --r->count;
      p->keys[i] = r->keys[0];
    } else {
      Inner* r = as_inner(right);
      Inner* x = as_inner(c);
      x->keys[x->count - 1] = p->keys[i];
      x->children[x->count] = r->children[0];
      ++x->count;
      p->keys[i] = r->keys[0];
      std::copy(r->keys + 1, r->keys + r->count - 1, r->keys);
      std::copy(r->children + 1, r->children + r->count, r->children);
      --r->count;
    }
    return;
  }
  // Neither sibling can spare an entry, so the two together fit in one node.
  const std::uint32_t j = i > 0 ? i : i + 1;  // the right node of the merged pair
  Node* left = p->children[j - 1];
  Node* right = p->children[j];
  if (left->leaf) {
    Leaf* l = as_leaf(left);
    Leaf* r = as_leaf(right);
    std::copy(r->keys, r->keys + r->count, l->keys + l->count);
    std::copy(r->weights, r->weights + r->count, l->weights + l->count);
    l->count += r->count;
    l->next = r->next;
    delete r;
  } else {
    Inner* l = as_inner(left);
    Inner* r = as_inner(right);
    l->keys[l->count - 1] = p->keys[j - 1];
    std::copy(r->keys, r->keys + r->count - 1, l->keys + l->count);
    std::copy(r->children, r->children + r->count, l->children + l->count);
    l->count += r->count;
    delete r;
  }
  std::copy(p->keys + j, p->keys + p->count - 1, p->keys + j - 1);
  std::copy(p->children + j + 1, p->children + p->count, p->children + j);
  --p->count;
}

inline bool erase_in(Node* n, VertexId key) noexcept {
  if (n->leaf) {
    Leaf* l = as_leaf(n);
    VertexId* it = std::lower_bound(l->keys, l->keys + l->count, key);
    if (it == l->keys + l->count || *it != key) return false;
    const std::uint32_t pos = static_cast<std::uint32_t>(it - l->keys);
    std::copy(l->keys + pos + 1, l->keys + l->count, l->keys + pos);
    std::copy(l->weights + pos + 1, l->weights + l->count, l->weights + pos);
    --l->count;
    return true;
  }
  Inner* in = as_inner(n);
  const std::uint32_t i = child_index(in, key);
  if (!erase_in(in->children[i], key)) return false;
  const Node* c = in->children[i];
  if (c->count < (c->leaf ? kLeafMin : kInnerMin)) rebalance_child(in, i);
  return true;
}

inline bool tree_erase(TreeRoot& t, VertexId key) noexcept {
  if (!erase_in(t.root, key)) return false;
  --t.size;
  if (!t.root->leaf && t.root->count == 1) {
    Inner* old = as_inner(t.root);
    t.root = old->children[0];
    delete old;
  }
  return true;
}

// Checks every structural rule of the subtree; returns its depth, or -1 when a rule fails.
// Every key must lie in [lo, hi); the leaves must be met in the order of the leaf chain.
inline int check_subtree(const Node* n, bool is_root, std::uint64_t lo, std::uint64_t hi,
                         std::uint64_t& keys_seen, const Leaf*& expected_leaf) {
  if (n->leaf) {
    const Leaf* l = as_leaf(n);
    if (l != expected_leaf) return -1;
    if (l->count > kLeafCapacity || (!is_root && l->count < kLeafMin)) return -1;
    for (std::uint32_t k = 0; k < l->count; ++k) {
      if (l->keys[k] < lo || l->keys[k] >= hi) return -1;
      if (k > 0 && l->keys[k - 1] >= l->keys[k]) return -1;
    }
    keys_seen += l->count;
    expected_leaf = l->next;
    return 1;
  }
  const Inner* in = as_inner(n);
  if (in->count > kInnerCapacity || in->count < (is_root ? 2u : kInnerMin)) return -1;
  int depth = -1;
  for (std::uint32_t k = 0; k < in->count; ++k) {
    const std::uint64_t clo = k == 0 ? lo : in->keys[k - 1];
    const std::uint64_t chi = k + 1 == in->count ? hi : in->keys[k];
    if (clo > chi) return -1;
    const int d = check_subtree(in->children[k], false, clo, chi, keys_seen, expected_leaf);
    if (d < 0 || (depth >= 0 && d != depth)) return -1;
    depth = d;
  }
  return depth + 1;
}

// Builds a tree of the `count` entries keys[i] -> weights[i], keys strictly ascending, with
// count > kLeafCapacity, level by level from the leaves: each level's entries are spread evenly
// over as few nodes as hold them, so every node but the root is at least half full (with k
// nodes for c entries, c > (k - 1) * capacity, each node gets at least c / k > capacity / 2 once
// k >= 2). Throws std::bad_alloc with nothing left allocated.
inline Node* build_tree(const VertexId* keys, const std::uint64_t* weights, std::uint64_t count) {
  struct Built {
    Node* node;
    VertexId first;  // the smallest key below the node
  };
  std::vector<Built> level;
  std::vector<Built> above;
  const auto discard = [](std::vector<Built>& nodes) noexcept {
    for (const Built& b : nodes) destroy(b.node);
    nodes.clear();
  };
  try {
    const std::uint64_t leaves = (count + kLeafCapacity - 1) / kLeafCapacity;
    level.reserve(leaves);
    Leaf* previous = nullptr;
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < leaves; ++i) {
      const auto take = static_cast<std::uint32_t>(count / leaves + (i < count % leaves ? 1 : 0));
      Leaf* l = new Leaf;
      std::copy(keys + at, keys + at + take, l->keys);
      std::copy(weights + at, weights + at + take, l->weights);
      l->count = take;
      if (previous != nullptr) previous->next = l;
      previous = l;
      level.push_back({l, keys[at]});
      at += take;
    }
    while (level.size() > 1) {
      const std::uint64_t c = level.size();
      const std::uint64_t parents = (c + kInnerCapacity - 1) / kInnerCapacity;
      above.reserve(parents);
      std::uint64_t next = 0;
      for (std::uint64_t i = 0; i < parents; ++i) {
        const auto take = static_cast<std::uint32_t>(c / parents + (i < c % parents ? 1 : 0));
        Inner* in = new Inner;
        in->leaf = false;
        in->count = take;
        for (std::uint32_t k = 0; k < take; ++k) {
          in->children[k] = level[next + k].node;
          if (k > 0) in->keys[k - 1] = level[next + k].first;
        }
        above.push_back({in, level[next].first});
        next += take;
      }
      level.swap(above);
      above.clear();
    }
  } catch (...) {
    // A node in `above` owns the children taken from `level` so far; those left in `level`
    // are owned by nobody else.
    std::uint64_t adopted = 0;
    for (const Built& b : above) adopted += b.node->count;
    level.erase(level.begin(), level.begin() + static_cast<std::ptrdiff_t>(adopted));
    discard(above);
    discard(level);
    throw;
  }
  return level.front().node;
}

}  // namespace weight_map_detail

class WeightMap {
 public:
  // Past this many neighbours a sorted insertion into the flat block moves too much memory.
  static constexpr std::uint32_t kSmallMax = 128;
  // A tree this small goes back to a flat block; well below kSmallMax so that a vertex whose
  // degree hovers around the switch point does not convert back and forth.
  static constexpr std::uint32_t kShrinkTo = 32;

  WeightMap() noexcept = default;
  WeightMap(const WeightMap&) = delete;
  WeightMap& operator=(const WeightMap&) = delete;
  WeightMap(WeightMap&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  WeightMap& operator=(WeightMap&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~WeightMap() { release(); }

  // The map of `count` entries keys[i] -> weights[i], keys strictly ascending, built in one
  // step: a flat block of exactly that size up to kSmallMax entries, else a tree filled level by
  // level. Holds the same entries as inserting them one by one would, and the same form (flat or
  // tree). Throws std::bad_alloc with nothing allocated.
  static WeightMap from_sorted(const VertexId* keys, const std::uint64_t* weights, std::uint64_t count) {
    WeightMap m;
    if (count == 0) return m;
    if (count <= kSmallMax) {
      const auto cap = static_cast<std::uint32_t>(count + (count & 1u));
      m.data_ = ::operator new(std::size_t{cap} * kBytesPerEntry);
      m.capacity_ = cap;
      m.size_ = static_cast<std::uint32_t>(count);
      std::memcpy(m.keys(), keys, count * sizeof(VertexId));
      std::memcpy(m.weights(), weights, count * sizeof(std::uint64_t));
      return m;
    }
    auto* t = new weight_map_detail::TreeRoot;
    try {
      t->root = weight_map_detail::build_tree(keys, weights, count);
    } catch (...) {
      delete t;
      throw;
    }
    t->size = count;
    m.data_ = t;
    m.capacity_ = kTreeTag;
    return m;
  }

  std::uint64_t size() const { return is_tree() ? tree()->size : size_; }
  bool empty() const { return size() == 0; }
  bool is_tree() const { return capacity_ == kTreeTag; }

  const std::uint64_t* find(VertexId key) const { return const_cast<WeightMap*>(this)->find(key); }

  std::uint64_t* find(VertexId key) {
    if (is_tree()) return weight_map_detail::tree_find(tree()->root, key);
    const VertexId* k = keys();
    const VertexId* it = std::lower_bound(k, k + size_, key);
    if (it == k + size_ || *it != key) return nullptr;
    return weights() + (it - k);
  }

  // Sets the weight of `key`, adding it if absent; returns whether it was added.
  bool set(VertexId key, std::uint64_t weight) {
    if (std::uint64_t* w = find(key)) {
      *w = weight;
      return false;
    }
    if (is_tree()) {
      weight_map_detail::tree_insert_absent(*tree(), key, weight);
    } else if (size_ < capacity_) {
      insert_into_block(key, weight);
    } else if (size_ < kSmallMax) {
      grow_block(key, weight);
    } else {
      convert_to_tree(key, weight);
    }
    return true;
  }

  // Removes `key`; returns whether it was present.
  bool erase(VertexId key) noexcept {
    if (is_tree()) {
      if (!weight_map_detail::tree_erase(*tree(), key)) return false;
      if (tree()->size <= kShrinkTo) try_convert_to_block();
      return true;
    }
    VertexId* k = keys();
    VertexId* it = std::lower_bound(k, k + size_, key);
    if (it == k + size_ || *it != key) return false;
    const std::size_t pos = static_cast<std::size_t>(it - k);
    std::memmove(k + pos, k + pos + 1, (size_ - pos - 1) * sizeof(VertexId));
    std::memmove(weights() + pos, weights() + pos + 1, (size_ - pos - 1) * sizeof(std::uint64_t));
    --size_;
    return true;
  }

  // Calls f(neighbour, weight) for every entry in ascending neighbour order.
  template <typename F>
  void for_each(F&& f) const {
    if (!is_tree()) {
      const VertexId* k = keys();
      const std::uint64_t* w = weights();
      for (std::uint32_t i = 0; i < size_; ++i) f(k[i], w[i]);
      return;
    }
    for (const weight_map_detail::Leaf* l = weight_map_detail::first_leaf(tree()->root);
         l != nullptr; l = l->next) {
      for (std::uint32_t i = 0; i < l->count; ++i) f(l->keys[i], l->weights[i]);
    }
  }

  // True when the tree obeys every B+-tree rule (fill, ordering, separators, equal depth,
  // leaf chain) and the stored size matches; always true in flat mode when keys are sorted.
  bool invariants_hold() const {
    if (!is_tree()) {
      if (size_ > capacity_ || capacity_ % 2 != 0) return false;
      return std::adjacent_find(keys(), keys() + size_, std::greater_equal<VertexId>()) ==
             keys() + size_;
    }
    std::uint64_t seen = 0;
    const weight_map_detail::Leaf* expected = weight_map_detail::first_leaf(tree()->root);
    const int depth = weight_map_detail::check_subtree(tree()->root, true, 0,
                                                       std::uint64_t{1} << 32, seen, expected);
    return depth > 0 && expected == nullptr && seen == tree()->size;
  }

 private:
  static constexpr std::uint32_t kTreeTag = 0xFFFFFFFFu;
  static constexpr std::uint64_t kBytesPerEntry = sizeof(VertexId) + sizeof(std::uint64_t);

  void* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;

  weight_map_detail::TreeRoot* tree() const {
    return static_cast<weight_map_detail::TreeRoot*>(data_);
  }
  VertexId* keys() const { return static_cast<VertexId*>(data_); }
  std::uint64_t* weights() const {
    return reinterpret_cast<std::uint64_t*>(static_cast<char*>(data_) +
                                            std::size_t{capacity_} * sizeof(VertexId));
  }

  void release() noexcept {
    if (is_tree()) {
      weight_map_detail::destroy(tree()->root);
      delete tree();
    } else {
      ::operator delete(data_);
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
  }

  std::size_t insert_position(VertexId key) const {
    return static_cast<std::size_t>(std::lower_bound(keys(), keys() + size_, key) - keys());
  }

  void insert_into_block(VertexId key, std::uint64_t weight) {
    const std::size_t pos = insert_position(key);
    VertexId* k = keys();
    std::uint64_t* w = weights();
    std::memmove(k + pos + 1, k + pos, (size_ - pos) * sizeof(VertexId));
    std::memmove(w + pos + 1, w + pos, (size_ - pos) * sizeof(std::uint64_t));
    k[pos] = key;
    w[pos] = weight;
    ++size_;
  }

  // Grows by half (to an even capacity) so that most memory is in use while appends stay
  // amortised constant; the new block is filled before the old one is released.
  void grow_block(VertexId key, std::uint64_t weight) {
    std::uint32_t cap = capacity_ < 4 ? capacity_ + 2 : capacity_ + capacity_ / 2;
    cap = std::min(cap + (cap & 1u), kSmallMax);
    void* block = ::operator new(std::size_t{cap} * kBytesPerEntry);
    const std::size_t pos = insert_position(key);
    VertexId* nk = static_cast<VertexId*>(block);
    std::uint64_t* nw = reinterpret_cast<std::uint64_t*>(nk + cap);
    if (size_ > 0) {
      std::memcpy(nk, keys(), pos * sizeof(VertexId));
      std::memcpy(nk + pos + 1, keys() + pos, (size_ - pos) * sizeof(VertexId));
      std::memcpy(nw, weights(), pos * sizeof(std::uint64_t));
      std::memcpy(nw + pos + 1, weights() + pos, (size_ - pos) * sizeof(std::uint64_t));
    }
    nk[pos] = key;
    nw[pos] = weight;
    ::operator delete(data_);
    data_ = block;
    capacity_ = cap;
    ++size_;
  }

  // Builds the whole tree (old entries plus the new one) aside and adopts it only on success.
  void convert_to_tree(VertexId key, std::uint64_t weight) {
    auto discard = [](weight_map_detail::TreeRoot* t) {
      weight_map_detail::destroy(t->root);
      delete t;
    };
    std::unique_ptr<weight_map_detail::TreeRoot, decltype(discard)> t(
        new weight_map_detail::TreeRoot, discard);
    t->root = new weight_map_detail::Leaf;
    const VertexId* k = keys();
    const std::uint64_t* w = weights();
    for (std::uint32_t i = 0; i < size_; ++i) {
      weight_map_detail::tree_insert_absent(*t, k[i], w[i]);
    }
    weight_map_detail::tree_insert_absent(*t, key, weight);
    ::operator delete(data_);
    data_ = t.release();
    size_ = 0;
    capacity_ = kTreeTag;
  }

  // Going back to a flat block is only a saving, so when the block cannot be had the map
  // simply stays a tree.
  void try_convert_to_block() noexcept {
    const std::uint64_t n = tree()->size;
    std::uint32_t cap = static_cast<std::uint32_t>(n) + 2;
    cap += cap & 1u;
    void* block = ::operator new(std::size_t{cap} * kBytesPerEntry, std::nothrow);
    if (block == nullptr) return;
    VertexId* nk = static_cast<VertexId*>(block);
    std::uint64_t* nw = reinterpret_cast<std::uint64_t*>(nk + cap);
    std::uint32_t i = 0;
    for_each([&](VertexId y, std::uint64_t w) {
      nk[i] = y;
      nw[i] = w;
      ++i;
    });
    weight_map_detail::destroy(tree()->root);
    delete tree();
    data_ = block;
    size_ = static_cast<std::uint32_t>(n);
    capacity_ = cap;
  }
};

}  // namespace brivanta
