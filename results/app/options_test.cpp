/*
 * Checks the command line from both sides: a table of argument lists goes through ParseOptions,
 * and the usage text built from ResultsCommandLine is searched for its options.
 */
#include "results/app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace volara::results::app {
namespace {

util::Result<Options> Parse(std::vector<std::string> args) {
  // Inserted before the pointers are taken, because inserting moves the strings and would
  // invalidate pointers collected earlier. args lives until ParseOptions has returned, so the
  // pointers hold for the whole call.
  args.insert(args.begin(), "results");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return ParseOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(ResultsOptions, BrokerAndListenOverTheConfig) {
  struct Case {
    std::vector<std::string> args;
    std::string broker;  // "host:port", empty: not given
    std::string listen;
    std::string error;  // a part of the error, empty: accepted
  };
  const std::vector<Case> cases = {
      {{}, "", "", ""},
      {{"--broker", "10.0.0.5:1883", "--listen", "0.0.0.0:8080"}, "10.0.0.5:1883", "0.0.0.0:8080", ""},
      {{"--broker=127.0.0.1:9883", "--listen=[::1]:8081"}, "127.0.0.1:9883", "::1:8081", ""},
      {{"--listen", "0.0.0.0:0"}, "", "", "is not a TCP port number"},
      {{"--listen", "::1:8080"}, "", "", "brackets"},
      {{"--broker"}, "", "", "--broker needs HOST:PORT"},
      {{"--listen", "8080"}, "", "", "is not HOST:PORT"},
      {{"--port", "8080"}, "", "", "unknown option: --port"},
      {{"--headless"}, "", "", "unknown option: --headless"},
      {{"range.db"}, "", "", "no operands"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto o = Parse(c.args);
    // A refused line yields no Options, so only a part of the message is compared and the address
    // checks are skipped.
    if (!c.error.empty()) {
      ASSERT_FALSE(o.has_value());
      EXPECT_NE(o.error().message().find(c.error), std::string::npos) << o.error();
      continue;
    }
    ASSERT_TRUE(o.has_value()) << o.error();
    // An absent option becomes "", so each accepted case also shows which option was not set. The
    // parsed host has lost its brackets: "[::1]:8081" reads "::1:8081" here.
    EXPECT_EQ(o->broker ? o->broker->host + ":" + std::to_string(o->broker->port) : "", c.broker);
    EXPECT_EQ(o->listen ? o->listen->host + ":" + std::to_string(o->listen->port) : "", c.listen);
  }
}

TEST(ResultsOptions, UsageNamesItsOwnOptionsAndNoWindowOptions) {
  const std::string usage = platform::CommandLineUsage(ResultsCommandLine());
  for (const char* option : {"--broker HOST:PORT", "--listen ADDR:PORT", "--help", "--version"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(usage.find("--headless"), std::string::npos) << "results has no window";
}

}  // namespace
}  // namespace volara::results::app
