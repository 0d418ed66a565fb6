// Project database throughput: storing a whole match's shots in one call, and reading every stored
// shot back for the shot-log screen.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/util/logger.h"
#include "control/pkg/project/project_api.h"

namespace {

namespace fs = std::filesystem;
using volara::control::project::ProjectApi;
using volara::entity::ConfirmedShot;

// Measures the project database from both ends: one benchmark stores 10000 shots with a single
// call into a new file per iteration, the other fills one file with 100000 shots and times only
// reading them back. Both build their data with MakeShots and work in a folder from TempDir, which
// they remove at the end. ProjectApi is constructed with a dialog provider, so NoDialogs supplies
// one that answers with an empty string, while the benchmarks open their files by path.
class NoDialogs : public volara::control::FileDialogs {
 public:
  volara::util::Result<std::string> OpenFile(const std::string&,
                                             const std::vector<volara::control::FileFilter>&) override {
    return std::string();
  }
  volara::util::Result<std::string> SaveFile(const std::string&,
                                             const std::vector<volara::control::FileFilter>&) override {
    return std::string();
  }
};

// mkdtemp writes the final name over the X characters, so it needs the string's own writable
// buffer. The caller removes the folder.
fs::path TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "volara-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

// Calls with the same count differ only in SId: id_offset 30000 gives numbers 30000 to 39999 for
// 10000 shots, so batches whose offsets lie 10000 apart share no id, though their times and
// targets repeat.
std::vector<ConfirmedShot> MakeShots(int count, int id_offset) {
  std::vector<ConfirmedShot> shots;
  shots.reserve(static_cast<size_t>(count));
  const auto base = *volara::entity::Time::Parse("2024-05-18T09:00:00.123456+09:00");
  for (int i = 0; i < count; ++i) {
    ConfirmedShot s;
    s.TNum = static_cast<uint64_t>(1 + i % 60);
    char id[32];
    std::snprintf(id, sizeof id, "01HZ%022d", id_offset + i);
    s.SId = id;
    s.CScore = 1000 + static_cast<uint64_t>(i % 9) * 10;
    s.X = -500 + i % 1000;
    s.Y = 300 - i % 600;
    s.Mode.assign(1, i % 10 == 0 ? 'S' : 'R');
    s.TargetType = "Rifle_10m";
    s.Timestamp =
        volara::entity::Time(base.Instant() + std::chrono::milliseconds(i * 37), base.OffsetSeconds());
    s.InnerTen = i % 3 == 0;
    s.MShotNum = static_cast<uint64_t>(i % 60 + 1);
    s.MShotCount = s.MShotNum;
    shots.push_back(std::move(s));
  }
  return shots;
}

void BM_AddShotLog10k(benchmark::State& state) {
  volara::util::SetConsoleLogging(false);
  const fs::path dir = TempDir();
  const auto shots = MakeShots(10000, 0);
  int run = 0;
  for (auto _ : state) {
    // Opening and closing the file stay off the clock. A new name each time (add0.voctl,
    // add1.voctl) keeps earlier iterations' shots out of the file being filled.
    state.PauseTiming();
    ProjectApi api(std::make_shared<NoDialogs>(), dir);
    fs::path file = dir / "add";
    file += std::to_string(run++);
    file += ".voctl";
    api.OpenDatabaseFileByPath(file.string());
    state.ResumeTiming();
    if (!api.AddShotLog(shots)) state.SkipWithError("cannot store the shots");
    state.PauseTiming();
    api.CloseDatabaseFile();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  fs::remove_all(dir);
}
BENCHMARK(BM_AddShotLog10k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListShotLog100k(benchmark::State& state) {
  volara::util::SetConsoleLogging(false);
  const fs::path dir = TempDir();
  ProjectApi api(std::make_shared<NoDialogs>(), dir);
  api.OpenDatabaseFileByPath((dir / "list.voctl").string());
  for (int batch = 0; batch < 10; ++batch) {
    if (!api.AddShotLog(MakeShots(10000, batch * 10000))) state.SkipWithError("cannot store the shots");
  }
  size_t rows = 0;
  for (auto _ : state) {
    auto shots = api.ListShotLog();
    rows = shots.size();
    benchmark::DoNotOptimize(shots.data());
  }
  // Ten batches of 10000 must come back, or the throughput would describe a different amount of
  // work.
  if (rows != 100000) state.SkipWithError("expected 100000 shots");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows));
  api.CloseDatabaseFile();
  fs::remove_all(dir);
}
BENCHMARK(BM_ListShotLog100k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
