#pragma once

// Events of the SIUS Rank data link (category "DataLink").

#include <functional>
#include <string>
#include <tuple>

#include "common/bus/bus.h"

namespace volara::control::datalink {

inline constexpr const char* kEventCategory = "DataLink";
inline constexpr bus::Event<std::string> kNewSiusRankLinkClientEvent{"NewSiusRankLinkClient"};

// A ranking client has connected; the payload is its remote address ("192.168.1.20:50123").
void EmitNewSiusRankLinkClient(bus::Context* ctx, std::string remote_address);
void HandleNewSiusRankLinkClient(bus::Context* ctx, std::function<void(const std::string&)> callback);

inline constexpr std::tuple kEvents{kNewSiusRankLinkClientEvent};

}  // namespace volara::control::datalink
