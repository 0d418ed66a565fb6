/*
 * Turns role text into rules about topics and checks a client's publishes and subscriptions
 * against them. Roles::Parse reads the role lines through ParseRole into a map that Roles::Find
 * searches by user name. MayPublish and MaySubscribe then build topic filters for the role and
 * leave the comparison to FilterCovers. SignalSpeaksForItsSender uses no role: it ties a signal's
 * topic, payload and sender id to one lane number.
 */
#include "broker/roles.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

#include "broker/text.h"
#include "common/util/result.h"

namespace volara::broker {
namespace {

constexpr std::string_view kRoot = "volara/v2/";
constexpr std::uint32_t kMaxLane = 999;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The whole text must be digits that fit 32 bits; an empty text, a sign, a trailing character or
// an overflow gives nullopt. Leading zeros are accepted, so 007 reads as 7 and a padded lane id
// can equal a topic's plain number.
std::optional<std::uint32_t> Decimal(std::string_view text) {
  std::uint32_t value = 0;
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Empty levels are kept: a//b has three levels and an empty topic has one. The views point into
// the caller's text, which must outlive them.
std::vector<std::string_view> Levels(std::string_view topic) {
  std::vector<std::string_view> levels;
  while (true) {
    const auto slash = topic.find('/');
    levels.push_back(topic.substr(0, slash));
    if (slash == std::string_view::npos) return levels;
    topic.remove_prefix(slash + 1);
  }
}

std::string Rooted(std::string_view relative) { return std::string(kRoot) + std::string(relative); }

std::string LaneFilter(std::string_view family, std::uint32_t lane, std::string_view rest) {
  return Rooted("lane/" + std::string(family) + "/" + std::to_string(lane) + "/" + std::string(rest));
}

bool Matches(std::string_view filter, std::string_view topic) { return FilterCovers(filter, topic); }

}  // namespace

util::Result<Role> ParseRole(std::string_view text) {
  text = Trim(text);
  if (text == "control") return Role{RoleKind::kControl, 0};
  if (text == "view") return Role{RoleKind::kView, 0};
  if (text == "results") return Role{RoleKind::kResults, 0};
  if (text.starts_with("lane ")) {
    const auto lane = Decimal(Trim(text.substr(5)));
    if (lane && *lane >= 1 && *lane <= kMaxLane) return Role{RoleKind::kLane, *lane};
    return util::Fail(util::ErrorKind::kInvalidArgument,
                      "the lane of role \"" + std::string(text) + "\" is not a target number from 1 to 999");
  }
  return util::Fail(
      util::ErrorKind::kInvalidArgument,
      "the role \"" + std::string(text) + "\" is none of \"lane N\", \"control\", \"view\" and \"results\"");
}

std::string RoleName(const Role& role) {
  switch (role.kind) {
    case RoleKind::kLane:
      return "lane " + std::to_string(role.lane);
    case RoleKind::kControl:
      return "control";
    case RoleKind::kView:
      return "view";
    case RoleKind::kResults:
      return "results";
  }
  return "";
}

util::Result<Roles> Roles::Parse(std::string_view text) {
  Roles result;
  auto read = ForEachSettingLine(text, [&](std::string_view line) -> util::Status {
    // The first colon splits the line, so a:b:view means user a with the unknown role b:view and
    // fails. ParseRole trims the role, while the user name is kept as written.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return util::Fail(util::ErrorKind::kInvalidArgument,
                        "it is not a user name and a role separated by ':'");
    }
    const std::string user(line.substr(0, colon));
    auto role = ParseRole(line.substr(colon + 1));
    if (!role) return util::Fail(role.error());
    // emplace leaves an existing entry alone and reports false, so a repeated user fails the file
    // instead of one line silently winning.
    if (!result.roles_.emplace(user, *role).second)
      return util::Fail(util::ErrorKind::kInvalidArgument, "user " + user + " has a role already");
    return {};
  });
  if (!read) return util::Fail(read.error());
  return result;
}

std::optional<Role> Roles::Find(std::string_view user) const {
  const auto found = roles_.find(std::string(user));
  if (found == roles_.end()) return std::nullopt;
  return found->second;
}

bool FilterCovers(std::string_view allowed, std::string_view wanted) {
  const auto a = Levels(allowed);
  const auto w = Levels(wanted);
  std::size_t i = 0;
  // The allowed # is tested first, so it accepts wanted wildcards too. After that a wanted # is
  // refused because it reaches deeper than the filter, and a wanted + needs an allowed +: a/b does
  // not cover a/+, which also matches a/c.
  for (; i < a.size(); ++i) {
    if (a[i] == "#") return true;  // also covers the parent level itself, as MQTT matches it
    if (i >= w.size()) return false;
    if (w[i] == "#") return false;
    if (a[i] == "+") continue;
    if (a[i] != w[i]) return false;
  }
  return i == w.size();
}

bool MayPublish(const Role& role, std::string_view topic) {
  switch (role.kind) {
    case RoleKind::kLane:
      // Lane 7 gets volara/v2/lane/monitor/7/# and volara/v2/lane/req/7/+/res/+, so a topic with
      // another lane's number matches neither.
      return Matches(LaneFilter("monitor", role.lane, "#"), topic) ||
             Matches(LaneFilter("req", role.lane, "+/res/+"), topic);
    case RoleKind::kControl:
      // Everything a lane does not say for itself: commands, questions and whatever
      // range-wide topics control adds.
      return Matches(Rooted("#"), topic) && !Matches(Rooted("lane/monitor/#"), topic) &&
             !Matches(Rooted("lane/req/+/+/res/#"), topic);
    case RoleKind::kView:
    case RoleKind::kResults:
      // Questions only: they change nothing on a lane.
      return Matches(Rooted("lane/req/+/+/req/+"), topic);
  }
  return false;
}

bool MaySubscribe(const Role& role, std::string_view filter) {
  // A bare # is refused even for these roles, because its first level is a wildcard where volara
  // is required.
  if (role.kind != RoleKind::kLane) return FilterCovers(Rooted("#"), filter);
  return FilterCovers(LaneFilter("ope", role.lane, "#"), filter) ||
         FilterCovers(LaneFilter("req", role.lane, "+/req/+"), filter) ||
         FilterCovers(LaneFilter("monitor", role.lane, "new-target-signal"), filter);
}

bool SignalSpeaksForItsSender(std::string_view topic, std::string_view payload, std::string_view client_id) {
  // Every publish of the range passes here: most are told apart by their end alone.
  if (!topic.ends_with("/new-target-signal") || !Matches(Rooted("lane/monitor/+/new-target-signal"), topic)) {
    return true;
  }
  // The match above guarantees six levels; index 4 is the one under the +, here 7 in
  // volara/v2/lane/monitor/7/new-target-signal.
  const auto lane = Decimal(Levels(topic)[4]);
  if (!lane) return false;
  // "lane-" + the number (at least three digits) + "-" + the random part.
  std::string_view id = client_id;
  if (!id.starts_with("lane-")) return false;
  id.remove_prefix(5);
  const auto dash = id.find('-');
  if (dash == std::string_view::npos || !Decimal(id.substr(dash + 1))) return false;
  // Compared by value, so lane-007-12 fits topic number 7. A part that is not a number gives an
  // empty optional, which differs from the lane.
  if (Decimal(id.substr(0, dash)) != lane) return false;

  const auto record = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
  if (!record.is_object()) return false;
  const auto c_id = record.find("cId");
  const auto t_num = record.find("tNum");
  // Types are checked before values are taken, because get_ref throws on a mismatch. Reading tNum
  // as 64 bits keeps 4294967303 from shrinking to 7 and passing.
  return c_id != record.end() && c_id->is_string() && c_id->get_ref<const std::string&>() == client_id &&
         t_num != record.end() && t_num->is_number_unsigned() && t_num->get<std::uint64_t>() == *lane;
}

}  // namespace volara::broker
