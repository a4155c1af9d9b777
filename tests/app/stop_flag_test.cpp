/*
 * Checks two small helpers. One is the SIGINT handler that install_check_signal_handlers installs,
 * which only sets g_check_stop_requested and stays in place for later signals. The other is
 * cuda_check, which passes cudaSuccess and otherwise throws a runtime_error made of the label, ":
 * " and the runtime's error text.
 */
#include "app/stop_flag.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

#include "app/cuda_check.h"

namespace tavik {
namespace {

TEST(StopFlag, InstallClearsTheFlagAndSigintOnlySetsIt) {
  // The flag is preset to 1, so the next expectation proves that installing clears it.
  g_check_stop_requested = 1;
  install_check_signal_handlers();
  EXPECT_EQ(g_check_stop_requested, 0);
  ASSERT_EQ(std::raise(SIGINT), 0);
  EXPECT_EQ(g_check_stop_requested, 1);
  // The handler stays for later deliveries.
  g_check_stop_requested = 0;
  ASSERT_EQ(std::raise(SIGINT), 0);
  EXPECT_EQ(g_check_stop_requested, 1);
  // Puts the default action back so a later SIGINT in the same process is not silently swallowed.
  std::signal(SIGINT, SIG_DFL);
}

TEST(CudaCheck, SuccessPassesAndFailureCarriesLabelAndRuntimeText) {
  EXPECT_NO_THROW(cuda_check(cudaSuccess, "full malloc r0"));
  try {
    cuda_check(cudaErrorMemoryAllocation, "full malloc r0");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& failure) {
    EXPECT_EQ(std::string(failure.what()),
              std::string("full malloc r0: ") + cudaGetErrorString(cudaErrorMemoryAllocation));
  }
}

}  // namespace
}  // namespace tavik
