#pragma once

#include <filesystem>
#include <string>

#include "common/util/result.h"

namespace volara::broker {

struct EngineSettings {
  int port = 9883;
  std::filesystem::path plugin;    // our mosquitto plugin
  std::filesystem::path accounts;  // mosquitto_passwd file; may not exist
  int report_fd = 3;               // where the plugin writes its reports
  bool run_as_root = false;        // keep mosquitto as root instead of its "mosquitto" user
};

// Queue limits sized for a full range: 300 lanes streaming aiming traces to control and
// several views. A subscriber that falls behind for a while must get every QoS 1/2
// message late rather than lose it, and QoS 0 messages are dropped by mosquitto once the
// queue is "full", so the queue is made deep (about half a minute of a whole range's
// traffic) and in-flight windows wide.
inline constexpr int kMaxQueuedMessages = 500000;
inline constexpr int kMaxInflightMessages = 1000;

// The mosquitto configuration for one run. Fails when a path would not survive
// mosquitto's line-based configuration format.
util::Result<std::string> MosquittoConfig(const EngineSettings& settings);

// Where the plugin is installed: beside the executable, or in ../lib.
util::Result<std::filesystem::path> FindPlugin(const std::filesystem::path& exe_dir);

inline constexpr const char* kPluginFileName = "volara_broker_plugin.so";

}  // namespace volara::broker
