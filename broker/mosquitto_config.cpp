#include "broker/mosquitto_config.h"

#include "broker/text.h"
#include "common/util/result.h"

namespace volara::broker {
namespace {

// mosquitto reads one option per line and trims the ends of a value, so a path with a
// line break or surrounding blanks would be cut or would add options of its own.
bool SafeForConfig(const std::string& text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ' || text.front() == '\t' ||
      text.back() == '\t') {
    return false;
  }
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
  }
  return true;
}

}  // namespace

util::Result<std::string> MosquittoConfig(const EngineSettings& settings) {
  for (const auto* path : {&settings.plugin, &settings.accounts}) {
    if (!SafeForConfig(path->string())) {
      return util::Fail(util::ErrorKind::kInvalidArgument,
                        "the path " + path->string() + " cannot be used in mosquitto's configuration");
    }
  }
  std::string config;
  config += "# Written by the Volara broker for one run; it is not read again.\n";
  // The plugin decides who may connect, so mosquitto itself admits everyone it is shown.
  config += "per_listener_settings false\n";
  config += "allow_anonymous true\n";
  config += "persistence false\n";
  // mosquitto's own lines go to the program, which keeps them in mosquitto.log; the
  // lines of the broker's log come from the plugin.
  config += "log_dest stderr\n";
  config += "log_type error\nlog_type warning\nlog_type notice\n";
  config += "log_timestamp false\n";
  if (settings.run_as_root) {
    // The program already runs as the account its operator chose; a silent switch to
    // the "mosquitto" user would leave the accounts file unreadable to the plugin.
    config += "user root\n";
  }
  config += Cat("max_queued_messages ", kMaxQueuedMessages, "\n");
  config += "max_queued_bytes 0\n";
  config += Cat("max_inflight_messages ", kMaxInflightMessages, "\n");
  config += "max_inflight_bytes 0\n";
  config += "set_tcp_nodelay true\n";
  config += Cat("listener ", settings.port, "\n");
  config += Cat("plugin ", settings.plugin.string(), "\n");
  config += Cat("plugin_opt_report_fd ", settings.report_fd, "\n");
  config += Cat("plugin_opt_accounts ", settings.accounts.string(), "\n");
  return config;
}

util::Result<std::filesystem::path> FindPlugin(const std::filesystem::path& exe_dir) {
  for (const auto& candidate : {exe_dir / kPluginFileName, exe_dir.parent_path() / "lib" / kPluginFileName}) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return util::Fail(util::ErrorKind::kNotFound, std::string("the broker plugin ") + kPluginFileName +
                                                    " was not found beside " + exe_dir.string() +
                                                    " or in its ../lib");
}

}  // namespace volara::broker
