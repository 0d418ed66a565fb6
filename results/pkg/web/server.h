#pragma once

// The public web server of the results website: one thread and epoll, so thousands of spectators
// holding an event stream cost a socket and a few hundred bytes each, not a thread.
//
// It answers GET and HEAD only, of what the routes know; everything else is refused before any route
// is asked. Every request is bounded (its head, its rate per remote address, the time to send it), and
// every answer carries the security headers. Streams are server-sent events on named channels: a
// published message is framed once and shared by every client of the channel. A client that does not
// read falls behind; once its unsent data passes a bound it is dropped, so it holds no more memory than
// that bound and never holds up the others.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/util/result.h"

namespace volara::results::web {

// Bytes to send: a view into `hold`, or into static data when `hold` is empty.
struct Chunk {
  std::shared_ptr<const std::string> hold;
  std::string_view bytes;

  static Chunk Own(std::string text) {
    auto p = std::make_shared<const std::string>(std::move(text));
    return {p, *p};
  }
  static Chunk Share(const std::shared_ptr<const std::string>& p) {
    return {p, p ? std::string_view(*p) : std::string_view()};
  }
};

struct Response {
  int status = 200;
  std::string content_type;
  Chunk body;
  // Whole header lines without their line end, such as "Content-Disposition: attachment".
  std::vector<std::string> headers;
  std::string cache_control = "no-cache";
};

struct ServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port
  size_t max_connections = 20000;
  size_t max_request_bytes = 8192;        // request line and headers
  size_t max_queued_bytes = 1024 * 1024;  // unsent data a client may hold before it is dropped
  double requests_per_second = 20;        // per remote address, 0: no limit
  double request_burst = 100;
  int request_timeout_s = 10;  // to send a whole request head
  int idle_timeout_s = 60;     // a kept-alive connection without a request
  int ping_interval_s = 15;    // a comment on every stream, so dead peers are found
};

struct Routes {
  // The answer to a GET of `path` (decoded, without the query); nullopt: 404.
  std::function<std::optional<Response>(std::string_view path)> get;
  // The channel of a stream path; nullopt when the path is no stream.
  std::function<std::optional<std::string>(std::string_view path)> stream;
  // The message a new client of a channel gets at once; null when the channel is unknown (404).
  std::function<std::shared_ptr<const std::string>(const std::string& channel)> current;
};

struct ServerStats {
  size_t connections = 0;
  size_t streams = 0;
  size_t queued_bytes = 0;    // unsent, over all clients
  uint64_t dropped_slow = 0;  // clients dropped for not reading
  uint64_t refused = 0;       // requests answered 4xx or 5xx
  uint64_t rate_limited = 0;  // of those, for their rate
};

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts serving on a thread of its own; the error says why it could not bind.
  util::Status Start(const ServerOptions& options, Routes routes);
  void Stop();
  // The bound port (useful with port 0).
  uint16_t Port() const;

  // Sends `data` (one line of JSON) as an event to every client of `channel`. Never waits.
  void Publish(const std::string& channel, std::shared_ptr<const std::string> data);

  ServerStats Stats();

 private:
  class Loop;
  std::unique_ptr<Loop> loop_;
};

// The security headers every answer carries.
const std::vector<std::string>& SecurityHeaders();

}  // namespace volara::results::web
