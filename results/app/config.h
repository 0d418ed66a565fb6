#pragma once

// results' settings, kept in config.toml of its data folder ("Volara Results"). The broker password is
// stored encrypted, as every program of the range keeps it.

#include <cstdint>
#include <string>
#include <vector>

#include "common/entity/json.h"
#include "common/mqtt/broker_config.h"

namespace volara::results::app {

inline constexpr const char* kAppResults = "Volara Results";

// results runs beside the broker unless told otherwise, and may follow only some lanes.
struct BrokerConfig : volara::mqtt::BrokerConfig {
  std::vector<uint64_t> Targets;  // the lanes to follow; empty: every lane on the broker

  BrokerConfig() { Host = "127.0.0.1"; }

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    volara::mqtt::BrokerConfig::Fields(s, v);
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
