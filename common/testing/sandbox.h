#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/testing/free_port.h"

namespace volara::testing {

// Every test gets its own PROGRAMDATA and TMPDIR, removed afterwards.
class SandboxedTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path root_;
  std::filesystem::path program_data_;
  std::filesystem::path tmp_;

 private:
  std::string old_program_data_;
  std::string old_tmpdir_;
  bool had_program_data_ = false;
  bool had_tmpdir_ = false;
};

// Path of a program built beside the tests.
std::filesystem::path BinPath(const std::string& name);

// A whole file's bytes (empty when it cannot be read).
std::string ReadFile(const std::filesystem::path& path);
// Writes `text` as the whole file, making its folder first.
void WriteFile(const std::filesystem::path& path, const std::string& text);

}  // namespace volara::testing
