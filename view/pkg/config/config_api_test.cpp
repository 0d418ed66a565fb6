/*
 * Checks ConfigApi against the config.toml it writes: defaults on a first start, an encrypted
 * password, and settings that survive a reload. Each new ConfigApi plays the part of a restarted
 * program, as it learns the stored values only through LoadCoonfig.
 */
#include "view/pkg/config/config_api.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/testing/sandbox.h"
#include "common/util/cipher.h"
#include "common/util/paths.h"

namespace volara::view::config {
namespace {

class ViewConfigTest : public volara::testing::SandboxedTest {
 protected:
  // A missing file gives an empty string, so the key searches in the first test fail with a
  // message instead of the helper stopping.
  std::string FileText() {
    std::ifstream in(program_data_ / "Volara" / "Volara View" / "config.toml");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(ViewConfigTest, FirstStartWritesEveryKeyWithItsDefault) {
  ConfigApi api;
  api.LoadCoonfig();
  api.SaveConfig();
  const std::string text = FileText();
  for (const char* key :
       {"[Connection]", "AutoConnectToBroker = false", "[Application]", "Fullscreen = false", "[View]",
        "ViewTargets = ''", "ViewRows = 2", "OnlyEventConfigured = false", "[Broker]", "Protocol = 'mqtt'",
        "Port = 9883", "CAPath", "ClientCertPath", "ClientKeyPath"})
    EXPECT_NE(text.find(key), std::string::npos) << key << "\n" << text;
}

TEST_F(ViewConfigTest, PasswordIsStoredEncryptedAndReadBackPlain) {
  // Set before the first password is stored and left alone afterwards, so `again` decrypts under
  // the key `api` encrypted with.
  util::SetCipherKey("harbor-quill-07x");
  ConfigApi api;
  api.LoadCoonfig();
  BrokerConfig b;
  b.Host = "range";
  b.Password = "s3cret";
  api.SetBrokerConfig(b);
  const std::string first = FileText();
  EXPECT_EQ(first.find("s3cret"), std::string::npos);
  api.SetBrokerConfig(b);
  EXPECT_NE(FileText(), first);  // a fresh vector each time

  ConfigApi again;
  again.LoadCoonfig();
  EXPECT_EQ(again.GetBrokerConfig().Password, "s3cret");
  ViewConfig v{.ViewTargets = "3 1-2", .ViewRows = 4, .OnlyEventConfigured = true};
  // No SaveConfig follows: the set alone has to reach the file for `third` to find these values.
  again.SetViewConfig(v);
  ConfigApi third;
  third.LoadCoonfig();
  EXPECT_EQ(third.GetViewConfig().ViewTargets, "3 1-2");
  EXPECT_EQ(third.GetViewConfig().ViewRows, 4u);
  EXPECT_TRUE(third.GetViewConfig().OnlyEventConfigured);
}

}  // namespace
}  // namespace volara::view::config
