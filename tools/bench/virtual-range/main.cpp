// virtual-range: N lanes on the broker from one process, so that broker, control and view can be loaded with
// hundreds of lanes on one machine. See tools/bench/README.md.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/entity/json.h"
#include "common/util/errno_text.h"
#include "common/util/logger.h"
#include "tools/bench/virtual-range/virtual_lane.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using volara::vrange::LaneOptions;
using volara::vrange::VirtualLane;

// Drives many simulated lanes from one timer loop, so that a single machine can put the load of a
// large range on a broker. Options are parsed first; a range above kLanesPerProcess then starts
// itself again as child processes, each with a share of the lanes. Otherwise the lanes are
// connected at a steady pace, and a heap of timed steps decides which lane publishes what next,
// each recurring step pushing its successor. A signal sets g_stop, which the loops check. Stdout
// carries the VRANGE_READY and VRANGE_SUMMARY lines that a parent process reads back, while
// progress and errors go to stderr.
constexpr const char* kUsage = R"(usage: virtual-range [options]
  --host H            broker host (127.0.0.1)
  --port P            broker port (1883)
  --user U --password W   broker account, when the broker asks for one
  --first N           target number of the first lane (1)
  --lanes N           number of lanes (10)
  --interval S        mean seconds between two shots of one lane, each lane its own phase, +-20 % (5; 0: no shots)
  --aim S             seconds of aiming trace before each shot (1.5)
  --rate R            aiming-trace points a second while aiming (60; 0: no trace)
  --target T          face: BP, Rifle_10m or BR (BP)
  --series N          series of ten shots in each lane's event; after the last the event starts afresh
                      (0: free practice, no limit, never finished)
  --seconds S         stop after S seconds of firing (0: until SIGINT or SIGTERM)
  --connect-rate R    lanes connected a second at start-up (200)
  --shots-file F      append "<tNum> <sId> <unix ms of publication>" for every shot
  --report S          a progress line on stderr every S seconds (10; 0: none)
  --help              this text
Prints "VRANGE_READY <connected lanes>" once every lane is connected (or after 30 s), and at the end one line
"VRANGE_SUMMARY {json}" with counts and the range's own CPU use. More than 300 lanes run as several processes
of up to 300 (the broker library cannot wait on more descriptors in one); the summary adds them up.
)";

// These defaults are repeated as text in kUsage, so the two have to change together. Zero has a
// meaning of its own in several fields: no shots for interval, no trace for rate, no time limit
// for seconds, no progress lines for report.
struct Options {
  LaneOptions lane;
  uint64_t first = 1;
  uint64_t lanes = 10;
  double interval = 5.0;
  double aim = 1.5;
  double rate = 60.0;
  double seconds = 0.0;
  double connect_rate = 200.0;
  double report = 10.0;
  std::string shots_file;
  bool part = false;  // started by another virtual-range for a share of its lanes
};

std::atomic<bool> g_stop{false};

// libmosquitto waits on its sockets with select(), which takes no descriptor above 1023, and each lane
// holds three: a range larger than this runs as several processes of this size, started and summed here.
constexpr uint64_t kLanesPerProcess = 300;

// A handler may do very little, so it only stores the flag. A loop that is sleeping acts on it
// once that sleep is over.
void OnSignal(int) { g_stop.store(true); }

// Reads options as name and value pairs. A repeated option overwrites the earlier one, and
// RunInParts depends on that when it appends its own --first and --lanes to the user's arguments.
// False makes main return 2; --help and a malformed number end the process from in here.
bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    if (k == "--help" || k == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    // Every option past --help takes a value, --part too, although its value is ignored.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "virtual-range: %s needs a value\n%s", k.c_str(), kUsage);
      return false;
    }
    std::string v = argv[++i];
    char* end = nullptr;
    // The whole text has to be a number: "5s" is refused because strtod stops at the s, and an
    // empty value because it consumes nothing. Options with an integer field cut off the fraction.
    auto num = [&]() {
      double d = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end != '\0' || d < 0) {
        std::fprintf(stderr, "virtual-range: %s wants a number that is not negative, not \"%s\"\n", k.c_str(),
                     v.c_str());
        std::exit(2);
      }
      return d;
    };
    if (k == "--host")
      o.lane.host = v;
    else if (k == "--port")
      o.lane.port = static_cast<uint64_t>(num());
    else if (k == "--user")
      o.lane.user = v;
    else if (k == "--password")
      o.lane.password = v;
    else if (k == "--first")
      o.first = static_cast<uint64_t>(num());
    else if (k == "--lanes")
      o.lanes = static_cast<uint64_t>(num());
    else if (k == "--interval")
      o.interval = num();
    else if (k == "--aim")
      o.aim = num();
    else if (k == "--rate")
      o.rate = num();
    else if (k == "--target")
      o.lane.target_type = v;
    else if (k == "--series")
      o.lane.series = static_cast<uint64_t>(num());
    else if (k == "--seconds")
      o.seconds = num();
    else if (k == "--connect-rate")
      o.connect_rate = num();
    else if (k == "--shots-file")
      o.shots_file = v;
    else if (k == "--report")
      o.report = num();
    else if (k == "--part")
      o.part = true;
    else {
      std::fprintf(stderr, "virtual-range: unknown option %s\n%s", k.c_str(), kUsage);
      return false;
    }
  }
  if (o.first < 1 || o.first + o.lanes - 1 > 999 || o.lanes < 1) {
    // Lanes 1000 and above are still served (a broker labels their ids unknown), so allow them, but not 0.
    if (o.first < 1 || o.lanes < 1) {
      std::fprintf(stderr, "virtual-range: target numbers start at 1 and there is at least one lane\n");
      return false;
    }
  }
  if (o.lane.target_type != "BP" && o.lane.target_type != "Rifle_10m" && o.lane.target_type != "BR") {
    std::fprintf(stderr, "virtual-range: --target is BP, Rifle_10m or BR\n");
    return false;
  }
  // Gaps between shots shrink to 0.8 of the interval at the shortest, and the next aim has to fit
  // in there with 0.2 s to spare. An aim of 1.5 s therefore needs an interval of at least 1.7 /
  // 0.8 = 2.125 s; the default 5 s leaves a shortest gap of 4 s.
  if (o.interval > 0 && o.interval * 0.8 < o.aim + 0.2) {
    std::fprintf(stderr,
                 "virtual-range: --interval must leave room for the aim (at least (aim + 0.2) / 0.8 s)\n");
    return false;
  }
  // The pause between two connections is 1 / connect_rate, so zero cannot be let through.
  if (o.connect_rate <= 0) o.connect_rate = 200;
  return true;
}

// CPU time of this process (all threads), in seconds.
double ProcessCpuSeconds() {
  // RUSAGE_SELF leaves out child processes, so in a split range each part accounts for itself and
  // the parent adds the figures up.
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Linux lists one directory per thread under /proc/self/task. The error_code overloads keep a
// failed read from throwing; the count then stops where it got to, or at 0.
long ProcessThreads() {
  long n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// strtol skips the padding after the six characters of "VmRSS:" and stops at the unit, so "VmRSS:
// 5120 kB" gives 5120. The result is 0 when there is no such line.
long ProcessRssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// Each lane's connection holds three descriptors; a range of a thousand lanes needs more than the usual 1024.
void RaiseDescriptorLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    // A process may raise its soft limit up to the hard one without privileges. If the call fails,
    // the range goes on with the limit it has.
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

// Each lane runs two independent chains. kTargetInfo repeats every second; kAimStart leads through
// repeated kTrace steps to kShot, which schedules the next aim and a single kFollowThrough.
// Without a trace the second chain consists of kShot alone.
enum class Step { kTargetInfo, kAimStart, kTrace, kShot, kFollowThrough };

// The time is the planned one, not the moment the step really runs. Follow-up steps are computed
// from it, so a late step does not shift those after it.
struct Due {
  Clock::time_point at;
  size_t lane;
  Step step;
  // With std::greater this turns the priority queue into a min-heap, the earliest step on top.
  // Steps planned for the same instant come out in no particular order.
  bool operator>(const Due& o) const { return at > o.at; }
};

}  // namespace

// Runs the range as processes of at most kLanesPerProcess lanes each and sums what they report.
int RunInParts(int argc, char** argv, const Options& opt) {
  // One child process and the read end of the pipe on its stdout. Both are released in the summary
  // loop, by fclose and waitpid.
  struct Part {
    pid_t pid = -1;
    std::FILE* out = nullptr;
  };
  std::vector<Part> parts;
  // For example, 700 lanes from number 1 become parts starting at 1, 301 and 601, with 300, 300
  // and 100 lanes.
  for (uint64_t first = opt.first; first < opt.first + opt.lanes; first += kLanesPerProcess) {
    const uint64_t lanes = std::min(kLanesPerProcess, opt.first + opt.lanes - first);
    std::vector<std::string> args(argv, argv + argc);
    // These go last because the last value of an option wins, so they replace the range given by
    // the user while all other options pass through unchanged.
    args.insert(args.end(),
                {"--first", std::to_string(first), "--lanes", std::to_string(lanes), "--part", "1"});
    int fds[2];
    if (pipe(fds) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
      // Only stdout goes into the pipe. Stderr is inherited, so the progress lines of the parts
      // appear directly.
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> cargs;
      for (auto& a : args) cargs.push_back(a.data());
      cargs.push_back(nullptr);
      // /proc/self/exe starts this same binary whatever argv[0] or the working directory is.
      execv("/proc/self/exe", cargs.data());
      // Reached only when execv fails. _exit ends the child without flushing stdio buffers copied
      // from the parent.
      _exit(127);
    }
    // The parent must give up its write end before the next fork. Otherwise it, or a later child,
    // would keep the pipe open, and read_line would never see the end of a part that died.
    close(fds[1]);
    parts.push_back({pid, fdopen(fds[0], "r")});
  }
  // Skips lines until one starts with the prefix and returns the rest of it, or an empty string
  // once the part has closed its stdout. It blocks meanwhile and discards what it skips, so READY
  // must be read before SUMMARY. A line has to fit the buffer to be seen whole.
  auto read_line = [](std::FILE* f, const char* prefix) -> std::string {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
      std::string line(buf);
      if (line.rfind(prefix, 0) == 0) return line.substr(std::strlen(prefix));
    }
    return {};
  };
  size_t ready = 0;
  // Waits for each part in turn, so the total is printed once the slowest has reported. A part
  // that died yields an empty string, which counts as 0.
  for (auto& p : parts)
    ready += static_cast<size_t>(std::strtoull(read_line(p.out, "VRANGE_READY ").c_str(), nullptr, 10));
  std::printf("VRANGE_READY %zu\n", ready);
  std::fflush(stdout);
  while (!g_stop) {
    int status = 0;
    pid_t done = waitpid(-1, &status, WNOHANG);
    if (done > 0 || (done < 0 && errno == ECHILD)) break;  // the parts end together (--seconds) or one failed
    std::this_thread::sleep_for(100ms);
  }
  // The parts answer SIGTERM by leaving their loop and printing their summary. This has to precede
  // the reading below, which would otherwise block on parts that run without a time limit.
  for (auto& p : parts) kill(p.pid, SIGTERM);
  volara::entity::Json total = volara::entity::Json::object();
  for (auto& p : parts) {
    std::string line = read_line(p.out, "VRANGE_SUMMARY ");
    // With exceptions turned off, an empty or broken line gives a discarded value that is not an
    // object, so a lost part is left out of the sum.
    auto j = volara::entity::Json::parse(line, nullptr, false);
    if (j.is_object())
      for (auto& [k, v] : j.items()) {
        // The parts run side by side, so the longest duration stands for the range while
        // everything else adds up: 12.5 and 10.25 cpuPercent become 22.75. Integers are summed
        // separately so that counts stay integers in the output.
        if (k == "seconds")
          total[k] = std::max(total.value(k, 0.0), v.get<double>());
        else if (v.is_number_float())
          total[k] = total.value(k, 0.0) + v.get<double>();
        else
          total[k] = total.value(k, int64_t{0}) + v.get<int64_t>();
      }
    std::fclose(p.out);
    // A part already collected by the waitpid in the loop above makes this call fail at once
    // instead of waiting.
    waitpid(p.pid, nullptr, 0);
  }
  total["processes"] = parts.size();
  std::printf("VRANGE_SUMMARY %s\n", total.dump().c_str());
  std::fflush(stdout);
  return 0;
}

int main(int argc, char** argv) {
  Options opt;
  if (!ParseOptions(argc, argv, opt)) return 2;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  // Writing to a connection or pipe closed at the other end then returns an error instead of
  // killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The split happens before any lane exists, so the children are forked from a process that holds
  // no lane connections. The signal handlers are already set, which lets the parent stop its
  // parts.
  if (!opt.part && opt.lanes > kLanesPerProcess) return RunInParts(argc, argv, opt);
  RaiseDescriptorLimit();
  // A thousand lanes' connection lines would bury the range's own output; lanes that fail to connect show in
  // the ready count and the progress lines.
  volara::util::SetConsoleLogging(false);

  std::FILE* shots_out = nullptr;
  if (!opt.shots_file.empty()) {
    // Append mode puts each write at the current end of the file, so parts do not overwrite one
    // another and lines from earlier runs stay.
    shots_out = std::fopen(opt.shots_file.c_str(), "a");
    if (shots_out == nullptr) {
      std::fprintf(stderr, "virtual-range: cannot open %s: %s\n", opt.shots_file.c_str(),
                   volara::util::ErrnoText(errno).c_str());
      return 1;
    }
    // A line per write: the parts of a large range append to one file.
    setvbuf(shots_out, nullptr, _IOLBF, 0);
  }

  std::vector<std::unique_ptr<VirtualLane>> lanes;
  lanes.reserve(opt.lanes);
  std::random_device rd;
  for (uint64_t i = 0; i < opt.lanes; ++i)
    lanes.push_back(std::make_unique<VirtualLane>(opt.first + i, opt.lane, rd()));

  const double cpu_at_start = ProcessCpuSeconds();
  // At the default 200 a second this is 5 ms, so 300 lanes take about 1.5 s. The next time is
  // advanced from the planned one, which lets the loop catch up after a slow Connect.
  const auto connect_gap = std::chrono::duration<double>(1.0 / opt.connect_rate);
  auto next_connect = Clock::now();
  for (auto& lane : lanes) {
    if (g_stop) break;
    std::this_thread::sleep_until(next_connect);
    lane->Connect();
    next_connect += std::chrono::duration_cast<Clock::duration>(connect_gap);
  }
  const auto ready_deadline = Clock::now() + 30s;
  size_t connected = 0;
  while (!g_stop && Clock::now() < ready_deadline) {
    connected = static_cast<size_t>(
        std::count_if(lanes.begin(), lanes.end(), [](auto& l) { return l->Connected(); }));
    if (connected == lanes.size()) break;
    std::this_thread::sleep_for(50ms);
  }
  // Printed even when lanes are missing or a stop was requested, because a parent waits for this
  // line. The flush matters as stdout into a pipe is block-buffered.
  std::printf("VRANGE_READY %zu\n", connected);
  std::fflush(stdout);

  // One timer thread drives every lane: a heap of what is due next.
  std::priority_queue<Due, std::vector<Due>, std::greater<>> heap;
  std::mt19937 rng(rd());
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto secs = [](double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  const auto start = Clock::now();
  const size_t n = lanes.size();
  // Per lane, the time of its coming shot and the start of the aim before it. One slot each is
  // enough, since a new shot is scheduled only when the previous one has been fired.
  std::vector<Clock::time_point> shot_at(n), aim_from(n);
  // The zero is never used as a step: with no rate, neither trace nor follow-through steps are
  // pushed.
  const auto trace_gap = opt.rate > 0 ? secs(1.0 / opt.rate) : Clock::duration::zero();
  // With the defaults the first shot falls 1.7 to 6.7 s after the start, and later ones follow 4
  // to 6 s after the shot before.
  auto schedule_shot = [&](size_t i, Clock::time_point after, bool first) {
    // The first shot of each lane falls anywhere in one interval, so the lanes do not fire together.
    double gap = first ? opt.aim + 0.2 + unit(rng) * opt.interval : opt.interval * (0.8 + 0.4 * unit(rng));
    shot_at[i] = after + secs(gap);
    aim_from[i] = shot_at[i] - secs(opt.aim);
    // Without a trace or an aim the lane goes straight to the shot, which also keeps the division
    // by opt.aim in the trace step away from zero.
    heap.push({opt.rate > 0 && opt.aim > 0 ? aim_from[i] : shot_at[i], i,
               opt.rate > 0 && opt.aim > 0 ? Step::kAimStart : Step::kShot});
  };
  for (size_t i = 0; i < n; ++i) {
    // Spreads the lanes over the first second, and the one-second repeat keeps that spacing: with
    // 100 lanes, one reports every 10 ms.
    heap.push({start + secs(static_cast<double>(i) / static_cast<double>(n)), i, Step::kTargetInfo});
    if (opt.interval > 0) schedule_shot(i, start, true);
  }
  // The maximum time point stands for "never", so the minimum taken in the loop needs no special
  // case.
  const auto end = opt.seconds > 0 ? start + secs(opt.seconds) : Clock::time_point::max();
  auto next_report = opt.report > 0 ? start + secs(opt.report) : Clock::time_point::max();
  double cpu_at_report = ProcessCpuSeconds();
  auto report_from = start;

  // Target information always pushes itself again, so the heap does not run dry; the loop ends
  // through g_stop or the end time.
  while (!g_stop && !heap.empty()) {
    Due d = heap.top();
    const auto wake = std::min({d.at, end, next_report});
    // When the loop has fallen behind there is no sleep, and overdue steps run back to back in
    // planned order.
    if (wake > Clock::now()) std::this_thread::sleep_until(wake);
    const auto now = Clock::now();
    if (now >= end) break;
    if (now >= next_report) {
      const double cpu = ProcessCpuSeconds();
      const double wall = std::chrono::duration<double>(now - report_from).count();
      uint64_t shots = 0, points = 0;
      size_t up = 0;
      for (auto& l : lanes) {
        auto c = l->Counters();
        shots += c.shots;
        points += c.trace_points;
        up += l->Connected() ? 1 : 0;
      }
      std::fprintf(
          stderr,
          "virtual-range %llu-%llu: %.0f s, %zu/%zu lanes connected, %llu shots, %llu trace points, CPU %.1f "
          "%%, %ld threads\n",
          static_cast<unsigned long long>(opt.first), static_cast<unsigned long long>(opt.first + n - 1),
          std::chrono::duration<double>(now - start).count(), up, n, static_cast<unsigned long long>(shots),
          static_cast<unsigned long long>(points), 100.0 * (cpu - cpu_at_report) / wall, ProcessThreads());
      // CPU is measured from one report to the next, whereas the shot and point counts in the line
      // run from the start.
      cpu_at_report = cpu;
      report_from = now;
      next_report += secs(opt.report);
      continue;
    }
    if (d.at > now) continue;
    // Removed only now, so that a turn spent on a progress line leaves the step in the heap.
    heap.pop();
    VirtualLane& lane = *lanes[d.lane];
    switch (d.step) {
      case Step::kTargetInfo:
        lane.PublishTargetInfo();
        heap.push({d.at + 1s, d.lane, Step::kTargetInfo});
        break;
      case Step::kAimStart:
      case Step::kTrace: {
        // Runs from 0 at the start of the aim towards 1 at the shot: 0.75 s into a 1.5 s aim gives
        // 0.5.
        const double phase = std::chrono::duration<double>(d.at - aim_from[d.lane]).count() / opt.aim;
        lane.PublishTracePoint(true, phase);
        const auto next = d.at + trace_gap;
        // A point that would fall on or after the shot gives way to it. With 20 ms between points
        // and the shot 15 ms away, the shot comes next, at its own time.
        heap.push(next < shot_at[d.lane] ? Due{next, d.lane, Step::kTrace}
                                         : Due{shot_at[d.lane], d.lane, Step::kShot});
        break;
      }
      case Step::kShot: {
        const std::string sid = lane.FireShot();
        if (shots_out != nullptr) {
          // Written after the publication; the receiver's own record of the shot carries the same time stamp.
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
          std::fprintf(shots_out, "%llu %s %lld\n", static_cast<unsigned long long>(lane.TNum()), sid.c_str(),
                       static_cast<long long>(ms));
        }
        if (opt.rate > 0) heap.push({d.at + trace_gap, d.lane, Step::kFollowThrough});
        // Overwrites this lane's shot_at and aim_from, which is fine here because the trace steps
        // that read them are all done. Counting from d.at keeps a late shot from stretching the
        // interval.
        schedule_shot(d.lane, d.at, false);
        break;
      }
      case Step::kFollowThrough:
        lane.PublishTracePoint(false, 1.0);
        break;
    }
  }

  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = ProcessCpuSeconds() - cpu_at_start;
  // Threads and memory are read while the lanes are still connected, so they describe the range at
  // work.
  const long threads = ProcessThreads();
  const long rss = ProcessRssKb();
  volara::vrange::LaneCounters total;
  for (auto& l : lanes) {
    auto c = l->Counters();
    total.shots += c.shots;
    total.trace_points += c.trace_points;
    total.target_infos += c.target_infos;
    total.questions += c.questions;
    total.commands += c.commands;
    total.left_for_duplicate += c.left_for_duplicate;
  }
  for (auto& l : lanes) l->Disconnect();
  if (shots_out != nullptr) std::fclose(shots_out);
  // RunInParts finds this line by its prefix and parses the rest, so it must stay a single line of
  // valid JSON. The decimals matter too: they are what makes a value sum as a float. In cpuPercent
  // 100 is one full core, so 3 s of CPU over 20 s gives 15.00.
  std::printf(
      "VRANGE_SUMMARY "
      "{\"lanes\":%zu,\"seconds\":%.1f,\"shots\":%llu,\"tracePoints\":%llu,\"targetInfos\":%llu,"
      "\"questions\":%llu,\"commands\":%llu,\"leftForDuplicate\":%llu,\"cpuPercent\":%.2f,\"threads\":%ld,"
      "\"rssKb\":%ld}\n",
      n, wall, static_cast<unsigned long long>(total.shots),
      static_cast<unsigned long long>(total.trace_points),
      static_cast<unsigned long long>(total.target_infos), static_cast<unsigned long long>(total.questions),
      static_cast<unsigned long long>(total.commands),
      static_cast<unsigned long long>(total.left_for_duplicate), 100.0 * cpu / std::max(wall, 0.001), threads,
      rss);
  std::fflush(stdout);
  return 0;
}
