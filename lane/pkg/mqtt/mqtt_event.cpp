/*
 * Carries broker status changes over the bus, with sender and subscriber sharing one category and
 * event descriptor.
 */
#include "lane/pkg/mqtt/mqtt_event.h"

namespace volara::lane::mqttapi {

void EmitChangedBrokerStatus(bus::Context* ctx, mqtt::MqttConStatus status) {
  bus::EmitChecked(ctx, kCategory, kChangedBrokerStatus, std::move(status));
}

void HandleChangedBrokerStatus(bus::Context* ctx, std::function<void(const mqtt::MqttConStatus&)> handler) {
  // The handler is this function's own copy, so moving it spares copying its captures.
  bus::HandleChecked(ctx, kCategory, kChangedBrokerStatus, std::move(handler));
}

}  // namespace volara::lane::mqttapi
