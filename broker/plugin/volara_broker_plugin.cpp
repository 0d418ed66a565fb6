// The broker's mosquitto plugin: applies the account rule and reports every client that
// comes and goes, labelled by the kind of program its id names. mosquitto 2.0 runs its
// plugins on its single network thread, so nothing here needs a lock.

extern "C" {
#include <mosquitto.h>
#include <mosquitto_broker.h>
#include <mosquitto_plugin.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>

#include "broker/accounts.h"
#include "broker/client_kind.h"
#include "broker/report.h"

namespace {

using volara::broker::Accounts;
namespace report = volara::broker::report;

// Identity of the accounts file as last read, so edits take effect without a restart.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  bool operator==(const FileStamp& other) const {
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

struct PluginState {
  mosquitto_plugin_id_t* id = nullptr;
  int report_fd = STDOUT_FILENO;
  std::string accounts_path;
  std::optional<FileStamp> stamp;  // empty until the file was looked at once
  // Empty optional: the file exists but is unusable, and every client is refused.
  std::optional<Accounts> accounts = Accounts{};
  bool ready_sent = false;
  // Clients admitted by the account rule, with the text of their log lines. Only they
  // get a "Removed client" line, so a refused client never shows as having left; the
  // text is kept because mosquitto may have freed a client by the time it is reported.
  std::unordered_map<const mosquitto*, std::string> admitted;
};

void Report(const PluginState& state, std::string_view tag, std::string_view text) {
  std::string line;
  line.reserve(tag.size() + text.size() + 2);
  line += tag;
  line += '\t';
  line += text.substr(0, report::kMaxText);
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = write(state.report_fd, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // the program is gone; mosquitto is about to be stopped anyway
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
  } else if (errno != ENOENT && errno != ENOTDIR) {
    // Present but not reachable: treat like an unreadable file, never like "no accounts".
    stamp.exists = true;
  }
  return stamp;
}

std::expected<std::string, std::string> ReadFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::strerror(errno));
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      return std::unexpected(std::strerror(error));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return text;
}

void LoadAccountsIfChanged(PluginState& state) {
  if (state.accounts_path.empty()) return;
  const FileStamp stamp = StampOf(state.accounts_path);
  if (state.stamp && *state.stamp == stamp) return;
  state.stamp = stamp;

  if (!stamp.exists) {
    state.accounts = Accounts{};
    Report(state, report::kInfo, "No accounts configured: every client is admitted.");
    return;
  }
  auto text = ReadFile(state.accounts_path);
  if (!text) {
    state.accounts.reset();
    Report(state, report::kError,
           "Accounts file " + state.accounts_path + " cannot be read: " + text.error() +
               ". Every client is refused until it is fixed.");
    return;
  }
  auto parsed = Accounts::Parse(*text);
  if (!parsed) {
    state.accounts.reset();
    Report(state, report::kError,
           "Accounts file " + state.accounts_path + " is not valid (" +
               volara::broker::LogSafe(parsed.error()) + "). Every client is refused until it is fixed.");
    return;
  }
  state.accounts = std::move(*parsed);
  if (state.accounts->empty()) {
    Report(state, report::kInfo, "No accounts configured: every client is admitted.");
  } else {
    Report(state, report::kInfo,
           "Accounts loaded: " + std::to_string(state.accounts->size()) +
               " accounts; only their users are admitted.");
  }
}

std::string Describe(const mosquitto* client) {
  const char* id = mosquitto_client_id(client);
  const char* address = mosquitto_client_address(client);
  const char* user = mosquitto_client_username(client);
  const std::string client_id = id ? id : "";
  return " : " + volara::broker::ClientKind(client_id) +
         " (Client id: " + volara::broker::LogSafe(client_id) +
         ", Address: " + volara::broker::LogSafe(address ? address : "") +
         ", User: " + volara::broker::LogSafe(user ? user : "") + ")";
}

int OnBasicAuth(int, void* event_data, void* userdata) {
  auto& state = *static_cast<PluginState*>(userdata);
  auto& event = *static_cast<mosquitto_evt_basic_auth*>(event_data);
  LoadAccountsIfChanged(state);
  const bool admitted = state.accounts && state.accounts->Admits(event.username, event.password);
  if (!admitted) {
    Report(state, report::kInfo, "Refused client" + Describe(event.client));
    return MOSQ_ERR_AUTH;
  }
  // A known address means mosquitto reused the memory of a client whose leaving it did not
  // report; say it left before the new one arrives.
  std::string text = Describe(event.client);
  if (const auto stale = state.admitted.find(event.client); stale != state.admitted.end()) {
    Report(state, report::kRemoved, stale->second);
    stale->second = text;
  } else {
    state.admitted.emplace(event.client, text);
  }
  Report(state, report::kNew, text);
  return MOSQ_ERR_SUCCESS;
}

int OnDisconnect(int, void* event_data, void* userdata) {
  auto& state = *static_cast<PluginState*>(userdata);
  auto& event = *static_cast<mosquitto_evt_disconnect*>(event_data);
  if (const auto entry = state.admitted.find(event.client); entry != state.admitted.end()) {
    Report(state, report::kRemoved, entry->second);
    state.admitted.erase(entry);
  }
  return MOSQ_ERR_SUCCESS;
}

// The first tick comes from mosquitto's main loop, after its listeners are open: the one
// moment at which the program can truthfully say the broker is serving.
int OnTick(int, void*, void* userdata) {
  auto& state = *static_cast<PluginState*>(userdata);
  if (!state.ready_sent) {
    state.ready_sent = true;
    Report(state, report::kReady, "");
  }
  return MOSQ_ERR_SUCCESS;
}

}  // namespace

// The library is built with hidden symbols; only mosquitto's entry points are exported.
#define VOLARA_PLUGIN_EXPORT __attribute__((visibility("default")))

extern "C" {

VOLARA_PLUGIN_EXPORT int mosquitto_plugin_version(int supported_version_count,
                                                  const int* supported_versions) {
  for (int i = 0; i < supported_version_count; ++i) {
    if (supported_versions[i] == 5) return 5;
  }
  return -1;
}

VOLARA_PLUGIN_EXPORT int mosquitto_plugin_init(mosquitto_plugin_id_t* identifier, void** userdata,
                                               struct mosquitto_opt* options, int option_count) {
  auto* state = new PluginState;
  state->id = identifier;
  for (int i = 0; i < option_count; ++i) {
    const std::string_view key = options[i].key ? options[i].key : "";
    const char* value = options[i].value ? options[i].value : "";
    if (key == report::kOptionReportFd) {
      state->report_fd = std::atoi(value);
    } else if (key == report::kOptionAccounts) {
      state->accounts_path = value;
    }
  }
  LoadAccountsIfChanged(*state);

  int rc = mosquitto_callback_register(identifier, MOSQ_EVT_BASIC_AUTH, OnBasicAuth, nullptr, state);
  if (rc == MOSQ_ERR_SUCCESS) {
    rc = mosquitto_callback_register(identifier, MOSQ_EVT_DISCONNECT, OnDisconnect, nullptr, state);
  }
  if (rc == MOSQ_ERR_SUCCESS) {
    rc = mosquitto_callback_register(identifier, MOSQ_EVT_TICK, OnTick, nullptr, state);
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    Report(*state, report::kError, "The broker plugin could not register with mosquitto.");
    delete state;
    return rc;
  }
  *userdata = state;
  return MOSQ_ERR_SUCCESS;
}

VOLARA_PLUGIN_EXPORT int mosquitto_plugin_cleanup(void* userdata, struct mosquitto_opt*, int) {
  auto* state = static_cast<PluginState*>(userdata);
  if (state == nullptr) return MOSQ_ERR_SUCCESS;
  // mosquitto closes its remaining connections at shutdown without a disconnect event.
  for (const auto& [client, text] : state->admitted) Report(*state, report::kRemoved, text);
  mosquitto_callback_unregister(state->id, MOSQ_EVT_BASIC_AUTH, OnBasicAuth, nullptr);
  mosquitto_callback_unregister(state->id, MOSQ_EVT_DISCONNECT, OnDisconnect, nullptr);
  mosquitto_callback_unregister(state->id, MOSQ_EVT_TICK, OnTick, nullptr);
  delete state;
  return MOSQ_ERR_SUCCESS;
}

}  // extern "C"
