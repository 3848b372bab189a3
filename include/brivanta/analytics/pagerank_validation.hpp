// PageRankValidation: what comparing PageRank's kept vector with a fresh full computation found,
// and what was done about it. A plain record apart from the analytic, so that code which only
// passes it on (the Python bindings' conversions) needs nothing of the analytic itself.
#pragma once

#include <cstdint>

namespace brivanta {

struct PageRankValidation {
  double l1_error = 0.0;
  double linf_error = 0.0;
  double local_residual_l1 = 0.0;
  double local_residual_linf = 0.0;
  double reference_residual_l1 = 0.0;
  double reference_residual_linf = 0.0;
  std::uint64_t reference_iterations = 0;
  bool reference_converged = false;
  bool within_tolerance = false;
  bool fallback_applied = false;
};

}  // namespace brivanta
