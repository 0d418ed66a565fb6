#include "control/pkg/datalink/sius_rank_link.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/testing/sandbox.h"
#include "control/pkg/datalink/datalink_event.h"
#include "control/pkg/datalink/shot_record.h"

namespace volara::control::datalink {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

entity::Time At(const char* rfc3339) { return *entity::Time::Parse(rfc3339); }

// An empty field in the middle is kept but an empty last one is lost: "a;;b" gives three fields,
// "a;" gives one.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ';')) out.push_back(field);
  return out;
}

TEST(ShotRecordTest, GoldenLines) {
  entity::ConfirmedShot example;
  example.TNum = 5;
  example.CScore = 1000;
  example.OScore = 1040;
  example.InnerTen = true;
  example.Mode = "R";
  example.X = 123;
  example.Y = -456;
  example.MShotCount = 7;
  example.Timestamp = At("2024-05-18T10:21:07.0513+09:00");
  EXPECT_EQ(
      FormatShotRecord(1234, "RING", example),
      "_SHOT;4;5;1234;60;0;10:21:07.05;3;1;512;10;104;0;7;0.00123000;-0.00456000;900;0;0;655.35;1196046705;"
      "65535;0;0\r\n");

  entity::ConfirmedShot new_year = example;
  new_year.TNum = 1;
  new_year.Illegal = true;
  new_year.X = -5;
  new_year.Y = 0;
  new_year.Timestamp = At("2025-01-01T00:00:00.009-05:00");
  EXPECT_EQ(FormatShotRecord(7, "RING", new_year),
            "_SHOT;0;1;7;60;0;00:00:00.00;12;1;512;10;104;0;7;-0.00005000;0.00000000;900;0;0;655.35;0;65535;"
            "0;0\r\n");
}

TEST(ShotRecordTest, Fields) {
  struct Case {
    const char* name;
    entity::ConfirmedShot shot;
    const char* accuracy;
    std::vector<std::pair<size_t, std::string>> fields;  // 1-based field number, value
  };
  entity::ConfirmedShot sighting_zero;
  sighting_zero.TNum = 12;
  sighting_zero.Mode = "S";
  sighting_zero.NoCoordinate = true;
  sighting_zero.SShotCount = 3;
  sighting_zero.MShotCount = 9;
  sighting_zero.Timestamp = At("2024-03-01T12:00:00+01:00");
  entity::ConfirmedShot disabled;
  disabled.TNum = 12;
  disabled.Mode = "R";
  disabled.CScore = disabled.OScore = 970;
  disabled.Disabled = true;
  disabled.MShotCount = 4;
  disabled.Timestamp = At("2024-03-01T12:00:00+01:00");
  entity::ConfirmedShot far_out = disabled;
  far_out.Disabled = false;
  far_out.X = -1234567;
  far_out.Y = 99999;
  far_out.Mode = "X";
  const Case cases[] = {
      {"sighting zero without coordinates",
       sighting_zero,
       "DECIMAL",
       {{9, "16"}, {10, "288"}, {11, "0"}, {12, "0"}, {14, "3"}, {15, "-3"}, {16, "-3"}}},
      {"disabled match 9.7",
       disabled,
       "DECIMAL",
       {{8, "3"}, {9, "16"}, {10, "8"}, {11, "97"}, {12, "0"}, {14, "4"}}},
      {"accuracy other than RING counts as decimal", disabled, "ring", {{9, "16"}, {11, "97"}}},
      {"other mode counts nothing",
       far_out,
       "RING",
       {{10, "0"}, {11, "9"}, {12, "97"}, {14, "0"}, {15, "-12.34567000"}, {16, "0.99999000"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = FormatShotRecord(1, c.accuracy, c.shot);
    ASSERT_TRUE(line.ends_with("\r\n"));
    auto f = Split(line.substr(0, line.size() - 2));
    ASSERT_EQ(f.size(), 24u) << line;
    for (const auto& [n, v] : c.fields) EXPECT_EQ(f[n - 1], v) << "field " << n << " of " << line;
  }
}

// A raw TCP client standing in for SIUS Rank.
class RankClient {
 public:
  explicit RankClient(uint16_t port, int rcvbuf = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connect because TCP window scaling is settled during the handshake. A small
    // buffer makes a client that does not read fill up the server's side sooner.
    if (rcvbuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    socklen_t len = sizeof addr;
    // connect has given the socket a local port by now. The link sees this address as the peer and
    // puts it in its notices.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    local_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  }
  ~RankClient() { Close(); }
  bool connected() const { return connected_; }
  const std::string& local() const { return local_; }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes with a reset, as a client that vanishes does, dropping whatever was still unread.
  void Reset() {
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
  }

  // Reads until n complete lines have arrived (or the limit passes); returns them without CR LF.
  std::vector<std::string> ReadLines(size_t n, std::chrono::milliseconds limit = 10s) {
    auto deadline = Clock::now() + limit;
    std::vector<std::string> lines;
    for (;;) {
      size_t pos;
      // Takes lines already buffered before waiting for more, and stops at n so that surplus lines
      // stay for the next call. A record split over two reads stays in buffer_ until its CR LF
      // arrives.
      while (lines.size() < n && (pos = buffer_.find("\r\n", start_)) != std::string::npos) {
        lines.push_back(buffer_.substr(start_, pos - start_));
        start_ = pos + 2;
      }
      if (start_ > 65536 || lines.size() == n) {
        buffer_.erase(0, start_);
        start_ = 0;
      }
      if (lines.size() == n || !Fill(deadline)) return lines;
    }
  }

  // True when the server closed the connection before the limit.
  bool WaitClosed(std::chrono::milliseconds limit = 5s) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      // Fill returns false for a time-out as well, so eof_ tells the two apart. Data still queued
      // before the close is read first and lands in buffer_.
      if (!Fill(deadline) && eof_) return true;
    }
    return eof_;
  }

 private:
  bool Fill(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[65536];
    ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    // Zero is an orderly close and a negative result an error such as a reset; both count as the
    // end of the connection.
    if (r <= 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(buf, static_cast<size_t>(r));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string local_;
  std::string buffer_;
  size_t start_ = 0;
};

class SiusRankLinkTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    ctx_.bus.Subscribe(bus::kNotifyEvent, [this](const bus::NotificationData& n) {
      std::lock_guard lock(mu_);
      notes_.push_back(n.Text);
    });
    HandleNewSiusRankLinkClient(&ctx_, [this](const std::string& address) {
      std::lock_guard lock(mu_);
      clients_.push_back(address);
    });
    link_.SetContext(&ctx_);
  }
  void TearDown() override {
    link_.Stop();
    ctx_.bus.Close();
    SandboxedTest::TearDown();
  }

  std::vector<std::string> TakeNotes() {
    // Flushed before taking mu_, because the handler that fills notes_ needs that mutex too. Each
    // call empties the list, so the next one returns just what came after.
    ctx_.bus.Flush();
    std::lock_guard lock(mu_);
    return std::exchange(notes_, {});
  }

  // A successful connect means only that the kernel has queued the connection; the link counts it
  // later. Tests wait here before publishing, since a record sent earlier could miss the client.
  bool WaitClients(size_t n) {
    auto deadline = Clock::now() + 5s;
    while (link_.ClientCount() != n && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return link_.ClientCount() == n;
  }

  uint16_t Start() {
    // Port 0 lets the system choose a free one, which is read back at the end. The start notice is
    // consumed here, so later checks begin with an empty list.
    link_.Listen(0);
    EXPECT_TRUE(link_.IsEnabled());
    EXPECT_EQ(TakeNotes(), std::vector<std::string>{"SiusRank互換リンクを開始しました"});
    return link_.ListeningPort();
  }

  bus::Context ctx_;
  SiusRankLinkApi link_;
  std::mutex mu_;
  std::vector<std::string> notes_;
  std::vector<std::string> clients_;
};

entity::ConfirmedShot Shot(uint64_t tnum, uint64_t n) {
  entity::ConfirmedShot s;
  s.TNum = tnum;
  s.Mode = n < 5 ? "S" : "R";
  s.OScore = 700 + (n * 37) % 390;
  s.CScore = n % 11 == 0 ? 0 : s.OScore;
  s.InnerTen = s.OScore >= 1040;
  s.Disabled = n % 13 == 0;
  s.NoCoordinate = n % 17 == 0;
  s.X = static_cast<int64_t>(n * 911 % 2000) - 1000;
  s.Y = static_cast<int64_t>(n * 577 % 2000) - 1000;
  if (s.Mode == "S")
    s.SShotCount = n + 1;
  else
    s.MShotCount = n - 4;
  auto t =
      entity::Time::Parse("2024-12-31T23:59:50.123+09:00")->Instant() + std::chrono::milliseconds(n * 1530);
  s.Timestamp = entity::Time(t, 9 * 3600);
  return s;
}

// Reads a record back on its own terms and checks it against the shot it came from.
void CheckRecord(const std::string& line, const entity::ConfirmedShot& s, uint64_t start_num) {
  auto f = Split(line);
  ASSERT_EQ(f.size(), 24u) << line;
  EXPECT_EQ(f[0], "_SHOT");
  EXPECT_EQ(std::stoull(f[1]) + 1, s.TNum);
  EXPECT_EQ(std::stoull(f[2]), s.TNum);
  EXPECT_EQ(std::stoull(f[3]), start_num);

  // Local wall-clock time of the shot through the C library, as a cross-check of the chrono code.
  std::time_t local = std::chrono::system_clock::to_time_t(
                          std::chrono::time_point_cast<std::chrono::seconds>(s.Timestamp.Instant())) +
                      s.Timestamp.OffsetSeconds();
  std::tm tm{};
  gmtime_r(&local, &tm);
  long centis = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(s.Timestamp.Instant().time_since_epoch())
          .count() %
      1000 / 10);
  char tod[16];
  std::snprintf(tod, sizeof tod, "%02d:%02d:%02d.%02ld", tm.tm_hour, tm.tm_min, tm.tm_sec, centis);
  EXPECT_EQ(f[6], tod);
  long long since_new_year = ((tm.tm_yday * 24LL + tm.tm_hour) * 60 + tm.tm_min) * 60 + tm.tm_sec;
  EXPECT_EQ(std::stoll(f[20]), since_new_year * 100 + centis);

  int flags = std::stoi(f[9]);
  EXPECT_EQ((flags & 32) != 0, s.Mode == "S");
  EXPECT_EQ((flags & 512) != 0, s.InnerTen);
  EXPECT_EQ((flags & 8) != 0, s.Disabled);
  EXPECT_EQ((flags & 256) != 0, s.CScore == 0);
  EXPECT_EQ(f[8], "16");
  // NOLINTNEXTLINE(bugprone-integer-division): truncated, as the link writes it
  EXPECT_DOUBLE_EQ(std::stod(f[10]) / 10.0, static_cast<double>(s.CScore / 10) / 10.0);
  EXPECT_EQ(std::stoull(f[13]), s.Mode == "S" ? s.SShotCount : s.MShotCount);
  if (s.NoCoordinate) {
    EXPECT_EQ(f[14], "-3");
    EXPECT_EQ(f[15], "-3");
  } else {
    EXPECT_NEAR(std::stod(f[14]), s.X / 100000.0, 1e-12);
    EXPECT_NEAR(std::stod(f[15]), s.Y / 100000.0, 1e-12);
    EXPECT_EQ(f[14].size() - f[14].find('.'), 9u);
  }
}

// A whole match crosses the year boundary and reaches a ranking client intact and in order.
TEST_F(SiusRankLinkTest, WholeMatchReachesTheClient) {
  uint16_t port = Start();
  RankClient client(port);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(WaitClients(1));
  constexpr size_t kShots = 65;
  for (size_t n = 0; n < kShots; ++n) link_.PublishConfirmedShot(2001, "DECIMAL", Shot(8, n));
  auto lines = client.ReadLines(kShots);
  ASSERT_EQ(lines.size(), kShots);
  for (size_t n = 0; n < kShots; ++n) {
    SCOPED_TRACE(n);
    CheckRecord(lines[n], Shot(8, n), 2001);
  }
  EXPECT_EQ(TakeNotes(),
            std::vector<std::string>{"SiusRankが接続されました (接続元:" + client.local() + ")"});
  std::lock_guard lock(mu_);
  EXPECT_EQ(clients_, std::vector<std::string>{client.local()});
}

TEST_F(SiusRankLinkTest, TwoClientsOneLeaves) {
  uint16_t port = Start();
  RankClient a(port), b(port);
  ASSERT_TRUE(WaitClients(2));
  link_.PublishConfirmedShot(1, "RING", Shot(1, 5));
  EXPECT_EQ(a.ReadLines(1).size(), 1u);
  EXPECT_EQ(b.ReadLines(1).size(), 1u);

  a.Close();
  ASSERT_TRUE(WaitClients(1));
  link_.PublishConfirmedShot(1, "RING", Shot(1, 6));
  link_.PublishConfirmedShot(1, "RING", Shot(1, 7));
  auto lines = b.ReadLines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1] + "\r\n", FormatShotRecord(1, "RING", Shot(1, 7)));
  auto notes = TakeNotes();
  EXPECT_NE(std::find(notes.begin(), notes.end(), "SiusRankが切断されました (接続元:" + a.local() + ")"),
            notes.end());

  // Stopping drops the remaining client and reports the stop.
  link_.Stop();
  EXPECT_FALSE(link_.IsEnabled());
  EXPECT_TRUE(b.WaitClosed());
  notes = TakeNotes();
  EXPECT_NE(std::find(notes.begin(), notes.end(), "SiusRank互換リンクを停止しました"), notes.end());
  EXPECT_NE(std::find(notes.begin(), notes.end(), "SiusRankが切断されました (接続元:" + b.local() + ")"),
            notes.end());
}

// Clients that never read, or vanish with data in flight, cost the others nothing.
TEST(SiusRankLinkBacklogTest, StuckAndVanishingClientsDoNotHoldUpOthers) {
  constexpr size_t kBacklog = 64 * 1024;
  SiusRankLinkApi link(kBacklog);
  link.Listen(0);
  ASSERT_TRUE(link.IsEnabled());
  RankClient reader(link.ListeningPort());
  RankClient stuck(link.ListeningPort(), 4096);
  RankClient vanishing(link.ListeningPort(), 4096);
  auto deadline = Clock::now() + 5s;
  while (link.ClientCount() != 3 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(link.ClientCount(), 3u);

  // Enough to fill the kernel's buffers towards the stuck client and then its backlog.
  const std::string record = FormatShotRecord(1, "DECIMAL", Shot(3, 9));
  constexpr size_t kBatch = 200;
  // About 8 MiB in all; a record of 100 bytes would make 419 batches. The reader empties its
  // connection after each batch, so what waits for it stays near 20000 bytes, below the 64 KiB
  // backlog that the stuck client must exceed.
  const size_t batches = (8u << 20) / (record.size() * kBatch);
  for (size_t b = 0; b < batches; ++b) {
    for (size_t i = 0; i < kBatch; ++i) link.PublishRecord(record);
    // Reset after the fourth batch is published and before the reader takes it, so records for
    // this client can still be on their way.
    if (b == 3) vanishing.Reset();
    auto lines = reader.ReadLines(kBatch);
    ASSERT_EQ(lines.size(), kBatch) << "batch " << b;
    ASSERT_EQ(lines.back() + "\r\n", record);
  }
  deadline = Clock::now() + 5s;
  while (link.ClientCount() != 1 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(link.ClientCount(), 1u);
  EXPECT_TRUE(stuck.WaitClosed());
  EXPECT_TRUE(link.IsEnabled());
  link.PublishRecord(record);
  EXPECT_EQ(reader.ReadLines(1).size(), 1u);
  link.Stop();
}

TEST_F(SiusRankLinkTest, ListenFailures) {
  // A port held by another program.
  int other = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(testing::FreeLoopbackPort()));
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  link_.Listen(ntohs(addr.sin_port));
  EXPECT_FALSE(link_.IsEnabled());
  EXPECT_EQ(TakeNotes(),
            std::vector<std::string>{
                "SiusRank互換リンクを開始できません 有効なポート番号が設定されているか確認してください"});
  ::close(other);

  for (int64_t bad : {int64_t{-1}, int64_t{65536}, int64_t{1} << 40}) {
    link_.Listen(bad);
    EXPECT_FALSE(link_.IsEnabled());
    EXPECT_EQ(TakeNotes(),
              std::vector<std::string>{"SiusRank互換リンクを開始できません ポート番号が不正です"});
  }

  // Stop while stopped, and Listen while running, say nothing and change nothing.
  link_.Stop();
  uint16_t port = Start();
  link_.Listen(port + 1);
  EXPECT_EQ(link_.ListeningPort(), port);
  EXPECT_TRUE(TakeNotes().empty());
  link_.Stop();
  EXPECT_EQ(TakeNotes(), std::vector<std::string>{"SiusRank互換リンクを停止しました"});
  link_.Stop();
  EXPECT_TRUE(TakeNotes().empty());
  // The port is free again at once.
  link_.Listen(port);
  EXPECT_TRUE(link_.IsEnabled());
}

}  // namespace
}  // namespace volara::control::datalink
