#include "control/pkg/datalink/datalink_event.h"

namespace volara::control::datalink {

void EmitNewSiusRankLinkClient(bus::Context* ctx, std::string remote_address) {
  bus::EmitChecked(ctx, kEventCategory, kNewSiusRankLinkClientEvent, std::move(remote_address));
}

void HandleNewSiusRankLinkClient(bus::Context* ctx, std::function<void(const std::string&)> callback) {
  bus::HandleChecked(ctx, kEventCategory, kNewSiusRankLinkClientEvent, std::move(callback));
}

}  // namespace volara::control::datalink
