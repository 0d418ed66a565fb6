/*
 * Turns the range follower's state into ready JSON and CSV texts and serves them together with the
 * bundled page files. Changed marks a lane and wakes the thread that Start began; that thread
 * waits briefly, takes the marked lanes, and Render compares fresh texts with those in resources_
 * and publishes the ones that differ. FinalChanged goes around that thread and publishes at once.
 * Get and the stream routes read the same resources_ map, so a plain request and a stream share
 * one text per key. mu_ guards that map and the flags, and is released before the server is
 * called.
 */
#include "results/pkg/web/site.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/entity/score_calc.h"
#include "common/util/logger.h"

namespace volara::results::web {
namespace {

using entity::Json;

// A shot on a quiet range is rendered this soon, with whatever else came with it; under a stream of shots the
// pages are rendered at most once per kRenderGap, so a range of sixty lanes costs four renderings a second
// and every spectator gets a shot within a quarter of a second and a bit.
constexpr std::chrono::milliseconds kRenderPause{20};
constexpr std::chrono::milliseconds kRenderGap{250};

constexpr std::string_view kEventsApi = "/api/events";
constexpr std::string_view kLanesApi = "/api/lanes/";
constexpr std::string_view kFinalApi = "/api/final";
// Both the key in resources_ and the name of the channel, so the two have to stay equal.
constexpr const char* kFinalKey = "final";
constexpr std::string_view kStreamApi = "/api/stream/";
constexpr std::string_view kCsvSuffix = "/ranking.csv";

// Cuts digits off and does not round: 10453 gives "104.5" with decimal scoring and "104"
// otherwise.
std::string Score(uint64_t hundredths, const entity::Accuracy& acc) {
  char buf[32];
  if (acc == entity::kAccDecimal)
    std::snprintf(buf, sizeof buf, "%llu.%llu", static_cast<unsigned long long>(hundredths / 100),
                  static_cast<unsigned long long>(hundredths % 100 / 10));
  else
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(hundredths / 100));
  return buf;
}

// Plain text passes through unchanged. Text with a comma, quote or line break is quoted and its
// inner quotes doubled, so a"b becomes "a""b". A formula start also gets an apostrophe after the
// opening quote: =1+1 becomes "'=1+1".
std::string CsvField(const std::string& text) {
  // A leading sign could make a spreadsheet run the cell as a formula.
  bool formula = !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
  if (!formula && text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  if (formula) out += '\'';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Accepts 1 to 999 in at most three digits, which also keeps n from overflowing. Leading zeros are
// allowed, so "007" and "7" lead to the same lane key, while "000" is refused.
std::optional<uint64_t> LaneNumber(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n < 1 || n > 999) return std::nullopt;
  return n;
}

// Shared by the events list, the event page and the lane page, so a field changed here changes in
// all three.
Json EventJson(const entity::Event& e) {
  Json j = Json::object();
  j["eCd"] = e.ECd;
  j["eventName"] = e.EventName;
  j["acc"] = e.Config.Acc;
  j["targetType"] = e.Config.TargetType;
  j["innerTenScore"] = e.Config.InnerTenScore;
  j["totalShots"] = e.Config.GetTotalShots();
  j["serieses"] = entity::ToJson(e.Config.Serieses);
  j["stages"] = entity::ToJson(e.Config.Stages);
  return j;
}

// Tells which paths are views of the one index.html. A bare "/events/" is not a page, and a lane
// path needs a valid number, so "/lanes/12" passes and "/lanes/x" does not.
bool IsPage(std::string_view path) {
  if (path == "/" || path == "/index.html") return true;
  if (path.starts_with("/events/") && path.size() > 8) return true;
  if (path.starts_with("/lanes/")) return LaneNumber(path.substr(7)).has_value();
  return path == "/final";
}

}  // namespace

std::string EventKey(const std::string& code) { return "event/" + code; }
std::string CsvKey(const std::string& code) { return "csv/" + code; }
std::string LaneKey(uint64_t t_num) { return "lane/" + std::to_string(t_num); }

// The header and the rows are built separately, so a column added to one needs its counterpart at
// the same place in the other. The inner-ten column depends on the same flag in both.
std::string RankingCsv(const entity::Event& event, const std::vector<ranking::Standing>& standings) {
  std::string out = "\xEF\xBB\xBF";
  out += "順位,標的番号,スタート番号,射座名,氏名,所属";
  for (const auto& s : event.Config.Serieses) out += "," + CsvField(s.Id);
  out += ",合計";
  bool ring = event.Config.Acc != entity::kAccDecimal;
  if (ring) out += ",インナーテン";
  out += ",射撃数,残弾数\r\n";
  for (const auto& s : standings) {
    // Rank 0 is written as "-"; a tied third place is written as "3=".
    out += s.Rank == 0 ? std::string("-") : std::to_string(s.Rank) + (s.Tied ? "=" : "");
    out += "," + std::to_string(s.TNum) + "," + std::to_string(s.StartNum) + "," + CsvField(s.LName) + "," +
           CsvField(s.ShooterName) + "," + CsvField(s.ShooterNation);
    for (const auto& series : s.Series) out += "," + Score(series.CScore, event.Config.Acc);
    out += "," + Score(s.Total, event.Config.Acc);
    if (ring) out += "," + std::to_string(s.InnerTen);
    out += "," + std::to_string(s.ShotsFired) + "," + std::to_string(s.ShotsRemaining) + "\r\n";
  }
  return out;
}

// Keeps references to the follower and the server and a view of the assets, so the caller must
// keep all three alive for longer than the Site.
Site::Site(mqtt::RangeFollower& range, Server& server, std::span<const volara::web::Asset> assets)
    : range_(range), server_(server), assets_(assets) {
  // Both keys exist from the start, so a request that comes before the first rendering gets an
  // empty list or object and not a missing resource.
  resources_["events"] = std::make_shared<const std::string>("[]");
  resources_[kFinalKey] = std::make_shared<const std::string>("{}");
}

// The thread uses this object's members, so it has to be joined before they are destroyed.
Site::~Site() { Stop(); }

// A second call while the thread is held does nothing. Stop is final: stopping_ is not set back,
// so a thread begun after it would leave Run at once.
void Site::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void Site::Stop() {
  {
    util::MutexLock lock(mu_);
    // Set under the lock, so the thread cannot miss the change between testing its condition and
    // going to sleep.
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Site::Changed(uint64_t t_num) {
  {
    util::MutexLock lock(mu_);
    // A set, so ten shots on one lane before the next rendering cost one entry and one lane page.
    dirty_.insert(t_num);
  }
  cv_.notify_all();
}

void Site::FinalChanged() {
  // Dumped before the lock is taken, so requests do not wait for it.
  auto text = std::make_shared<const std::string>(range_.FinalBoard().dump());
  {
    util::MutexLock lock(mu_);
    auto& held = resources_[kFinalKey];
    // The same board again is neither stored nor sent.
    if (held && *held == *text) return;
    held = text;
  }
  server_.Publish(kFinalKey, std::move(text));
}

// The caller gets shared ownership of a constant text, so it can go on reading without the lock
// even after a newer rendering has replaced the entry.
std::shared_ptr<const std::string> Site::Resource(const std::string& key) {
  util::MutexLock lock(mu_);
  auto it = resources_.find(key);
  return it == resources_.end() ? nullptr : it->second;
}

void Site::Run() {
  // Set one gap back, so the first rendering waits for kRenderPause alone.
  auto last = std::chrono::steady_clock::now() - kRenderGap;
  for (;;) {
    {
      util::UniqueMutexLock lock(mu_);
      // all_dirty_ starts as true, so the first pass runs without any call to Changed.
      cv_.wait(lock, [this]() REQUIRES(mu_) { return stopping_ || !dirty_.empty() || all_dirty_; });
      if (stopping_) return;
      // The later of the two limits counts. With the last pass begun at 0 ms, a change at 100 ms
      // is rendered at 250 ms, and one at 400 ms at 420 ms.
      auto at = std::max(std::chrono::steady_clock::now() + kRenderPause, last + kRenderGap);
      // The condition tests stopping_ alone, so further changes don't cut the wait short; they
      // gather in dirty_ and join this pass. A stop does end it early.
      cv_.wait_until(lock, at, [this]() REQUIRES(mu_) { return stopping_; });
      if (stopping_) return;
    }
    last = std::chrono::steady_clock::now();
    std::set<uint64_t> lanes;
    {
      util::MutexLock lock(mu_);
      // Takes the whole set and leaves an empty one. A lane that changes while Render runs lands
      // in the new set and starts another pass.
      lanes.swap(dirty_);
      all_dirty_ = false;
    }
    Render(lanes);
  }
}

void Site::Put(const std::string& key, std::string text,
               std::map<std::string, std::shared_ptr<const std::string>>& out) {
  out[key] = std::make_shared<const std::string>(std::move(text));
}

// Runs on the render thread, without mu_ until the results are stored. It ranks the events,
// collects the new texts in a local map, then swaps them in under one lock and publishes after it.
void Site::Render(const std::set<uint64_t>& dirty) {
  auto lanes = range_.Snapshot();

  // Events by code; each event's course of fire is the one of its lowest lane.
  std::map<std::string, std::vector<uint64_t>> events;
  for (const auto& [t, lane] : lanes)
    if (lane.Event && !lane.Event->ECd.empty()) events[lane.Event->ECd].push_back(t);

  // A lane that moves from event A to B touches both: B comes from the snapshot, A from
  // lane_event_, which still holds the state of the pass before.
  std::set<std::string> touched;
  for (uint64_t t : dirty) {
    auto now = lanes.find(t);
    if (now != lanes.end() && now->second.Event) touched.insert(now->second.Event->ECd);
    auto before = lane_event_.find(t);
    if (before != lane_event_.end()) touched.insert(before->second);
  }
  // Lanes without an event are recorded with an empty code, which has no page.
  touched.erase("");

  std::map<std::string, std::shared_ptr<const std::string>> rendered;
  // Starts with the changed lanes and grows below by those whose rank moved through somebody
  // else's shot.
  std::set<uint64_t> lanes_to_render = dirty;
  std::vector<std::string> gone;

  Json list = Json::array();
  // Untouched events are ranked too, because the list carries the counts of all events.
  for (const auto& [code, members] : events) {
    const entity::Event& event = *lanes.at(members.front()).Event;
    std::vector<ranking::Entrant> entrants;
    for (uint64_t t : members) {
      const auto& lane = lanes.at(t);
      entrants.push_back({t, lane.Info.StartNum, lane.Info.LName, lane.Info.ShooterName,
                          lane.Info.ShooterNation, lane.Shots, lane.Info.Relay});
    }
    auto standings = ranking::Rank(event.Config, entrants);
    uint64_t started = 0, finished = 0;
    for (const auto& s : standings) {
      started += s.ShotsFired > 0 ? 1 : 0;
      finished += s.Status == entity::kStatusFinished ? 1 : 0;
      auto rank = std::make_pair(s.Rank, s.Tied);
      auto& held = lane_rank_[s.TNum];
      // A lane not seen before starts as rank 0, untied, so any other standing counts as a change.
      if (held != rank) {
        held = rank;
        lanes_to_render.insert(s.TNum);
      }
    }
    Json summary = EventJson(event);
    summary["shooters"] = standings.size();
    summary["started"] = started;
    summary["finished"] = finished;
    list.push_back(summary);
    if (!touched.contains(code)) continue;
    Json page = Json::object();
    page["event"] = EventJson(event);
    page["standings"] = entity::ToJson(standings);
    Put(EventKey(code), page.dump(), rendered);
    Put(CsvKey(code), RankingCsv(event, standings), rendered);
  }
  // The last lane has left such an event, so its page and CSV are dropped from the store below.
  for (const auto& code : touched)
    if (!events.contains(code)) gone.push_back(code);
  Put("events", list.dump(), rendered);

  for (uint64_t t : lanes_to_render) {
    auto it = lanes.find(t);
    if (it == lanes.end() || !it->second.HasInfo) continue;
    const auto& lane = it->second;
    Json j = Json::object();
    j["tNum"] = t;
    j["lName"] = lane.Info.LName;
    j["startNum"] = lane.Info.StartNum;
    j["shooterName"] = lane.Info.ShooterName;
    j["shooterNation"] = lane.Info.ShooterNation;
    j["relay"] = lane.Info.Relay;
    j["mode"] = lane.Info.Mode;
    bool in_event = lane.Event && !lane.Event->ECd.empty();
    j["event"] = in_event ? EventJson(*lane.Event) : Json(nullptr);
    auto rank = lane_rank_.find(t);
    // lane_rank_ keeps its entry when a lane leaves its event; testing in_event keeps that old
    // rank off the page.
    j["rank"] = in_event && rank != lane_rank_.end() ? rank->second.first : 0;
    j["tied"] = in_event && rank != lane_rank_.end() && rank->second.second;
    j["score"] =
        in_event ? entity::ToJson(entity::CalcEventScore(lane.Event->Config, lane.Shots)) : Json(nullptr);
    j["shots"] = entity::ToJson(lane.Shots);
    Put(LaneKey(t), j.dump(), rendered);
    // Written after touched was built, for the next pass to find the event the lane came from.
    lane_event_[t] = in_event ? lane.Event->ECd : std::string();
  }

  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> changed;
  {
    util::MutexLock lock(mu_);
    for (const auto& code : gone) {
      resources_.erase(EventKey(code));
      resources_.erase(CsvKey(code));
    }
    for (auto& [key, text] : rendered) {
      auto& held = resources_[key];
      if (held && *held == *text) continue;
      held = text;
      // The CSV is stored for download but has no stream of its own.
      if (!key.starts_with("csv/")) changed.emplace_back(key, text);
    }
  }
  // Resource takes mu_ as well, and the server reaches it through the routes, so publishing
  // happens with the lock released.
  for (auto& [key, text] : changed) server_.Publish(key, std::move(text));
}

std::optional<Response> Site::Get(std::string_view path) {
  if (path.starts_with("/api/")) {
    std::string key;
    std::string content_type = "application/json";
    std::vector<std::string> headers;
    if (path == kEventsApi) {
      key = "events";
    } else if (path.starts_with(std::string(kEventsApi) + "/")) {
      std::string code(path.substr(kEventsApi.size() + 1));
      // The length test demands a code before the suffix: "/api/events/AR60/ranking.csv" looks up
      // "csv/AR60", and "/api/events/AR60" looks up "event/AR60".
      if (code.ends_with(kCsvSuffix) && code.size() > kCsvSuffix.size()) {
        code.resize(code.size() - kCsvSuffix.size());
        key = CsvKey(code);
        content_type = "text/csv; charset=utf-8";
        headers.push_back("Content-Disposition: attachment; filename=\"ranking.csv\"");
      } else {
        key = EventKey(code);
      }
    } else if (path == kFinalApi) {
      key = kFinalKey;
    } else if (path.starts_with(kLanesApi)) {
      auto t = LaneNumber(path.substr(kLanesApi.size()));
      if (!t) return std::nullopt;
      key = LaneKey(*t);
    } else {
      return std::nullopt;
    }
    auto body = Resource(key);
    if (!body) return std::nullopt;
    return Response{200, content_type, Chunk::Share(body), std::move(headers), "no-cache"};
  }
  std::string_view file = IsPage(path) ? std::string_view("/index.html") : path;
  // A binary search, so the assets must be sorted by path in plain byte order; in an unsorted list
  // existing files would not be found.
  auto it = std::lower_bound(assets_.begin(), assets_.end(), file,
                             [](const volara::web::Asset& a, std::string_view p) { return a.path < p; });
  if (it == assets_.end() || it->path != file) return std::nullopt;
  // Bundled files carry their content's hash in their names; the page itself must always be fresh.
  std::string cache = file.starts_with("/assets/") ? "public, max-age=31536000, immutable" : "no-cache";
  return Response{200, std::string(it->mime), Chunk{nullptr, it->data}, {}, cache};
}

// The callbacks hold a pointer to this Site, so they must not be called once it is gone.
Routes Site::MakeRoutes() {
  Routes r;
  r.get = [this](std::string_view path) { return Get(path); };
  r.stream = [](std::string_view path) -> std::optional<std::string> {
    // No value means that this is not a stream path at all, unlike the empty string below.
    if (!path.starts_with(kStreamApi)) return std::nullopt;
    std::string_view rest = path.substr(kStreamApi.size());
    if (rest == "events") return std::string("events");
    if (rest == "final") return std::string(kFinalKey);
    if (rest.starts_with("events/") && rest.size() > 7) return EventKey(std::string(rest.substr(7)));
    if (rest.starts_with("lanes/"))
      if (auto t = LaneNumber(rest.substr(6))) return LaneKey(*t);
    return std::string();  // a stream path that names nothing: refused as unknown
  };
  r.current = [this](const std::string& channel) -> std::shared_ptr<const std::string> {
    if (channel.empty()) return nullptr;
    return Resource(channel);
  };
  return r;
}

}  // namespace volara::results::web
