// The broker program end to end: our `broker` binary with its plugin inside a real
// mosquitto, a sandboxed data folder per test, real MQTT clients on loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>

#include <algorithm>
#include <regex>

#include "broker/test_support.h"

namespace volara::broker::testing {
namespace {

// Shared by the tests below: a sandbox and one port per test. A broker held by a local variable of
// a test body is destroyed before sandbox_, whose folder it uses, because the fixture's members
// live until the body has ended.
class BrokerTest : public ::testing::Test {
 protected:
  MosquittoLib lib_;
  Sandbox sandbox_;
  // Chosen once per test, so a second broker or one started by hand meets the same port.
  int port_ = volara::testing::FreeLoopbackPort();

  // Hands back the process even when it does not listen in time: ASSERT_TRUE cannot be used in a
  // function that returns a value, so the failure is recorded and the test goes on.
  std::unique_ptr<BrokerProcess> StartBroker() {
    auto broker =
        std::make_unique<BrokerProcess>(sandbox_, std::vector<std::string>{"-p", std::to_string(port_)});
    EXPECT_TRUE(broker->WaitUntilListening(port_)) << broker->Output();
    return broker;
  }

  std::string AppLog() const { return ReadText(sandbox_.applog()); }

  // Searches the whole log, so a line from earlier in the test matches as well. A test that waits
  // for the same text twice needs the old log out of the way first.
  bool WaitForLog(const std::string& text) const {
    return WaitFor([&] { return AppLog().find(text) != std::string::npos; });
  }

  // Replaces the accounts file. Truncating it first leaves an empty file, which is the whole
  // result for an empty list; mosquitto_passwd without -c then adds one user per call. A failed
  // ASSERT_EQ leaves this helper but not the test that called it.
  void WriteAccounts(const std::vector<std::pair<std::string, std::string>>& accounts) {
    std::filesystem::create_directories(sandbox_.data_folder());
    const auto path = sandbox_.accounts().string();
    std::ofstream(path, std::ios::trunc).close();
    for (const auto& [user, password] : accounts) {
      ASSERT_EQ(RunProgram({"mosquitto_passwd", "-b", path, user, password}), 0);
    }
  }
};

// Ends a broker started by hand when a test stops early.
struct KillOnExit {
  pid_t pid;
  // The test on pid matters: kill with -1, the result of a failed fork, would signal every process
  // it may reach, and with 0 the test's own process group. Waiting after the kill reaps the child,
  // so no zombie remains.
  ~KillOnExit() {
    if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
  }
};

// Lines in another form, such as the version banner and the blank line after it, are left out. The
// tag is five characters wide, "INFO " or "ERROR", and a blank follows it, which is why the
// expected texts have two blanks after INFO and one after ERROR.
std::vector<std::string> LogMessages(const std::string& text) {
  // "yyyy/mm/dd hh:mm:ss TAG message" -> "TAG message"
  static const std::regex kLine(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ((INFO |ERROR) .*)$)");
  std::vector<std::string> messages;
  for (const auto& line : Lines(text)) {
    std::smatch match;
    if (std::regex_match(line, match, kLine)) messages.push_back(match[1]);
  }
  return messages;
}

// Runs the broker once per signal and compares the complete list of messages, so an extra, missing
// or reordered line fails the test.
TEST_F(BrokerTest, StartsListeningAndClosesCleanlyOnEachTerminationSignal) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    // The log is appended to, so without this the second round would still see the lines of the
    // first. In the first round there may be no file, which remove accepts.
    std::filesystem::remove(sandbox_.applog());
    auto broker = StartBroker();
    Client client("control-5");
    EXPECT_EQ(client.Connect(port_), 0);
    client.Disconnect();
    // Waiting here settles the order of the lines. If the signal came first, the removal could be
    // logged after "MQTT broker closing...", as happens for clients still connected at that point.
    ASSERT_TRUE(WaitForLog("Removed client : Control"));

    EXPECT_EQ(broker->Stop(sig), 0);
    const auto output = broker->Output();
    const auto lines = Lines(output);
    // Guards the two index accesses below.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("Volara Broker 1.6.0/build.")) << lines[0];
    EXPECT_EQ(lines[1], "");

    const auto messages = LogMessages(AppLog());
    EXPECT_EQ(LogMessages(output), messages) << "console and file carry the same lines";
    const std::vector<std::string> expected = {
        "INFO  MQTT broker initializing...",
        "INFO  No accounts configured: every client is admitted.",
        "INFO  MQTT broker started.",
        "INFO  TCP port " + std::to_string(port_) + " standby...",
        "INFO  New client : Control (Client id: control-5, Address: 127.0.0.1, User: )",
        "INFO  Removed client : Control (Client id: control-5, Address: 127.0.0.1, User: )",
        "INFO  MQTT broker closing...",
        "INFO  MQTT broker closed.",
    };
    EXPECT_EQ(messages, expected);
  }
}

TEST_F(BrokerTest, LabelsClientsByTheKindTheirIdNames) {
  struct Case {
    std::string id;
    std::string kind;
  };
  // The cases mark the limits of the id forms: a lane number of three digits and a last number of
  // six digits are recognised, while "lane-1000-5" with four and "control-1234567" with seven are
  // labelled Unknown. Such clients are still served; the kind is just a label in the log.
  const std::vector<Case> cases = {
      {"lane-007-123", "Lane 007"},
      {"lane-007-123456", "Lane 007"},
      {"control-5", "Control"},
      {"view-9", "View"},
      {"foo", "Unknown"},
      {"lane-1000-5", "Unknown"},
      {"control-1234567", "Unknown"},
  };
  auto broker = StartBroker();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Client client(c.id);
    ASSERT_EQ(client.Connect(port_, "range"), 0) << "every id is served";
    const std::string rest = " : " + c.kind + " (Client id: " + c.id + ", Address: 127.0.0.1, User: range)";
    // The newline at the end makes the match reach the end of the line, so nothing may follow the
    // user field.
    EXPECT_TRUE(WaitForLog("INFO  New client" + rest + "\n"));
    client.Disconnect();
    EXPECT_TRUE(WaitForLog("INFO  Removed client" + rest + "\n"));
  }
  EXPECT_EQ(broker->Stop(), 0);
}

TEST_F(BrokerTest, ClientsStillConnectedWhenItClosesAreLoggedAsRemoved) {
  auto broker = StartBroker();
  Client lane("lane-012-77");
  ASSERT_EQ(lane.Connect(port_), 0);
  ASSERT_TRUE(WaitForLog("New client : Lane 012"));
  EXPECT_EQ(broker->Stop(), 0);
  const auto messages = LogMessages(AppLog());
  // The indexes below count from the end, and size() is unsigned: with fewer than three messages,
  // size() - 3 would wrap to a huge index.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[messages.size() - 3], "INFO  MQTT broker closing...");
  // The removal must fall between the closing and closed lines, so the broker reports its
  // remaining clients before it says it is done.
  EXPECT_EQ(messages[messages.size() - 2],
            "INFO  Removed client : Lane 012 (Client id: lane-012-77, Address: 127.0.0.1, User: )");
  EXPECT_EQ(messages.back(), "INFO  MQTT broker closed.");
}

TEST_F(BrokerTest, AppliesTheAccountRule) {
  enum class File { kNone, kAccounts, kUnparseable, kEmpty, kUnreadable };
  struct Case {
    const char* name;
    File file;
    std::string user;
    std::string password;
    bool admitted;
  };
  // An anonymous client gets in when there is no account, but is refused once accounts exist. The
  // two cases with a broken file pin the other half of the rule: a file that cannot be used is not
  // treated as a file without accounts.
  const std::vector<Case> cases = {
      {"no file admits anyone", File::kNone, "anyone", "anything", true},
      {"no file admits anonymous", File::kNone, "", "", true},
      {"empty file admits anyone", File::kEmpty, "anyone", "x", true},
      {"right password", File::kAccounts, "alice", "s3cret pass", true},
      {"second account", File::kAccounts, "bob", "hunter2", true},
      {"wrong password", File::kAccounts, "alice", "s3cret", false},
      {"other user's password", File::kAccounts, "bob", "s3cret pass", false},
      {"unknown user", File::kAccounts, "carol", "s3cret pass", false},
      {"no user name", File::kAccounts, "", "", false},
      {"unparseable file refuses everyone", File::kUnparseable, "alice", "s3cret pass", false},
      {"unreadable file refuses everyone", File::kUnreadable, "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the data folder, so no accounts file of the case before decides the
    // result.
    std::filesystem::remove_all(sandbox_.data_folder());
    if (c.file == File::kAccounts) WriteAccounts({{"alice", "s3cret pass"}, {"bob", "hunter2"}});
    if (c.file == File::kEmpty) WriteAccounts({});
    if (c.file == File::kUnparseable) {
      WriteAccounts({{"alice", "s3cret pass"}});
      // The line before it is valid and the client uses that account's right password, yet is
      // refused: one bad line makes the whole file unusable, not just its own account.
      std::ofstream(sandbox_.accounts(), std::ios::app) << "bob:hunter2\n";  // never hashed
    }
    // A folder in the place of the file cannot be read as a file even by root, for whom removing
    // the read permission would have no effect.
    if (c.file == File::kUnreadable) std::filesystem::create_directories(sandbox_.accounts());
    auto broker = StartBroker();
    if (c.file == File::kUnparseable) {
      EXPECT_TRUE(WaitForLog("ERROR Accounts file " + sandbox_.accounts().string() + " is not valid"));
    }
    if (c.file == File::kUnreadable) {
      EXPECT_TRUE(WaitForLog("ERROR Accounts file " + sandbox_.accounts().string() + " cannot be read"));
    }
    Client client("lane-003-42");
    EXPECT_EQ(client.Connect(port_, c.user, c.password),
              c.admitted ? 0 : MOSQ_ERR_CONN_REFUSED /* 5, not authorised */);
    client.Disconnect();
    // Written so that "New client : Lane 003" and "Refused client : Lane 003" both match, which
    // lets one wait serve admitted and refused clients.
    ASSERT_TRUE(WaitForLog("client : Lane 003"));
    // The log is read after the broker has ended, so a removal line written after the wait above
    // is in it too.
    EXPECT_EQ(broker->Stop(), 0);
    const auto log = AppLog();
    // Refused clients must leave neither a "New client" nor a "Removed client" line, and admitted
    // ones no "Refused client" line; the three checks together rule out mixed results.
    EXPECT_EQ(log.find("New client : Lane 003") != std::string::npos, c.admitted);
    EXPECT_EQ(log.find("Removed client : Lane 003") != std::string::npos, c.admitted);
    EXPECT_EQ(log.find("Refused client : Lane 003") != std::string::npos, !c.admitted);
    // An empty password would be found in any text, so a control character is searched for in its
    // place.
    EXPECT_EQ(log.find(c.password.empty() ? "\x01" : c.password), std::string::npos)
        << "a password never reaches the log";
  }
}

TEST_F(BrokerTest, AccountEditsTakeEffectWithoutARestart) {
  auto broker = StartBroker();
  Client before("view-1");
  EXPECT_EQ(before.Connect(port_), 0);

  // The accounts file appears while the broker is running. There is no wait before the next
  // connection, so the broker must take the edit into account by the time it judges that client.
  WriteAccounts({{"alice", "secret"}});
  Client anonymous("view-2");
  EXPECT_EQ(anonymous.Connect(port_), MOSQ_ERR_CONN_REFUSED);
  Client alice("view-3");
  EXPECT_EQ(alice.Connect(port_, "alice", "secret"), 0);

  // Without the file the broker is back at no accounts, so an anonymous client gets in again; the
  // accounts read earlier must not linger.
  std::filesystem::remove(sandbox_.accounts());
  Client after("view-4");
  EXPECT_EQ(after.Connect(port_), 0);
  EXPECT_EQ(broker->Stop(), 0);
}

// Publishes at QoS 1 and waits for the broker's acknowledgement, which it sends also for
// a message it drops, once it has decided about it.
void PublishAndWait(Client& client, const std::string& topic, const std::string& payload) {
  // Compares with the count before the call, so the helper works repeatedly on one client.
  const int before = client.acknowledged();
  // The last two arguments ask for QoS 1, without which no acknowledgement would come, and for a
  // message that is not retained.
  ASSERT_EQ(mosquitto_publish(client.handle(), nullptr, topic.c_str(), static_cast<int>(payload.size()),
                              payload.data(), 1, false),
            MOSQ_ERR_SUCCESS);
  ASSERT_TRUE(client.LoopUntil([&] { return client.acknowledged() > before; }, 10s));
}

// Reads until the watcher has the marker it published last: whatever the broker accepted
// before that has reached it by then.
std::vector<std::string> DrainedTopics(Client& watcher) {
  // The watcher needs a subscription that covers the marker topic and must be allowed to publish
  // on it; otherwise the wait below runs its full 10 seconds and fails.
  PublishAndWait(watcher, "volara/v2/test/marker", "");
  EXPECT_TRUE(watcher.LoopUntil(
      [&] {
        const auto topics = watcher.topics();
        return !topics.empty() && topics.back() == "volara/v2/test/marker";
      },
      10s));
  auto topics = watcher.topics();
  // Takes the marker off again, so callers can compare the result directly with the topics they
  // expect.
  topics.pop_back();
  return topics;
}

TEST_F(BrokerTest, RolesLimitWhatEachAccountMayPublishAndSubscribe) {
  // The account "plain" is left out of the roles file below, which is why the log counts four
  // accounts with a role and not five.
  WriteAccounts({{"lane1", "p1"}, {"office", "pc"}, {"screen", "pv"}, {"public", "pr"}, {"plain", "pp"}});
  // Besides four roles the file has a comment line and a blank after one colon, and both must be
  // accepted.
  std::ofstream(sandbox_.data_folder() / "roles") << "# who does what\nlane1:lane 1\noffice: control\n"
                                                  << "screen:view\npublic:results\n";
  auto broker = StartBroker();
  ASSERT_TRUE(WaitForLog("INFO  Roles loaded: 4 accounts have a role"));
  Client watcher("watcher");
  ASSERT_EQ(watcher.Connect(port_, "plain", "pp"), 0);  // an account without role: anything goes
  // Covers each topic the cases publish on, so what this client receives is what the broker let
  // through.
  ASSERT_TRUE(watcher.Subscribe("volara/v2/#", 1));
  ASSERT_EQ(watcher.granted(), 1);

  enum class Act { kPublish, kSubscribe };
  struct Case {
    const char* user;
    const char* password;
    Act act;
    const char* topic;  // under volara/v2/
    bool allowed;
  };
  // A lane number counts as a whole topic level: lane 1 may not publish under monitor/10 although
  // the text starts alike. A wildcard passes inside the own lane, as in "lane/ope/1/#", but not
  // where it would span other lanes, as in "lane/ope/+/change-event". The control role sends
  // requests ("req/9") but not answers ("res/9"), and the view and results roles may subscribe
  // widely while, in these cases, they publish requests and nothing else.
  const Case cases[] = {
      {"lane1", "p1", Act::kPublish, "lane/monitor/1/target-info", true},
      {"lane1", "p1", Act::kPublish, "lane/monitor/1/new-target-signal", false},  // names nobody
      {"lane1", "p1", Act::kPublish, "lane/req/1/shot-list/res/42", true},
      {"lane1", "p1", Act::kPublish, "lane/monitor/2/target-info", false},
      {"lane1", "p1", Act::kPublish, "lane/monitor/10/target-info", false},
      {"lane1", "p1", Act::kPublish, "lane/req/2/shot-list/res/42", false},
      {"lane1", "p1", Act::kPublish, "lane/ope/1/change-event", false},
      {"lane1", "p1", Act::kSubscribe, "lane/ope/1/#", true},
      {"lane1", "p1", Act::kSubscribe, "lane/req/1/+/req/+", true},
      {"lane1", "p1", Act::kSubscribe, "lane/monitor/1/new-target-signal", true},
      {"lane1", "p1", Act::kSubscribe, "lane/ope/2/change-event", false},
      {"lane1", "p1", Act::kSubscribe, "lane/ope/+/change-event", false},
      {"lane1", "p1", Act::kSubscribe, "lane/monitor/+/latest-shot", false},
      {"lane1", "p1", Act::kSubscribe, "#", false},
      {"office", "pc", Act::kPublish, "lane/ope/2/change-event", true},
      {"office", "pc", Act::kPublish, "lane/req/2/event/req/9", true},
      {"office", "pc", Act::kPublish, "lane/monitor/2/target-info", false},
      {"office", "pc", Act::kPublish, "lane/req/2/event/res/9", false},
      {"office", "pc", Act::kSubscribe, "#", true},
      {"screen", "pv", Act::kPublish, "lane/ope/2/change-event", false},
      {"screen", "pv", Act::kPublish, "lane/monitor/2/latest-shot", false},
      {"screen", "pv", Act::kPublish, "lane/req/2/event-score/req/5", true},
      {"screen", "pv", Act::kSubscribe, "lane/monitor/+/latest-shot", true},
      {"public", "pr", Act::kPublish, "lane/ope/2/insert-zero", false},
      {"public", "pr", Act::kPublish, "lane/req/2/shot-list/req/7", true},
      {"public", "pr", Act::kSubscribe, "#", true},
      {"plain", "pp", Act::kPublish, "lane/ope/2/change-event", true},
  };
  // Gives each client an id of its own, because a broker closes an existing connection when
  // another client arrives with the same id.
  int serial = 0;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    const std::string topic = std::string("volara/v2/") + c.topic;
    SCOPED_TRACE(std::string(c.user) + (c.act == Act::kPublish ? " publishes " : " subscribes ") + topic);
    Client client(std::string(c.user) + "-" + std::to_string(++serial));
    ASSERT_EQ(client.Connect(port_, c.user, c.password), 0);
    if (c.act == Act::kPublish) {
      // The acknowledgement comes for a dropped message too, so it says nothing about permission;
      // the watcher's list does. Waiting for it before the next case keeps the messages in the
      // order of the cases.
      PublishAndWait(client, topic, "{}");
      if (c.allowed) expected.push_back(topic);
    } else {
      ASSERT_TRUE(client.Subscribe(topic, 1));
      // A granted subscription returns its QoS, here 1; 0x80 is MQTT's code for a refused one.
      EXPECT_EQ(client.granted(), c.allowed ? 1 : 0x80);
    }
    client.Disconnect();
  }
  // One comparison at the end covers both directions: a refused message that got through would be
  // an extra entry, an allowed one that was dropped a missing entry. No waiting for something not
  // to arrive is needed.
  EXPECT_EQ(DrainedTopics(watcher), expected);
  EXPECT_TRUE(
      WaitForLog("INFO  Refused publishing on volara/v2/lane/monitor/2/target-info (role lane 1) : "));
  EXPECT_TRUE(WaitForLog("INFO  Refused subscribing to volara/v2/# (role lane 1) : "));
  EXPECT_EQ(broker->Stop(), 0);
}

// A broken roles file refuses everyone, as a broken accounts file does; without accounts
// nobody proves who they are, so roles do not apply and everyone is admitted as before.
TEST_F(BrokerTest, RolesApplyOnlyWithAccountsAndABrokenRolesFileRefusesEveryone) {
  std::filesystem::create_directories(sandbox_.data_folder());
  // The number 1000 is what makes this file invalid; the same line with lane 1 is accepted further
  // down.
  std::ofstream(sandbox_.data_folder() / "roles") << "lane1:lane 1000\n";
  auto broker = StartBroker();
  ASSERT_TRUE(
      WaitForLog("ERROR Roles file " + (sandbox_.data_folder() / "roles").string() + " is not valid"));
  Client anyone("view-1");
  // There are no accounts yet, so the broken roles file causes an error line but keeps nobody out.
  EXPECT_EQ(anyone.Connect(port_), 0);
  WriteAccounts({{"lane1", "p1"}});
  Client lane("lane-001-1");
  // The user name and password are right; the broken roles file alone causes the refusal, as the
  // same login succeeds once the file is repaired.
  EXPECT_EQ(lane.Connect(port_, "lane1", "p1"), MOSQ_ERR_CONN_REFUSED);
  // Replaces the broken content while the broker runs, so this also checks that an edited roles
  // file is taken up without a restart.
  std::ofstream(sandbox_.data_folder() / "roles", std::ios::trunc) << "lane1:lane 1\n";
  Client fixed("lane-001-2");
  EXPECT_EQ(fixed.Connect(port_, "lane1", "p1"), 0);
  EXPECT_EQ(broker->Stop(), 0);
}

// A new-target signal takes the lane of its number off the broker, so only the lane it
// names may send it, whether accounts are configured or not.
TEST_F(BrokerTest, NewTargetSignalsCountOnlyFromTheLaneTheyName) {
  auto broker = StartBroker();
  Client watcher("watcher");
  ASSERT_EQ(watcher.Connect(port_), 0);
  ASSERT_TRUE(watcher.Subscribe("volara/v2/#", 1));
  struct Case {
    const char* sender;
    const char* topic_lane;
    const char* payload;
    bool allowed;
  };
  // A signal passes when cId is the sender's own client id and the lane number agrees in id, topic
  // and tNum. Each refused case breaks part of that: "lane-002-6" names itself correctly but
  // signals for lane 1, and "lane-001-7" uses its own topic with tNum 2. A payload that is not
  // JSON or lacks cId is refused too. "lane-1000-5" passes although the log would label it
  // Unknown, so the rule does not depend on that label.
  const Case cases[] = {
      {"lane-001-5", "1", R"({"tNum":1,"cId":"lane-001-5"})", true},
      {"lane-1000-5", "1000", R"({"tNum":1000,"cId":"lane-1000-5"})", true},
      {"attacker", "1", R"({"tNum":1,"cId":"lane-001-9"})", false},
      {"lane-001-6", "1", R"({"tNum":1,"cId":"lane-001-9"})", false},
      {"lane-002-6", "1", R"({"tNum":1,"cId":"lane-002-6"})", false},
      {"lane-001-7", "1", R"({"tNum":2,"cId":"lane-001-7"})", false},
      {"lane-001-8", "1", "not json", false},
      {"lane-001-8", "1", R"({"tNum":1})", false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sender) + " " + c.payload);
    const std::string topic = std::string("volara/v2/lane/monitor/") + c.topic_lane + "/new-target-signal";
    Client sender(c.sender);
    ASSERT_EQ(sender.Connect(port_), 0);
    PublishAndWait(sender, topic, c.payload);
    if (c.allowed) expected.push_back(topic);
    // Two cases use the id "lane-001-8", so the first connection is closed before the id appears
    // again.
    sender.Disconnect();
  }
  // With no accounts configured the refused signals are still missing here, so this rule works
  // without the account and role checks.
  EXPECT_EQ(DrainedTopics(watcher), expected);
  EXPECT_TRUE(
      WaitForLog("INFO  Refused a new-target signal that names another client on "
                 "volara/v2/lane/monitor/1/new-target-signal : Unknown (Client id: attacker"));
  EXPECT_EQ(broker->Stop(), 0);
}

// On a terminal the tags and client words are coloured; the file never gets colour codes.
TEST_F(BrokerTest, ColoursTheConsoleOnATerminal) {
  int master = -1;
  int slave = -1;
  // Creates a pseudo terminal: the broker writes to the slave end as if to a real console, and the
  // test reads the same output from the master end.
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string programdata = sandbox_.programdata().string();
  const std::string port = std::to_string(port_);
  const pid_t pid = fork();
  if (pid == 0) {
    // The child sets its environment before execl, which passes it on. PROGRAMDATA leads the
    // broker to the sandbox, as the log checks at the end rely on.
    setenv("PROGRAMDATA", programdata.c_str(), 1);
    // By convention NO_COLOR asks programs to leave out colours, so a value inherited from the
    // test run could spoil the checks below.
    unsetenv("NO_COLOR");
    dup2(slave, STDOUT_FILENO);
    const std::string exe = std::string(VOLARA_BIN_DIR) + "/broker";
    execl(exe.c_str(), exe.c_str(), "-p", port.c_str(), nullptr);
    // Reached if execl fails. _exit ends the child without running the exit handlers or flushing
    // the buffers it copied from the test program; 127 is the shell's code for a command that was
    // not found.
    _exit(127);
  }
  // From here on a failed ASSERT leaves the test early, and the guard then ends the broker.
  KillOnExit guard(pid);
  close(slave);
  // Without this, read would block as soon as no output is pending, and WaitFor could not reach
  // its time limit.
  fcntl(master, F_SETFL, O_NONBLOCK);
  std::string console;
  const auto read_console = [&] {
    char buffer[4096];
    // Takes what is there now: read gives -1 when nothing is pending, and the loop ends. Pieces
    // collect in console, so text split over two reads is still found.
    for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) console.append(buffer, got);
  };
  ASSERT_TRUE(WaitFor([&] {
    read_console();
    return console.find("standby...") != std::string::npos;
  }));
  {
    // Destroying the client at the end of the block ends its connection, which leads to the
    // "Removed client" line awaited next.
    Client client("view-9");
    ASSERT_EQ(client.Connect(port_), 0);
  }
  ASSERT_TRUE(WaitFor([&] {
    read_console();
    return console.find("Removed client") != std::string::npos;
  }));
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  guard.pid = 0;  // reaped: the id may belong to someone else now
  close(master);
  // The codes give white on blue for the tag, green for a new client and magenta for a removed
  // one; "\x1b[0m" switches back to normal before the rest of the text.
  EXPECT_NE(console.find(" \x1b[37;44mINFO \x1b[0m MQTT broker started."), std::string::npos) << console;
  EXPECT_NE(console.find("\x1b[32mNew client\x1b[0m : View"), std::string::npos);
  EXPECT_NE(console.find("\x1b[35mRemoved client\x1b[0m : View"), std::string::npos);
  // The escape character starts each colour code, so its absence shows that none reached the file.
  EXPECT_EQ(AppLog().find('\x1b'), std::string::npos);
  EXPECT_NE(AppLog().find(" INFO  New client : View"), std::string::npos);
}

// Tests and scripts often start the broker with its output on a pipe they never read;
// once that pipe is full the broker must go on serving and keep logging to its file.
TEST_F(BrokerTest, KeepsServingWhenNobodyReadsItsConsole) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const std::string programdata = sandbox_.programdata().string();
  const std::string port = std::to_string(port_);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("PROGRAMDATA", programdata.c_str(), 1);
    // Standard output becomes the pipe's write end. The test does not read from the other end at
    // any point, so the pipe fills up.
    dup2(out[1], STDOUT_FILENO);
    const std::string exe = std::string(VOLARA_BIN_DIR) + "/broker";
    execl(exe.c_str(), exe.c_str(), "-p", port.c_str(), nullptr);
    _exit(127);
  }
  KillOnExit guard(pid);
  close(out[1]);
  ASSERT_TRUE(WaitForLog("standby..."));
  // Asks for the real capacity instead of assuming one. With 65536 bytes this makes 655 clients,
  // whose 1310 connect and disconnect lines come to more than 131000 bytes, about twice what the
  // pipe holds.
  const int pipe_size = fcntl(out[0], F_GETPIPE_SZ);
  constexpr int kLineBytes = 100;              // a connect or disconnect line is longer than this
  const int clients = pipe_size / kLineBytes;  // twice the lines it takes to fill the pipe
  for (int i = 0; i < clients; ++i) {
    Client client("view-" + std::to_string(i));
    // A broker stuck on writing to the full pipe would stop answering, and one of the later
    // connections would fail here.
    ASSERT_EQ(client.Connect(port_), 0) << "client " << i;
  }
  // The last client connects long after the pipe is full, so its line shows that logging to the
  // file went on.
  EXPECT_TRUE(WaitForLog("Removed client : View (Client id: view-" + std::to_string(clients - 1) + ","));
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  guard.pid = 0;  // reaped: the id may belong to someone else now
  close(out[0]);
  // Closing has to work with the pipe still full as well: the broker must end by itself with code
  // 0, not through a signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(AppLog().ends_with("INFO  MQTT broker closed.\n"));
}

TEST_F(BrokerTest, PortInUseGivesAnErrorAndTheProcessStaysUp) {
  auto first = StartBroker();
  // Shares sandbox and port with the first broker, so both use the same log file. The checks below
  // therefore read the second broker's own console output.
  BrokerProcess second(sandbox_, {"-p", std::to_string(port_)});
  ASSERT_TRUE(second.WaitForOutput("ERROR")) << second.Output();
  // The error is already out at this point; the pause gives the process time to end, if it were
  // going to, before the next check.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(second.Running());
  EXPECT_EQ(second.Stop(), 0);
  const auto messages = LogMessages(second.Output());
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[messages.size() - 3],
            "ERROR TCP port " + std::to_string(port_) + " cannot be served: Address already in use.");
  EXPECT_EQ(messages[messages.size() - 2], "INFO  MQTT broker closing...");
  EXPECT_EQ(messages.back(), "INFO  MQTT broker closed.");
  // The standby line tells that the port is being served, so it must not appear for a broker that
  // failed to get it.
  EXPECT_EQ(second.Output().find("standby"), std::string::npos);

  Client client("control-1");
  EXPECT_EQ(client.Connect(port_), 0) << "the first broker still serves";
  EXPECT_EQ(first->Stop(), 0);
}

// A broker restarted on its port while the old one is still closing: the port frees a moment
// later, and the new broker serves it without an error.
TEST_F(BrokerTest, APortFreedSoonAfterTheStartIsServed) {
  // SOCK_CLOEXEC keeps this socket out of the broker started below. An inherited copy would go on
  // holding the port after the test closes its own.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port_));
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);

  BrokerProcess broker(sandbox_, {"-p", std::to_string(port_)});
  // Keeps the port taken while the broker starts, so its first attempt should find it in use.
  std::this_thread::sleep_for(800ms);
  close(holder);
  ASSERT_TRUE(broker.WaitUntilListening(port_)) << broker.Output();
  Client client("control-3");
  EXPECT_EQ(client.Connect(port_), 0);
  client.Disconnect();
  EXPECT_EQ(broker.Stop(), 0);
  // Output is checked after the stop, so it covers the whole run: a port that was busy for a
  // moment must not be reported as an error.
  EXPECT_EQ(broker.Output().find("ERROR"), std::string::npos) << broker.Output();
  const auto messages = LogMessages(AppLog());
  // Exactly one initializing line means that the broker waited for the port within one start and
  // did not begin again from the top.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "INFO  MQTT broker initializing..."), 1);
}

TEST_F(BrokerTest, APortThatIsNotANumberGivesAnErrorAndTheProcessStaysUp) {
  // 0 and 65536 lie just outside the range of usable ports. The last value starts with a usable
  // number but goes on after a line break; it must be refused as a whole, not read up to the
  // break.
  for (const std::string port : {"abc", "0", "65536", "1883\nplugin /tmp/x.so"}) {
    BrokerProcess broker(sandbox_, {"-p", port});
    ASSERT_TRUE(broker.WaitForOutput("ERROR TCP port cannot be opened:")) << broker.Output();
    EXPECT_TRUE(broker.Running());
    EXPECT_EQ(broker.Stop(), 0);
    EXPECT_NE(broker.Output().find("MQTT broker closed."), std::string::npos);
  }
}

// A subscriber that stops reading for a while (a busy control screen) must still get
// every QoS 1 message afterwards; mosquitto's stock limits would drop all but ~1000.
TEST_F(BrokerTest, KeepsEveryQos1MessageForASubscriberThatFallsBehind) {
  constexpr int kMessages = 20000;
  auto broker = StartBroker();
  Client subscriber("control-7");
  ASSERT_EQ(subscriber.Connect(port_), 0);
  ASSERT_TRUE(subscriber.Subscribe("volara/v2/lane/monitor/+/trajectory", 1));

  Client publisher("lane-001-1");
  ASSERT_EQ(publisher.Connect(port_), 0);
  // Lets up to 1000 messages await their acknowledgement at once, which keeps 20000 QoS 1 messages
  // from going out in very small groups.
  mosquitto_int_option(publisher.handle(), MOSQ_OPT_SEND_MAXIMUM, 1000);
  // The publisher gets a thread of its own, while the subscriber's network loop is not run until
  // the wait further down. That is how the subscriber falls behind.
  publisher.StartThread();
  const std::string payload(200, 'x');
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_EQ(mosquitto_publish(publisher.handle(), nullptr, "volara/v2/lane/monitor/1/trajectory",
                                static_cast<int>(payload.size()), payload.data(), 1, false),
              MOSQ_ERR_SUCCESS);
  }
  // Once all 20000 are acknowledged the broker has taken them over, so from here on a missing
  // message would be one that it dropped.
  ASSERT_TRUE(WaitFor([&] { return publisher.acknowledged() == kMessages; }, 60s))
      << publisher.acknowledged();

  // Now the subscriber reads again. The count must reach the full 20000, so one lost message makes
  // this run into its time limit.
  EXPECT_TRUE(subscriber.LoopUntil([&] { return subscriber.received() == kMessages; }, 30s))
      << subscriber.received();
  EXPECT_EQ(broker->Stop(), 0);
}

// A full range at once: 300 lanes connect and stream, one control hears every message.
TEST_F(BrokerTest, ServesAFullRangeOf300Lanes) {
  constexpr int kLanes = 300;
  constexpr int kMessagesPerLane = 50;
  auto broker = StartBroker();
  Client control("control-1");
  ASSERT_EQ(control.Connect(port_), 0);
  ASSERT_TRUE(control.Subscribe("volara/v2/lane/monitor/+/trajectory", 1));

  std::vector<std::unique_ptr<Client>> lanes;
  for (int lane = 1; lane <= kLanes; ++lane) {
    char id[32];
    // Pads the lane to three digits, the form the broker labels as a lane: lane 7 gets the id
    // "lane-007-1007". The topics below use the plain number, as in "monitor/7".
    std::snprintf(id, sizeof id, "lane-%03d-%d", lane, 1000 + lane);
    lanes.push_back(std::make_unique<Client>(id));
    ASSERT_EQ(lanes.back()->Connect(port_), 0) << id;
  }
  // The control reads in a thread of its own, because this thread is busy publishing for the lanes
  // and then running their loops.
  control.StartThread();
  const std::string payload(300, 't');
  for (int lane = 1; lane <= kLanes; ++lane) {
    const std::string topic = "volara/v2/lane/monitor/" + std::to_string(lane) + "/trajectory";
    for (int i = 0; i < kMessagesPerLane; ++i) {
      ASSERT_EQ(mosquitto_publish(lanes[lane - 1]->handle(), nullptr, topic.c_str(),
                                  static_cast<int>(payload.size()), payload.data(), 1, false),
                MOSQ_ERR_SUCCESS);
    }
  }
  // The lanes have no threads, so this function also does their network work: a lane with fewer
  // than 50 acknowledgements gets one turn of its loop per call. The timeout of 0 keeps a quiet
  // lane from holding up the others. It returns true in a call where no lane needed a turn.
  const auto all_acknowledged = [&] {
    bool all = true;
    for (auto& lane : lanes) {
      if (lane->acknowledged() < kMessagesPerLane) {
        all = false;
        mosquitto_loop(lane->handle(), 0, 1);
      }
    }
    return all;
  };
  EXPECT_TRUE(WaitFor(all_acknowledged, 120s));
  // 300 lanes with 50 messages each make 15000, and the single control must receive them all.
  EXPECT_TRUE(WaitFor([&] { return control.received() == kLanes * kMessagesPerLane; }, 60s))
      << control.received();
  // Destroys the 300 clients in one go, so the broker has to handle a burst of connections ending.
  // The removal lines of lanes 1 and 300 stand for the rest.
  lanes.clear();
  EXPECT_TRUE(WaitFor([&] {
    const auto log = AppLog();
    return log.find("Removed client : Lane 300") != std::string::npos &&
           log.find("Removed client : Lane 001") != std::string::npos;
  }));
  EXPECT_EQ(broker->Stop(), 0);
}

// Reads the list that Linux keeps for the main thread of the process, so a child started by
// another thread would not show up. Returns an empty list if the text holds no number.
std::vector<pid_t> Children(pid_t pid) {
  std::istringstream text(
      ReadText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  std::vector<pid_t> children;
  for (pid_t child; text >> child;) children.push_back(child);
  return children;
}

TEST_F(BrokerTest, StartsMosquittoAgainWhenItDiesWhileServing) {
  auto broker = StartBroker();
  const auto children = Children(broker->pid());
  // The broker's one child is taken to be mosquitto; with more children, children[0] could be
  // another process.
  ASSERT_EQ(children.size(), 1u);
  kill(children[0], SIGKILL);
  ASSERT_TRUE(broker->WaitForOutput("ERROR MQTT broker stopped serving: mosquitto ended with signal 9."));
  // The output already has a "TCP port" line from the first start, so finding one proves nothing.
  // rfind takes the last, which lies behind the error once the restarted mosquitto serves the
  // port.
  ASSERT_TRUE(WaitFor([&] {
    const auto output = broker->Output();
    return output.rfind("TCP port") > output.find("stopped serving");
  }));
  Client client("view-2");
  EXPECT_EQ(client.Connect(port_), 0);
  EXPECT_EQ(broker->Stop(), 0);
}

TEST_F(BrokerTest, MosquittoEndsWhenTheProgramIsKilled) {
  auto broker = StartBroker();
  const auto children = Children(broker->pid());
  ASSERT_EQ(children.size(), 1u);
  // SIGKILL cannot be handled, so the broker gets no chance to stop mosquitto itself; the child
  // has to end without its help.
  kill(broker->pid(), SIGKILL);
  // Signal 0 sends nothing and just tells whether the process exists. mosquitto is a child of the
  // broker, not of the test, so waitpid could not be used here.
  EXPECT_TRUE(WaitFor([&] { return kill(children[0], 0) != 0; }, 10s))
      << "mosquitto outlived the broker and keeps the port";
}

TEST_F(BrokerTest, ServiceCommandsSayClearlyWhenSystemdIsMissing) {
  // This folder exists where systemd is the running init system, the same test sd_booted uses.
  // There the commands would act on the real machine, so the test is skipped.
  if (access("/run/systemd/system", F_OK) == 0) {
    GTEST_SKIP() << "systemd runs here; the test must not install a real service";
  }
  for (const std::string command : {"install", "uninstall", "start", "stop", "restart"}) {
    BrokerProcess broker(sandbox_, {command});
    // Unlike a port that cannot be served, a failed service command ends the process by itself,
    // with code 1.
    EXPECT_EQ(broker.WaitExit(), 1);
    const auto messages = LogMessages(broker.Output());
    ASSERT_EQ(messages.size(), 1u) << broker.Output();
    EXPECT_TRUE(messages[0].starts_with("ERROR Service command [" + command + "] failed: ")) << messages[0];
    EXPECT_NE(messages[0].find("systemd"), std::string::npos);
    // A service command must not go on to run the broker after it has failed.
    EXPECT_EQ(AppLog().find("MQTT broker initializing"), std::string::npos);
  }
}

}  // namespace
}  // namespace volara::broker::testing
