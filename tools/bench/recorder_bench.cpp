// Latency of control's range recorder at range scale: from a shot's arrival at control (the moment control
// messaging hands it on) to its row in the project file, and to its "_SHOT" line at a SIUS Rank client, with
// no page attached and with a page attached (the real bridge, with a reader on its event stream taking every
// event in batches, as the page runtime does).
//
//   recorder_bench [lanes=100,300] [seconds=20] [interval_ms=2000] [stores=wal,journal,per-shot]
//
// Each lane count runs once per way of writing the shots, side by side:
//   wal       what control does: every shot queued meanwhile in one transaction, write-ahead log, full sync
//   journal   the same rounds on SQLite's default rollback journal (what control did before)
//   per-shot  one transaction per shot on the rollback journal: the writes of the page-driven recorder,
//             whose page called AddShotLog for each shot it received (without the page's round trip)
//
// Runs our broker (or mosquitto) on loopback, control's back end in this process (project file in a temporary
// folder, messaging, data link, recorder), a ranking client on the data link, and a driver that plays every
// lane on the wire from one broker connection: each lane's target information every second, its questions
// answered from what it fired, and a match shot every interval_ms (the lanes' shots spread evenly). The rows
// are seen by polling the project file on a connection of its own every millisecond, so that figure carries
// up to about a millisecond of polling.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/bus/bus.h"
#include "common/mqtt/client.h"
#include "common/mqtt/monitor/monitor.h"
#include "common/mqtt/req/req.h"
#include "common/testing/broker_fixture.h"
#include "common/testing/sandbox.h"
#include "common/util/logger.h"
#include "control/pkg/config/config_api.h"
#include "control/pkg/datalink/sius_rank_link.h"
#include "control/pkg/mqtt/mqtt_api.h"
#include "control/pkg/mqtt/mqtt_event.h"
#include "control/pkg/print/print_api.h"
#include "control/pkg/project/file_dialogs.h"
#include "control/pkg/project/project_api.h"
#include "control/pkg/recorder/recorder_api.h"
#include "platform/bindings.h"
#include "platform/bridge.h"

namespace {

using namespace volara;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The machine is shared: every figure says how loaded it was.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

class NoDialogs : public control::FileDialogs {
 public:
  util::Result<std::string> OpenFile(const std::string&, const std::vector<control::FileFilter>&) override {
    return std::string();
  }
  util::Result<std::string> SaveFile(const std::string&, const std::vector<control::FileFilter>&) override {
    return std::string();
  }
};

// Every lane of the range on one broker connection.
class LaneDriver {
 public:
  LaneDriver(int port, int lanes) : lanes_(static_cast<size_t>(lanes)) {
    mqtt::ClientConfig cfg;
    cfg.ClientType = mqtt::kClientView;  // not a lane: no lane may take its number over
    cfg.Host = "127.0.0.1";
    cfg.Port = static_cast<uint64_t>(port);
    client_ = mqtt::NewClient(std::move(cfg));
    mqtt::Connect(client_);
    while (!mqtt::IsConnected(client_)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (uint64_t t = 1; t <= lanes_.size(); ++t) {
      (void)mqtt::req::ListenRequestShotList(client_, t, [this, t](const auto&, auto reply) {
        std::lock_guard lock(mu_);
        reply->Answer({t, lanes_[t - 1]});
      });
      (void)mqtt::req::ListenRequestEventScore(client_, t, [t](const auto&, auto reply) {
        entity::EventScore s;
        s.TNum = t;
        s.Total.Status = entity::kStatusInCompetition;
        reply->Answer({t, s});
      });
    }
  }
  ~LaneDriver() { mqtt::Disconnect(client_); }

  void PublishInfo() {
    for (uint64_t t = 1; t <= lanes_.size(); ++t) {
      entity::TargetInfo info;
      info.TNum = t;
      info.StartNum = 1000 + t;
      info.Acc = entity::kAccDecimal;
      info.ECd = "AR60";
      info.ConStatus = entity::kConConnected;
      mqtt::monitor::PublishTargetInfo(client_, t, info);
    }
  }

  // Returns the shot's id.
  std::string Fire(uint64_t t) {
    entity::ConfirmedShot shot;
    {
      std::lock_guard lock(mu_);
      auto& list = lanes_[t - 1];
      const uint64_t n = list.size() + 1;
      shot.TNum = t;
      shot.SId = std::to_string(t) + "-" + std::to_string(n);
      shot.CScore = 1000;
      shot.OScore = 1043;
      shot.Mode = entity::kModeMatch;
      shot.TargetType = entity::kTargetRifle;
      shot.Timestamp = entity::Time::Now();
      shot.MShotNum = n;
      shot.MShotCount = n;
      list.push_back(shot);
    }
    mqtt::monitor::PublishLatestShot(client_, t, shot);
    return shot.SId;
  }

 private:
  mqtt::Client client_;
  std::mutex mu_;  // guards lanes_
  std::vector<std::vector<entity::ConfirmedShot>> lanes_;
};

struct Times {
  std::mutex mu;  // guards every map
  std::unordered_map<std::string, Clock::time_point> arrived, stored, forwarded;
};

// A page on the bridge's event stream, reading and parsing every event.
class PageReader {
 public:
  explicit PageReader(platform::Bridge& bridge) : cli_("127.0.0.1", bridge.Port()) {
    cli_.set_read_timeout(600, 0);
    thread_ = std::thread([this, &bridge] {
      std::string buffer;
      cli_.Get("/events?token=" + bridge.Token() + "&page=bench&batch=1", httplib::Headers{},
               [&](const char* data, size_t len) {
                 buffer.append(data, len);
                 size_t pos = 0;
                 for (auto end = buffer.find("\n\n"); end != std::string::npos;
                      end = buffer.find("\n\n", pos)) {
                   std::string_view block(buffer.data() + pos, end - pos);
                   pos = end + 2;
                   if (!block.starts_with("data: ")) continue;
                   auto message = nlohmann::json::parse(block.substr(6));
                   events_ += message.is_array() ? message.size() : 1;
                 }
                 buffer.erase(0, pos);
                 return !stop_.load();
               });
    });
    while (bridge.AttachedPages() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~PageReader() {
    stop_ = true;
    cli_.stop();
    thread_.join();
  }
  uint64_t Events() const { return events_.load(); }

 private:
  httplib::Client cli_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> events_{0};
  std::thread thread_;
};

struct Store {
  const char* name;
  control::project::ShotStoreOptions options;
};

constexpr Store kStores[] = {
    {"wal", {.write_ahead_log = true, .max_round = 0}},
    {"journal", {.write_ahead_log = false, .max_round = 0}},
    {"per-shot", {.write_ahead_log = false, .max_round = 1}},
};

void Run(int port, int lanes, int seconds, int interval_ms, bool with_page, const Store& store) {
  const fs::path dir = fs::temp_directory_path() / ("volara-recorder-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "bench.voctl").string();

  bus::Context ctx;
  platform::Bindings bindings;
  std::unique_ptr<platform::Bridge> bridge;
  if (with_page) {
    bridge = std::make_unique<platform::Bridge>(platform::BridgeOptions{}, bindings, &ctx.bus);
    if (auto started = bridge->Start(); !started) {
      std::fprintf(stderr, "bridge: %s\n", started.error().message().c_str());
      std::exit(1);
    }
    auto* b = bridge.get();
    ctx.bus.SetFrontendSink([b](const std::string& name, const bus::Json& data) { b->Publish(name, data); },
                            [b] { return b->HasPages(); });
  }
  control::project::ProjectApi project(std::make_shared<NoDialogs>(), dir / "event", store.options);
  control::mqtt::MqttApi mqtt;
  control::datalink::SiusRankLinkApi link;
  control::config::ConfigApi config;
  control::print::PrintApi print;
  project.SetContext(&ctx);
  mqtt.SetContext(&ctx);
  mqtt.InitHandler();
  link.SetContext(&ctx);
  print.SetContext(&ctx);
  control::recorder::RecorderApi recorder({&project, &mqtt, &link, &config, &print});
  recorder.SetContext(&ctx);
  recorder.Start();
  project.OpenDatabaseFileByPath(path);
  link.Listen(0);

  Times times;
  control::mqtt::HandleReceivedLatestShot(&ctx, [&](const entity::ConfirmedShot& s) {
    auto now = Clock::now();
    std::lock_guard lock(times.mu);
    times.arrived.emplace(s.SId, now);
  });

  // The ranking client: fields 3 and 14 name the shot.
  std::atomic<bool> stop{false};
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(link.ListeningPort());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::exit(1);
  std::thread rank([&] {
    char buffer[65536];
    std::string partial;
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      auto now = Clock::now();
      partial.append(buffer, static_cast<size_t>(got));
      size_t end;
      while ((end = partial.find("\r\n")) != std::string::npos) {
        std::string line = partial.substr(0, end);
        partial.erase(0, end + 2);
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string part; std::getline(ss, part, ';');) f.push_back(part);
        if (f.size() != 24) continue;
        std::lock_guard lock(times.mu);
        times.forwarded.emplace(f[2] + "-" + f[13], now);
      }
    }
  });
  // The project file, as another program reads it.
  std::thread rows([&] {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT rowid, SHOT_ID FROM RECEIVED_SHOTS WHERE rowid > ?;", -1, &st, nullptr);
    int64_t last = 0;
    while (!stop.load()) {
      sqlite3_bind_int64(st, 1, last);
      std::vector<std::string> seen;
      while (sqlite3_step(st) == SQLITE_ROW) {
        last = std::max<int64_t>(last, sqlite3_column_int64(st, 0));
        seen.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
      }
      sqlite3_reset(st);
      if (!seen.empty()) {
        auto now = Clock::now();
        std::lock_guard lock(times.mu);
        for (auto& id : seen) times.stored.emplace(std::move(id), now);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
  });

  std::vector<uint64_t> targets;
  for (int t = 1; t <= lanes; ++t) targets.push_back(static_cast<uint64_t>(t));
  LaneDriver driver(port, lanes);
  mqtt.Connect("mqtt", "127.0.0.1", static_cast<uint64_t>(port), "", "", "", "", "", targets);
  while (mqtt.SubscribedTargets().size() != targets.size())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::unique_ptr<PageReader> page;
  if (with_page) page = std::make_unique<PageReader>(*bridge);
  // First contact with every lane (nothing to fetch yet) before the measured shots. Lanes repeat their
  // information every second, so one that went out before control's subscriptions were live comes again.
  for (int i = 0; recorder.GetRangeState().Lanes.size() != static_cast<size_t>(lanes); ++i) {
    if (i % 100 == 0) driver.PublishInfo();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  recorder.Drain();

  std::vector<std::string> fired;
  const auto start = Clock::now();
  auto next_info = start + std::chrono::seconds(1);
  const auto gap = std::chrono::microseconds(interval_ms * 1000LL / lanes);
  auto next_shot = start;
  uint64_t t = 0;
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    auto now = Clock::now();
    if (now >= next_info) {
      driver.PublishInfo();
      next_info += std::chrono::seconds(1);
    }
    if (now >= next_shot) {
      fired.push_back(driver.Fire(t % static_cast<uint64_t>(lanes) + 1));
      ++t;
      next_shot += gap;
    } else {
      std::this_thread::sleep_until(std::min(next_shot, next_info));
    }
  }
  // Everything in: every shot stored and forwarded, or 30 s.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  auto complete = [&] {
    std::lock_guard lock(times.mu);
    return times.stored.size() >= fired.size() && times.forwarded.size() >= fired.size();
  };
  while (!complete() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  std::vector<double> to_row, to_line;
  size_t missing_row = 0, missing_line = 0;
  {
    std::lock_guard lock(times.mu);
    for (const auto& id : fired) {
      auto a = times.arrived.find(id);
      if (a == times.arrived.end()) continue;
      auto r = times.stored.find(id);
      if (r == times.stored.end())
        ++missing_row;
      else
        to_row.push_back(std::chrono::duration<double, std::milli>(r->second - a->second).count());
      auto l = times.forwarded.find(id);
      if (l == times.forwarded.end())
        ++missing_line;
      else
        to_line.push_back(std::chrono::duration<double, std::milli>(l->second - a->second).count());
    }
  }
  std::printf(
      "%3d lanes, %-7s, %-8s: %zu shots (%.0f/s); arrival -> project row p50 %.2f ms p99 %.2f ms max %.2f ms "
      "(%zu "
      "missing); "
      "arrival -> _SHOT line p50 %.2f ms p99 %.2f ms max %.2f ms (%zu missing)%s; load %s\n",
      lanes, with_page ? "page" : "no page", store.name, fired.size(),
      static_cast<double>(fired.size()) / seconds, Percentile(to_row, 0.5), Percentile(to_row, 0.99),
      Percentile(to_row, 1.0), missing_row, Percentile(to_line, 0.5), Percentile(to_line, 0.99),
      Percentile(to_line, 1.0), missing_line,
      page ? (", page got " + std::to_string(page->Events()) + " events").c_str() : "",
      LoadAverage().c_str());
  std::fflush(stdout);

  stop = true;
  rows.join();
  page.reset();
  recorder.Stop();
  mqtt.Disconnect();
  link.Stop();
  ::shutdown(fd, SHUT_RDWR);
  rank.join();
  ::close(fd);
  ctx.bus.Close();
  if (bridge) bridge->Stop();
  project.CloseDatabaseFile();
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> lane_counts = {100, 300};
  if (argc > 1) {
    lane_counts.clear();
    std::stringstream ss(argv[1]);
    for (std::string part; std::getline(ss, part, ',');) lane_counts.push_back(std::atoi(part.c_str()));
  }
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
  const int interval_ms = argc > 3 ? std::atoi(argv[3]) : 2000;
  std::vector<const Store*> stores;
  const std::string wanted = argc > 4 ? argv[4] : "wal,journal,per-shot";
  std::stringstream names(wanted);
  for (std::string name; std::getline(names, name, ',');) {
    auto it =
        std::find_if(std::begin(kStores), std::end(kStores), [&](const Store& s) { return s.name == name; });
    if (it == std::end(kStores)) {
      std::fprintf(stderr, "unknown store %s (wal, journal, per-shot)\n", name.c_str());
      return 2;
    }
    stores.push_back(it);
  }
  volara::util::SetConsoleLogging(false);
  volara::testing::BrokerProcess broker;
  if (!broker.Start()) {
    std::fprintf(stderr, "no broker\n");
    return 1;
  }
  std::printf("broker: %s on port %d; every lane fires a match shot every %d ms\n",
              broker.IsOurBroker() ? "ours" : "mosquitto", broker.Port(), interval_ms);
  for (int lanes : lane_counts)
    for (bool with_page : {false, true})
      for (const Store* store : stores) Run(broker.Port(), lanes, seconds, interval_ms, with_page, *store);
  return 0;
}
