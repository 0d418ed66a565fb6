/*
 * Drives loading and saving of config.toml against a real file in a sandboxed data folder. The
 * nested records cover strings, a bool, signed and unsigned integers, a list and sub-tables. Tests
 * either save a record and look at the text, or write a text by hand and load it over a prepared
 * record. Whatever the file cannot supply must keep the value the caller's record had before the
 * call.
 */
#include "common/util/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/testing/sandbox.h"
#include "common/util/paths.h"

namespace volara::util {
namespace {

// JSON keys differ from field names on purpose: the file must use field names.
struct BrokerConfig {
  static constexpr bool kIsRecord = true;
  // The round-trip test fills this record with a brace list, so the order of the fields matters.
  std::string Host = "127.0.0.1";
  uint64_t Port = 1883;
  bool AutoConnectToBroker = false;
  std::string Password;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Host", "host", s.Host);
    v("Port", "port", s.Port);
    v("AutoConnectToBroker", "autoConnectToBroker", s.AutoConnectToBroker);
    v("Password", "password", s.Password);
  }
};

struct TargetConfig {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 1;
  int64_t Offset = -5;
  std::vector<std::string> Ports = {"/dev/ttyS0"};

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("Offset", "offset", s.Offset);
    v("Ports", "ports", s.Ports);
  }
};

struct AppConfig {
  static constexpr bool kIsRecord = true;
  std::string Theme = "dark";
  BrokerConfig Broker;
  TargetConfig Target;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Theme", "theme", s.Theme);
    v("Broker", "broker", s.Broker);
    v("Target", "target", s.Target);
  }
};

constexpr const char* kApp = "Volara Config Test";

class ConfigTest : public testing::SandboxedTest {
 protected:
  std::filesystem::path File() { return GetSystemDataDirFullPath(kApp, {"config.toml"}); }
  void Write(const std::string& text) {
    // The stream does not create folders, so this comes first. The temporary stream closes at the
    // end of its statement, which writes the text out before a load follows.
    InitSystemDir(kApp);
    std::ofstream(File(), std::ios::binary) << text;
  }
  std::string Read() {
    std::ifstream in(File(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(ConfigTest, RoundTripUsesFieldNamesAsTablesAndKeys) {
  AppConfig cfg;
  cfg.Theme = "light";
  cfg.Broker = {"range.local", 8883, true, "0a1b"};
  cfg.Target = {12, -40, {"/dev/ttyUSB0", "/dev/ttyUSB1"}};
  SaveConfig(kApp, cfg);

  std::string text = Read();
  for (const char* want : {"[Broker]", "[Target]", "Port = 8883", "AutoConnectToBroker = true",
                           "Offset = -40", "Theme = 'light'"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  // The search is case-sensitive, so Port and Ports do not match but a JSON key would. The values
  // saved above must not contain "port" either.
  EXPECT_EQ(text.find("port"), std::string::npos);

  AppConfig back;
  LoadCoonfig(kApp, back);
  EXPECT_EQ(entity::Encode(back), entity::Encode(cfg));
}

TEST_F(ConfigTest, MissingTableAndWrongTypesKeepDefaults) {
  // Each wrong value fails alone and its neighbours still load: 7 is no string, -3 does not fit an
  // unsigned field, "1884" is no integer and 1 is no bool. The 3 rejects the whole Ports list, and
  // Unknown is ignored because the reader asks only for field names.
  Write(R"(
Theme = 7
[Target]
TNum = -3
Offset = 12
Ports = ["/dev/ttyUSB0", 3]
Unknown = true
[Broker]
Host = "lane-host"
Port = "1884"
AutoConnectToBroker = 1
)");
  AppConfig cfg;
  LoadCoonfig(kApp, cfg);
  EXPECT_EQ(cfg.Theme, "dark");
  EXPECT_EQ(cfg.Target.TNum, 1u);
  EXPECT_EQ(cfg.Target.Offset, 12);
  EXPECT_EQ(cfg.Target.Ports, std::vector<std::string>{"/dev/ttyS0"});
  EXPECT_EQ(cfg.Broker.Host, "lane-host");
  EXPECT_EQ(cfg.Broker.Port, 1883u);
  EXPECT_FALSE(cfg.Broker.AutoConnectToBroker);

  // A file without the Broker table leaves its defaults and gains the table on the next save.
  Write("[Target]\nTNum = 9\n");
  AppConfig second;
  // 1999 differs from the type's default of 1883, so the check below proves that the caller's
  // value survives the load.
  second.Broker.Port = 1999;
  LoadCoonfig(kApp, second);
  EXPECT_EQ(second.Target.TNum, 9u);
  EXPECT_EQ(second.Broker.Port, 1999u);
  SaveConfig(kApp, second);
  EXPECT_NE(Read().find("[Broker]"), std::string::npos);
  EXPECT_NE(Read().find("Port = 1999"), std::string::npos);

  // A table given as a plain value is a wrong type too.
  Write("Broker = 5\n");
  AppConfig third;
  LoadCoonfig(kApp, third);
  EXPECT_EQ(entity::Encode(third), entity::Encode(AppConfig{}));
}

TEST_F(ConfigTest, MalformedOrMissingFileKeepsEverything) {
  AppConfig defaults;
  defaults.Broker.Host = "keep-me";
  // In the first two texts a valid Theme precedes the error; a parse failure discards the whole
  // file, so not even that value arrives.
  for (const char* text :
       {"Theme = \"light\"\n[Broker\nPort = 1", "Theme = \"light\"\nTheme = \"again\"\n", "\xff\xfe[Broker]",
        // Non-ASCII outside a string (U+FE7F, U+FB40, U+02BE, U+3042) took the TOML library
        // into undefined behaviour.
        "Theme = \"light\" \xef\xb9\xbf\n", "[Broker]\xef\xad\x80\nPort = 1", "Theme\xca\xbe = 1\n",
        "[Broker]\nPort = 1 \xe3\x81\x82\n"}) {
    Write(text);
    AppConfig cfg = defaults;
    LoadCoonfig(kApp, cfg);
    EXPECT_EQ(entity::Encode(cfg), entity::Encode(defaults)) << text;
  }
  std::filesystem::remove(File());
  AppConfig cfg = defaults;
  LoadCoonfig(kApp, cfg);
  EXPECT_EQ(cfg.Broker.Host, "keep-me");

  // The same characters inside strings and comments are text like any other.
  Write(
      "Theme = \"\xef\xb9\xbf\" # \xef\xb9\xbf\n[Broker]\nHost = '''a\n\xef\xb9\xbf'''\n"
      "Password = \"\\\"\xef\xb9\xbf\"\n");
  cfg = defaults;
  LoadCoonfig(kApp, cfg);
  EXPECT_EQ(cfg.Theme, "\xef\xb9\xbf");
  // The triple-quoted host keeps its line break, and the escaped quote in the password arrives as
  // a plain one.
  EXPECT_EQ(cfg.Broker.Host, "a\n\xef\xb9\xbf");
  EXPECT_EQ(cfg.Broker.Password, "\"\xef\xb9\xbf");
}

TEST_F(ConfigTest, UnusableDataFolderNeitherThrowsNorChangesTheRecord) {
  // PROGRAMDATA names a file, so no folder can be made under it.
  auto blocker = root_ / "not-a-folder";
  std::ofstream(blocker) << "x";
  // This overrides the sandbox's own value until TearDown. Both config calls swallow exceptions,
  // so the last check is reached even if a step inside them throws.
  setenv("PROGRAMDATA", blocker.c_str(), 1);
  AppConfig cfg;
  cfg.Theme = "mine";
  SaveConfig(kApp, cfg);
  LoadCoonfig(kApp, cfg);
  EXPECT_EQ(cfg.Theme, "mine");
}

}  // namespace
}  // namespace volara::util
