/*
 * Gives a test its own folder tree under /tmp and points PROGRAMDATA and TMPDIR into it. SetUp
 * notes the old values before overwriting them, and TearDown puts them back. The environment
 * belongs to the whole process, so tests sharing one process must not overlap.
 */
#include "common/testing/sandbox.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace volara::testing {

void SandboxedTest::SetUp() {
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char tmpl[] = "/tmp/volara-test-XXXXXX";
  char* dir = mkdtemp(tmpl);
  ASSERT_NE(dir, nullptr);
  root_ = dir;
  program_data_ = root_ / "programdata";
  tmp_ = root_ / "tmp";
  std::filesystem::create_directories(program_data_);
  std::filesystem::create_directories(tmp_);
  if (const char* v = std::getenv("PROGRAMDATA")) {
    had_program_data_ = true;
    old_program_data_ = v;
  }
  if (const char* v = std::getenv("TMPDIR")) {
    had_tmpdir_ = true;
    old_tmpdir_ = v;
  }
  setenv("PROGRAMDATA", program_data_.c_str(), 1);
  setenv("TMPDIR", tmp_.c_str(), 1);
}

void SandboxedTest::TearDown() {
  if (had_program_data_)
    setenv("PROGRAMDATA", old_program_data_.c_str(), 1);
  else
    unsetenv("PROGRAMDATA");
  if (had_tmpdir_)
    setenv("TMPDIR", old_tmpdir_.c_str(), 1);
  else
    unsetenv("TMPDIR");
  std::error_code ec;
  // A failed test leaves its folder on disk; the error_code overload keeps a failed removal from
  // throwing.
  if (!HasFailure()) std::filesystem::remove_all(root_, ec);
}

std::filesystem::path BinPath(const std::string& name) {
  return std::filesystem::path(VOLARA_BIN_DIR) / name;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace volara::testing
