/*
 * Checks two things: which vertex ranges are refused with std::bad_alloc, and how a memory limit
 * is worked out from control-group files. For the second, each test writes limit files under a
 * temporary root, then limit() writes the membership text and has the reader use both in place of
 * the system's paths.
 */
#include "brivanta/graph/growth_guard.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace brivanta::test_growth_guard {
namespace {

TEST(GrowthGuard, VertexRangeBeyondThirtyTwoBitsIsRefused) {
  // Whatever the memory: ids cannot address more than 2^32 vertices.
  EXPECT_THROW(ensure_vertex_range_fits(0, kMaxVertexRange + 1, 0), std::bad_alloc);
  EXPECT_THROW(ensure_vertex_range_fits(kMaxVertexRange, kMaxVertexRange + 1, 0), std::bad_alloc);
  EXPECT_NO_THROW(ensure_vertex_range_fits(0, kMaxVertexRange, 0));
  // The wanted range is over the maximum but below the current one, so nothing grows and nothing
  // is refused.
  EXPECT_NO_THROW(ensure_vertex_range_fits(kMaxVertexRange + 5, kMaxVertexRange + 1, 1));
  EXPECT_THROW(ensure_vertex_range_fits(0, kMaxVertexRange, 1024), std::bad_alloc);
}

// A control-group tree laid out in a temporary directory, read as the kernel's would be.
class CgroupTree : public ::testing::Test {
 protected:
  // One directory per test and process: the tests may run side by side.
  std::filesystem::path root =
      std::filesystem::path(::testing::TempDir()) /
      ("brivanta_cgroup_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
       "_" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::remove_all(root); }
  void TearDown() override { std::filesystem::remove_all(root); }
  void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // limit() reads it.
    std::ofstream(file) << text;
  }
  std::uint64_t limit(const std::string& self, std::uint64_t swap = 0) {
    write(root / "self", self);
    return detail::cgroup_memory_limit(swap, (root / "self").string(), (root / "fs").string());
  }
};

TEST_F(CgroupTree, UnifiedHierarchyTakesTheTightestAncestor) {
  write(root / "fs/a/b/memory.max", "max\n");
  write(root / "fs/a/memory.max", "1000\n");
  write(root / "fs/a/memory.swap.max", "300\n");
  write(root / "fs/memory.max", "5000\n");
  // b sets no limit, so a's 1000 is the tightest; swap adds min(100, 300), giving 1100, and below
  // min(1000, 300) gives 1300.
  EXPECT_EQ(limit("0::/a/b\n", 100), 1100u);  // swap allowed up to what the machine has
  EXPECT_EQ(limit("0::/a/b\n", 1000), 1300u);
  EXPECT_EQ(limit("0::/\n"), 5000u);
  // The named group has no directory here, yet the root's limit still applies.
  EXPECT_EQ(limit("0::/elsewhere\n"), 5000u);
}

TEST_F(CgroupTree, MemoryControllerOfTheOlderHierarchy) {
  write(root / "fs/memory/x/memory.limit_in_bytes", "2000\n");
  EXPECT_EQ(limit("4:memory:/x\n0::/\n", 50), 2050u);
  write(root / "fs/memory/x/memory.memsw.limit_in_bytes", "2010\n");
  // The combined memory and swap limit of 2010 undercuts 2000 + 50.
  EXPECT_EQ(limit("5:cpu,memory:/x\n", 50), 2010u);
}

TEST_F(CgroupTree, NoLimitWhenNothingIsSet) {
  constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(limit("0::/a\n"), kUnlimited);
  write(root / "fs/a/memory.max", "max\n");
  // Trailing text voids the whole value: it is not read as 12.
  write(root / "fs/memory.max", "12x\n");
  EXPECT_EQ(limit("0::/a\n"), kUnlimited);
  // Too large for 64 bits, which counts as no limit.
  write(root / "fs/memory.max", "99999999999999999999999\n");
  EXPECT_EQ(limit("0::/a\n"), kUnlimited);
  EXPECT_EQ(limit("garbage\n"), kUnlimited);
  EXPECT_GT(machine_memory_bytes(), 0u);
}

}  // namespace
}  // namespace brivanta::test_growth_guard
