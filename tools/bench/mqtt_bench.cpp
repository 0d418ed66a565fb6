// Messaging through a real broker on loopback: how many messages per second our client pushes from
// one publisher to one subscriber at QoS 0 and 1, next to mosquitto_pub | mosquitto_sub doing the
// same in the same run, and the round trip of a question to a lane (p50/p99).
//
//   build-rel/bin/mqtt_bench [--benchmark_filter=...]
//
// The broker is our `broker` when it is built beside this program, else /usr/sbin/mosquitto
// (VOLARA_TEST_BROKER=mosquitto forces mosquitto). Build without sanitizers for figures.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/mqtt/client.h"
#include "common/mqtt/req/req.h"
#include "common/testing/broker_fixture.h"
#include "common/util/logger.h"

namespace {

using namespace volara;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Measures messaging through one shared broker, which main starts before the benchmarks run and
// stops after them. The first two benchmarks send the same load, 20000 messages of 64 bytes, once
// through the project's client and once through the mosquitto command-line tools, and leave their
// rates in Rates so that the second can report the ratio. The third times single
// question-and-answer exchanges and sorts them for percentiles. All three take their own clock
// readings and hand them over with SetIterationTime, which keeps connecting and the settling
// sleeps out of the figures.
constexpr int kMessages = 20000;
constexpr size_t kPayloadBytes = 64;

// Starts the broker on the first call and returns the same one afterwards. The object is never
// deleted, so no destructor stops the broker at exit; main has to call Stop.
volara::testing::BrokerProcess& Broker() {
  static volara::testing::BrokerProcess* broker = [] {
    auto* b = new volara::testing::BrokerProcess();
    if (!b->Start()) {
      std::fprintf(stderr, "broker did not start\n");
      std::exit(1);
    }
    return b;
  }();
  return *broker;
}

// Waits for the connection because mqtt::Connect may return before it is up. After 10 seconds the
// client is returned whether or not it is connected.
mqtt::Client Connected(const std::string& type, uint64_t t_num = 0) {
  mqtt::ClientConfig cfg;
  cfg.ClientType = type;
  cfg.TNum = t_num;
  cfg.Host = "127.0.0.1";
  cfg.Port = static_cast<uint64_t>(Broker().Port());
  auto c = mqtt::NewClient(cfg);
  mqtt::Connect(c);
  auto deadline = Clock::now() + 10s;
  while (!mqtt::IsConnected(c) && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return c;
}

// Messages per second, keyed by who sent them ("ours" or "tools") and then by QoS. The static map
// carries results from one benchmark to the next.
std::map<int, double>& Rates(const char* who) {
  static std::map<std::string, std::map<int, double>> rates;
  return rates[who];
}

void BM_ClientPubSub(benchmark::State& state) {
  const auto qos = static_cast<uint8_t>(state.range(0));
  auto pub = Connected(mqtt::kClientLane, 1);
  auto sub = Connected(mqtt::kClientControl);
  std::mutex mu;
  std::condition_variable cv;
  int got = 0;
  const std::string topic = "bench/pubsub/" + std::to_string(qos);
  (void)mqtt::Subscribe(sub, topic, qos, [&](const mqtt::Message&) {
    std::lock_guard lock(mu);
    if (++got == kMessages) cv.notify_all();
  });
  std::this_thread::sleep_for(200ms);  // the subscription is live at the broker
  const std::string payload(kPayloadBytes, 'x');
  int delivered = 0;
  double seconds = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(mu);
      got = 0;
    }
    auto start = Clock::now();
    for (int i = 0; i < kMessages; ++i) (void)mqtt::Publish(pub, topic, qos, false, payload);
    std::unique_lock lock(mu);
    // The handler may reach the full count while messages are still being published; the
    // predicate, checked under the lock, catches that, so an early notify is not lost. The 30 s
    // limit ends the wait if messages are dropped, and delivered then shows the shortfall.
    cv.wait_for(lock, 30s, [&] { return got >= kMessages; });
    auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    delivered = got;
    seconds += elapsed;
    state.SetIterationTime(elapsed);
  }
  // With 20000 delivered in each of 3 iterations and 1.5 s in total, the rate is 40000 per second.
  double rate = delivered * static_cast<double>(state.iterations()) / seconds;
  Rates("ours")[qos] = rate;
  state.counters["msgs_per_s"] = rate;
  state.counters["delivered"] = delivered;
  mqtt::Disconnect(pub);
  mqtt::Disconnect(sub);
}
BENCHMARK(BM_ClientPubSub)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same traffic through the mosquitto command-line clients.
void BM_MosquittoToolsPubSub(benchmark::State& state) {
  const int qos = static_cast<int>(state.range(0));
  const std::string port = std::to_string(Broker().Port());
  const std::string topic = "volara/v2/bench/tools/" + std::to_string(qos);
  auto lines = std::filesystem::temp_directory_path() / ("volara-mqtt-bench-" + std::to_string(getpid()));
  {
    std::ofstream out(lines);
    const std::string payload(kPayloadBytes, 'x');
    // mosquitto_pub -l sends each input line as one message, so the line count is the message
    // count. The file is written before any timing.
    for (int i = 0; i < kMessages; ++i) out << payload << '\n';
  }
  const auto out_path = lines.string() + ".out";
  double seconds = 0;
  int delivered = 0;
  for (auto _ : state) {
    // The child becomes the subscriber, with its standard output sent to out_path. -C makes it
    // exit after kMessages messages, and that exit is what the parent waits for.
    pid_t sub = fork();
    if (sub == 0) {
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      execl("/usr/bin/mosquitto_sub", "mosquitto_sub", "-h", "127.0.0.1", "-p", port.c_str(), "-t",
            topic.c_str(), "-q", std::to_string(qos).c_str(), "-C", std::to_string(kMessages).c_str(),
            nullptr);
      // Reached only if execl fails. _exit leaves without running the exit handlers or flushing
      // the stdio buffers copied from the parent.
      _exit(127);
    }
    std::this_thread::sleep_for(300ms);  // mosquitto_sub has subscribed
    auto start = Clock::now();
    std::string cmd = "/usr/bin/mosquitto_pub -h 127.0.0.1 -p " + port + " -t " + topic + " -q " +
                      std::to_string(qos) + " -l < " + lines.string();
    int rc = std::system(cmd.c_str());
    // The broker may drop what a slow subscriber cannot take; do not wait for it forever.
    int status = 0;
    auto deadline = Clock::now() + 30s;
    // WNOHANG makes waitpid return 0 while the subscriber still runs, so the loop can watch the
    // deadline, which counts from the end of publishing. After SIGKILL the blocking waitpid
    // collects the child, so no zombie is left.
    while (waitpid(sub, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(sub, SIGKILL);
        waitpid(sub, &status, 0);
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (rc != 0) state.SkipWithError("mosquitto_pub failed");
    std::ifstream in(out_path);
    // The payload holds no newline, so each newline in the output stands for one message received.
    delivered = static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    seconds += elapsed;
    state.SetIterationTime(elapsed);
  }
  std::filesystem::remove(out_path);
  state.counters["delivered"] = delivered;
  std::filesystem::remove(lines);
  double rate = delivered * static_cast<double>(state.iterations()) / seconds;
  Rates("tools")[qos] = rate;
  state.counters["msgs_per_s"] = rate;
  // Benchmarks run in the order they are registered, so our rate is already there unless a filter
  // left that benchmark out. 40000 against 20000 gives 2.
  if (Rates("ours").contains(qos)) state.counters["ours_vs_tools"] = Rates("ours")[qos] / rate;
}
BENCHMARK(BM_MosquittoToolsPubSub)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A question to a lane whose component answers at once: the whole exchange, two topics at QoS 2.
void BM_RequestRoundTrip(benchmark::State& state) {
  auto lane = Connected(mqtt::kClientLane, 7);
  auto asker = Connected(mqtt::kClientControl);
  (void)mqtt::req::ListenRequestEvent(lane, 7, [](const mqtt::req::ReqestEventParameter& q, auto reply) {
    entity::Event e;
    e.ECd = "AR60";
    reply->Answer(mqtt::req::ResponseEventParameter{q.TNum, e});
  });
  std::this_thread::sleep_for(200ms);
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = Clock::now();
    auto event = mqtt::req::RequestEvent(asker, {7});
    auto elapsed = std::chrono::duration<double>(Clock::now() - start);
    if (!event) state.SkipWithError(event.error().message().c_str());
    micros.push_back(elapsed.count() * 1e6);
    state.SetIterationTime(elapsed.count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    // Indexes into the sorted times: with 1000 samples p50 is element 500 and p99 element 990,
    // counted from zero.
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
  mqtt::Disconnect(lane);
  mqtt::Disconnect(asker);
}
BENCHMARK(BM_RequestRoundTrip)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("VOLARA_BENCH_LOG") == nullptr) volara::util::SetConsoleLogging(false);
  // The broker's and the clients' log files go to a folder of this run, not the user's data folder.
  std::string data = (std::filesystem::temp_directory_path() / "volara-mqtt-bench-XXXXXX").string();
  if (mkdtemp(data.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  setenv("PROGRAMDATA", data.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  // Started here, after PROGRAMDATA is set, so that the broker sees the new folder and no
  // benchmark includes its start-up.
  Broker();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Stopped before its data folder is removed below.
  Broker().Stop();
  std::error_code ignored;
  std::filesystem::remove_all(data, ignored);
  return 0;
}
