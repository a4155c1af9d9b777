// A scratch folder per test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace tavik::test {

// A fresh folder under the test temp folder, removed after the test.
class ScratchFolder : public ::testing::Test {
 protected:
  // The folder name joins the process ID with the suite and test names, so test processes running
  // side by side, and tests in one binary, never share a folder. Slashes from parameterized names
  // are replaced because they would create subfolders.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("tavik_ckpt_" + std::to_string(getpid()) + "_" + name);
    // Clears anything left under the same name before creating the folder.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    // Owner permissions are added back to the folder first, so remove_all can enter it even if a
    // test locked it. Errors are collected and ignored, so cleanup never fails a test.
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string path_of(const std::string& name) const { return (folder_ / name).string(); }

  std::filesystem::path folder_;
};

}  // namespace tavik::test
