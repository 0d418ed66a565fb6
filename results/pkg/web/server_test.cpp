/*
 * Tests the server over real loopback sockets, against routes that know one page, one resource and
 * one channel. The fixture starts it on a free port, and RawClient sends bytes as written and
 * gathers what comes back, so tests can compare status lines, the order of answers and whether the
 * connection was closed. The server works on its own thread, so tests poll its figures with
 * WaitUntil where they must wait for it to catch up.
 */
#include "results/pkg/web/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/mqtt/test_util.h"

namespace volara::results::web {
namespace {

using volara::mqtt::testing::WaitUntil;
using namespace std::chrono_literals;

// A raw TCP client: the tests must send what no well-behaved browser would.
class RawClient {
 public:
  // A failed connect is only recorded, so a test that depends on it has to ask Connected().
  explicit RawClient(uint16_t port, int receive_buffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // Set before connect, so that the small buffer already limits the window offered to the
    // server.
    if (receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { close(fd_); }

  bool Connected() const { return connected_; }
  void Send(const std::string& bytes) {
    // Expects one write to take everything. A failed ASSERT leaves this method but not the test
    // that called it.
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads until `done` holds for what was read, the peer closes, or 5 s pass.
  std::string ReadUntil(const std::function<bool(const std::string&)>& done) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done(in_) && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      // Waits in slices of 100 ms, so the deadline is looked at even when nothing arrives.
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[65536];
      ssize_t n = read(fd_, buf, sizeof buf);
      // An orderly end and a read error both count as closed.
      if (n <= 0) {
        closed_ = true;
        break;
      }
      in_.append(buf, static_cast<size_t>(n));
    }
    // Returns everything gathered since the connection began, not just the new part, so a later
    // call sees earlier answers too.
    return in_;
  }
  std::string ReadAll() {
    // The condition never holds, so this ends when the peer closes or after the 5 s. Requests
    // should therefore make the server close, or the test waits in vain.
    return ReadUntil([](const std::string&) { return false; });
  }
  // Reads whatever has arrived, without waiting.
  void Drain() {
    // What is read here is thrown away and not added to in_, so ReadUntil will not find it later.
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) return;
      char buf[65536];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) {
        closed_ = true;
        return;
      }
    }
  }
  bool Closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string in_;
};

class ServerTest : public ::testing::Test {
 protected:
  void Start(ServerOptions options = {}) {
    // Overrides whatever the test set, so that runs side by side do not fight over a port.
    options.port = 0;
    Routes routes;
    routes.get = [](std::string_view path) -> std::optional<Response> {
      if (path == "/")
        return Response{200, "text/html; charset=utf-8", Chunk{nullptr, "<p>page</p>"}, {}, "no-cache"};
      if (path == "/api/events") return Response{200, "application/json", Chunk::Own("[]"), {}, "no-cache"};
      return std::nullopt;
    };
    routes.stream = [](std::string_view path) -> std::optional<std::string> {
      if (path == "/api/stream/events") return std::string("events");
      // An empty name still marks the path as a stream. routes.current then returns null for it,
      // which exercises the 404 of the stream branch instead of that of routes.get.
      if (path.starts_with("/api/stream/")) return std::string();
      return std::nullopt;
    };
    routes.current = [](const std::string& channel) -> std::shared_ptr<const std::string> {
      return channel == "events" ? std::make_shared<const std::string>("[]") : nullptr;
    };
    ASSERT_TRUE(server_.Start(options, routes));
  }
  uint16_t Port() { return server_.Port(); }

  Server server_;
};

// Without a line end find gives npos and the whole text is returned, so an empty answer shows up
// as an empty status.
std::string StatusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

TEST_F(ServerTest, AnswersOnlyGetsOfKnownPathsWithSecurityHeaders) {
  ServerOptions options;
  // Low enough for the filler header below: its 10 + 2000 + 2 bytes pass the bound of 1024 by
  // themselves.
  options.max_request_bytes = 1024;
  Start(options);
  struct Case {
    const char* why;
    std::string request;
    const char* status;
  };
  const std::string big_header = "X-Filler: " + std::string(2000, 'a') + "\r\n";
  // Some statuses follow from the order of checks. "OPTIONS *" gets 400 because the target is
  // checked before the method, and the path of 3000 characters gets 431 because the head's bound
  // of 1024 is hit before the target's length is looked at.
  const Case cases[] = {
      {"a page", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
      {"the head of a page", "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
      {"an API resource, query ignored", "GET /api/events?x=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
      {"an unknown path", "GET /etc/passwd HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"a climb out of the assets", "GET /../../etc/passwd HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"an escaped climb", "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"a broken escape", "GET /%zz HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"an escaped NUL", "GET /%00 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"a POST", "POST /api/events HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 405 Method Not Allowed"},
      {"a PUT", "PUT / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"a DELETE", "DELETE /api/events HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"an OPTIONS", "OPTIONS * HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"a GET with a body", "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.1 413 Content Too Large"},
      {"a chunked GET", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 413 Content Too Large"},
      {"a head past the bound", "GET / HTTP/1.1\r\n" + big_header + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a path past the bound", "GET /" + std::string(3000, 'a') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"not HTTP", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"another HTTP version", "GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
      {"a stream that names nothing", "GET /api/stream/nothing HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A new connection for each case, since a refusal closes the one it came on.
    RawClient client(Port());
    ASSERT_TRUE(client.Connected());
    client.Send(c.request);
    std::string response =
        client.ReadUntil([](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; });
    EXPECT_EQ(StatusLine(response), c.status);
    // Refusals are held to the same headers as pages.
    for (const auto& header : SecurityHeaders())
      EXPECT_NE(response.find(header + "\r\n"), std::string::npos) << header;
  }
  // Refusals close the connection; a HEAD has no body.
  RawClient head(Port());
  // Asking for the close lets ReadAll end with the answer instead of running into its deadline.
  head.Send("HEAD / HTTP/1.1\r\nConnection: close\r\n\r\n");
  std::string all = head.ReadAll();
  // The head ends in a blank line, so any body would show up after it.
  EXPECT_TRUE(all.ends_with("\r\n\r\n")) << all;
}

TEST_F(ServerTest, KeepsAliveAndAnswersRequestsInOrder) {
  Start();
  RawClient client(Port());
  // Both requests go out in one write, so the second can already be in the server's buffer while
  // the first is answered.
  client.Send("GET / HTTP/1.1\r\n\r\nGET /api/events HTTP/1.1\r\n\r\n");
  std::string both = client.ReadUntil([](const std::string& s) { return s.ends_with("[]"); });
  EXPECT_NE(both.find("<p>page</p>"), std::string::npos);
  EXPECT_LT(both.find("<p>page</p>"), both.find("[]"));
  // Neither request asked for a close, so no end of the connection may have been seen up to the
  // second answer.
  EXPECT_FALSE(client.Closed());
}

TEST_F(ServerTest, StreamsPublishedMessagesToTheirChannel) {
  Start();
  RawClient client(Port());
  client.Send("GET /api/stream/events HTTP/1.1\r\n\r\n");
  // This first event comes from routes.current, before anything is published.
  std::string first =
      client.ReadUntil([](const std::string& s) { return s.find("data: []\n\n") != std::string::npos; });
  EXPECT_NE(first.find("Content-Type: text/event-stream"), std::string::npos);
  // The client may read its first event before the loop has updated its figures, hence the wait.
  ASSERT_TRUE(WaitUntil([&] { return server_.Stats().streams == 1; }));
  // Sent before the message that is waited for. Messages are delivered in order, so a leak from
  // the other channel would already be in the text when the second one arrives.
  server_.Publish("other", std::make_shared<const std::string>("{\"no\":1}"));
  server_.Publish("events", std::make_shared<const std::string>("[{\"eCd\":\"A\"}]"));
  std::string next =
      client.ReadUntil([](const std::string& s) { return s.find("[{\"eCd\":\"A\"}]") != std::string::npos; });
  EXPECT_NE(next.find("data: [{\"eCd\":\"A\"}]\n\n"), std::string::npos);
  EXPECT_EQ(next.find("{\"no\":1}"), std::string::npos);
}

TEST_F(ServerTest, DropsAStreamClientThatStopsReading) {
  ServerOptions options;
  options.max_queued_bytes = 64 * 1024;
  Start(options);
  RawClient reader(Port());
  // A small receive buffer, and nothing reads from it until the end, so the server's queue for
  // this client fills soon.
  RawClient stalled(Port(), 4096);
  reader.Send("GET /api/stream/events HTTP/1.1\r\n\r\n");
  stalled.Send("GET /api/stream/events HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(WaitUntil([&] { return server_.Stats().streams == 2; }));
  // Far more than the socket buffers and the bound hold; the reader keeps reading all along.
  auto message = std::make_shared<const std::string>(std::string(16 * 1024, 'x'));
  int sent = 0;
  // Each round publishes one more message, so the condition itself builds the backlog. Draining
  // the reader every time keeps its own queue from reaching the bound.
  ASSERT_TRUE(WaitUntil(
      [&] {
        server_.Publish("events", message);
        ++sent;
        reader.Drain();
        return server_.Stats().dropped_slow == 1;
      },
      10s));
  // Needs no wait: the drop is counted under the same lock as the stream count that goes with it.
  EXPECT_EQ(server_.Stats().streams, 1u);
  // What the dropped client held is gone: only the reader's share can still be queued.
  EXPECT_LE(server_.Stats().queued_bytes, options.max_queued_bytes);
  // A frame is 16384 + 8 = 16392 bytes, so four unsent ones make 65568 and pass the bound of
  // 65536. More than four messages means that the socket buffers took some before the drop.
  EXPECT_GT(sent, 4);
  // The stalled client, reading at last, finds its connection closed.
  stalled.ReadAll();
  // ReadAll first returns what the kernel still held for this client and then meets the end.
  EXPECT_TRUE(stalled.Closed());
}

TEST_F(ServerTest, LimitsTheRateOfOneAddress) {
  ServerOptions options;
  // The bucket starts with 3 tokens and earns one per second, so three quick requests pass and the
  // following ones are refused.
  options.requests_per_second = 1;
  options.request_burst = 3;
  Start(options);
  std::vector<std::string> statuses;
  for (int i = 0; i < 5; ++i) {
    // Each request has its own connection, which shows that the limit goes by address.
    RawClient client(Port());
    client.Send("GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
    statuses.push_back(StatusLine(client.ReadAll()));
  }
  EXPECT_EQ(statuses[0], "HTTP/1.1 200 OK");
  // The fourth status is not checked: a run that takes a second earns a token and lets it through.
  EXPECT_EQ(statuses[2], "HTTP/1.1 200 OK");
  EXPECT_EQ(statuses[4], "HTTP/1.1 429 Too Many Requests");
  // Counted before the refusal is sent, so having read the answer is enough and no wait is needed.
  EXPECT_GE(server_.Stats().rate_limited, 1u);
}

TEST_F(ServerTest, ClosesAConnectionThatNeverFinishesItsRequest) {
  ServerOptions options;
  options.request_timeout_s = 1;
  Start(options);
  RawClient client(Port());
  // Without a blank line the head stays unfinished in the server's buffer. The timer looks once a
  // second, so with a timeout of 1 s the 408 comes well inside ReadAll's 5 s.
  client.Send("GET / HTTP/1.1\r\nHost: slow");
  std::string response = client.ReadAll();
  EXPECT_EQ(StatusLine(response), "HTTP/1.1 408 Request Timeout");
  EXPECT_TRUE(client.Closed());
}

}  // namespace
}  // namespace volara::results::web
