/*
 * Tests the form of the log lines and the rotation of the log file, each in its own sandbox
 * folder. The first test goes through AppLog and reads back its file; the other two use
 * RotatingFile directly with small limits, so that a few short lines are enough to reach them.
 */
#include "broker/app_log.h"

#include <gtest/gtest.h>

#include <regex>

#include "broker/test_support.h"

namespace volara::broker {
namespace {

using testing::Lines;
using testing::ReadText;
using testing::Sandbox;

TEST(AppLogTest, WritesTaggedTimeStampedLinesWithoutColourCodesToTheFile) {
  Sandbox sandbox;
  const auto path = sandbox.root() / "applog.log";
  // Colour is on, so the exact comparison below also shows that the file gets no colour codes.
  AppLog log(path, /*colour=*/true);
  log.Info("MQTT broker started.");
  log.Error("TCP port 1884 cannot be served: Address already in use.");
  log.Client(ClientEvent::kNew, " : View (Client id: view-9, Address: 127.0.0.1, User: )");
  log.Client(ClientEvent::kRemoved, " : View (Client id: view-9, Address: 127.0.0.1, User: )");

  const auto lines = Lines(ReadText(path));
  // The time differs in each run, so only its shape is checked; the text after it must match
  // exactly.
  const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  const std::vector<std::string> expected = {
      "INFO  MQTT broker started.",
      "ERROR TCP port 1884 cannot be served: Address already in use.",
      "INFO  New client : View (Client id: view-9, Address: 127.0.0.1, User: )",
      "INFO  Removed client : View (Client id: view-9, Address: 127.0.0.1, User: )",
  };
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(lines[i], match, stamp)) << lines[i];
    EXPECT_EQ(match.suffix().str(), expected[i]);
  }
}

TEST(AppLogTest, RotatesBeforeTheFileWouldPassItsLimitAndKeepsRotatedFiles) {
  Sandbox sandbox;
  const auto path = sandbox.root() / "applog.log";
  RotatingFile file(path, /*limit=*/100);
  const std::string line(40, 'a');
  // Each line has 41 bytes. Two make 82 and a third would make 123, so it goes to a new file:
  // seven lines leave three rotated files of two lines and one line in the current file.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(file.Append(line + "\n"));

  std::vector<std::filesystem::path> rotated;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.root())) {
    if (entry.path() != path) rotated.push_back(entry.path());
  }
  ASSERT_EQ(rotated.size(), 3u) << "two lines per file, every full file kept";
  // The optional number is what Append adds when a rotated name is already taken.
  const std::regex name(R"(applog-\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}\.\d{3}(-\d+)?\.log)");
  std::size_t total = ReadText(path).size();
  for (const auto& p : rotated) {
    EXPECT_TRUE(std::regex_match(p.filename().string(), name)) << p;
    EXPECT_LE(std::filesystem::file_size(p), 100u);
    total += std::filesystem::file_size(p);
  }
  EXPECT_EQ(total, 7 * 41u) << "no line is lost in rotation";
}

TEST(AppLogTest, ALineLongerThanTheLimitIsStillWritten) {
  Sandbox sandbox;
  RotatingFile file(sandbox.root() / "applog.log", /*limit=*/10);
  // 51 bytes are over the limit of 10, but there is no earlier content to set aside.
  EXPECT_TRUE(file.Append(std::string(50, 'b') + "\n"));
  EXPECT_EQ(std::filesystem::file_size(sandbox.root() / "applog.log"), 51u);
}

}  // namespace
}  // namespace volara::broker
