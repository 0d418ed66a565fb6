/*
 * Runs the bridge on a real loopback port and talks to it from outside with HTTP clients, event
 * stream readers and raw TCP connections. Calls are posted to /call and reach the functions bound
 * in StartBridge; events go from the bus through its frontend sink to the bridge, and from there
 * to the streams of the attached pages. StartBridge has to run before Post or a StreamReader is
 * used, because it sets the port and creates the bridge whose token they send. Several tests use
 * time limits to tell work done side by side from work done in turn.
 */
#include "platform/bridge.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <thread>
#include <tuple>

#include "common/testing/event_stream_reader.h"
#include "common/testing/sandbox.h"
#include "platform/headless_desktop.h"

namespace volara::platform {
namespace {

using namespace std::chrono_literals;
using volara::testing::StreamReader;

constexpr bus::Event<Json> kAfter{"After"};
constexpr bus::Event<Json> kBefore{"Before"};
constexpr bus::Event<Json> kOther{"Other"};
constexpr bus::Event<Json> kTick{"Tick"};
constexpr bus::Event<Json> kWhileWaiting{"WhileWaiting"};

// The fixture owns the bus, the bindings and the bridge. The bridge is created by StartBridge and
// not by the constructor, so a test can choose the single page mode first.
class BridgeTest : public volara::testing::SandboxedTest {
 protected:
  void StartBridge(bool single_page = false) {
    bindings_.Bind("main.App.Echo", [](const std::string& s) { return s; });
    // Blocks the thread that runs it for the whole time, unlike Later below; the tests use the two
    // to compare calls that occupy a worker with calls that do not.
    bindings_.Bind("main.App.Sleep", [](int ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return ms;
    });
    // Answers after the given time from a timer of its own, as a question to a lane does: no worker waits.
    bindings_.BindLater("main.App.Later", &LaterAnswers::After, &later_);
    BridgeOptions o;
    o.single_page = single_page;
    // The page and the script are served from memory, so a test can compare a response body with
    // index_ or script_ exactly.
    o.assets = {{"/index.html", "text/html", index_}, {"/assets/app.js", "text/javascript", script_}};
    bridge_ = std::make_unique<Bridge>(std::move(o), bindings_, &bus_);
    // The sink keeps a raw pointer to the bridge, so the bridge has to outlive the bus's use of
    // the sink; TearDown keeps to that order.
    bus_.SetFrontendSink(
        [b = bridge_.get()](const std::string& name, const Json& data) { b->Publish(name, data); });
    ASSERT_EQ(util::ErrorText(bridge_->Start()), "");
    // The options name no port, so the number is read back once Start has succeeded.
    port_ = bridge_->Port();
  }
  void TearDown() override {
    // The bus is closed before the bridge is stopped, because an event emitted in between would
    // still go through the sink to the bridge.
    bus_.Close();
    if (bridge_) bridge_->Stop();
    SandboxedTest::TearDown();
  }

  // Makes a client of its own for every request, so tests may run it from many threads at once.
  // The result is empty when no response came, which is why callers test it before reading the
  // status.
  httplib::Result Post(const std::string& path, const std::string& body, httplib::Headers headers = {}) {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_read_timeout(10, 0);  // a call may wait 5 s for a lane
    headers.emplace("X-Volara-Token", bridge_->Token());
    return cli.Post(path, headers, body, "application/json");
  }

  // One thread answers every later call when its time comes.
  class LaterAnswers {
   public:
    // Answers that are not yet due are dropped, not delivered. The lock is released before the
    // join because Run has to take mu_ again to see stop_. Without any call to After there is no
    // thread to join.
    ~LaterAnswers() {
      {
        std::lock_guard lock(mu_);
        stop_ = true;
      }
      cv_.notify_all();
      if (thread_.joinable()) thread_.join();
    }
    // Queues the answer under its deadline and returns at once; `done` runs later on the timer
    // thread. With 5000 queued first and 3000 right after it, the 3000 answer still comes first,
    // because the map is sorted by time.
    void After(std::function<void(int)> done, int ms) {
      std::lock_guard lock(mu_);
      due_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms),
                   [done = std::move(done), ms] { done(ms); });
      // Started by the first call and under mu_, so two first calls at once cannot start two
      // threads. Run then waits for the lock until After has returned.
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
      // The thread may be asleep until a later deadline than the new one, so it has to wake and
      // look at the front of the map again.
      cv_.notify_all();
    }

   private:
    // Holds mu_ except while it waits or runs an answer. After every wake it starts over from the
    // top, so a spurious wake, a new earlier entry and a stop are all handled by the same checks.
    void Run() {
      std::unique_lock lock(mu_);
      while (!stop_) {
        if (due_.empty()) {
          cv_.wait(lock);
          continue;
        }
        auto first = due_.begin();
        if (first->first > std::chrono::steady_clock::now()) {
          // Entries are erased by this thread alone, so the key passed here stays valid while the
          // wait has released the lock.
          cv_.wait_until(lock, first->first);
          continue;
        }
        // The function is moved out and its entry erased before the lock is released, so it runs
        // once and After can queue more calls while it runs.
        auto fn = std::move(first->second);
        due_.erase(first);
        lock.unlock();
        fn();
        lock.lock();
      }
    }
    // Guards due_, stop_ and the start of thread_.
    std::mutex mu_;
    std::condition_variable cv_;
    // Sorted by deadline, so begin() is the next one due. A multimap, because two calls may fall
    // on the same instant and both need their answer.
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due_;
    bool stop_ = false;
    std::thread thread_;
  };

  // Declared before bindings_, which holds a pointer to it, and so destroyed after it.
  LaterAnswers later_;
  std::string index_ = "<!doctype html><title>t</title>";
  std::string script_ = "console.log(1)";
  bus::Bus bus_;
  Bindings bindings_;
  std::unique_ptr<Bridge> bridge_;
  int port_ = 0;
};

TEST_F(BridgeTest, AdmitsOnlyTheTokenFromLoopback) {
  StartBridge();
  const std::string token = bridge_->Token();
  const std::string port = std::to_string(port_);
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  // The Host and Origin rows carry the right token, so a 403 there can come from the header alone.
  // The rows with the token cut to 63 characters and with 64 zeros show that neither a prefix nor
  // a token of similar length will do. The cookie row puts another cookie in front, so the token
  // has to be found within the list.
  const Case cases[] = {
      {"token header", "/index.html", {{"X-Volara-Token", token}}, 200},
      {"token query", "/?token=" + token, {}, 200},
      {"token cookie", "/assets/app.js", {{"Cookie", "a=b; volara_token=" + token}}, 200},
      {"no token", "/index.html", {}, 403},
      {"wrong token", "/index.html", {{"X-Volara-Token", std::string(64, '0')}}, 403},
      {"token prefix", "/index.html", {{"X-Volara-Token", token.substr(0, 63)}}, 403},
      {"wrong cookie", "/index.html", {{"Cookie", "volara_token=x"}}, 403},
      {"localhost host", "/index.html", {{"X-Volara-Token", token}, {"Host", "localhost:" + port}}, 200},
      {"ipv6 host", "/index.html", {{"X-Volara-Token", token}, {"Host", "[::1]:" + port}}, 200},
      {"host without port", "/index.html", {{"X-Volara-Token", token}, {"Host", "127.0.0.1"}}, 200},
      {"rebinding host", "/index.html", {{"X-Volara-Token", token}, {"Host", "evil.example"}}, 403},
      {"rebinding host with port",
       "/index.html",
       {{"X-Volara-Token", token}, {"Host", "evil.example:" + port}},
       403},
      {"host with other port", "/index.html", {{"X-Volara-Token", token}, {"Host", "127.0.0.1:1"}}, 403},
      {"own origin", "/index.html", {{"X-Volara-Token", token}, {"Origin", "http://127.0.0.1:" + port}}, 200},
      {"localhost origin",
       "/index.html",
       {{"X-Volara-Token", token}, {"Origin", "http://localhost:" + port}},
       200},
      {"foreign origin", "/index.html", {{"X-Volara-Token", token}, {"Origin", "http://evil.example"}}, 403},
      {"null origin", "/index.html", {{"X-Volara-Token", token}, {"Origin", "null"}}, 403},
      {"https origin",
       "/index.html",
       {{"X-Volara-Token", token}, {"Origin", "https://127.0.0.1:" + port}},
       403},
  };
  httplib::Client cli("127.0.0.1", port_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = cli.Get(c.path, c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // A refusal says nothing in its body, whichever check failed.
    if (c.status == 403) {
      EXPECT_EQ(res->body, "");
    }
  }
  // Calls are refused the same way before anything runs.
  auto res =
      cli.Post("/call/main.App.Echo", httplib::Headers{{"Host", "evil.example"}, {"X-Volara-Token", token}},
               "[\"x\"]", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
}

TEST_F(BridgeTest, APortInUseIsRefusedNotShared) {
  StartBridge();
  BridgeOptions o;
  // Asks for the very port the first bridge is listening on; the second Start has to fail and name
  // the address.
  o.port = port_;
  Bridge second(std::move(o), bindings_, nullptr);
  EXPECT_EQ(util::ErrorText(second.Start()), "cannot listen on 127.0.0.1:" + std::to_string(port_));
  // The first one still answers every request itself.
  httplib::Client cli("127.0.0.1", port_);
  // If both listeners shared the port, the system could hand some connections to the second
  // bridge, which has no page to serve. Several requests make such a split likely to show.
  for (int i = 0; i < 8; ++i) {
    auto res = cli.Get("/index.html", httplib::Headers{{"X-Volara-Token", bridge_->Token()}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
}

TEST_F(BridgeTest, FirstLoadSetsTheCookieAndRouterPathsServeThePage) {
  StartBridge();
  httplib::Client cli("127.0.0.1", port_);
  // The token in the query is how a page first arrives; the answer hands it back as a cookie that
  // later requests can carry.
  auto first = cli.Get("/?token=" + bridge_->Token());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, index_);
  EXPECT_EQ(first->get_header_value("Set-Cookie"),
            "volara_token=" + bridge_->Token() + "; Path=/; HttpOnly; SameSite=Strict");
  // No asset has this path, so the page itself is served and its own router can take over. The
  // token came in a header here, and no cookie is set.
  auto route = cli.Get("/settings/broker", httplib::Headers{{"X-Volara-Token", bridge_->Token()}});
  ASSERT_TRUE(route);
  EXPECT_EQ(route->body, index_);
  EXPECT_FALSE(route->has_header("Set-Cookie"));
  auto script = cli.Get("/assets/app.js", httplib::Headers{{"X-Volara-Token", bridge_->Token()}});
  ASSERT_TRUE(script);
  EXPECT_EQ(script->body, script_);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript");
}

TEST_F(BridgeTest, EveryPageGetsTheEventsInOrderAndNotifyFromAPage) {
  StartBridge();
  StreamReader a(port_, bridge_->Token(), "a");
  // The page id is b; the rest of the text asks for batches.
  StreamReader b(port_, bridge_->Token(), "b&batch=1");
  // Both pages have to be attached before the first Emit, or one would miss events and the two
  // lists could not be equal.
  ASSERT_TRUE(a.WaitOpen());
  ASSERT_TRUE(b.WaitOpen());
  while (bridge_->AttachedPages() < 2) std::this_thread::sleep_for(10ms);

  constexpr int kEvents = 2000;
  // Two threads emit at once, so Tick and Other may interleave in any way; what has to hold is the
  // order within each name.
  std::thread second_emitter([&] {
    for (int i = 0; i < kEvents / 2; ++i) bus_.Emit(kOther, Json{{"i", i}});
  });
  for (int i = 0; i < kEvents / 2; ++i) bus_.Emit(kTick, Json{{"i", i}});
  // Joined before Notify is posted, so that Notify is certain to be the last frame.
  second_emitter.join();

  auto notify =
      Post("/emit", R"({"name":"Notify","data":{"text":"保存しました","notificationType":"success"}})");
  ASSERT_TRUE(notify);
  EXPECT_EQ(notify->status, 204);
  // A page may not emit just any event. If this one got through, there would be 2002 frames
  // instead of 2001 and Notify would no longer be the last.
  auto refused = Post("/emit", R"({"name":"ConfirmedLatestShot","data":{}})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);

  ASSERT_TRUE(a.WaitFor(kEvents + 1));
  ASSERT_TRUE(b.WaitFor(kEvents + 1));
  for (auto* reader : {&a, &b}) {
    auto frames = reader->Frames();
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kEvents + 1));
    int next_tick = 0, next_other = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      // One sequence for the run, so both pages number the same event alike and a gap shows.
      EXPECT_EQ(frames[i]["seq"].get<uint64_t>(), frames[0]["seq"].get<uint64_t>() + i);
      const std::string name = frames[i]["name"];
      if (name == "Tick") {
        EXPECT_EQ(frames[i]["data"]["i"], next_tick++);
      }
      if (name == "Other") {
        EXPECT_EQ(frames[i]["data"]["i"], next_other++);
      }
    }
    EXPECT_EQ(next_tick, kEvents / 2);
    EXPECT_EQ(frames.back()["name"], "Notify");
    EXPECT_EQ(frames.back()["data"]["text"], "保存しました");
    EXPECT_EQ(frames.back()["data"]["notificationType"], "success");
  }
  // Compares whole frames, so the interleaving of the two emitters also has to be the same on both
  // pages.
  EXPECT_EQ(a.Frames(), b.Frames());
  // A page that asked for batches gets the same events in fewer messages.
  EXPECT_EQ(a.Messages(), a.Frames().size());
  EXPECT_LT(b.Messages(), b.Frames().size());
}

TEST_F(BridgeTest, APageThatReportsItsDrawingTellsHowFarBehindItIs) {
  StartBridge();
  StreamReader page(port_, bridge_->Token(), "p&batch=1");
  // Stays attached and never reports. The lag has to come back to zero in spite of it, so a page
  // that does not report cannot count as behind.
  StreamReader silent(port_, bridge_->Token(), "s&batch=1");
  ASSERT_TRUE(page.WaitOpen());
  ASSERT_TRUE(silent.WaitOpen());
  while (bridge_->AttachedPages() < 2) std::this_thread::sleep_for(10ms);
  // Posts the record as it stands, so the table below can send malformed ones. Gives 0 when there
  // was no response, which matches no expected status.
  auto report = [&](const std::string& data) {
    auto res = Post("/emit", R"({"name":"volara:drawn","data":)" + data + "}");
    return res ? res->status : 0;
  };

  // Pages that never report, like every page before the report existed, hold nothing back.
  bus_.Emit(kTick, Json{{"i", 0}});
  ASSERT_TRUE(page.WaitFor(1));
  EXPECT_EQ(bridge_->DrawingLag(), 0ms);
  // The sequence belongs to the run and not to the page, so its first number is read from the
  // frame and not assumed.
  uint64_t first = page.Frames()[0]["seq"];

  // A malformed record is a 400, while a well-formed one for an unknown page is a 404. The last
  // row brings page p up to date, and from then on its lag is measured.
  const std::tuple<const char*, std::string, int> reports[] = {
      {"a page that is not attached", R"({"page":"gone","seq":1})", 404},
      {"no page id", R"({"seq":1})", 400},
      {"no sequence number", R"({"page":"p"})", 400},
      {"a negative sequence number", R"({"page":"p","seq":-1})", 400},
      {"a sequence number as text", R"({"page":"p","seq":"1"})", 400},
      {"no record", "null", 400},
      {"the page's last event", R"({"page":"p","seq":)" + std::to_string(first) + "}", 204},
  };
  for (const auto& [name, data, status] : reports) EXPECT_EQ(report(data), status) << name;
  EXPECT_EQ(bridge_->DrawingLag(), 0ms);

  // An event it has not drawn ages; drawing it, or later, ends the lag.
  auto published = std::chrono::steady_clock::now();
  bus_.Emit(kTick, Json{{"i", 1}});
  ASSERT_TRUE(page.WaitFor(2));
  while (bridge_->DrawingLag() < 200ms) std::this_thread::sleep_for(10ms);
  // The lag cannot be longer than the time since just before the Emit. The cast cuts to whole
  // milliseconds, hence the 10 ms of slack.
  EXPECT_LE(bridge_->DrawingLag(), std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - published) +
                                       10ms);
  EXPECT_EQ(report(R"({"page":"p","seq":)" + std::to_string(first) + "}"), 204);
  EXPECT_GE(bridge_->DrawingLag(), 200ms);  // an older report takes nothing back
  // A number beyond the last event is accepted and counts as having drawn everything so far.
  EXPECT_EQ(report(R"({"page":"p","seq":)" + std::to_string(first + 1000) + "}"), 204);
  EXPECT_EQ(bridge_->DrawingLag(), 0ms);
}

TEST_F(BridgeTest, ANewerPageReplacesTheOlderInSinglePageMode) {
  StartBridge(/*single_page=*/true);
  auto first = std::make_unique<StreamReader>(port_, bridge_->Token(), "first&batch=1");
  ASSERT_TRUE(first->WaitOpen());
  bus_.Emit(kBefore, Json{});
  // Waits for Before, so the notice of the replacement is sure to be the second frame.
  ASSERT_TRUE(first->WaitFor(1));

  StreamReader second(port_, bridge_->Token(), "second");
  ASSERT_TRUE(second.WaitOpen());
  // The bridge ends the old stream itself, after the notice; the reader does not hang up.
  ASSERT_TRUE(first->WaitEnded()) << "the replaced page's stream stays open";
  auto frames = first->Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1]["name"], kReplacedEvent);
  EXPECT_TRUE(frames[1]["data"].is_null());

  bus_.Emit(kAfter, Json{});
  ASSERT_TRUE(second.WaitFor(1));
  // The new page starts with After: it does not get Before, which was sent ahead of its arrival.
  EXPECT_EQ(second.Frames()[0]["name"], "After");

  // The replaced page coming back (a broken stream retried) hears it again and is not let in.
  StreamReader again(port_, bridge_->Token(), "first");
  ASSERT_TRUE(again.WaitEnded());
  ASSERT_EQ(again.Frames().size(), 1u);
  EXPECT_EQ(again.Frames()[0]["name"], kReplacedEvent);
  // The one page left is the second; the returning first did not push it out.
  EXPECT_EQ(bridge_->AttachedPages(), 1u);
}

TEST_F(BridgeTest, WaitingCallsRunSideBySideAndNeverHoldUpTheEvents) {
  StartBridge();
  StreamReader page(port_, bridge_->Token(), "p");
  ASSERT_TRUE(page.WaitOpen());
  // Two at a time would still take 20 s, so the 15 s limit below needs at least three calls
  // running together.
  constexpr int kCalls = 40;
  auto start = std::chrono::steady_clock::now();
  std::vector<std::future<int>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      auto res = Post("/call/main.App.Sleep", "[1000]");
      return res ? res->status : -1;
    }));
  }
  // Gives the calls time to reach the bridge, so the event is emitted while they are being served.
  std::this_thread::sleep_for(200ms);
  bus_.Emit(kWhileWaiting, Json{});
  // 200 ms and 700 ms make 900 ms, less than the 1000 ms a call sleeps, so the event has to arrive
  // before the calls finish.
  EXPECT_TRUE(page.WaitFor(1, 700ms)) << "the event waited behind the calls";
  for (auto& c : calls) EXPECT_EQ(c.get(), 200);
  // One after another they would take 40 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

TEST_F(BridgeTest, MalformedCallsAndDialogAnswersAreRefused) {
  StartBridge();
  struct Case {
    const char* path;
    const char* body;
    int status;
  };
  // No dialog is open here, so d999 is a 404 for its unknown id. The d1 row is a 400 although its
  // id is just as unknown: the shape of the answer is checked first.
  const Case cases[] = {
      {"/call/main.App.Echo", "[\"hi\"]", 200},
      {"/call/main.App.Echo", "not json", 400},
      {"/call/main.App.Missing", "[]", 404},
      {"/emit", "[]", 400},
      {"/emit", R"({"name":"Notify","data":"text"})", 400},
      {"/dialog/d999", R"({"path":"/tmp"})", 404},
      {"/dialog/d1", R"({"path":5})", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    auto res = Post(c.path, c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
  }
}

TEST_F(BridgeTest, HeadlessDialogsAreAnsweredByThePageOrGivenUpWithoutOne) {
  StartBridge();
  // The 300 ms are how long a dialog waits while no page is attached.
  HeadlessDesktop desktop(bridge_.get(), &bus_, {}, 300ms);

  // Nobody attached: cancelled after the unattended limit, not hanging.
  auto start = std::chrono::steady_clock::now();
  DialogResult alone = desktop.OpenFileDialog({.title = "開く"});
  EXPECT_TRUE(alone.cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // A question nobody can answer counts as No, so nothing is confirmed by default.
  EXPECT_EQ(desktop.MessageBox(MessageKind::kQuestion, "t", "m"), kAnswerNo);

  StreamReader page(port_, bridge_->Token(), "p");
  // The loop that follows waits until the bridge counts the page, since a dialog opened before
  // that could be given up as unattended.
  ASSERT_TRUE(page.WaitOpen());
  while (bridge_->AttachedPages() < 1) std::this_thread::sleep_for(10ms);
  // The dialog blocks its caller until the page answers, so it runs on another thread while the
  // test plays the page.
  auto chosen = std::async(std::launch::async, [&] {
    return desktop.SaveFileDialog(
        {.title = "保存", .default_dir = "/tmp", .default_name = "a.csv", .filters = {{"CSV", "*.csv"}}});
  });
  ASSERT_TRUE(page.WaitFor(1));
  Json ask = page.Frames()[0];
  EXPECT_EQ(ask["name"], std::string(kDialogEvent.name));
  EXPECT_EQ(ask["data"]["kind"], "save");
  EXPECT_EQ(ask["data"]["defaultName"], "a.csv");
  EXPECT_EQ(ask["data"]["filters"][0]["pattern"], "*.csv");
  // Waits for the person at the page well past the unattended limit.
  std::this_thread::sleep_for(600ms);
  // The id from the event goes into the path and ties this answer to the waiting dialog.
  auto answer = Post("/dialog/" + ask["data"]["id"].get<std::string>(), R"({"path":"/tmp/b.csv"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 204);
  DialogResult result = chosen.get();
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.path, "/tmp/b.csv");

  auto yes = std::async(std::launch::async,
                        [&] { return desktop.MessageBox(MessageKind::kQuestion, "終了", "終了しますか"); });
  ASSERT_TRUE(page.WaitFor(2));
  Json box = page.Frames()[1];
  EXPECT_EQ(box["name"], std::string(kMessageEvent.name));
  EXPECT_EQ(box["data"]["kind"], "question");
  EXPECT_EQ(box["data"]["message"], "終了しますか");
  // A message box is answered over the same route as a file dialog, with the label of the chosen
  // button in the path field.
  ASSERT_TRUE(Post("/dialog/" + box["data"]["id"].get<std::string>(), R"({"path":"Yes"})"));
  EXPECT_EQ(yes.get(), kAnswerYes);
}

// A call waiting 5 s for its answer holds no thread: while it waits, 200 other calls (and 50 more
// waiting ones) come and go, the page's events flow, and the bridge runs on its few threads.
TEST_F(BridgeTest, AWaitingCallHoldsNoThreadWhileTwoHundredOthersRun) {
  StartBridge();
  StreamReader page(port_, bridge_->Token(), "p");
  ASSERT_TRUE(page.WaitOpen());
  const auto start = std::chrono::steady_clock::now();
  // Started first and longest, so it is still waiting while everything below runs.
  auto slow = std::async(std::launch::async, [&] {
    auto res = Post("/call/main.App.Later", "[5000]");
    return res && res->status == 200 ? res->body : std::string("failed");
  });
  std::vector<std::future<std::string>> waiting;
  for (int i = 0; i < 50; ++i)
    waiting.push_back(std::async(std::launch::async, [&] {
      auto res = Post("/call/main.App.Later", "[3000]");
      return res && res->status == 200 ? res->body : std::string("failed");
    }));
  std::atomic<int> done{0};
  std::vector<std::thread> callers;
  // 8 threads with 25 calls each make the 200. Each thread has its own client and keeps its
  // connection open between calls.
  for (int t = 0; t < 8; ++t)
    callers.emplace_back([&, t] {
      httplib::Client cli("127.0.0.1", port_);
      cli.set_keep_alive(true);
      for (int i = 0; i < 25; ++i) {
        const std::string text = std::to_string(t) + "-" + std::to_string(i);
        auto res = cli.Post("/call/main.App.Echo", httplib::Headers{{"X-Volara-Token", bridge_->Token()}},
                            "[\"" + text + "\"]", "application/json");
        // Every text is unique, such as 3-17, so an answer that went to the wrong caller is not
        // counted.
        if (res && res->status == 200 && Json::parse(res->body)["result"] == text) ++done;
      }
    });
  bus_.Emit(kWhileWaiting, Json{});
  for (auto& c : callers) c.join();
  const auto others_took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(done.load(), 200);
  // The shortest waiting call takes 3 s and began after `start`, so finishing within 3 s means the
  // others did not wait for any of them to end.
  EXPECT_LT(others_took, 3s) << "the other calls waited behind the waiting ones";
  EXPECT_TRUE(page.WaitFor(1, 2s)) << "the event waited behind the calls";
  // 51 calls are waiting now, and the bridge still runs on its connection thread and its few workers.
  EXPECT_LE(bridge_->Threads(), 1 + BridgeOptions{}.workers);
  for (auto& w : waiting) EXPECT_EQ(w.get(), R"({"result":3000})");
  EXPECT_EQ(slow.get(), R"({"result":5000})");
  // Shows that the slow call did wait its full time and was not answered early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
}

// A raw TCP connection to the bridge, for clients that do not behave.
class RawConnection {
 public:
  // Connects to the IPv4 loopback address and records the outcome for Connected instead of
  // failing.
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  bool Connected() const { return connected_; }
  // False once the bridge has closed the connection.
  bool Send(std::string_view bytes) {
    // Without MSG_NOSIGNAL, sending on a connection the other side has closed would raise SIGPIPE
    // and end the test program.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Whether the bridge has closed its side (reads end of stream), waiting up to `limit`.
  bool ClosedWithin(std::chrono::milliseconds limit) {
    // Splits the limit into seconds and microseconds: 1500 ms become 1 s and 500000 µs. A limit of
    // zero would mean no timeout at all.
    timeval tv{static_cast<time_t>(limit.count() / 1000),
               static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[256];
    // Bytes that still arrive, such as an error response, are read and thrown away until the
    // stream ends. A reset also counts as closed; a timeout does not.
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Local processes without the token that open connections and dribble their headers a byte at a time, or
// send nothing at all, must not stall the page: its calls and events go through at once, and the
// stragglers are sent away by the header deadline.
TEST_F(BridgeTest, SlowAndIdleStrangersDoNotStallThePage) {
  StartBridge();
  StreamReader page(port_, bridge_->Token(), "p");
  ASSERT_TRUE(page.WaitOpen());

  std::vector<std::unique_ptr<RawConnection>> slow, idle;
  // The idle connections are opened before the slow ones, so they are the older ones when room has
  // to be made.
  for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<RawConnection>(port_));
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(slow.back()->Connected());
    // Begins a request line that never ends: the later bytes turn it into GEEE and so on, with no
    // line break.
    slow.back()->Send("G");
  }
  std::atomic<bool> stop{false};
  // At most 30 rounds of 100 ms, about 3 s. Results of Send are ignored because the bridge is
  // expected to close these connections along the way.
  std::thread dribble([&] {
    // One more header byte now and then on every slow connection, as a slow-header attack does.
    for (int round = 0; round < 30 && !stop; ++round) {
      for (auto& c : slow) c->Send("E");
      std::this_thread::sleep_for(100ms);
    }
  });

  httplib::Client cli("127.0.0.1", port_);
  cli.set_keep_alive(true);
  for (int i = 0; i < 20; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto res = cli.Post("/call/main.App.Echo", httplib::Headers{{"X-Volara-Token", bridge_->Token()}},
                        "[\"x\"]", "application/json");
    ASSERT_TRUE(res) << "call " << i;
    EXPECT_EQ(res->status, 200);
    // Measured for each call, so one stalled call cannot hide in a good average.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms) << "call " << i << " waited behind the strangers";
    bus_.Emit(kTick, Json{{"i", i}});
  }
  EXPECT_TRUE(page.WaitFor(20, 2s));
  // A new page can still attach.
  StreamReader second(port_, bridge_->Token(), "q");
  EXPECT_TRUE(second.WaitOpen(2s));

  // The header deadline sends the slow ones away, however often they send a byte; the idle ones made
  // room for them.
  EXPECT_TRUE(slow.back()->ClosedWithin(5s));
  EXPECT_TRUE(idle.back()->ClosedWithin(1s));
  stop = true;
  // The thread uses `slow` by reference, so it has to end before the connections are destroyed.
  dribble.join();
}

// However many connections one peer opens without the token, it keeps only a few: the oldest give way, so
// the page's own new connection always gets in.
TEST_F(BridgeTest, AFloodOfStrangerConnectionsCannotLockThePageOut) {
  StartBridge();
  std::vector<std::unique_ptr<RawConnection>> flood;
  // Kept open in the vector, so the bridge has to do the closing. None of them sends a byte.
  for (int i = 0; i < 300; ++i) flood.push_back(std::make_unique<RawConnection>(port_));
  // The first ones were closed to make room for the later ones.
  EXPECT_TRUE(flood.front()->ClosedWithin(2s));
  // Opens a new connection of its own after the 300, so it has to be let in while the flood is
  // still there.
  auto res = Post("/call/main.App.Echo", "[\"in\"]");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

}  // namespace
}  // namespace volara::platform
