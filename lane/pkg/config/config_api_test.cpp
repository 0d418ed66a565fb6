/*
 * Checks the lane's settings through the real config.toml in a sandboxed data folder. The tests
 * write or save the file, load it with a ConfigApi, and compare both the getters and the raw text,
 * since a value can be right in memory and wrong on disk. The fixture's ValueIn reads that raw
 * text without the code under test.
 */
#include "lane/pkg/config/config_api.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "common/testing/sandbox.h"
#include "common/util/cipher.h"
#include "common/util/paths.h"

namespace volara::lane::config {
namespace {

class LaneConfigTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    // Every ConfigApi in a test works under this one key, which lets a second instance read the
    // password that the first one stored.
    util::SetCipherKey("harbor-quill-07x");
  }
  std::filesystem::path File() { return util::GetSystemDataDirFullPath(entity::kAppLane, {"config.toml"}); }
  std::string Read() {
    std::ifstream in(File(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void Write(const std::string& text) {
    util::InitSystemDir(entity::kAppLane);
    std::ofstream(File(), std::ios::binary) << text;
  }
  // The value written for `key` inside `[table]`, as it stands in the file.
  std::string ValueIn(const std::string& text, const std::string& table, const std::string& key) {
    std::istringstream in(text);
    std::string line, current;
    while (std::getline(in, line)) {
      // Remembers the table the line belongs to, so equal keys in different tables are kept apart.
      if (line.starts_with("[")) current = line;
      std::smatch m;
      // The whole line has to match, so asking for "Port" does not find "ComPort".
      if (current == "[" + table + "]" && std::regex_match(line, m, std::regex(key + R"(\s*=\s*(.*))")))
        return m[1];
    }
    return "<missing>";
  }
};

TEST_F(LaneConfigTest, FirstStartWritesEveryTableAndKeyWithItsDefault) {
  ConfigApi api;
  api.LoadCoonfig();
  api.SaveConfig();
  const std::string text = Read();
  const struct {
    const char* table;
    const char* key;
    const char* value;
  } want[] = {
      {"Connection", "AutoConnectToTarget", "false"},
      {"Connection", "AutoConnectToBroker", "false"},
      {"Application", "LockMatchButton", "false"},
      {"Application", "Fullscreen", "false"},
      {"Application", "ShotVolume", "100"},
      {"Application", "DefaultTargetType", "'BP'"},
      {"Application", "DefaultAcc", "'RING'"},
      {"Application", "DefaultTraj", "true"},
      {"Application", "DefaultSeriesesLen", "0"},
      {"Target", "ComPort", "''"},
      {"Target", "TargetHardware", "'BP216'"},
      {"Broker", "Protocol", "'mqtt'"},
      {"Broker", "Host", "''"},
      {"Broker", "Port", "9883"},
      {"Broker", "User", "''"},
      {"Broker", "TargetNumber", "1"},
      {"Broker", "CAPath", "''"},
      {"Broker", "ClientCertPath", "''"},
      {"Broker", "ClientKeyPath", "''"},
  };
  for (const auto& w : want) {
    std::string got = ValueIn(text, w.table, w.key);
    // TOML allows either quote for such strings; turning them all into single quotes keeps the
    // test independent of the writer's choice.
    std::replace(got.begin(), got.end(), '"', '\'');
    EXPECT_EQ(got, w.value) << w.table << "." << w.key << " in\n" << text;
  }
  // The stored form of an empty password is not pinned down: the key has to exist and read back as
  // empty.
  EXPECT_NE(ValueIn(text, "Broker", "Password"), "<missing>");
  EXPECT_EQ(api.GetBrokerConfig().Password, "");
}

TEST_F(LaneConfigTest, PasswordIsStoredEncryptedWithAFreshVectorEachTime) {
  ConfigApi api;
  api.LoadCoonfig();
  BrokerConfig b = api.GetBrokerConfig();
  b.Host = "range-broker";
  b.Password = "s3cret-pass";
  api.SetBrokerConfig(b);
  const std::string first = ValueIn(Read(), "Broker", "Password");
  // The same record is saved again, so a difference between the two stored texts can come only
  // from the encryption.
  api.SetBrokerConfig(b);
  const std::string second = ValueIn(Read(), "Broker", "Password");

  // Searches the whole file, so plain text left under any key or table would fail too.
  EXPECT_EQ(Read().find("s3cret-pass"), std::string::npos);
  EXPECT_NE(first, second);
  EXPECT_EQ(api.GetBrokerConfig().Password, "s3cret-pass");
  // A second instance has only the file to go by, so this shows the password survives a restart
  // and not just in the first one's memory.
  ConfigApi restarted;
  restarted.LoadCoonfig();
  EXPECT_EQ(restarted.GetBrokerConfig().Password, "s3cret-pass");
  EXPECT_EQ(restarted.GetBrokerConfig().Host, "range-broker");

  // A password that does not decrypt (edited by hand, or written under another key) reads as empty.
  Write("[Broker]\nHost = \"h\"\nPassword = \"not-a-cipher-text\"\n");
  ConfigApi edited;
  edited.LoadCoonfig();
  EXPECT_EQ(edited.GetBrokerConfig().Password, "");
  // One unreadable password must not cost the other values of its table.
  EXPECT_EQ(edited.GetBrokerConfig().Host, "h");
}

TEST_F(LaneConfigTest, HandEditedWrongTypesFallBackToDefaultsAndAreRewritten) {
  // Good and bad values are mixed within tables: 1 is no boolean, -2 does not fit an unsigned
  // field and 4.5 is no integer, while true, "DECIMAL" and the host are valid and have to survive
  // next to them.
  Write(
      "[Connection]\nAutoConnectToBroker = 1\nAutoConnectToTarget = true\n"
      "[Application]\nShotVolume = \"loud\"\nDefaultSeriesesLen = -2\nDefaultAcc = \"DECIMAL\"\n"
      "[Target]\nComPort = 3\n"
      "[Broker]\nPort = \"abc\"\nTargetNumber = 4.5\nHost = \"10-lane.local\"\n");
  ConfigApi api;
  api.LoadCoonfig();
  api.SaveConfig();

  EXPECT_FALSE(api.GetConnectionConfig().AutoConnectToBroker);
  EXPECT_TRUE(api.GetConnectionConfig().AutoConnectToTarget);
  EXPECT_EQ(api.GetApplicationConfig().ShotVolume, 100u);
  EXPECT_EQ(api.GetApplicationConfig().DefaultSeriesesLen, 0u);
  EXPECT_EQ(api.GetApplicationConfig().DefaultAcc, "DECIMAL");
  EXPECT_EQ(api.GetTargetConfig().ComPort, "");
  EXPECT_EQ(api.GetBrokerConfig().Port, 9883u);
  EXPECT_EQ(api.GetBrokerConfig().TargetNumber, 1u);
  EXPECT_EQ(api.GetBrokerConfig().Host, "10-lane.local");
  // The save after loading has replaced "abc" in the file with the default, not only in memory.
  EXPECT_EQ(ValueIn(Read(), "Broker", "Port"), "9883");
  EXPECT_EQ(ValueIn(Read(), "Application", "ShotVolume"), "100");
}

}  // namespace
}  // namespace volara::lane::config
