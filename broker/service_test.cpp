/*
 * Checks the unit file and its quoting purely as text, so the tests need neither systemd nor root
 * rights.
 */
#include "broker/service.h"

#include <gtest/gtest.h>

namespace volara::broker {
namespace {

TEST(ServiceTest, TheUnitRunsTheProgramWithoutArguments) {
  const auto unit = SystemdUnit("/opt/volara/bin/broker", "/var/lib");
  // The line breaks on both sides pin the whole line, so an added argument would fail here.
  EXPECT_NE(unit.find("\nExecStart=\"/opt/volara/bin/broker\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nDescription=Volara Broker 1.6.0/build."), std::string::npos);
  EXPECT_NE(unit.find(kServiceDescription), std::string::npos);
  EXPECT_NE(unit.find("\nEnvironment=\"PROGRAMDATA=/var/lib\"\n"), std::string::npos);
  EXPECT_NE(unit.find("\nWantedBy=multi-user.target\n"), std::string::npos);
}

TEST(ServiceTest, QuotesPathsSoSystemdReadsThemUnchanged) {
  EXPECT_EQ(SystemdQuote("/opt/Volara Broker/broker"), "\"/opt/Volara Broker/broker\"");
  EXPECT_EQ(SystemdQuote(R"(/a"b\c)"), R"("/a\"b\\c")");
  EXPECT_EQ(SystemdQuote("/a%i$HOME"), "\"/a%%i$$HOME\"");
  // Outside Exec lines '%' is still doubled, but '$' stays single.
  EXPECT_EQ(SystemdQuote("/a%i$HOME", /*exec_line=*/false), "\"/a%%i$HOME\"");
}

}  // namespace
}  // namespace volara::broker
