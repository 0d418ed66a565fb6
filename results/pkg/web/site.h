#pragma once

// The results website's content: the events list, each event's ranking (also as CSV) and each lane's
// page, rendered as JSON from what the range follower holds, and the built pages themselves.
//
// Rendering happens on a thread of its own, a short while after a lane changed, so a burst of shots
// is rendered once; only a resource whose text changed is sent to its stream. Requests are answered
// from the last rendering and never wait for it.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <thread>

#include "common/util/mutex.h"
#include "platform/web_assets.h"
#include "results/pkg/mqtt/range_follower.h"
#include "results/pkg/ranking/ranking.h"
#include "results/pkg/web/server.h"

namespace volara::results::web {

// Channels and resources: "events", "event/<code>", "csv/<code>", "lane/<n>", "final".
std::string EventKey(const std::string& code);
std::string CsvKey(const std::string& code);
std::string LaneKey(uint64_t t_num);

// The ranking of an event as CSV (UTF-8 with a byte-order mark, so spreadsheet programs read the names).
std::string RankingCsv(const entity::Event& event, const std::vector<ranking::Standing>& standings);

class Site {
 public:
  // Renders what `range` holds and sends changes to `server`'s streams.
  Site(mqtt::RangeFollower& range, Server& server, std::span<const volara::web::Asset> assets);
  ~Site();
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  // What the server answers and streams.
  Routes MakeRoutes();
  // A lane changed; it is rendered shortly.
  void Changed(uint64_t t_num);
  // Control published another final board: passed on as it came, at once (one small message).
  void FinalChanged();
  void Start();
  void Stop();

  // The last rendering of a resource; null when there is none.
  std::shared_ptr<const std::string> Resource(const std::string& key);

 private:
  void Run();
  void Render(const std::set<uint64_t>& dirty);
  void Put(const std::string& key, std::string text,
           std::map<std::string, std::shared_ptr<const std::string>>& out);
  std::optional<Response> Get(std::string_view path);

  mqtt::RangeFollower& range_;
  Server& server_;
  std::span<const volara::web::Asset> assets_;

  util::Mutex mu_;
  util::CondVar cv_;
  std::map<std::string, std::shared_ptr<const std::string>> resources_ GUARDED_BY(mu_);
  std::set<uint64_t> dirty_ GUARDED_BY(mu_);
  bool all_dirty_ GUARDED_BY(mu_) = true;
  bool stopping_ GUARDED_BY(mu_) = false;

  // Render thread only: where each lane was last shown, and its rank there.
  std::map<uint64_t, std::string> lane_event_;
  std::map<uint64_t, std::pair<uint64_t, bool>> lane_rank_;
  std::thread thread_;
};

}  // namespace volara::results::web
