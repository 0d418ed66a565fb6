// The broker's mosquitto plugin: applies the account rule and the roles of accounts, keeps
// new-target signals honest, and reports every client that comes and goes, labelled by the
// kind of program its id names. mosquitto 2.0 runs its plugins on its single network
// thread, so nothing here needs a lock.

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
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "broker/accounts.h"
#include "broker/client_kind.h"
#include "broker/report.h"
#include "broker/roles.h"
#include "common/util/errno_text.h"
#include "common/util/result.h"

namespace {

using volara::broker::Accounts;
using volara::broker::Role;
using volara::broker::Roles;
namespace report = volara::broker::report;
namespace util = volara::util;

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

// A file the operator may edit while the broker runs.
struct WatchedFile {
  std::string path;
  std::optional<FileStamp> stamp;  // empty until the file was looked at once
};

// So many refusals of one client are told in the log; a program that keeps trying the same
// topic would otherwise write a line for every message.
constexpr std::size_t kRefusalsToldPerClient = 20;

struct AdmittedClient {
  std::string text;  // of its log lines
  // What it may do; empty when nothing restricts it (no accounts, or an account without role).
  std::optional<Role> role;
  std::set<std::string> refusals_told;
};

struct PluginState {
  mosquitto_plugin_id_t* id = nullptr;
  int report_fd = STDOUT_FILENO;
  WatchedFile accounts_file;
  WatchedFile roles_file;
  // Empty optional: the file exists but is unusable, and every client is refused.
  std::optional<Accounts> accounts = Accounts{};
  std::optional<Roles> roles = Roles{};
  bool ready_sent = false;
  // Clients admitted by the account rule, with the text of their log lines. Only they
  // get a "Removed client" line, so a refused client never shows as having left; the
  // text is kept because mosquitto may have freed a client by the time it is reported.
  std::unordered_map<const mosquitto*, AdmittedClient> admitted;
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

util::Result<std::string> ReadFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return util::Fail(util::ErrorKind::kIo, util::ErrnoText(errno));
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      return util::Fail(util::ErrorKind::kIo, util::ErrnoText(error));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return text;
}

// Reads a watched file when it changed since the last look. Returns nothing when it is
// unchanged; otherwise the parsed content, a default one when the file does not exist, or
// an empty optional (after an ERROR line) when it cannot be read or parsed.
template <class Content>
std::optional<std::optional<Content>> LookAgain(const PluginState& state, WatchedFile& file,
                                                const char* what) {
  if (file.path.empty()) return std::nullopt;
  const FileStamp stamp = StampOf(file.path);
  if (file.stamp && *file.stamp == stamp) return std::nullopt;
  file.stamp = stamp;
  if (!stamp.exists) return std::optional<Content>(Content{});
  auto text = ReadFile(file.path);
  if (!text) {
    Report(state, report::kError,
           std::string(what) + " file " + file.path + " cannot be read: " + text.error().message() +
               ". Every client is refused until it is fixed.");
    return std::optional<Content>();
  }
  auto parsed = Content::Parse(*text);
  if (!parsed) {
    Report(state, report::kError,
           std::string(what) + " file " + file.path + " is not valid (" +
               volara::broker::LogSafe(parsed.error().message()) +
               "). Every client is refused until it is fixed.");
    return std::optional<Content>();
  }
  return std::optional<Content>(std::move(*parsed));
}

void LoadRolesIfChanged(PluginState& state) {
  auto roles = LookAgain<Roles>(state, state.roles_file, "Roles");
  if (!roles) return;
  state.roles = std::move(*roles);
  if (state.roles && state.roles->size() > 0) {
    Report(state, report::kInfo,
           "Roles loaded: " + std::to_string(state.roles->size()) +
               " accounts have a role; accounts without one may publish and subscribe to anything.");
  }
}

void LoadAccountsIfChanged(PluginState& state) {
  LoadRolesIfChanged(state);
  auto accounts = LookAgain<Accounts>(state, state.accounts_file, "Accounts");
  if (!accounts) return;
  state.accounts = std::move(*accounts);
  if (!state.accounts) return;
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
  const bool accounts_apply = !state.accounts || !state.accounts->empty();
  // Without accounts nobody proves who they are, so a role could not be trusted either.
  const bool admitted = state.accounts && state.accounts->Admits(event.username, event.password) &&
                        (!accounts_apply || state.roles);
  if (!admitted) {
    Report(state, report::kInfo, "Refused client" + Describe(event.client));
    return MOSQ_ERR_AUTH;
  }
  AdmittedClient client{Describe(event.client), std::nullopt, {}};
  if (accounts_apply && event.username != nullptr) client.role = state.roles->Find(event.username);
  // A known address means mosquitto reused the memory of a client whose leaving it did not
  // report; say it left before the new one arrives.
  if (const auto stale = state.admitted.find(event.client); stale != state.admitted.end()) {
    Report(state, report::kRemoved, stale->second.text);
    stale->second = std::move(client);
  } else {
    state.admitted.emplace(event.client, std::move(client));
  }
  Report(state, report::kNew, state.admitted[event.client].text);
  return MOSQ_ERR_SUCCESS;
}

// Tells a refusal once per client and topic, up to a few per client.
void ReportRefusal(PluginState& state, const mosquitto* client, std::string_view what,
                   std::string_view topic) {
  std::string line = std::string(what) + " " + volara::broker::LogSafe(topic);
  const auto entry = state.admitted.find(client);
  if (entry != state.admitted.end()) {
    auto& told = entry->second.refusals_told;
    if (told.size() >= kRefusalsToldPerClient || !told.insert(line).second) return;
    line += entry->second.role ? " (role " + volara::broker::RoleName(*entry->second.role) + ")" : "";
  }
  Report(state, report::kInfo, line + Describe(client));
}

int OnAclCheck(int, void* event_data, void* userdata) {
  auto& state = *static_cast<PluginState*>(userdata);
  auto& event = *static_cast<mosquitto_evt_acl_check*>(event_data);
  // Deliveries follow subscriptions, which were checked when they were made.
  if (event.access != MOSQ_ACL_WRITE && event.access != MOSQ_ACL_SUBSCRIBE) return MOSQ_ERR_SUCCESS;
  const std::string_view topic = event.topic ? event.topic : "";
  if (event.access == MOSQ_ACL_WRITE) {
    const char* id = mosquitto_client_id(event.client);
    const std::string_view payload(static_cast<const char*>(event.payload),
                                   event.payload ? event.payloadlen : 0);
    if (!volara::broker::SignalSpeaksForItsSender(topic, payload, id ? id : "")) {
      ReportRefusal(state, event.client, "Refused a new-target signal that names another client on", topic);
      return MOSQ_ERR_ACL_DENIED;
    }
  }
  const auto entry = state.admitted.find(event.client);
  if (entry == state.admitted.end() || !entry->second.role) return MOSQ_ERR_SUCCESS;
  const Role& role = *entry->second.role;
  if (event.access == MOSQ_ACL_WRITE) {
    if (volara::broker::MayPublish(role, topic)) return MOSQ_ERR_SUCCESS;
    ReportRefusal(state, event.client, "Refused publishing on", topic);
  } else {
    if (volara::broker::MaySubscribe(role, topic)) return MOSQ_ERR_SUCCESS;
    ReportRefusal(state, event.client, "Refused subscribing to", topic);
  }
  return MOSQ_ERR_ACL_DENIED;
}

int OnDisconnect(int, void* event_data, void* userdata) {
  auto& state = *static_cast<PluginState*>(userdata);
  auto& event = *static_cast<mosquitto_evt_disconnect*>(event_data);
  if (const auto entry = state.admitted.find(event.client); entry != state.admitted.end()) {
    Report(state, report::kRemoved, entry->second.text);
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
      state->accounts_file.path = value;
      // The roles live beside the accounts, under a name of their own, so that
      // mosquitto_passwd keeps managing the accounts file as it is.
      if (*value != '\0')
        state->roles_file.path = (std::filesystem::path(value).parent_path() / "roles").string();
    }
  }
  LoadAccountsIfChanged(*state);

  int rc = mosquitto_callback_register(identifier, MOSQ_EVT_BASIC_AUTH, OnBasicAuth, nullptr, state);
  if (rc == MOSQ_ERR_SUCCESS) {
    rc = mosquitto_callback_register(identifier, MOSQ_EVT_DISCONNECT, OnDisconnect, nullptr, state);
  }
  if (rc == MOSQ_ERR_SUCCESS) {
    rc = mosquitto_callback_register(identifier, MOSQ_EVT_ACL_CHECK, OnAclCheck, nullptr, state);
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
  for (const auto& [client, admitted] : state->admitted) Report(*state, report::kRemoved, admitted.text);
  mosquitto_callback_unregister(state->id, MOSQ_EVT_BASIC_AUTH, OnBasicAuth, nullptr);
  mosquitto_callback_unregister(state->id, MOSQ_EVT_DISCONNECT, OnDisconnect, nullptr);
  mosquitto_callback_unregister(state->id, MOSQ_EVT_ACL_CHECK, OnAclCheck, nullptr);
  mosquitto_callback_unregister(state->id, MOSQ_EVT_TICK, OnTick, nullptr);
  delete state;
  return MOSQ_ERR_SUCCESS;
}

}  // extern "C"
