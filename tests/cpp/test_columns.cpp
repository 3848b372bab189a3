/*
 * Checks how raw columns, each a pointer with a stride, a count and a number kind, become typed
 * integers and then rows of update batches. Test vectors are wrapped as columns, integers and
 * truth_values turn those into typed views or throw, and append copies views or repeated scalars
 * into a batch. A caller-supplied storage vector receives the values when a column can't be viewed
 * in place. The last tests cover row order across appends and how often a growing batch moves its
 * events.
 */
#include "arrays/columns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace brivanta::test_columns {
using namespace brivanta::arrays;

namespace {

// The column points into values and copies nothing, so the vector must outlive each read. A
// temporary passed inside a call lasts until the end of that full expression, which covers the
// conversion.
template <typename S>
Column column_over(const std::vector<S>& values, NumberKind kind) {
  return {reinterpret_cast<const std::byte*>(values.data()), sizeof(S), values.size(), kind,
          sizeof(S)};
}

// Gives the text of the invalid_argument that integers throws, or takes the last return when the
// whole column converts. Any other exception type escapes and fails the test.
template <typename T>
std::string refusal(const Column& c) {
  std::vector<T> storage;
  try {
    integers(c, storage, "u", "an id");
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(Columns, EverySourceTypeConvertsIntegersInRangeAndRefusesTheRest) {
  std::vector<VertexId> out;
  const std::vector<std::int8_t> i8{0, 5, 127};
  const auto small = integers(column_over(i8, NumberKind::signed_integer), out, "u", "an id");
  EXPECT_EQ(std::vector<VertexId>(small.begin(), small.end()), (std::vector<VertexId>{0, 5, 127}));
  EXPECT_EQ(refusal<VertexId>(column_over(std::vector<std::int8_t>{3, -1},
                                          NumberKind::signed_integer)),
            "u[1] = -1 is not an id");
  // Row 0 holds 2^32 - 1, the largest 32-bit id, and passes; the message names row 1, which holds
  // 2^32.
  EXPECT_EQ(refusal<VertexId>(column_over(std::vector<std::int64_t>{4294967295, 4294967296},
                                          NumberKind::signed_integer)),
            "u[1] = 4294967296 is not an id");
  // 2^63 doesn't fit a signed 64-bit integer, so the message shows the value only if it is printed
  // as unsigned.
  EXPECT_EQ(refusal<VertexId>(column_over(std::vector<std::uint64_t>{1ull << 63},
                                          NumberKind::unsigned_integer)),
            "u[0] = 9223372036854775808 is not an id");
  EXPECT_EQ(refusal<VertexId>(column_over(std::vector<std::uint32_t>{4294967295},
                                          NumberKind::unsigned_integer)),
            "");
  EXPECT_EQ(refusal<VertexId>(column_over(std::vector<double>{4294967295.0, 2.5},
                                          NumberKind::floating)),
            "u[1] = 2.5 is not an id");
  // A float can't hold 2^32 - 1 exactly, but it holds 2^32, the first value out of range.
  EXPECT_EQ(refusal<VertexId>(column_over(std::vector<float>{4294967296.0f},
                                          NumberKind::floating)),
            "u[0] = 4294967296 is not an id");
  // Negative zero in row 0 counts as 0 and passes, so the refusal falls on row 1.
  EXPECT_EQ(refusal<VertexId>(column_over(std::vector<double>{-0.0, std::nan("")},
                                          NumberKind::floating)),
            "u[1] = nan is not an id");
  // rfind with position 0 matches only a prefix, leaving the later digits free, as they depend on
  // the precision of long double.
  EXPECT_EQ(refusal<VertexId>(column_over(std::vector<long double>{1.0L, 1.0L + 1e-9L},
                                          NumberKind::floating))
                .rfind("u[1] = 1.000000001", 0),
            0u);
  // 2^64 is the first float beyond the 64-bit range; the float just below it converts.
  std::vector<std::uint64_t> wide;
  EXPECT_EQ(refusal<std::uint64_t>(column_over(std::vector<double>{18446744073709551616.0},
                                               NumberKind::floating)),
            "u[0] = 18446744073709551616 is not an id");
  // Doubles just below 2^64 are 2048 apart, so this is 2^64 - 2048.
  integers(column_over(std::vector<double>{18446744073709549568.0}, NumberKind::floating), wide,
           "w", "a weight");
  EXPECT_EQ(wide[0], 18446744073709549568ull);
}

TEST(Columns, NativeContiguousColumnsAreUsedInPlaceAndOthersAreCopied) {
  const std::vector<VertexId> native{3, 1, 2};
  std::vector<VertexId> storage;
  // Kind, item size and stride all match VertexId, so the view points at the vector itself and
  // storage stays empty.
  const auto same = integers(column_over(native, NumberKind::unsigned_integer), storage, "u", "");
  EXPECT_EQ(same.data(), native.data());
  EXPECT_TRUE(storage.empty());

  // Every other element, read backwards: stride -8 bytes from the last element.
  const std::vector<std::uint32_t> wide{10, 0, 11, 0, 12, 0};
  // The start is wide[4], so the rows read are wide[4], wide[2] and wide[0]: 12, 11, 10.
  Column reversed{reinterpret_cast<const std::byte*>(&wide[4]), -8, 3,
                  NumberKind::unsigned_integer, 4};
  const auto copied = integers(reversed, storage, "u", "");
  EXPECT_NE(copied.data(), reinterpret_cast<const VertexId*>(wide.data()));
  EXPECT_EQ(std::vector<VertexId>(copied.begin(), copied.end()),
            (std::vector<VertexId>{12, 11, 10}));
}

TEST(Columns, UnwantedRowsAreNeverRead) {
  const std::vector<double> weights{1.0, std::nan(""), -3.0, 4.0};
  const std::vector<std::uint8_t> insert{1, 0, 0, 1};
  std::vector<std::uint64_t> storage;
  // The mask drops rows 1 and 2, whose NaN and -3 would otherwise be refused; they come out as 0
  // and keep their places.
  const auto w = integers(column_over(weights, NumberKind::floating), storage, "weight", "",
                          Values<std::uint8_t>::of(insert));
  EXPECT_EQ(std::vector<std::uint64_t>(w.begin(), w.end()),
            (std::vector<std::uint64_t>{1, 0, 0, 4}));
}

TEST(Columns, TruthValuesAreBooleansOrZeroAndOne) {
  std::vector<std::uint8_t> storage;
  const std::vector<std::uint8_t> booleans{0, 1, 1};
  const auto t = truth_values(column_over(booleans, NumberKind::boolean), storage, "insert");
  EXPECT_EQ(std::vector<std::uint8_t>(t.begin(), t.end()), booleans);
  // Being nonzero isn't enough to count as true: the -1 makes the call throw.
  const std::vector<std::int64_t> codes{1, -1};
  EXPECT_THROW(truth_values(column_over(codes, NumberKind::signed_integer), storage, "insert"),
               std::invalid_argument);
}

TEST(Columns, AppendWritesEveryFieldInRowOrderAfterTheEventsAlreadyThere) {
  UpdateBatch batch;
  // An event already present shows that append adds after it and leaves it as it was.
  batch.add(9, 9, 99);
  const std::vector<VertexId> u{0, 1, 2};
  const std::vector<VertexId> v{5, 6, 7};
  const std::vector<std::uint8_t> insert{1, 0, 1};
  const std::vector<std::uint64_t> stamps{10, 11, 12};
  append(batch, u, v, Values<std::uint8_t>::of(insert), Values<std::uint64_t>::of(stamps));
  const std::uint64_t one_stamp = 7;
  // The scalar stands for the same timestamp in each of the three rows.
  append(batch, u, v, Values<std::uint8_t>::of(insert), Values<std::uint64_t>::scalar(one_stamp));
  ASSERT_EQ(batch.size(), 7u);
  const EdgeUpdate* e = batch.begin();
  EXPECT_EQ(e[0].timestamp, 99u);
  // Both appends use the same three source rows, so i % 3 finds the row, and i < 3 tells the
  // column of stamps from the scalar.
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(e[1 + i].u, u[i % 3]);
    EXPECT_EQ(e[1 + i].v, v[i % 3]);
    EXPECT_EQ(e[1 + i].insert, insert[i % 3] != 0);
    EXPECT_EQ(e[1 + i].timestamp, i < 3 ? stamps[i] : 7u);
  }

  WeightedUpdateBatch weighted;
  const std::vector<std::uint64_t> w{100, 200, 300};
  const std::uint8_t yes = 1;
  append(weighted, u, v, w, Values<std::uint8_t>::of(insert),
         Values<std::uint64_t>::of(stamps));
  append(weighted, u, v, w, Values<std::uint8_t>::scalar(yes),
         Values<std::uint64_t>::scalar(one_stamp));
  ASSERT_EQ(weighted.size(), 6u);
  const WeightedEdgeUpdate* we = weighted.begin();
  EXPECT_EQ(we[1].weight, 0u);  // a removal carries no weight
  EXPECT_FALSE(we[1].insert);
  EXPECT_EQ(we[2].weight, 300u);
  EXPECT_EQ(we[2].timestamp, 12u);
  // Index 4 is row 1 of the second append. Its weight was dropped at index 1 as a removal, but
  // here the scalar makes it an insertion, so 200 is kept.
  EXPECT_EQ(we[4].weight, 200u);
  EXPECT_TRUE(we[4].insert);
  EXPECT_EQ(we[4].timestamp, 7u);
}

TEST(Columns, ManySmallBulkAppendsStayAmortised) {
  UpdateBatch batch;
  const std::vector<VertexId> ids{1, 2, 3};
  const std::uint8_t yes = 1;
  const std::uint64_t zero = 0;
  int moves = 0;
  const EdgeUpdate* where = batch.begin();
  for (int i = 0; i < 20000; ++i) {
    append(batch, ids, ids, Values<std::uint8_t>::scalar(yes), Values<std::uint64_t>::scalar(zero));
    // A changed begin() shows that the events were reallocated. Growing to the exact size on each
    // call could move them up to 20000 times.
    if (batch.begin() != where) {
      ++moves;
      where = batch.begin();
    }
  }
  EXPECT_EQ(batch.size(), 60000u);
  EXPECT_LT(moves, 40);  // growth by half: about log_1.5(60000) = 27 moves, not one per call
}

}  // namespace brivanta::test_columns
