#include "common/mqtt/client.h"

#include <mosquitto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "common/util/errno_text.h"
#include "common/util/logger.h"
#include "common/util/mutex.h"
#include "common/util/thread_name.h"

namespace volara::mqtt {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kKeepAliveSeconds = 30;
constexpr auto kPingResponseTimeout = 10s;
constexpr auto kConnectTimeout = 5s;
constexpr auto kFirstConnectRetry = 2s;
// After a loss the client tries again every 1 to 2 s for as long as it takes. A range network has
// one broker a few metres away: a growing back-off only kept lanes away for half a minute after the
// broker was back. The jitter spreads a whole range's reconnections over a second.
constexpr auto kMinReconnectPause = 1000ms;
constexpr auto kMaxReconnectPause = 2000ms;
constexpr auto kDisconnectGrace = 500ms;
// How long the connection task sleeps in select() when nothing happens; also how soon it notices a
// disconnect request, as libmosquitto offers no way to wake it from outside.
constexpr int kLoopTimeoutMs = 50;

std::once_flag g_lib_init;

void InitLibrary() {
  std::call_once(g_lib_init, [] { mosquitto_lib_init(); });
}

std::string MosqError(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return util::ErrnoText(errno);
  return mosquitto_strerror(rc);
}

constexpr const char* kErrLostBeforeAck =
    "the connection was lost before the broker acknowledged the message";
constexpr const char* kErrNoAck = "the broker did not acknowledge the message in time";

std::string FullTopic(std::string_view topic) {
  std::string full;
  full.reserve(kTopicRoot.size() + topic.size());
  full.append(kTopicRoot);
  full.append(topic);
  return full;
}

bool HasWildcard(std::string_view filter) { return filter.find_first_of("+#") != std::string_view::npos; }

// Runs posted tasks one at a time in posting order on a thread of its own. Its state lives apart
// from the object, so the object may be destroyed by one of its own tasks: the thread then finishes
// the queue and exits by itself instead of joining itself.
class Worker {
 public:
  Worker() : state_(std::make_shared<State>()) {
    thread_ = std::thread([s = state_] { Run(*s); });
  }
  ~Worker() {
    {
      util::MutexLock lock(state_->mu);
      state_->stopping = true;
    }
    state_->cv.notify_all();
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void Post(std::function<void()> task) {
    {
      util::MutexLock lock(state_->mu);
      state_->queue.push_back(std::move(task));
    }
    state_->cv.notify_one();
  }

 private:
  struct State {
    util::Mutex mu;
    util::CondVar cv;
    std::deque<std::function<void()>> queue GUARDED_BY(mu);
    bool stopping GUARDED_BY(mu) = false;
  };

  static void Run(State& s) {
    util::NameThisThread("mqtt-deliver");
    util::UniqueMutexLock lock(s.mu);
    for (;;) {
      s.cv.wait(lock, [&s]() REQUIRES(s.mu) { return s.stopping || !s.queue.empty(); });
      if (s.queue.empty()) return;
      auto task = std::move(s.queue.front());
      s.queue.pop_front();
      lock.unlock();
      try {
        task();
      } catch (const std::exception& e) {
        VLOG_ERROR_E("Mqtt handler failed.", e.what());
      }
      task = nullptr;  // whatever it held is released outside the lock
      lock.lock();
    }
  }

  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Paths of the TLS material, checked once when the client is built.
struct TlsSettings {
  bool own = false;  // false: no TLS settings of our own (an mqtts connection uses the system roots)
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
};

int NoPassword(char*, int, int, void*) { return 0; }  // never prompt on a terminal for a key

std::string ResolvePath(const std::string& path, const std::string& current_dir) {
  std::filesystem::path p(path);
  if (p.is_relative() && !current_dir.empty()) p = std::filesystem::path(current_dir) / p;
  return p.string();
}

std::string OpenSslError(const char* fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

util::Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return util::Fail(util::ErrorKind::kIo, "open " + path + ": " + util::ErrnoText(errno));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return util::Fail(util::ErrorKind::kIo, "read " + path + ": " + util::ErrnoText(errno));
  return out.str();
}

// Every certificate of a PEM text, in order.
std::vector<X509*> ReadCertificates(const std::string& pem) {
  std::vector<X509*> certs;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return certs;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, NoPassword, nullptr)) certs.push_back(cert);
  ERR_clear_error();  // the end of the text reads as an error
  BIO_free(bio);
  return certs;
}

TlsSettings NewTlsConfig(const ClientConfig& cfg) {
  TlsSettings tls;
  if (cfg.RootCertPath.empty() && cfg.ClientCertPath.empty() && cfg.ClientKeyPath.empty()) return tls;

  if (!cfg.RootCertPath.empty()) {
    std::string path = ResolvePath(cfg.RootCertPath, cfg.CurrentDir);
    auto pem = ReadFile(path);
    if (!pem) {
      VLOG_ERROR_E("Can't read Root CA file.", pem.error().message());
      return {};
    }
    auto certs = ReadCertificates(*pem);
    if (certs.empty()) {
      // No certificate at all would leave a TLS connection that trusts nobody.
      VLOG_ERROR_E("Can't read Root CA file.", "no PEM certificate in " + path);
      return {};
    }
    for (X509* c : certs) X509_free(c);
    tls.ca_file = path;
  }

  if (!cfg.ClientCertPath.empty() || !cfg.ClientKeyPath.empty()) {
    std::string cert_path = ResolvePath(cfg.ClientCertPath, cfg.CurrentDir);
    std::string key_path = ResolvePath(cfg.ClientKeyPath, cfg.CurrentDir);
    if (cfg.ClientCertPath.empty() || cfg.ClientKeyPath.empty()) {
      VLOG_ERROR_E("Can't read Client cert or key file.",
                   "a client certificate needs both its file and its key file");
      return {};
    }
    auto cert_pem = ReadFile(cert_path);
    auto key_pem = cert_pem ? ReadFile(key_path) : util::Result<std::string>{};
    if (!cert_pem || !key_pem) {
      VLOG_ERROR_E("Can't read Client cert or key file.",
                   cert_pem ? key_pem.error().message() : cert_pem.error().message());
      return {};
    }
    auto certs = ReadCertificates(*cert_pem);
    BIO* bio = BIO_new_mem_buf(key_pem->data(), static_cast<int>(key_pem->size()));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, NoPassword, nullptr) : nullptr;
    if (bio) BIO_free(bio);
    std::string error;
    if (certs.empty()) {
      error = "no PEM certificate in " + cert_path;
    } else if (key == nullptr) {
      error = OpenSslError(("no usable private key in " + key_path).c_str());
    }
    if (!error.empty()) {
      VLOG_ERROR_E("Can't read Client cert or key file.", error);
    } else if (X509_check_private_key(certs.front(), key) != 1) {
      VLOG_ERROR_E("Client cert or key is invalid.",
                   OpenSslError("the private key does not match the certificate"));
      error = "invalid";
    }
    for (X509* c : certs) X509_free(c);
    if (key) EVP_PKEY_free(key);
    if (!error.empty()) return {};
    tls.cert_file = cert_path;
    tls.key_file = key_path;
  }
  tls.own = true;
  return tls;
}

}  // namespace

namespace detail {

// One libmosquitto handle: a fresh one for every connection attempt, so nothing a lost connection
// still held (queued or in-flight messages) can ever be sent on a later one.
struct Session {
  mosquitto* mosq = nullptr;
  class ClientImpl* owner = nullptr;
  // Written and read only on the connection task.
  bool connack = false;
  int connack_rc = -1;
  Clock::time_point ping_sent{};  // time_point{} while no ping is outstanding

  // Ids of the messages the broker acknowledged lately (PUBACK, PUBCOMP; QoS 0: written out), newest last,
  // so that a caller waiting for one finds it even when the acknowledgement came first.
  static constexpr std::size_t kAcksKept = 1024;
  util::Mutex acks_mu;
  util::CondVar acks_cv;
  std::deque<int> acks GUARDED_BY(acks_mu);
  bool ended GUARDED_BY(acks_mu) = false;  // the connection is gone: no acknowledgement will come

  void Acknowledged(int mid) {
    {
      util::MutexLock lock(acks_mu);
      acks.push_back(mid);
      if (acks.size() > kAcksKept) acks.pop_front();
    }
    acks_cv.notify_all();
  }

  void End() {
    {
      util::MutexLock lock(acks_mu);
      ended = true;
    }
    acks_cv.notify_all();
  }

  ~Session() {
    if (mosq) mosquitto_destroy(mosq);
  }
};

class ClientImpl : public std::enable_shared_from_this<ClientImpl> {
 public:
  explicit ClientImpl(ClientConfig config) : config_(std::move(config)) {
    if (config_.Protocol.empty()) config_.Protocol = kProtocolMqtt;
    client_id_ = NewRandomClientId(config_.ClientType, config_.TNum);
    address_ = config_.Protocol + "://" + config_.Host + ":" + std::to_string(config_.Port);
    tls_ = NewTlsConfig(config_);
  }

  ~ClientImpl() {
    Stop();
    // Workers are destroyed after the connection task has ended; a worker destroyed from its own
    // thread leaves it to finish on its own.
  }

  const std::string& ClientId() const { return client_id_; }
  const std::string& Address() const { return address_; }

  void Start() {
    util::MutexLock lock(mu_);
    if (started_ || stopping_) return;
    started_ = true;
    delivery_ = std::make_unique<Worker>();
    callbacks_ = std::make_unique<Worker>();
    thread_ = std::thread([this] { Run(); });
  }

  void Stop() {
    std::thread thread;
    std::unordered_map<std::string, Subscription> exact;
    std::map<std::string, Subscription> wild;
    ClientConfig old_config;
    {
      util::MutexLock lock(mu_);
      stopping_ = true;
      thread = std::move(thread_);
    }
    cv_.notify_all();
    if (thread.joinable()) thread.join();
    {
      util::MutexLock lock(mu_);
      exact.swap(exact_);
      wild.swap(wild_);
      // Callbacks and handlers often hold a copy of this client; dropping them breaks that cycle.
      old_config.OnConnect = std::move(config_.OnConnect);
      old_config.OnAttempt = std::move(config_.OnAttempt);
      old_config.OnLost = std::move(config_.OnLost);
    }
  }

  bool Connected() {
    util::MutexLock lock(mu_);
    return session_ != nullptr;
  }

  Result<uint16_t> Publish(std::string_view topic, uint8_t qos, bool retained, std::string_view payload) {
    std::shared_ptr<Session> session;
    {
      util::MutexLock lock(mu_);
      session = session_;
    }
    return PublishOn(session, topic, qos, retained, payload);
  }

  Result<> PublishAcknowledged(std::string_view topic, uint8_t qos, std::string_view payload,
                               std::chrono::milliseconds limit) {
    std::shared_ptr<Session> session;
    {
      util::MutexLock lock(mu_);
      session = session_;
    }
    int mid = 0;
    auto sent = PublishOn(session, topic, qos, false, payload, &mid);
    if (!sent) return util::Fail(sent.error());
    util::UniqueMutexLock lock(session->acks_mu);
    const bool done = session->acks_cv.wait_for(lock, limit, [&]() REQUIRES(session->acks_mu) {
      return session->ended ||
             std::find(session->acks.begin(), session->acks.end(), mid) != session->acks.end();
    });
    if (done && std::find(session->acks.begin(), session->acks.end(), mid) != session->acks.end()) return {};
    std::string error = done ? kErrLostBeforeAck : kErrNoAck;
    VLOG_WARN("Mqtt message is not acknowledged.", {"Reason", error}, {"Topic", std::string(topic)});
    return util::Fail(util::ErrorKind::kUnavailable, error);
  }

  Result<uint16_t> PublishOn(const std::shared_ptr<Session>& session, std::string_view topic, uint8_t qos,
                             bool retained, std::string_view payload, int* raw_mid = nullptr) {
    if (!session) {
      VLOG_TRACE("Mqtt message is not published.", {"Reason", "NoConnection"}, {"Topic", std::string(topic)});
      return util::Fail(util::ErrorKind::kUnavailable, kErrNotConnected);
    }
    std::string full = FullTopic(topic);
    int mid = 0;
    int rc = mosquitto_publish(session->mosq, &mid, full.c_str(), static_cast<int>(payload.size()),
                               payload.data(), qos, retained);
    if (rc == MOSQ_ERR_NO_CONN) {
      VLOG_TRACE("Mqtt message is not published.", {"Reason", "NoConnection"}, {"Topic", std::string(topic)});
      return util::Fail(util::ErrorKind::kUnavailable, kErrNotConnected);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      std::string error = MosqError(rc);
      VLOG_TRACE("Mqtt message is not published.", {"Reason", error}, {"Topic", std::string(topic)});
      return util::Fail(util::ErrorKind::kUnavailable, error);
    }
    if (raw_mid != nullptr) *raw_mid = mid;
    uint16_t mes_id = qos == 0 ? 0 : static_cast<uint16_t>(mid);
    VLOG_TRACE("Mqtt message is published.", {"Topic", full}, {"QoS", qos}, {"Retain", retained},
               {"MesId", mes_id});
    return mes_id;
  }

  Result<> Subscribe(std::string_view topic, uint8_t qos, Handler handler) {
    std::string full = FullTopic(topic);
    std::shared_ptr<Session> session;
    {
      util::MutexLock lock(mu_);
      session = session_;
      // Registered under the same lock that a lost connection clears it under, so a subscription
      // made while the connection drops never outlives it here.
      if (session) {
        Subscription sub{std::make_shared<Handler>(std::move(handler)), qos};
        if (HasWildcard(full))
          wild_[full] = std::move(sub);
        else
          exact_[full] = std::move(sub);
      }
    }
    if (!session) {
      VLOG_ERROR("Mqtt message is not subscribed.", {"Reason", "NoConnection"},
                 {"Topic", std::string(topic)});
      return util::Fail(util::ErrorKind::kUnavailable, kErrNotConnected);
    }
    int rc = mosquitto_subscribe(session->mosq, nullptr, full.c_str(), qos);
    if (rc != MOSQ_ERR_SUCCESS) {
      {
        util::MutexLock lock(mu_);
        exact_.erase(full);
        wild_.erase(full);
      }
      std::string error = rc == MOSQ_ERR_NO_CONN ? std::string(kErrNotConnected) : MosqError(rc);
      VLOG_ERROR("Mqtt message is not subscribed.", {"Reason", error}, {"Topic", std::string(topic)});
      return util::Fail(util::ErrorKind::kUnavailable, error);
    }
    VLOG_DEBUG("Mqtt message is subscribed.", {"Topic", full}, {"QoS", qos});
    return {};
  }

  void Unsubscribe(std::string_view topic) {
    std::string full = FullTopic(topic);
    std::shared_ptr<Session> session;
    Subscription dropped;
    {
      util::MutexLock lock(mu_);
      session = session_;
      if (auto it = exact_.find(full); it != exact_.end()) {
        dropped = std::move(it->second);
        exact_.erase(it);
      }
      if (auto it = wild_.find(full); it != wild_.end()) {
        dropped = std::move(it->second);
        wild_.erase(it);
      }
    }
    if (session) mosquitto_unsubscribe(session->mosq, nullptr, full.c_str());
    VLOG_DEBUG("Mqtt message is unsubscribed.", {"Topic", full});
  }

 private:
  struct Subscription {
    std::shared_ptr<Handler> handler;
    uint8_t qos = 0;
  };

  static Clock::duration ReconnectPause() {
    thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<int64_t> ms(kMinReconnectPause.count(), kMaxReconnectPause.count());
    return std::chrono::milliseconds(ms(rng));
  }

  bool Stopping() {
    util::MutexLock lock(mu_);
    return stopping_;
  }

  // Waits for the given time unless a disconnect request comes first; false when it came.
  bool Sleep(Clock::duration d) {
    util::UniqueMutexLock lock(mu_);
    return !cv_.wait_for(lock, d, [this]() REQUIRES(mu_) { return stopping_; });
  }

  void PostCallback(std::function<void(ClientImpl&)> call) {
    callbacks_->Post([weak = weak_from_this(), call = std::move(call)] {
      if (auto self = weak.lock()) call(*self);
    });
  }

  void Notify(std::function<void()> ClientConfig::*which) {
    PostCallback([which](ClientImpl& self) {
      std::function<void()> cb;
      {
        util::MutexLock lock(self.mu_);
        if (self.stopping_) return;
        cb = self.config_.*which;
      }
      if (cb) cb();
    });
  }

  void NotifyLost(const std::string& error) {
    PostCallback([error](ClientImpl& self) {
      std::function<void(const std::string&)> cb;
      {
        util::MutexLock lock(self.mu_);
        if (self.stopping_) return;
        cb = self.config_.OnLost;
      }
      if (cb) cb(error);
    });
  }

  // Called on the connection task for every message libmosquitto completes (QoS 2 after PUBREL).
  void OnMessage(const mosquitto_message* m) {
    Message msg;
    std::string_view topic = m->topic ? m->topic : "";
    msg.Topic = std::string(topic.starts_with(kTopicRoot) ? topic.substr(kTopicRoot.size()) : topic);
    if (m->payloadlen > 0)
      msg.Payload.assign(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen));
    msg.QoS = static_cast<uint8_t>(m->qos);
    msg.Retained = m->retain;
    msg.MesId = static_cast<uint16_t>(m->mid);
    delivery_->Post([weak = weak_from_this(), full = std::string(topic), msg = std::move(msg)] {
      if (auto self = weak.lock()) self->Deliver(full, msg);
    });
  }

  void Deliver(const std::string& full, const Message& msg) {
    std::vector<std::shared_ptr<Handler>> handlers;
    {
      util::MutexLock lock(mu_);
      if (stopping_) return;
      if (auto it = exact_.find(full); it != exact_.end()) handlers.push_back(it->second.handler);
      for (const auto& [filter, sub] : wild_) {
        bool match = false;
        if (mosquitto_topic_matches_sub(filter.c_str(), full.c_str(), &match) == MOSQ_ERR_SUCCESS && match)
          handlers.push_back(sub.handler);
      }
    }
    for (const auto& h : handlers) {
      VLOG_TRACE("Mqtt message is received.", {"Topic", full}, {"QoS", msg.QoS}, {"Retain", msg.Retained},
                 {"MesId", msg.MesId});
      if (*h) (*h)(msg);
    }
  }

  std::shared_ptr<Session> NewSession(std::string& error) {
    auto s = std::make_shared<Session>();
    s->owner = this;
    s->mosq = mosquitto_new(client_id_.c_str(), true, s.get());
    if (s->mosq == nullptr) {
      error = util::ErrnoText(errno);
      return nullptr;
    }
    mosquitto_threaded_set(s->mosq, true);
    mosquitto_int_option(s->mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Small packets are the rule here (acknowledgements, QoS 2 hand-shakes, one shot at a time);
    // Nagle's algorithm would hold each behind the peer's delayed ACK for tens of milliseconds.
    mosquitto_int_option(s->mosq, MOSQ_OPT_TCP_NODELAY, 1);
    if (!config_.User.empty())
      mosquitto_username_pw_set(s->mosq, config_.User.c_str(),
                                config_.Password.empty() ? nullptr : config_.Password.c_str());

    const std::string& scheme = config_.Protocol;
    if (scheme == "mqtts" || scheme == "ssl" || scheme == "tls") {
      int rc = MOSQ_ERR_SUCCESS;
      if (tls_.own && !tls_.ca_file.empty()) {
        rc = mosquitto_tls_set(s->mosq, tls_.ca_file.c_str(), nullptr,
                               tls_.cert_file.empty() ? nullptr : tls_.cert_file.c_str(),
                               tls_.key_file.empty() ? nullptr : tls_.key_file.c_str(), NoPassword);
      } else {
        // The system's trusted roots, with our client certificate when one was given.
        mosquitto_int_option(s->mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        rc = mosquitto_tls_set(s->mosq, nullptr, X509_get_default_cert_dir(),
                               tls_.cert_file.empty() ? nullptr : tls_.cert_file.c_str(),
                               tls_.key_file.empty() ? nullptr : tls_.key_file.c_str(), NoPassword);
      }
      if (rc != MOSQ_ERR_SUCCESS) {
        error = "tls: " + MosqError(rc);
        return nullptr;
      }
      // libmosquitto verifies the broker's host name unless told otherwise; we never tell it so.
      mosquitto_tls_insecure_set(s->mosq, false);
    } else if (scheme != "mqtt" && scheme != "tcp") {
      error = "unsupported protocol \"" + scheme + "\"";
      return nullptr;
    }

    mosquitto_connect_callback_set(s->mosq, [](mosquitto*, void* ud, int rc) {
      auto* session = static_cast<Session*>(ud);
      session->connack = true;
      session->connack_rc = rc;
    });
    mosquitto_publish_callback_set(
        s->mosq, [](mosquitto*, void* ud, int mid) { static_cast<Session*>(ud)->Acknowledged(mid); });
    mosquitto_message_callback_set(s->mosq, [](mosquitto*, void* ud, const mosquitto_message* m) {
      static_cast<Session*>(ud)->owner->OnMessage(m);
    });
    // libmosquitto waits a whole keep-alive interval for a ping response; we give it 10 s. Its debug
    // lines are the only sign of the ping exchange it offers.
    mosquitto_log_callback_set(s->mosq, [](mosquitto*, void* ud, int level, const char* text) {
      if (level != MOSQ_LOG_DEBUG || text == nullptr) return;
      auto* session = static_cast<Session*>(ud);
      std::string_view line(text);
      if (line.ends_with("sending PINGREQ"))
        session->ping_sent = Clock::now();
      else if (line.ends_with("received PINGRESP"))
        session->ping_sent = {};
    });
    return s;
  }

  // One connection attempt: dial, TLS, CONNECT and CONNACK within the connect timeout.
  bool Attempt(Session& s, std::string& error) {
    int rc = mosquitto_connect_async(s.mosq, config_.Host.c_str(), static_cast<int>(config_.Port),
                                     kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
      error = MosqError(rc);
      return false;
    }
    auto deadline = Clock::now() + kConnectTimeout;
    while (!s.connack) {
      if (Stopping()) {
        error = "disconnect requested";
        return false;
      }
      if (Clock::now() >= deadline) {
        error = "connect timeout";
        return false;
      }
      rc = mosquitto_loop(s.mosq, kLoopTimeoutMs, 1);
      if (rc != MOSQ_ERR_SUCCESS && !s.connack) {
        error = MosqError(rc);
        return false;
      }
    }
    if (s.connack_rc != 0) {
      error = mosquitto_connack_string(s.connack_rc);
      return false;
    }
    return true;
  }

  // Runs the live connection until it is lost (returns why) or a disconnect is requested (returns "").
  std::string Serve(Session& s) {
    for (;;) {
      if (Stopping()) return {};
      int rc = mosquitto_loop(s.mosq, kLoopTimeoutMs, 1);
      if (rc != MOSQ_ERR_SUCCESS) return MosqError(rc);
      if (s.ping_sent != Clock::time_point{} && Clock::now() - s.ping_sent > kPingResponseTimeout)
        return "pingresp not received, disconnecting";
    }
  }

  // Gives unsent messages a short grace, then says goodbye to the broker.
  void Close(Session& s) {
    auto deadline = Clock::now() + kDisconnectGrace;
    while (mosquitto_want_write(s.mosq) && Clock::now() < deadline) {
      if (mosquitto_loop(s.mosq, 10, 1) != MOSQ_ERR_SUCCESS) return;
    }
    if (mosquitto_disconnect(s.mosq) != MOSQ_ERR_SUCCESS) return;
    deadline = Clock::now() + 200ms;
    while (Clock::now() < deadline) {
      if (mosquitto_loop(s.mosq, 10, 1) != MOSQ_ERR_SUCCESS) return;
    }
  }

  void Run() {
    util::NameThisThread("mqtt-conn");
    bool ever_connected = false;
    bool first_error_logged = false;
    while (!Stopping()) {
      Notify(&ClientConfig::OnAttempt);
      std::string error;
      auto session = NewSession(error);
      if (session && Attempt(*session, error)) {
        {
          util::MutexLock lock(mu_);
          session_ = session;
        }
        ever_connected = true;
        VLOG_DEBUG("Mqtt client is connected.", {"Host", config_.Host}, {"Port", config_.Port},
                   {"Protocol", config_.Protocol});
        Notify(&ClientConfig::OnConnect);
        std::string lost = Serve(*session);
        session->End();
        {
          util::MutexLock lock(mu_);
          session_.reset();
          // The broker forgot every subscription of this clean session; so do we.
          exact_.clear();
          wild_.clear();
        }
        if (lost.empty()) {
          Close(*session);
          break;
        }
        VLOG_WARN_E("Mqtt connection is lost.", lost, {"Host", config_.Host}, {"Port", config_.Port});
        NotifyLost(lost);
        continue;  // the first reconnection attempt follows at once
      }
      if (Stopping()) break;
      if (!ever_connected && !first_error_logged) {
        VLOG_ERROR_E("MQTT Connection error.", error, {"Host", config_.Host}, {"Port", config_.Port});
        first_error_logged = true;
      } else {
        VLOG_DEBUG("Mqtt connection attempt failed.", {"Reason", error}, {"Host", config_.Host},
                   {"Port", config_.Port});
      }
      session.reset();
      if (!ever_connected) {
        if (!Sleep(kFirstConnectRetry)) break;
      } else {
        if (!Sleep(ReconnectPause())) break;
      }
    }
  }

  ClientConfig
      config_;  // callbacks guarded by mu_ (released on disconnect); the rest fixed after construction
  std::string client_id_;
  std::string address_;
  TlsSettings tls_;

  util::Mutex mu_;  // guards started_, stopping_, session_, exact_, wild_, thread_ and the callbacks
  util::CondVar cv_;
  bool started_ GUARDED_BY(mu_) = false;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::shared_ptr<Session> session_ GUARDED_BY(mu_);                     // set while a connection is live
  std::unordered_map<std::string, Subscription> exact_ GUARDED_BY(mu_);  // full topic -> handler
  std::map<std::string, Subscription> wild_ GUARDED_BY(mu_);             // filters with + or #
  std::thread thread_ GUARDED_BY(mu_);

  // Declared last: destroyed first, after Stop() has ended the connection task.
  std::unique_ptr<Worker> callbacks_;
  std::unique_ptr<Worker> delivery_;
};

Result<uint16_t> RefusePayload(std::string_view topic, const std::string& why) {
  VLOG_TRACE("Mqtt message is not published.", {"Reason", "UnsupportPayload"}, {"Topic", std::string(topic)});
  return util::Fail(util::ErrorKind::kInvalidArgument, why);
}

}  // namespace detail

detail::ClientImpl* Impl(const Client& client) { return client.impl_.get(); }

const std::string& Client::ClientId() const {
  static const std::string kEmpty;
  return impl_ ? impl_->ClientId() : kEmpty;
}

uint32_t RandomBelow999999() {
  thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<uint32_t> dist(0, 999998);
  return dist(rng);
}

std::string NewRandomClientId(const ClientType& type, uint64_t t_num) {
  std::string id = type + "-";
  if (type == kClientLane) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%03llu-", static_cast<unsigned long long>(t_num));
    id += buf;
  }
  id += std::to_string(RandomBelow999999());
  return id;
}

Client NewClient(ClientConfig config) {
  InitLibrary();
  return Client(std::make_shared<detail::ClientImpl>(std::move(config)));
}

void Connect(const Client& client) {
  if (auto* impl = Impl(client)) impl->Start();
}

void Disconnect(const Client& client) {
  if (auto* impl = Impl(client)) impl->Stop();
}

bool IsConnected(const Client& client) {
  auto* impl = Impl(client);
  return impl != nullptr && impl->Connected();
}

std::string GetClientId(const Client& client) { return client.ClientId(); }

std::string BrokerAddress(const Client& client) {
  auto* impl = Impl(client);
  return impl ? impl->Address() : std::string();
}

Result<> PublishAcknowledged(const Client& client, std::string_view topic, uint8_t qos,
                             std::string_view payload, std::chrono::milliseconds limit) {
  auto* impl = Impl(client);
  if (impl == nullptr) return util::Fail(util::ErrorKind::kUnavailable, kErrNotConnected);
  return impl->PublishAcknowledged(topic, qos, payload, limit);
}

Result<uint16_t> PublishBytes(const Client& client, std::string_view topic, uint8_t qos, bool retained,
                              std::string_view payload) {
  auto* impl = Impl(client);
  if (impl == nullptr) {
    VLOG_TRACE("Mqtt message is not published.", {"Reason", "NoConnection"}, {"Topic", std::string(topic)});
    return util::Fail(util::ErrorKind::kUnavailable, kErrNotConnected);
  }
  return impl->Publish(topic, qos, retained, payload);
}

Result<> Subscribe(const Client& client, std::string_view topic, uint8_t qos, Handler handler) {
  auto* impl = Impl(client);
  if (impl == nullptr) {
    VLOG_ERROR("Mqtt message is not subscribed.", {"Reason", "NoConnection"}, {"Topic", std::string(topic)});
    return util::Fail(util::ErrorKind::kUnavailable, kErrNotConnected);
  }
  return impl->Subscribe(topic, qos, std::move(handler));
}

void Unsubscribe(const Client& client, std::string_view topic) {
  if (auto* impl = Impl(client)) impl->Unsubscribe(topic);
}

}  // namespace volara::mqtt
