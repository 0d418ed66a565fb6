// PublishConfirmedShot to connected SIUS Rank clients: records per second, measured end to end
// (formatting, queueing, writing, and every client having read its copy of each batch).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common/bus/bus.h"
#include "common/util/logger.h"
#include "control/pkg/datalink/shot_record.h"
#include "control/pkg/datalink/sius_rank_link.h"

namespace {

using volara::control::datalink::SiusRankLinkApi;

// Times the data link by pushing batches of 1000 records to one or ten loopback clients, and
// separately times the formatting of a single record. Each client has a reader thread that drains
// its socket and adds to an atomic byte count; the publishing thread waits until every count
// reaches the expected total before it starts the next batch. Clients live behind unique_ptr
// because the atomic cannot be moved and the reader keeps a raw pointer.
struct Client {
  int fd = -1;
  std::atomic<uint64_t> bytes{0};
  std::thread reader;
};

// All fields but the time follow from n: 150 gives score 1050, an inner ten (1040 or more), and 7
// gives 907, which is not.
volara::entity::ConfirmedShot SampleShot(uint64_t n) {
  volara::entity::ConfirmedShot s;
  s.TNum = 1 + n % 40;
  s.Mode.assign(1, 'R');  // a plain assignment trips a false -Wrestrict of GCC 12 at -O2
  s.OScore = s.CScore = 900 + n % 190;
  s.InnerTen = s.OScore >= 1040;
  s.X = static_cast<int64_t>(n % 800) - 400;
  s.Y = 400 - static_cast<int64_t>(n % 700);
  s.MShotCount = 1 + n % 60;
  s.Timestamp = volara::entity::Time::Now();
  return s;
}

void BM_PublishConfirmedShot(benchmark::State& state) {
  volara::util::SetConsoleLogging(false);
  const int clients_n = static_cast<int>(state.range(0));
  constexpr int kBatch = 1000;
  volara::bus::Context ctx;
  SiusRankLinkApi link;
  link.SetContext(&ctx);
  // Port 0 lets the system choose a free port, which is read back for the clients.
  link.Listen(0);
  const uint16_t port = link.ListeningPort();

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < clients_n; ++i) {
    auto c = std::make_unique<Client>();
    c->fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(c->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      state.SkipWithError("cannot connect");
      return;
    }
    c->reader = std::thread([c = c.get()] {
      char buf[65536];
      for (ssize_t r; (r = ::recv(c->fd, buf, sizeof buf, 0)) > 0;) c->bytes += static_cast<uint64_t>(r);
    });
    clients.push_back(std::move(c));
  }
  while (link.ClientCount() != static_cast<size_t>(clients_n)) std::this_thread::yield();

  std::vector<volara::entity::ConfirmedShot> shots;
  uint64_t batch_bytes = 0;
  for (int i = 0; i < kBatch; ++i) {
    shots.push_back(SampleShot(static_cast<uint64_t>(i)));
    // The wait in the timed loop counts bytes, not records, so this size must match what the link
    // sends for the same arguments; with fewer bytes sent the loop would not end.
    batch_bytes += volara::control::datalink::FormatShotRecord(1234, "DECIMAL", shots.back()).size();
  }
  // Grows across iterations like the clients' counters, which are not reset: after three batches
  // it is 3 * batch_bytes.
  uint64_t expected = 0;
  for (auto _ : state) {
    for (const auto& s : shots) link.PublishConfirmedShot(1234, "DECIMAL", s);
    expected += batch_bytes;
    for (auto& c : clients)
      while (c->bytes.load() < expected) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["deliveries/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBatch * clients_n, benchmark::Counter::kIsRate);

  // A reader leaves its loop only when recv returns 0 or an error, so the link is stopped before
  // the joins.
  link.Stop();
  for (auto& c : clients) {
    c->reader.join();
    ::close(c->fd);
  }
}
BENCHMARK(BM_PublishConfirmedShot)->Arg(1)->Arg(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FormatShotRecord(benchmark::State& state) {
  auto shot = SampleShot(7);
  for (auto _ : state)
    benchmark::DoNotOptimize(volara::control::datalink::FormatShotRecord(1234, "DECIMAL", shot));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatShotRecord);

}  // namespace
