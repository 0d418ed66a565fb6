#pragma once

// What the three topic families share: topics with the target number in decimal, and handlers
// that always get a record, however broken the payload was.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/entity/json.h"
#include "common/mqtt/client.h"

namespace volara::mqtt::detail {

// "<prefix><t_num><suffix>", the number without leading zeros.
inline std::string NumberedTopic(std::string_view prefix, uint64_t t_num, std::string_view suffix) {
  std::string topic;
  topic.reserve(prefix.size() + 20 + suffix.size());
  topic.append(prefix);
  topic.append(std::to_string(t_num));
  topic.append(suffix);
  return topic;
}

template <class R>
void PublishRecord(const Client& client, const std::string& topic, uint8_t qos, const R& record) {
  // A failure (no connection) is logged by Publish; the message is then lost by design.
  (void)Publish(client, topic, qos, false, record);
}

// Subscribes with a wrapper that decodes into a fresh record (fields that do not decode stay empty),
// lets `adjust` touch it, and hands it on.
template <class R, class Adjust>
Result<> SubscribeRecord(const Client& client, const std::string& topic, uint8_t qos,
                         std::function<void(const R&)> handler, Adjust adjust) {
  return Subscribe(client, topic, qos, [handler = std::move(handler), adjust](const Message& m) {
    R record{};
    entity::Decode(m.Payload, record);
    adjust(record);
    if (handler) handler(record);
  });
}

template <class R>
Result<> SubscribeRecord(const Client& client, const std::string& topic, uint8_t qos,
                         std::function<void(const R&)> handler) {
  return SubscribeRecord<R>(client, topic, qos, std::move(handler), [](R&) {});
}

}  // namespace volara::mqtt::detail
