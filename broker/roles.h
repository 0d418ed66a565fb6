#pragma once

// What each account may do on the range's topics. The accounts file says who may connect;
// the roles file beside it says what the program behind an account may publish and
// subscribe to, so a lane can speak only for its own target and a spectator screen can
// only read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/util/result.h"

namespace volara::broker {

enum class RoleKind { kLane, kControl, kView, kResults };

struct Role {
  RoleKind kind = RoleKind::kView;
  std::uint32_t lane = 0;  // the target number, for kLane only

  bool operator==(const Role&) const = default;
};

// "lane N" (N from 1 to 999), "control", "view" or "results".
util::Result<Role> ParseRole(std::string_view text);
std::string RoleName(const Role& role);

class Roles {
 public:
  // Lines "user:role"; blank lines and lines starting with '#' are skipped. Any other
  // line that does not parse fails the whole file, as a damaged accounts file does.
  static util::Result<Roles> Parse(std::string_view text);

  std::optional<Role> Find(std::string_view user) const;
  std::size_t size() const { return roles_.size(); }

 private:
  std::unordered_map<std::string, Role> roles_;
};

// True when every topic the filter `wanted` can match is also matched by `allowed`.
bool FilterCovers(std::string_view allowed, std::string_view wanted);

// Full topics, the topic root included.
bool MayPublish(const Role& role, std::string_view topic);
bool MaySubscribe(const Role& role, std::string_view filter);

// A new-target signal makes the lane of that number leave the broker, so it counts only
// when it comes from the lane it names: the sender's id is a lane id of the topic's
// number and the record carries that same id and number. Other topics always pass.
bool SignalSpeaksForItsSender(std::string_view topic, std::string_view payload, std::string_view client_id);

}  // namespace volara::broker
