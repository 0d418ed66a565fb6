// The results website under a match: a real broker, sixty lanes (each a real client of our messaging,
// answering the event and shot-list questions) shooting once a second each, one `results` process, and N
// spectators of the event's ranking, plus one latency probe per lane following that lane's page. Reports the
// spectators held, the results process's CPU per 1,000 spectators, and the delay from a lane publishing a
// shot to a probe receiving it (p50, p99).
//
// Side by side in the same run, with the same lanes and the same `results`: the same spectators polling the
// JSON on kept-alive connections, as the pages do when a proxy blocks the stream; and cpp-httplib's
// thread-per-connection server streaming to a few hundred clients, which holds as many streams as it has
// threads.
//
//   results_bench [--clients N] [--lanes N] [--seconds S] [--poll-ms MS] [--bin DIR]
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/mqtt/monitor/monitor.h"
#include "common/mqtt/req/req.h"
#include "common/testing/broker_fixture.h"
#include "common/testing/sandbox.h"
#include "common/util/logger.h"

namespace {

using namespace volara;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

entity::Event BenchEvent() {
  entity::Event e;
  e.ECd = "AR60";
  e.EventName = "10m Air Rifle 60";
  e.Config.Acc = entity::kAccDecimal;
  e.Config.TargetType = entity::kTargetRifle;
  e.Config.InnerTenScore = 1040;
  e.Config.Stages = {{"m", "Match"}};
  for (int i = 1; i <= 6; ++i) e.Config.Serieses.push_back({"S" + std::to_string(i), 10, "m"});
  return e;
}

// One lane: target information every second, a shot every second, answers to results' questions.
class Lane {
 public:
  Lane(uint64_t t, int port) : t_(t) {
    mqtt::ClientConfig c;
    c.ClientType = mqtt::kClientLane;
    c.TNum = t;
    c.Host = "127.0.0.1";
    c.Port = static_cast<uint64_t>(port);
    c.OnConnect = [this] {
      (void)mqtt::req::ListenRequestEvent(client_, t_, [this](const auto&, auto reply) {
        reply->Answer({t_, BenchEvent()});
      });
      (void)mqtt::req::ListenRequestShotList(client_, t_, [this](const auto&, auto reply) {
        std::lock_guard lock(mu_);
        reply->Answer({t_, shots_});
      });
      connected_ = true;
    };
    client_ = mqtt::NewClient(c);
    mqtt::Connect(client_);
  }
  ~Lane() { mqtt::Disconnect(client_); }
  bool Connected() const { return connected_; }

  void Info() {
    entity::TargetInfo i;
    {
      std::lock_guard lock(mu_);
      i.AllShots = i.EnabledShots = i.MShots = shots_.size();
    }
    i.TNum = t_;
    i.ShooterName = "Shooter " + std::to_string(t_);
    i.StartNum = 100 + t_;
    i.Mode = entity::kModeMatch;
    i.ECd = "AR60";
    i.Acc = entity::kAccDecimal;
    i.TargetType = entity::kTargetRifle;
    mqtt::monitor::PublishTargetInfo(client_, t_, i);
  }

  void Shoot() {
    entity::ConfirmedShot s;
    s.TNum = t_;
    char id[32];
    std::snprintf(id, sizeof id, "%026lld", static_cast<long long>(NowMicros()));
    s.SId = id;
    s.OScore = s.CScore = 950 + static_cast<uint64_t>(std::rand() % 150);
    s.X = std::rand() % 800 - 400;
    s.Y = std::rand() % 800 - 400;
    s.Mode = entity::kModeMatch;
    s.TargetType = entity::kTargetRifle;
    {
      std::lock_guard lock(mu_);
      if (shots_.size() >= 60) shots_.clear();  // a new match on the same lane, so the page size stays real
      s.MShotNum = s.MShotCount = shots_.size() + 1;
      shots_.push_back(s);
    }
    mqtt::monitor::PublishLatestShot(client_, t_, s);
  }

 private:
  uint64_t t_;
  mqtt::Client client_;
  std::atomic<bool> connected_{false};
  std::mutex mu_;
  std::vector<entity::ConfirmedShot> shots_;
};

int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Spectators on one epoll. A streaming spectator sends its request once and then reads every event; a polling
// spectator asks for the resource again on its keep-alive connection every `poll` (as the page does when the
// stream is blocked). A probe follows one lane and notes, for every shot id new to it, how long ago the lane
// published that shot (the lane put its publishing time in the id).
struct Spectators {
  struct Conn {
    bool probe = false;
    std::string path;
    std::string buf;  // streams: the unparsed rest of the events; polls: the unparsed rest of the answer
    uint64_t messages = 0;  // events or answers
    int64_t last_seen = 0;
    bool waiting = false;           // polls: asked and not yet answered
    Clock::time_point next_poll{};  // polls: when to ask again
  };
  int ep = epoll_create1(EPOLL_CLOEXEC);
  std::map<int, Conn> conns;
  std::vector<double> latencies_ms;
  bool measuring = false;
  std::chrono::milliseconds poll{0};  // 0: streams

  ~Spectators() {
    CloseAll();
    close(ep);
  }

  static std::string Request(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n";
  }

  bool Open(uint16_t port, const std::string& path, bool probe) {
    int fd = Connect(port);
    if (fd < 0) return false;
    auto& c = conns[fd];
    c.probe = probe;
    c.path = path;
    // Polls start spread over one interval, as spectators arriving one by one would.
    c.next_poll =
        Clock::now() + (poll.count() > 0 ? std::chrono::milliseconds(std::rand() % poll.count()) : poll);
    if (poll.count() == 0 && !Send(fd, c)) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    return true;
  }

  bool Send(int fd, Conn& c) {
    std::string req = Request(c.path);
    if (write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
      Drop(fd);
      return false;
    }
    c.waiting = true;
    return true;
  }

  void Drop(int fd) {
    epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    conns.erase(fd);
  }

  // Every shot id in `text` newer than the last one this probe saw.
  void Shots(Conn& c, std::string_view text) {
    int64_t newest = c.last_seen;
    const int64_t now = NowMicros();
    for (size_t at = text.find("\"sId\":\""); at != std::string_view::npos;
         at = text.find("\"sId\":\"", at + 1)) {
      int64_t sent = std::atoll(std::string(text.substr(at + 7, 26)).c_str());
      if (sent <= c.last_seen) continue;
      if (c.last_seen != 0 && measuring) latencies_ms.push_back(static_cast<double>(now - sent) / 1000.0);
      newest = std::max(newest, sent);
    }
    c.last_seen = newest;
  }

  void Read(int fd, Conn& c, std::string_view chunk) {
    c.buf.append(chunk);
    if (poll.count() == 0) {
      size_t end;
      while ((end = c.buf.find("\n\n")) != std::string::npos) {
        if (c.buf.compare(0, 6, "data: ") == 0 || c.buf.find("\ndata: ") < end) {
          ++c.messages;
          if (c.probe) Shots(c, std::string_view(c.buf).substr(0, end));
        }
        c.buf.erase(0, end + 2);
      }
      return;
    }
    for (;;) {
      size_t head = c.buf.find("\r\n\r\n");
      if (head == std::string::npos) return;
      size_t at = c.buf.find("Content-Length: ");
      if (at == std::string::npos || at > head) {
        Drop(fd);
        return;
      }
      size_t length = std::strtoul(c.buf.c_str() + at + 16, nullptr, 10);
      if (c.buf.size() < head + 4 + length) return;
      if (c.buf.compare(0, 12, "HTTP/1.1 200") == 0) {
        ++c.messages;
        if (c.probe) Shots(c, std::string_view(c.buf).substr(head + 4, length));
      }
      c.buf.erase(0, head + 4 + length);
      c.waiting = false;
      c.next_poll += poll;
    }
  }

  void Poll(int ms) {
    if (poll.count() > 0) {
      auto now = Clock::now();
      std::vector<int> due;
      for (auto& [fd, c] : conns)
        if (!c.waiting && c.next_poll <= now) due.push_back(fd);
      for (int fd : due) Send(fd, conns[fd]);
    }
    epoll_event evs[256];
    int n = epoll_wait(ep, evs, 256, ms);
    char buf[65536];
    for (int i = 0; i < n; ++i) {
      int fd = evs[i].data.fd;
      auto it = conns.find(fd);
      if (it == conns.end()) continue;
      ssize_t r = read(fd, buf, sizeof buf);
      if (r <= 0) {
        Drop(fd);
        continue;
      }
      Read(fd, it->second, std::string_view(buf, static_cast<size_t>(r)));
    }
  }

  void ResetCounts() {
    for (auto& [fd, c] : conns) c.messages = 0;
  }

  size_t Live(uint64_t min_messages) const {
    size_t n = 0;
    for (const auto& [fd, c] : conns) n += !c.probe && c.messages >= min_messages ? 1 : 0;
    return n;
  }

  void CloseAll() {
    for (auto& [fd, c] : conns) close(fd);
    conns.clear();
  }
};

double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), {});
  size_t close_paren = s.rfind(')');
  std::istringstream rest(s.substr(close_paren + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

std::string Uptime() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The alternative: cpp-httplib's server, a thread per connection from its pool, streaming a message a second.
size_t HttplibStreamsHeld(size_t clients, int seconds) {
  httplib::Server server;
  std::atomic<bool> stop{false};
  server.Get("/stream", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      std::string msg = "data: {}\n\n";
      if (!sink.write(msg.data(), msg.size())) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return !stop.load();
    });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  Spectators s;
  for (size_t i = 0; i < clients; ++i) s.Open(static_cast<uint16_t>(port), "/stream", false);
  auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) s.Poll(100);
  size_t held = s.Live(2);
  stop = true;
  s.CloseAll();
  server.stop();
  t.join();
  return held;
}

}  // namespace

int main(int argc, char** argv) {
  size_t clients = 2000;
  int lanes_n = 60, seconds = 20, poll_ms = 2000;
  fs::path bin = fs::path(VOLARA_BIN_DIR);
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--clients") clients = std::stoul(argv[i + 1]);
    if (a == "--lanes") lanes_n = std::stoi(argv[i + 1]);
    if (a == "--seconds") seconds = std::stoi(argv[i + 1]);
    if (a == "--bin") bin = argv[i + 1];
    if (a == "--poll-ms") poll_ms = std::max(100, std::stoi(argv[i + 1]));
  }
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  util::SetConsoleLogging(false);

  volara::testing::BrokerProcess broker;
  if (!broker.Start()) {
    std::fprintf(stderr, "broker did not start\n");
    return 1;
  }
  fs::path data = fs::temp_directory_path() / ("volara-results-bench-" + std::to_string(getpid()));
  fs::create_directories(data / "Volara" / "Volara Results");
  std::ofstream(data / "Volara" / "Volara Results" / "config.toml")
      << "[Web]\nRequestsPerSecond = 0\nMaxConnections = 100000\nMaxQueuedKiB = 4096\n";
  int web_port = volara::testing::FreeLoopbackPort();
  pid_t results = fork();
  if (results == 0) {
    setenv("PROGRAMDATA", data.c_str(), 1);
    std::string b = "127.0.0.1:" + std::to_string(broker.Port());
    std::string l = "127.0.0.1:" + std::to_string(web_port);
    freopen("/dev/null", "w", stdout);
    execl((bin / "results").c_str(), "results", "--broker", b.c_str(), "--listen", l.c_str(), nullptr);
    _exit(127);
  }

  std::vector<std::unique_ptr<Lane>> lanes;
  for (int t = 1; t <= lanes_n; ++t)
    lanes.push_back(std::make_unique<Lane>(static_cast<uint64_t>(t), broker.Port()));
  while (!std::all_of(lanes.begin(), lanes.end(), [](const auto& l) { return l->Connected(); }))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // The lanes tick on a thread of their own, spread over each second.
  std::atomic<bool> shooting{true};
  std::thread ticker([&] {
    auto next = Clock::now();
    int slot = 0;
    while (shooting) {
      next += std::chrono::milliseconds(1000 / lanes_n);
      auto& lane = lanes[static_cast<size_t>(slot)];
      lane->Shoot();
      lane->Info();
      slot = (slot + 1) % lanes_n;
      std::this_thread::sleep_until(next);
    }
  });

  // Wait for the website to serve the event and every lane's page.
  auto serves = [&](const std::string& path) {
    int fd = Connect(static_cast<uint16_t>(web_port));
    if (fd < 0) return false;
    std::string req = "GET " + path + " HTTP/1.1\r\nConnection: close\r\n\r\n";
    (void)!write(fd, req.data(), req.size());
    char buf[64] = {};
    bool ok = read(fd, buf, sizeof buf - 1) > 0 && std::string_view(buf).starts_with("HTTP/1.1 200");
    close(fd);
    return ok;
  };
  auto deadline = Clock::now() + std::chrono::seconds(30);
  for (int t = 0; t <= lanes_n;) {
    if (serves(t == 0 ? std::string("/api/events/AR60") : "/api/lanes/" + std::to_string(t))) {
      ++t;
      continue;
    }
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "results did not serve the event and every lane within 30 s\n");
      kill(results, SIGKILL);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One phase: `clients` spectators of the event's ranking and a probe on every lane, streaming or polling.
  struct Figures {
    size_t opened = 0, held = 0, updates = 0;
    double cpu_percent = 0, p50 = 0, p99 = 0;
  };
  auto phase = [&](std::chrono::milliseconds poll) {
    Spectators s;
    s.poll = poll;
    const std::string api = poll.count() > 0 ? "/api/" : "/api/stream/";
    Figures f;
    for (int t = 1; t <= lanes_n; ++t)
      s.Open(static_cast<uint16_t>(web_port), api + "lanes/" + std::to_string(t), true);
    for (size_t i = 0; i < clients; ++i) {
      f.opened += s.Open(static_cast<uint16_t>(web_port), api + "events/AR60", false) ? 1 : 0;
      if (i % 100 == 99) s.Poll(0);
    }
    auto settle = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < settle) s.Poll(20);
    s.ResetCounts();
    double cpu0 = CpuSeconds(results);
    auto t0 = Clock::now();
    s.measuring = true;
    auto end = t0 + std::chrono::seconds(seconds);
    while (Clock::now() < end) s.Poll(20);
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    f.cpu_percent = 100 * (CpuSeconds(results) - cpu0) / wall;
    // Held: at least one update a second on a stream; all but one answer on time when polling.
    uint64_t due = poll.count() > 0 ? static_cast<uint64_t>(seconds * 1000 / poll.count()) - 1
                                    : static_cast<uint64_t>(seconds);
    f.held = s.Live(due);
    f.updates = s.latencies_ms.size();

    f.p50 = Percentile(s.latencies_ms, 0.5);
    f.p99 = Percentile(s.latencies_ms, 0.99);
    return f;
  };
  // What the range alone costs `results` (following sixty lanes, rendering), so the spectators' share shows.
  double base0 = CpuSeconds(results);
  auto b0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double base_percent =
      100 * (CpuSeconds(results) - base0) / std::chrono::duration<double>(Clock::now() - b0).count();
  Figures stream = phase(std::chrono::milliseconds(0));
  std::string load_stream = Uptime();
  Figures polling = phase(std::chrono::milliseconds(poll_ms));
  std::string load_polling = Uptime();

  shooting = false;
  ticker.join();
  kill(results, SIGTERM);
  waitpid(results, nullptr, 0);
  lanes.clear();
  fs::remove_all(data);

  const size_t alt_clients = std::min<size_t>(clients, 200);
  size_t alternative = HttplibStreamsHeld(alt_clients, 5);

  // The spectators' share: what the phase cost above the range alone.
  auto per_thousand = [&](const Figures& f) {
    return std::max(0.0, f.cpu_percent - base_percent) * 1000.0 /
           static_cast<double>(std::max<size_t>(f.held, 1));
  };
  std::printf(
      "results website, %d lanes shooting once a second each, %zu spectators of one ranking, %d s per "
      "phase\n",
      lanes_n, clients, seconds);
  std::printf("  results CPU with no spectator (following the lanes, rendering): %.1f %% of a core\n",
              base_percent);
  std::printf("  event streams (load average %s):\n", load_stream.c_str());
  std::printf("    %zu opened, %zu held with an update every second\n", stream.opened, stream.held);
  std::printf("    results CPU %.1f %% of a core; the spectators' share %.1f %% of a core per 1,000\n",
              stream.cpu_percent, per_thousand(stream));
  std::printf("    lane shot -> spectator: p50 %.0f ms, p99 %.0f ms (%zu shots)\n", stream.p50, stream.p99,
              stream.updates);
  std::printf("  alternative, polling the JSON every %d ms on kept-alive connections (load average %s):\n",
              poll_ms, load_polling.c_str());
  std::printf("    %zu opened, %zu answered on time\n", polling.opened, polling.held);
  std::printf("    results CPU %.1f %% of a core; the spectators' share %.1f %% of a core per 1,000\n",
              polling.cpu_percent, per_thousand(polling));
  std::printf("    lane shot -> spectator: p50 %.0f ms, p99 %.0f ms (%zu shots)\n", polling.p50, polling.p99,
              polling.updates);
  std::printf("  alternative, cpp-httplib thread per connection: %zu of %zu streams held\n", alternative,
              alt_clients);
  return 0;
}
