/*
 * Saves every TAVIK_ environment variable and then unsets them all, and resets the two settings
 * records to their defaults for as long as a test runs. The destructor puts the records back first
 * and then the variables. The saved map is read before anything is unset, so it holds the values
 * the run began with.
 */
#include "tests/support/scoped_settings.h"

#include <cstdlib>

extern char** environ;

namespace tavik::test {

namespace {

std::map<std::string, std::string> tavik_variables() {
  std::map<std::string, std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (entry.rfind("TAVIK_", 0) != 0) continue;
    const std::size_t equals = entry.find('=');
    variables[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return variables;
}

void unset_tavik_variables() {
  // The names are first collected into a map and only then unset, so environ is never walked while
  // unsetenv changes it.
  for (const auto& [name, value] : tavik_variables()) unsetenv(name.c_str());
}

}  // namespace

ScopedSettings::ScopedSettings() : saved_environment_(tavik_variables()) {
  unset_tavik_variables();
  // The first call builds the record, now from a scrubbed environment.
  saved_config_ = gpu_throttle_config();
  saved_options_ = checkpoint_options();
  gpu_throttle_config() = GpuThrottleConfig{};
  checkpoint_options() = CheckpointOptions{};
}

ScopedSettings::~ScopedSettings() {
  gpu_throttle_config() = saved_config_;
  checkpoint_options() = saved_options_;
  unset_tavik_variables();
  // Every TAVIK_ variable is removed first, including any the test added, and then each saved
  // value is set again, overwriting whatever is there.
  for (const auto& [name, value] : saved_environment_) setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace tavik::test
