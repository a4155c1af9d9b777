#pragma once

#include <chrono>

#include "engine/check_result.h"
#include "engine/representation_plan.h"

namespace tavik {

// One Fermat test of N = k*b^n + c with the witness, after the argument
// checks and the plan: candidate, window, device set-up, odd-power table,
// graphs, the walk and the result. Releases every GPU resource it made.
void run_fermat_check(const CheckArguments& arguments, const RepresentationPlan& plan,
                      std::chrono::steady_clock::time_point entry);

}  // namespace tavik
