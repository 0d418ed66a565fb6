#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "broker/roles.h"
#include "tools/fuzz/fuzz_check.h"

namespace {

using volara::broker::Role;
using volara::broker::RoleKind;

std::vector<std::string_view> Split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto found = text.find(at);
    parts.push_back(text.substr(0, found));
    if (found == std::string_view::npos) return parts;
    text.remove_prefix(found + 1);
  }
}

// A filter the broker takes: a wildcard fills a whole level, and "#" only the last.
bool ValidFilter(std::string_view filter) {
  const auto levels = Split(filter, '/');
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const auto level = levels[i];
    if (level == "+" || (level == "#" && i + 1 == levels.size())) continue;
    if (level.find_first_of("+#") != std::string_view::npos) return false;
  }
  return true;
}

// A topic the (valid) filter matches: every wildcard level replaced by a plain one ("#" by one level).
std::string ConcreteTopic(std::string_view filter) {
  std::string topic;
  bool first = true;
  for (auto level : Split(filter, '/')) {
    if (!first) topic += '/';
    first = false;
    topic += (level == "+" || level == "#") ? std::string_view("x") : level;
  }
  return topic;
}

// What the role's owner may touch, said from the topic's levels alone (independent of the filter matching
// the rules are built on).
bool OwnLaneTopic(std::uint32_t lane, std::string_view topic, bool publishing) {
  const auto l = Split(topic, '/');
  if (l.size() < 5 || l[0] != "volara" || l[1] != "v2" || l[2] != "lane" || l[4] != std::to_string(lane))
    return false;
  if (publishing) return l[3] == "monitor" || (l[3] == "req" && l.size() == 8 && l[6] == "res");
  return l[3] == "ope" || (l[3] == "req" && l.size() == 8 && l[6] == "req") ||
         (l[3] == "monitor" && l.size() == 6 && l[5] == "new-target-signal");
}

bool Question(std::string_view topic) {
  const auto l = Split(topic, '/');
  return l.size() == 8 && l[0] == "volara" && l[1] == "v2" && l[2] == "lane" && l[3] == "req" &&
         l[6] == "req";
}

bool SaidByALane(std::string_view topic) {
  const auto l = Split(topic, '/');
  return l.size() >= 4 && l[0] == "volara" && l[1] == "v2" && l[2] == "lane" &&
         (l[3] == "monitor" || (l[3] == "req" && l.size() >= 7 && l[6] == "res"));
}

}  // namespace

// The broker's roles file, as an operator or a damaged disk leaves it, and the topics its rules are asked
// about. A file reads whole or is refused with its line; every role read names itself back the same way; a
// lane only ever speaks for and listens as its own target, view and results only ask; and a filter that
// covers another covers every topic the other matches.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace volara::broker;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto lines = Split(text, '\n');
  for (auto& line : lines)
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  std::vector<Role> roles = {
      {RoleKind::kLane, 7}, {RoleKind::kControl, 0}, {RoleKind::kView, 0}, {RoleKind::kResults, 0}};
  auto file = Roles::Parse(text);
  if (!file) {
    FUZZ_CHECK(file.error().kind() == volara::util::ErrorKind::kInvalidArgument &&
               file.error().message().starts_with("line "));
  } else {
    FUZZ_CHECK(!file->Find("\x01no such user\x02").has_value());
    for (auto line : lines) {
      const auto colon = line.find(':');
      if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#' || colon == 0 ||
          colon == std::string_view::npos)
        continue;
      const auto role = file->Find(line.substr(0, colon));
      FUZZ_CHECK(role.has_value());
      const auto again = ParseRole(RoleName(*role));
      FUZZ_CHECK(again && *again == *role);
      if (roles.size() < 8) roles.push_back(*role);
    }
  }

  // The lines as topics and filters; a few, so that the pairs below stay quick.
  if (lines.size() > 6) lines.resize(6);
  for (const auto& role : roles) {
    for (auto line : lines) {
      if (!ValidFilter(line)) continue;
      const std::string topic = ConcreteTopic(line);
      if (MayPublish(role, topic)) {
        if (role.kind == RoleKind::kLane) FUZZ_CHECK(OwnLaneTopic(role.lane, topic, true));
        if (role.kind == RoleKind::kView || role.kind == RoleKind::kResults) FUZZ_CHECK(Question(topic));
        if (role.kind == RoleKind::kControl) FUZZ_CHECK(!SaidByALane(topic));
      }
      if (role.kind == RoleKind::kLane && MaySubscribe(role, line) && FilterCovers(line, topic))
        FUZZ_CHECK(OwnLaneTopic(role.lane, topic, false));
    }
  }
  for (auto a : lines) {
    for (auto w : lines) {
      if (!ValidFilter(a) || !ValidFilter(w) || !FilterCovers(a, w)) continue;
      const std::string topic = ConcreteTopic(w);
      FUZZ_CHECK(FilterCovers(w, topic) && FilterCovers(a, topic));
    }
  }
  // A new-target signal passes only from the lane it names, whatever the id and the record say.
  if (lines.size() >= 3 && SignalSpeaksForItsSender(lines[0], lines[1], lines[2]) &&
      lines[0].ends_with("/new-target-signal") &&
      FilterCovers("volara/v2/lane/monitor/+/new-target-signal", lines[0]))
    FUZZ_CHECK(lines[2].starts_with("lane-"));
  return 0;
}
