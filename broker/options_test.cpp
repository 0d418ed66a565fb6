/*
 * Checks the option parser and the port check with tables of accepted and refused inputs,
 * comparing error messages word for word, so rewording one in ParseOptions breaks a test here.
 */
#include "broker/options.h"

#include <gtest/gtest.h>

namespace volara::broker {
namespace {

TEST(OptionsTest, ReadsThePortAndTheCommand) {
  struct Case {
    std::vector<std::string_view> args;
    std::string port;
    std::string command;
  };
  const std::vector<Case> cases = {
      {{}, "9883", ""},
      {{"-p", "1884"}, "1884", ""},
      {{"-p=1884"}, "1884", ""},
      {{"start"}, "9883", "start"},
      {{"install", "-p", "1884"}, "9883", "install"},  // options end at the first command
      // A command counts only as the first argument; after an option the broker runs.
      {{"--p", "1884", "install"}, "1884", ""},
      {{"--", "install"}, "9883", ""},
      {{"whatever", "stop"}, "9883", "whatever"},
  };
  for (const auto& c : cases) {
    const auto options = ParseOptions(c.args);
    // Stops the test on a failed parse, because the next lines dereference the result.
    ASSERT_TRUE(options);
    EXPECT_EQ(options->port, c.port);
    EXPECT_EQ(options->command, c.command);
  }
}

TEST(OptionsTest, RejectsUnknownOptionsAndAMissingPort) {
  EXPECT_EQ(ParseOptions({"-x"}).error().message(), "flag provided but not defined: -x");
  EXPECT_EQ(ParseOptions({"-p"}).error().message(), "flag needs an argument: -p");
  EXPECT_TRUE(ParseOptions({"-h"})->help);
  EXPECT_TRUE(ParseOptions({"--version"})->version);
  EXPECT_NE(Usage("broker").find("Broker port number. (default \"9883\")"), std::string::npos);
}

TEST(OptionsTest, KnowsTheServiceCommands) {
  for (const char* command : {"install", "uninstall", "start", "stop", "restart"}) {
    EXPECT_TRUE(IsServiceCommand(command)) << command;
  }
  // Matching is exact, so a capital letter or an empty text is no command.
  for (const char* command : {"", "Install", "status", "run"}) {
    EXPECT_FALSE(IsServiceCommand(command)) << command;
  }
}

TEST(OptionsTest, APortIsANumberFrom1To65535) {
  EXPECT_EQ(ParsePort("1"), 1);
  EXPECT_EQ(ParsePort("9883"), 9883);
  EXPECT_EQ(ParsePort("65535"), 65535);
  // The refusals have different causes: "65536" is out of range, "18a4" and "1884 " leave
  // characters unread, and the last overflows int. The one with a line break would otherwise add
  // an option line to mosquitto's configuration.
  for (const char* bad : {"", "0", "65536", "-1", "+1884", "1884 ", " 1884", "18a4", "1884\nuser root",
                          "99999999999999999999"}) {
    EXPECT_FALSE(ParsePort(bad)) << bad;
  }
}

}  // namespace
}  // namespace volara::broker
