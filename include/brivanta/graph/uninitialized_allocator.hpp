// UninitializedAllocator: a std::allocator whose vectors leave new elements of a trivial type
// uninitialised. A large array that is sized first and then written whole (an adjacency buffer,
// a graph's state being rebuilt) is then not cleared beforehand: zeroing it would only add a pass
// over the whole array and touch memory nothing reads. Construction with arguments is unchanged.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace brivanta {

template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}  // NOLINT: converting
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace brivanta
