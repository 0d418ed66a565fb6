#pragma once

// The one way lane, control and view reach the range's broker.
//
// A Client is a cheap handle; copies share one connection. NewClient only builds it; Connect starts
// a connection task of our own that retries the first connection every 2 s, gives each attempt 5 s,
// and after a loss reconnects at once and then every 1 to 2 s (jittered) until the broker is back. Every
// session is clean: subscriptions die with the connection, so callers make them in OnConnect.
//
// Topics given to this package are relative; "volara/v2/" is put in front on the wire and taken off
// again before a handler sees a message. Nothing published while the connection is down is queued:
// Publish refuses it, and whatever a lost connection still held is dropped with it.
//
// Handlers run on the client's delivery task, one message at a time, in order of arrival. They must
// not wait for another message of the same client (a question of the req family, for one), since that
// message could only be delivered after they return.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/entity/json.h"
#include "common/util/result.h"

namespace volara::mqtt {

using ClientType = std::string;
inline constexpr const char* kClientLane = "lane";
inline constexpr const char* kClientControl = "control";
inline constexpr const char* kClientView = "view";

using MqttProtocolType = std::string;
inline constexpr const char* kProtocolMqtt = "mqtt";
inline constexpr const char* kProtocolMqtts = "mqtts";

// Broker connection state as the programs report it in "ChangedBrokerStatus".
using MqttConStatus = std::string;
inline constexpr const char* kMqttConnecting = "CONNECTING";
inline constexpr const char* kMqttConnected = "CONNECTED";
inline constexpr const char* kMqttDisconnected = "DISCONNECTED";

inline constexpr std::string_view kTopicRoot = "volara/v2/";
inline constexpr const char* kErrNotConnected = "mqtt client is not connected";

using Error = util::Error;
template <class T = void>
using Result = util::Result<T>;

struct ClientConfig {
  ::volara::mqtt::ClientType ClientType;
  uint64_t TNum = 0;          // lanes only
  MqttProtocolType Protocol;  // empty means "mqtt"
  std::string Host;
  uint64_t Port = 0;
  std::string User;      // sent only when not empty
  std::string Password;  // sent only when not empty (and, as MQTT 3.1.1 requires, with a user)
  std::string RootCertPath;
  std::string ClientCertPath;
  std::string ClientKeyPath;
  std::string CurrentDir;           // relative certificate paths start here; empty: the working directory
  std::function<void()> OnConnect;  // after every successful connection
  std::function<void()> OnAttempt;  // before every connection attempt
  std::function<void(const std::string& reason)> OnLost;  // after an established connection was lost
};

struct Message {
  std::string Topic;  // relative to the topic root
  std::string Payload;
  uint8_t QoS = 0;
  bool Retained = false;
  uint16_t MesId = 0;
};

using Handler = std::function<void(const Message&)>;

namespace detail {
class ClientImpl;
}

class Client {
 public:
  Client() = default;  // an empty handle: it never connects and every publish fails

  // The id this client uses towards the broker.
  const std::string& ClientId() const;
  bool Valid() const { return impl_ != nullptr; }

 private:
  explicit Client(std::shared_ptr<detail::ClientImpl> impl) : impl_(std::move(impl)) {}
  friend Client NewClient(ClientConfig config);
  friend detail::ClientImpl* Impl(const Client& client);

  std::shared_ptr<detail::ClientImpl> impl_;
};

// "<type>-" then, for lanes, the target number as "%03d" and "-", then a random 0..999998.
std::string NewRandomClientId(const ClientType& type, uint64_t t_num);
// A pseudo-random integer from 0 to 999998, uniformly drawn.
uint32_t RandomBelow999999();

// Builds the client without connecting. Never fails: TLS file problems are logged and leave the
// client without the TLS settings concerned.
Client NewClient(ClientConfig config);
// Starts connecting and returns at once; progress arrives through the callbacks of ClientConfig.
void Connect(const Client& client);
// Closes the connection, giving unsent messages up to 500 ms. The client never connects again, and
// its handlers and callbacks are released.
void Disconnect(const Client& client);
bool IsConnected(const Client& client);
std::string GetClientId(const Client& client);
// "<protocol>://<host>:<port>", as the client dials it.
std::string BrokerAddress(const Client& client);

// Sends bytes as they are on kTopicRoot + topic. Returns the library's message id (0 for QoS 0).
Result<uint16_t> PublishBytes(const Client& client, std::string_view topic, uint8_t qos, bool retained,
                              std::string_view payload);
// Sends bytes on kTopicRoot + topic (not retained) and waits, at most `limit`, until the broker has taken
// them: its PUBACK at QoS 1, its PUBCOMP at QoS 2, the message written out at QoS 0. For commands that must
// reach the broker in order, each only once the one before is there.
Result<> PublishAcknowledged(const Client& client, std::string_view topic, uint8_t qos,
                             std::string_view payload, std::chrono::milliseconds limit);
Result<> Subscribe(const Client& client, std::string_view topic, uint8_t qos, Handler handler);
void Unsubscribe(const Client& client, std::string_view topic);

namespace detail {

Result<uint16_t> RefusePayload(std::string_view topic, const std::string& why);

template <class T>
struct IsByteVector : std::false_type {};
template <class B>
requires(sizeof(B) == 1 &&
         (std::is_integral_v<B> || std::is_same_v<B, std::byte>)) struct IsByteVector<std::vector<B>>
    : std::true_type {
};

template <class T>
struct IsByteSpan : std::false_type {};
template <class B, size_t N>
requires(sizeof(B) == 1 &&
         (std::is_integral_v<B> || std::is_same_v<B, std::byte>)) struct IsByteSpan<std::span<B, N>>
    : std::true_type {
};

template <class T>
struct IsRecordVector : std::false_type {};
template <entity::Record R>
struct IsRecordVector<std::vector<R>> : std::true_type {};

}  // namespace detail

// Publishes any payload: bytes and byte spans unchanged, text as its bytes, the shared records (and
// lists of them) as their JSON form, and anything else nlohmann can serialise as that JSON.
template <class P>
Result<uint16_t> Publish(const Client& client, std::string_view topic, uint8_t qos, bool retained,
                         const P& payload) {
  if constexpr (std::is_convertible_v<const P&, std::string_view>) {
    return PublishBytes(client, topic, qos, retained, std::string_view(payload));
  } else if constexpr (detail::IsByteVector<P>::value || detail::IsByteSpan<P>::value) {
    return PublishBytes(client, topic, qos, retained,
                        std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  } else if constexpr (entity::Record<P> || detail::IsRecordVector<P>::value) {
    return PublishBytes(client, topic, qos, retained, entity::Encode(payload));
  } else {
    std::string text;
    try {
      if constexpr (std::is_same_v<P, entity::Json> || std::is_same_v<P, nlohmann::json>)
        text = payload.dump();
      else
        text = entity::Json(payload).dump();
    } catch (const nlohmann::json::exception& e) {
      return detail::RefusePayload(topic, e.what());
    }
    return PublishBytes(client, topic, qos, retained, text);
  }
}

}  // namespace volara::mqtt
