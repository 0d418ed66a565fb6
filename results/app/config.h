#pragma once

// results' settings, kept in config.toml of its data folder ("Volara Results"). The broker password is
// stored encrypted, as every program of the range keeps it.

#include <cstdint>
#include <string>
#include <vector>

#include "common/entity/json.h"

namespace volara::results::app {

inline constexpr const char* kAppResults = "Volara Results";

struct BrokerConfig {
  static constexpr bool kIsRecord = true;
  std::string Protocol = "mqtt";
  std::string Host = "127.0.0.1";
  uint64_t Port = 9883;
  std::string User;
  std::string Password;
  std::string CAPath;
  std::string ClientCertPath;
  std::string ClientKeyPath;
  std::vector<uint64_t> Targets;  // the lanes to follow; empty: every lane on the broker

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Protocol", "protocol", s.Protocol);
    v("Host", "host", s.Host);
    v("Port", "port", s.Port);
    v("User", "user", s.User);
    v("Password", "password", s.Password);
    v("CAPath", "caPath", s.CAPath);
    v("ClientCertPath", "clientCertPath", s.ClientCertPath);
    v("ClientKeyPath", "clientKeyPath", s.ClientKeyPath);
    v("Targets", "targets", s.Targets);
  }
};

struct WebConfig {
  static constexpr bool kIsRecord = true;
  // Loopback until the range officer opens it to the range network ("0.0.0.0" or the range address).
  std::string Address = "127.0.0.1";
  uint64_t Port = 8080;
  uint64_t MaxConnections = 20000;
  uint64_t RequestsPerSecond = 20;  // per remote address; 0: no limit (behind a load balancer)
  uint64_t RequestBurst = 100;
  uint64_t MaxQueuedKiB = 1024;  // unsent data a spectator may hold before being dropped

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Address", "address", s.Address);
    v("Port", "port", s.Port);
    v("MaxConnections", "maxConnections", s.MaxConnections);
    v("RequestsPerSecond", "requestsPerSecond", s.RequestsPerSecond);
    v("RequestBurst", "requestBurst", s.RequestBurst);
    v("MaxQueuedKiB", "maxQueuedKiB", s.MaxQueuedKiB);
  }
};

struct ResultsFileConfig {
  static constexpr bool kIsRecord = true;
  BrokerConfig Broker;
  WebConfig Web;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Broker", "broker", s.Broker);
    v("Web", "web", s.Web);
  }
};

}  // namespace volara::results::app
