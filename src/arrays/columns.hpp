// Columns of numbers as an array library hands them over, their conversion to the native types
// of a batch event, and the bulk append of events to a batch.
//
// The rule for every value: it must be an integer within the target type. Integral floats
// convert; negative, too wide, non-finite or fractional values are refused with
// std::invalid_argument naming the column, the row and the value. A wrapped or truncated value
// would silently name another vertex or carry another weight, which is worse than refusing.
//
// Conversion never touches the batch: every column is converted (or found usable as it is)
// before the first event is appended, so a refused call leaves the batch as it was.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "brivanta/graph/update_batch.hpp"
#include "brivanta/graph/weighted_graph.hpp"

namespace brivanta::arrays {

enum class NumberKind { boolean, signed_integer, unsigned_integer, floating };

// A one-dimensional column in native byte order. `stride` is in bytes and may be zero or
// negative (broadcast or reversed views); elements are read with memcpy, so any alignment works.
struct Column {
  const std::byte* data = nullptr;
  std::ptrdiff_t stride = 0;
  std::size_t length = 0;
  NumberKind kind = NumberKind::signed_integer;
  std::size_t itemsize = 0;

  template <typename T>
  T at(std::size_t i) const {
    T x;
    std::memcpy(&x, data + static_cast<std::ptrdiff_t>(i) * stride, sizeof(T));
    return x;
  }

  // Calls f(T{}) with T the element type of the column.
  template <typename F>
  decltype(auto) visit(F&& f) const {
    switch (kind) {
      case NumberKind::boolean:
        if (itemsize == 1) return f(std::uint8_t{});
        break;
      case NumberKind::signed_integer:
        if (itemsize == 1) return f(std::int8_t{});
        if (itemsize == 2) return f(std::int16_t{});
        if (itemsize == 4) return f(std::int32_t{});
        if (itemsize == 8) return f(std::int64_t{});
        break;
      case NumberKind::unsigned_integer:
        if (itemsize == 1) return f(std::uint8_t{});
        if (itemsize == 2) return f(std::uint16_t{});
        if (itemsize == 4) return f(std::uint32_t{});
        if (itemsize == 8) return f(std::uint64_t{});
        break;
      case NumberKind::floating:
        if (itemsize == sizeof(float)) return f(float{});
        if (itemsize == sizeof(double)) return f(double{});
        if (itemsize == sizeof(long double)) return f(static_cast<long double>(0));
        break;
    }
    throw std::invalid_argument("unsupported element size " + std::to_string(itemsize));
  }
};

// Values of one event field: a column (step 1) or one scalar for every row (step 0).
template <typename T>
struct Values {
  const T* data = nullptr;
  std::ptrdiff_t step = 0;

  static Values scalar(const T& value) { return {&value, 0}; }
  static Values of(std::span<const T> column) { return {column.data(), 1}; }
  T operator[](std::size_t i) const { return data[static_cast<std::ptrdiff_t>(i) * step]; }
};

namespace detail {

template <typename S>
std::string show(S x) {
  std::ostringstream out;
  if constexpr (std::is_floating_point_v<S>) {
    // Whole numbers in full (an id of 4294967296, not 4.2949673e+09), others to the last digit.
    if (std::isfinite(x) && std::trunc(x) == x && std::fabs(x) < S{1e30}) {
      out << std::fixed << std::setprecision(0) << x;
    } else {
      out << std::setprecision(std::numeric_limits<S>::max_digits10) << x;
    }
  } else {
    out << +x;
  }
  return out.str();
}

[[noreturn]] inline void refuse(const char* name, std::size_t row, const std::string& value,
                                const char* what) {
  throw std::invalid_argument(std::string(name) + "[" + std::to_string(row) + "] = " + value +
                              " is not " + what);
}

// Whether x is an integer in 0..max(T). For floats the upper bound is the power of two just
// above max(T), which every floating type holds exactly.
template <typename T, typename S>
bool fits(S x) {
  if constexpr (std::is_floating_point_v<S>) {
    const S above = std::ldexp(S{1}, std::numeric_limits<T>::digits);
    return std::isfinite(x) && x >= 0 && x < above && std::trunc(x) == x;
  } else if constexpr (std::is_signed_v<S>) {
    return x >= 0 && static_cast<std::uint64_t>(x) <= std::numeric_limits<T>::max();
  } else {
    return static_cast<std::uint64_t>(x) <= std::numeric_limits<T>::max();
  }
}

}  // namespace detail

// The column as integers of type T: the caller's memory itself when it already holds T
// contiguously, else a checked copy in `storage`. When `wanted` is given, rows where it is 0 are
// not read (they convert to 0): a removal event has no weight, so its weight is never looked at.
template <typename T>
std::span<const T> integers(const Column& c, std::vector<T>& storage, const char* name,
                            const char* what, Values<std::uint8_t> wanted = {}) {
  if (c.kind == NumberKind::unsigned_integer && c.itemsize == sizeof(T) &&
      c.stride == static_cast<std::ptrdiff_t>(sizeof(T)) &&
      reinterpret_cast<std::uintptr_t>(c.data) % alignof(T) == 0) {
    return {reinterpret_cast<const T*>(c.data), c.length};
  }
  storage.resize(c.length);
  c.visit([&](auto zero) {
    using S = decltype(zero);
    for (std::size_t i = 0; i < c.length; ++i) {
      if (wanted.data != nullptr && wanted[i] == 0) {
        storage[i] = 0;
        continue;
      }
      const S x = c.at<S>(i);
      if (c.kind == NumberKind::boolean) {
        storage[i] = x != 0 ? 1 : 0;
      } else if (detail::fits<T>(x)) {
        storage[i] = static_cast<T>(x);
      } else {
        detail::refuse(name, i, detail::show(x), what);
      }
    }
  });
  return storage;
}

// The column as truth values (0 or 1): booleans as they are, numbers only when they are 0 or 1.
// A column of other codes (say +1 and -1 for insert and remove) would otherwise turn into
// insertions only.
inline std::span<const std::uint8_t> truth_values(const Column& c,
                                                   std::vector<std::uint8_t>& storage,
                                                   const char* name) {
  storage.resize(c.length);
  c.visit([&](auto zero) {
    using S = decltype(zero);
    for (std::size_t i = 0; i < c.length; ++i) {
      const S x = c.at<S>(i);
      if (c.kind == NumberKind::boolean || x == 0 || x == 1) {
        storage[i] = x != 0 ? 1 : 0;
      } else {
        detail::refuse(name, i, detail::show(x), "a truth value (True, False, 1 or 0)");
      }
    }
  });
  return storage;
}

// Appends one event per row, in row order, through the batch's own add and remove. The room is
// reserved first, so the appends cannot fail once the first one is made: a failed reservation
// leaves the batch as it was.
inline void append(UpdateBatch& batch, std::span<const VertexId> u, std::span<const VertexId> v,
                   Values<std::uint8_t> insert, Values<std::uint64_t> timestamp) {
  batch.reserve_additional(u.size());
  for (std::size_t i = 0; i < u.size(); ++i) {
    if (insert[i] != 0) {
      batch.add(u[i], v[i], timestamp[i]);
    } else {
      batch.remove(u[i], v[i], timestamp[i]);
    }
  }
}

inline void append(WeightedUpdateBatch& batch, std::span<const VertexId> u,
                   std::span<const VertexId> v, std::span<const std::uint64_t> weight,
                   Values<std::uint8_t> insert, Values<std::uint64_t> timestamp) {
  batch.reserve_additional(u.size());
  for (std::size_t i = 0; i < u.size(); ++i) {
    if (insert[i] != 0) {
      batch.add(u[i], v[i], weight[i], timestamp[i]);
    } else {
      batch.remove(u[i], v[i], timestamp[i]);
    }
  }
}

}  // namespace brivanta::arrays
