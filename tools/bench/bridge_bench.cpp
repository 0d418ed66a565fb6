// Throughput of the bridge over real loopback HTTP: how many events per second go from Bus::Emit to a page's
// event stream (checked in order, none lost), and the round-trip time of calls, one caller and many at once.
//
//   bridge_bench [events=200000] [calls=5000] [parallel=8]

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/bus/bus.h"
#include "common/util/logger.h"
#include "platform/bridge.h"

namespace {

using Clock = std::chrono::steady_clock;
using volara::platform::Json;

// The page sees a shot in this shape; the bench sends it as ready JSON.
constexpr volara::bus::Event<Json> kShotEvent{"ConfirmedLatestShot"};

// Takes a copy because it sorts. The index is p times the size, cut to a whole number: of 200
// values, 0.99 picks index 198. The limit keeps p = 1 on the last value.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

// A shot-sized payload, as the lane and control streams carry most.
Json ShotPayload(int n) {
  Json shot = Json::object();
  // Counts from 1 without gaps; the reader checks it against its own count.
  shot["n"] = n;
  shot["shotId"] = "01JFB8Z3Q4W5E6R7T8Y9U0I1O2";
  shot["targetNumber"] = 12;
  shot["x"] = -143;
  shot["y"] = 275;
  shot["score"] = 1040;
  shot["mode"] = "R";
  shot["disabled"] = false;
  shot["extra"] = false;
  shot["time"] = "2026-12-14T10:11:12.345+09:00";
  return shot;
}

// A reader thread plays the page while this thread emits. The counters below are shared under mu,
// and the condition variable reports two moments: the stream is open, and the last event has
// arrived.
void BenchEvents(volara::bus::Bus& bus, volara::platform::Bridge& bridge, int count, bool batched) {
  std::mutex mu;
  std::condition_variable cv;
  int received = 0;
  int messages = 0;
  bool ordered = true;
  // 0 stands for no frame yet, so the first frame sets the starting number and need not carry 1.
  uint64_t last_seq = 0;
  bool open = false;
  Clock::time_point last_at;

  httplib::Client cli("127.0.0.1", bridge.Port());
  cli.set_read_timeout(60, 0);
  std::thread reader([&] {
    std::string buffer;
    std::size_t scan_from =
        0;  // where the search for the end of a message goes on (a batch may be megabytes)
    std::string path = "/events?token=" + bridge.Token() + "&page=bench-" + (batched ? "batched" : "single");
    if (batched) path += "&batch=1";
    // Get blocks for as long as the stream lasts and calls this for every piece of data, which may
    // hold part of a message or several of them. Complete messages end with an empty line; the
    // rest waits in buffer.
    cli.Get(path, httplib::Headers{}, [&](const char* data, size_t len) {
      buffer.append(data, len);
      std::size_t pos = 0;
      for (auto end = buffer.find("\n\n", scan_from); end != std::string::npos;
           end = buffer.find("\n\n", pos)) {
        std::string_view block(buffer.data() + pos, end - pos);
        pos = end + 2;
        // A block without data shows that the stream is up, which lets the emitting thread go on.
        if (!block.starts_with("data: ")) {
          std::lock_guard lock(mu);
          open = true;
          cv.notify_all();
          continue;
        }
        Json message = Json::parse(block.substr(6));
        // A single frame is wrapped in an array, so both modes run through the same loop.
        if (!message.is_array()) message = Json::array({std::move(message)});
        // Taken after the parsing, so the lock covers just the counting.
        std::lock_guard lock(mu);
        for (const auto& frame : message) {
          uint64_t seq = frame["seq"].get<uint64_t>();
          if (last_seq != 0 && seq != last_seq + 1) ordered = false;
          // With two events received the next must carry 3. A gap, a repeat or a swap all break
          // this, even if the sequence numbers look right.
          if (frame["data"]["n"].get<int>() != received + 1) ordered = false;
          last_seq = seq;
          ++received;
        }
        ++messages;
        if (received >= count) {
          last_at = Clock::now();
          cv.notify_all();
          buffer.erase(0, pos);
          // Makes the client end the request, without which the join below would go on waiting.
          return false;
        }
      }
      buffer.erase(0, pos);
      // The last byte is searched again because it may be the first half of the separator. With
      // 100 bytes left the search resumes at 99, and finds the end if the next piece begins with a
      // line break.
      scan_from = buffer.empty() ? 0 : buffer.size() - 1;
      return true;
    });
  });
  {
    std::unique_lock lock(mu);
    // Emitting before the stream is open could lose the first events and spoil the count.
    cv.wait(lock, [&] { return open; });
  }
  // Give the stream a moment to be counted as attached before the first event.
  while (bridge.AttachedPages() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  auto start = Clock::now();
  for (int i = 1; i <= count; ++i) bus.Emit(kShotEvent, ShotPayload(i));
  // Taken when the last Emit returns, so the report can tell the cost to the emitter from the time
  // until arrival.
  auto emitted = Clock::now();
  {
    std::unique_lock lock(mu);
    // Gives up after two minutes, so that a lost event is reported as such.
    cv.wait_for(lock, std::chrono::seconds(120), [&] { return received == count; });
  }
  reader.join();
  // Runs from the first Emit to the arrival of the last event. The reader has been joined, so its
  // values can be read without the lock.
  double seconds = std::chrono::duration<double>(last_at - start).count();
  double emit_seconds = std::chrono::duration<double>(emitted - start).count();
  std::fflush(stdout);
  std::printf(
      "events (%s): %d emitted in %.3f s, all %s at the page after %.3f s: %.0f events/s (%s, %d lost, %d "
      "messages)\n",
      batched ? "batched" : "one a message", count, emit_seconds,
      received == count ? "received" : "NOT received", seconds, count / seconds,
      ordered ? "in order" : "OUT OF ORDER", count - received, messages);
}

// Times every call on its own for the percentiles and the whole run for the rate, first with one
// caller and then with several threads.
void BenchCalls(volara::platform::Bridge& bridge, int calls, int parallel) {
  // The arguments travel as a JSON array; the echo binding takes a single string.
  const std::string body = R"(["01JFB8Z3Q4W5E6R7T8Y9U0I1O2"])";
  httplib::Headers headers{{"X-Volara-Token", bridge.Token()}};
  auto run = [&](int n, std::vector<double>& out) {
    // A client for each run, so parallel callers don't share a connection.
    httplib::Client cli("127.0.0.1", bridge.Port());
    // Keeps one connection for the whole run, so that the times show calls and not connection
    // set-up. Without the no-delay option small writes could be held back and distort them.
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);
    for (int i = 0; i < n; ++i) {
      auto t0 = Clock::now();
      auto res = cli.Post("/call/bench.Api.Echo", headers, body, "application/json");
      auto t1 = Clock::now();
      // Ends the whole program, so no figures are printed from a run with failed calls.
      if (!res || res->status != 200) {
        std::fprintf(stderr, "call failed\n");
        std::exit(1);
      }
      out.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
  };

  std::vector<double> single;
  run(200, single);  // warm up the connection and the pool
  // Drops the warm-up times, which would otherwise count in the percentiles.
  single.clear();
  auto start = Clock::now();
  run(calls, single);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("calls, one caller: %d calls, p50 %.0f us, p99 %.0f us, %.0f calls/s\n", calls,
              Percentile(single, 0.5), Percentile(single, 0.99), calls / seconds);

  // Sized before the threads start: each one writes to its own vector, so no lock is needed, but
  // the outer vector must not grow meanwhile.
  std::vector<std::vector<double>> per_thread(parallel);
  std::vector<std::thread> threads;
  start = Clock::now();
  // The division drops the remainder: 5000 calls over 8 threads are 625 each, and 5001 are as
  // well. The report therefore prints the number really made. The index is captured by value
  // because the loop goes on changing it.
  for (int t = 0; t < parallel; ++t) threads.emplace_back([&, t] { run(calls / parallel, per_thread[t]); });
  for (auto& t : threads) t.join();
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : per_thread) all.insert(all.end(), v.begin(), v.end());
  std::printf("calls, %d callers: %zu calls, p50 %.0f us, p99 %.0f us, %.0f calls/s\n", parallel, all.size(),
              Percentile(all, 0.5), Percentile(all, 0.99), static_cast<double>(all.size()) / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  int events = argc > 1 ? std::atoi(argv[1]) : 200000;
  int calls = argc > 2 ? std::atoi(argv[2]) : 5000;
  int parallel = argc > 3 ? std::atoi(argv[3]) : 8;
  volara::util::SetConsoleLogging(false);

  volara::platform::Bindings bindings;
  // Returns its argument unchanged, so the call times show the cost of the bridge and not of any
  // work behind it.
  bindings.Bind("bench.Api.Echo", [](const std::string& s) { return s; });
  volara::bus::Bus bus;
  volara::platform::Bridge bridge({}, bindings, &bus);
  // Joins the two halves under test: what Emit hands to the sink goes out through Publish. It must
  // be set before the first event.
  bus.SetFrontendSink([&bridge](const std::string& name, const Json& data) { bridge.Publish(name, data); });
  if (auto started = bridge.Start(); !started) {
    std::fprintf(stderr, "%s\n", started.error().message().c_str());
    return 1;
  }
  // The same count in both modes, so the two printed lines can be compared directly.
  BenchEvents(bus, bridge, events, false);
  BenchEvents(bus, bridge, events, true);
  BenchCalls(bridge, calls, parallel);
  // The sink refers to the bridge, so the bus is closed first.
  bus.Close();
  bridge.Stop();
  return 0;
}
