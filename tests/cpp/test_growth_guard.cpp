#include "brivanta/graph/growth_guard.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace brivanta {
namespace {

TEST(GrowthGuard, VertexRangeBeyondThirtyTwoBitsIsRefused) {
  // Whatever the memory: ids cannot address more than 2^32 vertices.
  EXPECT_THROW(ensure_vertex_range_fits(0, kMaxVertexRange + 1, 0), std::bad_alloc);
  EXPECT_THROW(ensure_vertex_range_fits(kMaxVertexRange, kMaxVertexRange + 1, 0), std::bad_alloc);
  EXPECT_NO_THROW(ensure_vertex_range_fits(0, kMaxVertexRange, 0));
  EXPECT_NO_THROW(ensure_vertex_range_fits(kMaxVertexRange + 5, kMaxVertexRange + 1, 1));
  EXPECT_THROW(ensure_vertex_range_fits(0, kMaxVertexRange, 1024), std::bad_alloc);
}

TEST(GrowthGuard, ReadsControlGroupLimits) {
  const std::string path = ::testing::TempDir() + "brivanta_memory_max";
  const auto limit_in = [&path](const char* text) {
    std::ofstream(path) << text;
    return detail::read_cgroup_limit(path, 7);
  };
  EXPECT_EQ(limit_in("max\n"), 7u);
  EXPECT_EQ(limit_in("1073741824\n"), 1073741824u);
  EXPECT_EQ(limit_in("12x\n"), 7u);
  EXPECT_EQ(limit_in("99999999999999999999999\n"), 7u);
  std::remove(path.c_str());
  EXPECT_EQ(detail::read_cgroup_limit(path, 7), 7u);  // no such file
  EXPECT_GT(machine_memory_bytes(), 0u);
}

}  // namespace
}  // namespace brivanta
