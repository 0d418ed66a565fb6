#pragma once

// Events of the lane's messaging component: the broker connection state, and every command and
// question that arrives from the range (their names and payloads are in requested_events.h).

#include <functional>
#include <string>
#include <tuple>

#include "common/bus/bus.h"
#include "common/mqtt/client.h"
#include "lane/pkg/score/requested_events.h"

namespace volara::lane::mqttapi {

inline constexpr const char* kCategory = "Mqtt";
inline constexpr bus::Event<mqtt::MqttConStatus> kChangedBrokerStatus{"ChangedBrokerStatus"};

void EmitChangedBrokerStatus(bus::Context* ctx, mqtt::MqttConStatus status);
void HandleChangedBrokerStatus(bus::Context* ctx, std::function<void(const mqtt::MqttConStatus&)> handler);

template <class P>
void EmitRequested(bus::Context* ctx, const bus::Event<P>& event, const std::type_identity_t<P>& param) {
  bus::EmitChecked(ctx, kCategory, event, param);
}

template <class Q, class A>
void EmitRequestedQuestion(bus::Context* ctx, const bus::QuestionEvent<Q, A>& event,
                           const std::type_identity_t<Q>& request, bus::ReplyPtr<A> reply) {
  bus::EmitQuestion(ctx, kCategory, event, request, std::move(reply));
}

inline constexpr std::tuple kEvents{kChangedBrokerStatus};

}  // namespace volara::lane::mqttapi
