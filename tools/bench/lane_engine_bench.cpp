// Throughput of the lane engine on the path of the serial bytes: tokenizer → decoder → bus, and for
// shots on through the scoring engine to the synced shot log. Compare with the BPT-216's line rate:
// at 115200 baud (about 11520 bytes/s) and about 30 bytes per trace line it sends some 380 lines/s.
//
// Run pinned to one core, e.g. `taskset -c 0 bin/lane_engine_bench`.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "common/bus/bus.h"
#include "common/util/logger.h"
#include "common/util/mutex.h"
#include "lane/pkg/score/score_event.h"
#include "lane/pkg/score/score_manager.h"
#include "lane/pkg/target/decoder.h"
#include "lane/pkg/target/target_event.h"
#include "lane/pkg/target/tokenizer.h"

namespace {

using namespace volara;

constexpr double kBp216LinesPerSecond = 380.0;

std::string TraceLines(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    const int x = (i * 37) % 3000 - 1500, y = (i * 91) % 3000 - 1500;
    out += std::to_string(9 + i % 2) + "." + std::to_string(10 + i % 90) + "," + std::to_string(x) + "," +
           std::to_string(y) + ",0,0,R\r\n";
  }
  return out;
}

struct Link {
  bus::Context ctx;
  util::Mutex mu;
  entity::TargetMode mode = "S";
  target::TargetLinkState state;
  target::Decoder decoder{&ctx, mu, mode, state, [](std::span<const uint8_t>) {}, nullptr};
  target::Tokenizer tokenizer{target::TokenizerKind::kLines};

  explicit Link(const char* hardware) { state.hardware = hardware; }

  // Bytes as they come from the port, in reads of up to 256 bytes.
  void Feed(std::string_view bytes) {
    for (size_t pos = 0; pos < bytes.size(); pos += 256) {
      tokenizer.Append(bytes.substr(pos, 256));
      while (auto t = tokenizer.Next()) decoder.HandleToken(*t);
    }
  }
};

void BM_Bp216TraceLines(benchmark::State& state) {
  util::SetConsoleLogging(false);
  Link link("BP216");
  std::atomic<uint64_t> delivered{0};
  // Lane messaging listens to every trace point.
  target::HandleGeneratedTrajectory(&link.ctx, [&](const entity::Trajectory&) { delivered++; });
  const int kLines = 1000;
  const std::string bytes = TraceLines(kLines);
  for (auto _ : state) link.Feed(bytes);
  link.ctx.bus.Flush();
  state.SetItemsProcessed(state.iterations() * kLines);
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kLines), benchmark::Counter::kIsRate);
  state.counters["x_bpt216_rate"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kLines) / kBp216LinesPerSecond, benchmark::Counter::kIsRate);
  if (delivered.load() != static_cast<uint64_t>(state.iterations() * kLines))
    state.SkipWithError("lost points");
}
BENCHMARK(BM_Bp216TraceLines)->UseRealTime();

void BM_Mt201Lines(benchmark::State& state) {
  util::SetConsoleLogging(false);
  Link link("MT201");
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += "R10.4 FFE0 0020 00\r\n";
  for (auto _ : state) link.Feed(bytes);
  link.ctx.bus.Flush();
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_Mt201Lines)->UseRealTime();

// Whole shots: "T" lines through decoding and confirmation, each SHT record synced before the shot is
// announced. A 60-shot match per iteration, then a new event. Argument 0 keeps the logs on the disk
// (/tmp), 1 in memory (/dev/shm), where a sync costs next to nothing: the difference is the disk's.
void BM_Bp216Shots(benchmark::State& state) {
  util::SetConsoleLogging(false);
  std::string tmpl = state.range(0) == 0 ? "/tmp/volara-bench-XXXXXX" : "/dev/shm/volara-bench-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path root = tmpl;
  setenv("PROGRAMDATA", root.c_str(), 1);
  Link link("BP216");
  score::ScoreManagerApi engine;
  engine.SetContext(&link.ctx);
  engine.InitHandler();
  std::atomic<uint64_t> announced{0};
  score::HandleConfirmedLatestShot(&link.ctx, [&](const entity::ConfirmedShot&) { announced++; });
  std::string match;
  for (int i = 0; i < 60; ++i)
    match += "10." + std::to_string(10 + i) + "," + std::to_string(i) + ",-5,0,0,T,R\r\n";
  for (auto _ : state) {
    engine.ResetEvent([] {
      entity::Event e;
      e.ECd = "AP60M";
      e.Config.Serieses.assign(6, entity::Series{"s", 10, "st"});
      e.Config.TargetType = "BP";
      e.Config.Acc = "DECIMAL";
      e.Config.InnerTenScore = 1040;
      return e;
    }());
    link.Feed(match);
    link.ctx.bus.Flush();
  }
  state.SetItemsProcessed(state.iterations() * 60);
  state.counters["shots_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 60), benchmark::Counter::kIsRate);
  state.counters["x_bpt216_rate"] = benchmark::Counter(
      static_cast<double>(state.iterations() * 60) / kBp216LinesPerSecond, benchmark::Counter::kIsRate);
  if (announced.load() != static_cast<uint64_t>(state.iterations() * 60)) state.SkipWithError("lost shots");
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_Bp216Shots)->ArgName("in_memory")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
