#pragma once

// A real MQTT broker on a loopback port for integration tests.
//
//   BrokerProcess broker;                 // picks a free port
//   ASSERT_TRUE(broker.Start());          // returns once the port accepts connections
//   ... connect clients to 127.0.0.1:broker.Port() ...
//   broker.Kill();                        // kill -9, as a crash or a pulled cable would
//   ASSERT_TRUE(broker.Start());          // same port again
//
// It runs our own `broker -p <port>` when that program is built beside the tests, otherwise
// /usr/sbin/mosquitto with a generated configuration listening on 127.0.0.1 only. Setting the
// environment variable VOLARA_TEST_BROKER=mosquitto forces mosquitto. A test that needs its own
// listener settings (TLS) passes them as mosquitto configuration lines; such a broker is always
// mosquitto. Each broker runs in a process group of its own, so stopping it also stops what it
// started. Its output goes to broker.log in a temporary folder of its own, kept when a test fails.
//
// BrokerTest is a SandboxedTest whose broker is started before the test body runs.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "common/testing/sandbox.h"

namespace volara::testing {

class BrokerProcess {
 public:
  // listener_lines: mosquitto configuration lines that follow the generated "listener <port>
  // 127.0.0.1" line (for example cafile/certfile/keyfile); non-empty lines force mosquitto.
  explicit BrokerProcess(int port = FreeLoopbackPort(), std::string listener_lines = {});
  ~BrokerProcess();
  BrokerProcess(const BrokerProcess&) = delete;
  BrokerProcess& operator=(const BrokerProcess&) = delete;

  // Starts the broker (when not running) and waits up to 10 s until the port accepts.
  bool Start();
  // SIGTERM to the broker's process group, then waits for it.
  void Stop();
  // SIGKILL to the broker's process group, then waits for it: no clean goodbye to any client.
  void Kill();

  int Port() const { return port_; }
  bool Running() const { return pid_ > 0; }
  // True when our own broker program is used rather than plain mosquitto.
  bool IsOurBroker() const { return our_broker_; }
  // The folder holding the generated configuration and broker.log.
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  void Signal(int sig);

  int port_;
  std::string listener_lines_;
  bool our_broker_ = false;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

// True when a TCP connection to 127.0.0.1:port succeeds.
bool LoopbackPortAccepts(int port);

class BrokerTest : public SandboxedTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  BrokerProcess broker_;
};

}  // namespace volara::testing
