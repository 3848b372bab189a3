/*
 * Checks the per-vertex log of edge changes laid over a frozen edge state. A change goes in
 * through set_presence, which is told the frozen state of the pair, keeps an entry only where the
 * wanted state differs from it, and reports whether the visible state changed. Runs sit in regions
 * of one shared storage, so the tests follow the entry counters along with each slot's offset and
 * capacity. The last test drives the same calls at random against a map.
 */
#include "brivanta/graph/delta_log.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace brivanta::test_delta_log {
namespace {

// Keeps the order of the run, so comparing the result with a list also checks the sorting.
std::vector<VertexId> run_ids(const DeltaLog& log, VertexId x) {
  std::vector<VertexId> ids;
  for (const DeltaEntry& e : log.run(x)) ids.push_back(e.neighbor);
  return ids;
}

TEST(DeltaLog, InsertRepeatAndNoOpDeletion) {
  DeltaLog log;
  EXPECT_TRUE(log.set_presence(4, 9, true, false));
  // Slots are indexed by vertex: touching vertex 4 grows the table to 4 + 1 = 5.
  EXPECT_EQ(log.slots.size(), 5u);
  EXPECT_EQ(log.live_entries, 1u);
  EXPECT_EQ(log.present_entries, 1u);

  EXPECT_FALSE(log.set_presence(4, 9, true, false));
  EXPECT_EQ(log.live_entries, 1u);

  // Deleting an edge that neither layer has records nothing.
  EXPECT_FALSE(log.set_presence(2, 3, false, false));
  EXPECT_EQ(log.live_entries, 1u);
  EXPECT_EQ(log.run_length(2), 0u);
}

TEST(DeltaLog, TombstoneThenRestoreKeepsRegion) {
  DeltaLog log;
  EXPECT_TRUE(log.set_presence(1, 2, false, true));
  EXPECT_EQ(log.absent_entries, 1u);
  EXPECT_EQ(log.live_entries, 1u);
  EXPECT_TRUE(log.set_presence(1, 2, true, true));
  EXPECT_EQ(log.live_entries, 0u);
  EXPECT_EQ(log.absent_entries, 0u);
  // The run is empty now, but its slot keeps the one-entry region at offset 0 for later use.
  EXPECT_EQ(log.slots[1].offset, 0u);
  EXPECT_EQ(log.slots[1].capacity, 1u);
}

TEST(DeltaLog, FlipAdjustsCounters) {
  DeltaLog log;
  log.ensure_slots(1);
  log.put_entry(0, 5, true);
  // Flipping an existing entry moves it from the present to the absent count and adds no second
  // entry.
  log.put_entry(0, 5, false);
  EXPECT_EQ(log.present_entries, 0u);
  EXPECT_EQ(log.absent_entries, 1u);
  log.put_entry(0, 5, false);
  EXPECT_EQ(log.live_entries, 1u);
  log.erase_entry(0, 5);
  // Erasing an entry already gone, or one of a vertex without a slot, must leave the counters
  // alone.
  log.erase_entry(0, 5);
  log.erase_entry(99, 5);
  EXPECT_EQ(log.live_entries, 0u);
}

TEST(DeltaLog, CapacityDoublingWasteAndRebuild) {
  DeltaLog log;
  for (VertexId y : {7u, 3u, 5u}) log.set_presence(0, y, true, false);
  EXPECT_EQ(run_ids(log, 0), (std::vector<VertexId>{3, 5, 7}));
  EXPECT_EQ(log.slots[0].capacity, 4u);
  EXPECT_EQ(log.storage(), 7u);  // regions of capacity 1, 2 and 4
  // Three live entries in 1 + 2 + 4 = 7 places: the outgrown regions stay as dead space until a
  // rebuild, so 4/7 is waste.
  EXPECT_DOUBLE_EQ(log.waste(), 1.0 - 3.0 / 7.0);

  log.rebuild_storage();
  EXPECT_EQ(log.storage(), 3u);
  EXPECT_EQ(log.slots[0].offset, 0u);
  EXPECT_EQ(log.slots[0].capacity, 3u);
  EXPECT_EQ(run_ids(log, 0), (std::vector<VertexId>{3, 5, 7}));
  EXPECT_DOUBLE_EQ(log.waste(), 0.0);
}

TEST(DeltaLog, ClearRunAndRebuildEmpty) {
  DeltaLog log;
  log.set_presence(3, 1, true, false);
  log.set_presence(3, 2, false, true);
  log.set_presence(1, 2, true, false);
  log.clear_run(3);
  // Vertex 3 held one present and one absent entry; both counters must drop, leaving only 1 -> 2.
  EXPECT_EQ(log.live_entries, 1u);
  EXPECT_EQ(log.present_entries, 1u);
  EXPECT_EQ(log.absent_entries, 0u);
  EXPECT_EQ(log.slots[3].offset, DeltaSlot::kNoRegion);

  log.clear_run(1);
  log.rebuild_storage();
  EXPECT_EQ(log.storage(), 0u);
  for (const DeltaSlot& s : log.slots) {
    EXPECT_EQ(s.offset, DeltaSlot::kNoRegion);
    EXPECT_EQ(s.capacity, 0u);
  }
}

// Random operations against a map model: runs stay sorted and unique, counters match, and
// regions never overlap, before and after rebuilds.
TEST(DeltaLog, RandomOperationsMatchModel) {
  std::mt19937 rng(7);
  DeltaLog log;
  // Frozen state is an arbitrary fixed function of the pair here.
  auto frozen = [](VertexId x, VertexId y) { return (x * 31 + y * 17) % 3 == 0; };
  std::map<std::pair<VertexId, VertexId>, bool> current;
  // A pair never set still has its frozen state. For example, (1, 1) gives 48 % 3 == 0, so it
  // starts present and only its removal needs an entry.
  auto presence = [&](VertexId x, VertexId y) {
    const auto it = current.find({x, y});
    return it == current.end() ? frozen(x, y) : it->second;
  };
  for (int step = 0; step < 20000; ++step) {
    const VertexId x = rng() % 40;
    const VertexId y = rng() % 60;
    const bool desired = rng() % 2 == 0;
    const bool before = presence(x, y);
    EXPECT_EQ(log.set_presence(x, y, desired, frozen(x, y)), before != desired);
    current[{x, y}] = desired;
    if (step % 5000 == 4999) log.rebuild_storage();
  }
  std::uint64_t live = 0, present = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> regions;
  for (VertexId x = 0; x < log.slots.size(); ++x) {
    const auto run = log.run(x);
    for (std::size_t i = 0; i < run.size(); ++i) {
      if (i > 0) {
        EXPECT_LT(run[i - 1].neighbor, run[i].neighbor);
      }
      // Every entry differs from the frozen state and agrees with the model.
      EXPECT_NE(run[i].present, frozen(x, run[i].neighbor));
      EXPECT_EQ(run[i].present, presence(x, run[i].neighbor));
      ++live;
      present += run[i].present ? 1 : 0;
    }
    if (log.slots[x].capacity > 0) regions.push_back({log.slots[x].offset, log.slots[x].capacity});
  }
  // The loop above proves the listed entries right; this one finds missing ones, since a pair must
  // be listed exactly when its state differs from the frozen one.
  for (const auto& [key, value] : current) {
    const auto run = log.run(key.first);
    bool listed = false;
    for (const DeltaEntry& e : run) listed = listed || e.neighbor == key.second;
    EXPECT_EQ(listed, value != frozen(key.first, key.second));
  }
  EXPECT_EQ(log.live_entries, live);
  EXPECT_EQ(log.present_entries, present);
  EXPECT_EQ(log.absent_entries, live - present);
  // Sorted by offset, each region need only be compared with the one before it; touching ends are
  // allowed.
  std::sort(regions.begin(), regions.end());
  for (std::size_t i = 1; i < regions.size(); ++i) {
    EXPECT_LE(regions[i - 1].first + regions[i - 1].second, regions[i].first);
  }
}

}  // namespace
}  // namespace brivanta::test_delta_log
