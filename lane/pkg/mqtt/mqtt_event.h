#pragma once

// Events of the lane's messaging component: the broker connection state, and every command and
// question that arrives from the range (their names and payloads are in requested_events.h).

#include <functional>
#include <string>

#include "common/bus/bus.h"
#include "common/mqtt/client.h"
#include "lane/pkg/score/requested_events.h"

namespace volara::lane::mqttapi {

inline constexpr const char* kCategory = "Mqtt";
inline constexpr const char* kChangedBrokerStatus = "ChangedBrokerStatus";

void EmitChangedBrokerStatus(bus::Context* ctx, mqtt::MqttConStatus status);
void HandleChangedBrokerStatus(bus::Context* ctx, std::function<void(const mqtt::MqttConStatus&)> handler);

template <class P>
void EmitRequested(bus::Context* ctx, const char* name, const P& param) {
  bus::EmitChecked(ctx, kCategory, name, param);
}

template <class Q, class A>
void EmitRequestedQuestion(bus::Context* ctx, const char* name, const Q& request, bus::ReplyPtr<A> reply) {
  bus::EmitQuestion<Q, A>(ctx, kCategory, name, request, std::move(reply));
}

}  // namespace volara::lane::mqttapi
