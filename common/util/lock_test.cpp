/*
 * Runs the single-instance lock against real contenders: a forked child process in one test, a
 * second open in the same process in the other. The fixture swaps the message box for a recorder,
 * so boxes_ shows which attempts were refused. Each test ends by checking that there was just one
 * box, which means the successful takes and the unlock stayed silent.
 */
#include "common/util/lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "common/testing/sandbox.h"
#include "common/util/message_box.h"

namespace volara::util {
namespace {

constexpr const char* kApp = "Volara Lock Test";

class LockTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    SetMessageBoxHandler(
        [this](const std::string& title, const std::string& text) { boxes_.push_back(title + "|" + text); });
  }
  void TearDown() override {
    SetMessageBoxHandler(nullptr);
    SandboxedTest::TearDown();
  }

  // A child process that takes the lock, reports whether it got it, then waits to be killed.
  pid_t StartHolder(bool& got_it) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      auto lock = TryLock(kApp);
      char c = lock ? '1' : '0';
      [[maybe_unused]] auto n = write(fds[1], &c, 1);
      // pause returns after a handled signal, so the loop keeps the child from running on into the
      // test code.
      for (;;) pause();
    }
    close(fds[1]);
    char c = 0;
    EXPECT_EQ(read(fds[0], &c, 1), 1);
    close(fds[0]);
    got_it = c == '1';
    return pid;
  }

  std::vector<std::string> boxes_;
};

TEST_F(LockTest, LiveHolderRefusesAKilledOneIsTakenOver) {
  bool child_got = false;
  pid_t child = StartHolder(child_got);
  ASSERT_TRUE(child_got);
  EXPECT_TRUE(std::filesystem::exists(tmp_ / "Volara Lock Test_lockfile"));

  EXPECT_FALSE(TryLock(kApp).has_value());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], std::string(kApp) + "|本アプリケーションを多重起動することはできません。");
  // The refused start left the holder alone.
  EXPECT_EQ(kill(child, 0), 0);

  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  // Reaping first makes sure the child is gone and the kernel has dropped its lock before the next
  // attempt.
  ASSERT_EQ(waitpid(child, &status, 0), child);

  auto lock = TryLock(kApp);
  ASSERT_TRUE(lock.has_value());
  EXPECT_TRUE(lock->Held());
  EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(LockTest, SecondLockInOneProcessIsRefusedUntilUnlocked) {
  auto first = TryLock(kApp);
  ASSERT_TRUE(first.has_value());
  // flock belongs to the open file description, so a second open conflicts even within one
  // process.
  EXPECT_FALSE(TryLock(kApp).has_value());
  // Another program keeps a lock of its own.
  EXPECT_TRUE(TryLock("Volara Other Test").has_value());
  Unlock(*first);
  EXPECT_FALSE(first->Held());
  auto again = TryLock(kApp);
  EXPECT_TRUE(again.has_value());
  EXPECT_EQ(boxes_.size(), 1u);
}

}  // namespace
}  // namespace volara::util
