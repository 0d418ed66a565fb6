// JSON encode/decode cost of the records that travel most: one confirmed shot (every shot, to the
// broker and the front end) and a whole 1,000-shot list (answers to shot-list questions).

#include <benchmark/benchmark.h>

#include "common/entity/entity.h"
#include "common/report/report.h"
#include "common/util/logger.h"

namespace {

using namespace volara::entity;

// Everything but the timestamp follows from i, so runs are comparable. Shots 0 to 9 are sighting
// shots numbered 1 to 10; shot 10 is match shot 1.
ConfirmedShot SampleShot(uint64_t i) {
  ConfirmedShot s;
  s.TNum = 12;
  s.SId = "01HZX3M5Q8V9K2N4P6R8T0W2Y" + std::to_string(i % 10);
  // Runs from 950 to 1089, so some shots reach the inner-ten limit of 1040 below.
  s.OScore = 950 + i % 140;
  s.CScore = CountedScore(s.OScore, kAccDecimal);
  // Converted to signed before 300 is taken off, since the unsigned value would wrap below zero.
  // Shot 42 gives 354 - 300 = 54.
  s.X = static_cast<int64_t>(i * 37 % 600) - 300;
  s.Y = static_cast<int64_t>(i * 53 % 600) - 300;
  s.Mode = i < 10 ? kModeSighting : kModeMatch;
  s.TargetType = kTargetRifle;
  s.Timestamp = Time::Now();
  s.InnerTen = s.OScore >= 1040;
  s.MShotNum = s.MShotCount = i < 10 ? 0 : i - 9;
  s.SShotNum = s.SShotCount = i < 10 ? i + 1 : 0;
  return s;
}

ShotListInfo SampleList(size_t n) {
  ShotListInfo list;
  for (size_t i = 0; i < n; ++i) list.SList.push_back(SampleShot(i));
  list.AllShots = list.EnabledShots = n;
  // Follows the split in SampleShot: 70 shots are 10 sighting and 60 match, 5 are all sighting.
  list.SShots = std::min<size_t>(n, 10);
  list.MShots = n - list.SShots;
  return list;
}

void BM_EncodeShot(benchmark::State& state) {
  // Built outside the loop, so the encoding alone is timed.
  auto shot = SampleShot(42);
  for (auto _ : state) benchmark::DoNotOptimize(Encode(shot));
}
BENCHMARK(BM_EncodeShot);

void BM_DecodeShot(benchmark::State& state) {
  auto text = Encode(SampleShot(42));
  for (auto _ : state) benchmark::DoNotOptimize(Decode<ConfirmedShot>(text));
  // Input size times iterations, from which the library works out the bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeShot);

void BM_EncodeShotList1000(benchmark::State& state) {
  auto list = SampleList(1000);
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = Encode(list);
    // The list stays the same, so the size from the last round holds for all of them.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeShotList1000)->Unit(benchmark::kMillisecond);

void BM_DecodeShotList1000(benchmark::State& state) {
  auto text = Encode(SampleList(1000));
  for (auto _ : state) benchmark::DoNotOptimize(Decode<ShotListInfo>(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeShotList1000)->Unit(benchmark::kMillisecond);

// A 60-shot match with 10 sighting shots as control prints it when a lane finishes.
void BM_ScoreReport60(benchmark::State& state) {
  auto list = SampleList(70);
  Event event;
  event.ECd = "AR60";
  event.Config.TargetType = kTargetRifle;
  event.Config.Acc = kAccDecimal;
  for (int i = 1; i <= 6; ++i) event.Config.Serieses.push_back({std::to_string(i), 10, "match"});
  // Fixed figures that agree with the total passed below: six series of 10200 make 61200, and six
  // times 4 inner tens make 24. They are not computed from the sample shots, so scoring is not
  // part of the time.
  std::vector<SeriesScore> series(6, SeriesScore{"1", 10200, 4, kStatusFinished});
  TargetInfo info;
  info.TNum = 12;
  for (auto _ : state)
    benchmark::DoNotOptimize(volara::report::GenerateScoreReportHtml(info, event, list.SList, series,
                                                                     {61200, 24, kStatusFinished}));
}
BENCHMARK(BM_ScoreReport60)->Unit(benchmark::kMicrosecond);

}  // namespace
