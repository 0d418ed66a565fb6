#pragma once

// The bridge's HTTP/1.1 server: one thread reads and writes every connection (epoll), so a connection
// costs a thread only while its request is being handled, never while it is being read, while its answer
// waits on something else, or while it carries an event stream.
//
// Requests are read in full (headers within a deadline, a body by Content-Length) before anything sees
// them; only requests the `admit` check lets in are handed to the worker pool. A connection that has not
// yet carried an admitted request is a stranger: each peer address may keep only a few strangers at a
// time, and the oldest gives way to a newer one, so local processes that open connections and dribble
// bytes cannot crowd out a page that holds the token.
//
// A handler answers through its Exchange, at once or later from any thread (a call waiting on a lane
// answers when the lane does); or turns the exchange into a stream that the loop fills whenever the
// handler says there is more (server-sent events).

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "common/util/mutex.h"

namespace volara::platform {

class HttpServer;

class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  httplib::Request request;

  // Sends the answer; only the first call counts. From any thread.
  void Respond(httplib::Response response);

  // Turns the exchange into a chunked stream. `pull` runs on the server's thread whenever the
  // connection can take more after Wake (and on every `keep_alive` without data): it returns what to
  // send and whether the stream ends after it. `closed` runs once when the stream's connection is gone.
  struct Stream {
    std::function<std::pair<std::string, bool>()> pull;
    std::function<void()> closed;
    std::chrono::milliseconds keep_alive{15000};
  };
  void StartStream(httplib::Response head, Stream stream);
  // There is something to pull. From any thread; cheap when called often.
  void Wake();

 private:
  friend class HttpServer;
  std::weak_ptr<HttpServer> server_;
  uint64_t connection_ = 0;
  util::Mutex mu_;
  bool answered_ GUARDED_BY(mu_) = false;
};

class HttpServer : public std::enable_shared_from_this<HttpServer> {
 public:
  struct Options {
    std::chrono::milliseconds header_timeout{2000};  // from the first byte of a request to its blank line
    std::chrono::milliseconds body_timeout{10000};   // for a body, restarted by every read that brings bytes
    std::chrono::milliseconds idle_timeout{5000};    // before the first byte of a request
    std::size_t strangers_per_peer = 16;
    std::chrono::milliseconds stranger_grace{500};  // a stranger younger than this is not sent away
    std::size_t max_connections = 2048;
    std::size_t max_header_bytes = 16 * 1024;
    std::size_t max_body_bytes = 64u << 20;
    std::size_t keep_alive_max = 1000;
    httplib::Headers default_headers;
  };
  using Admit = std::function<bool(const httplib::Request&)>;
  // Runs on a worker of `run`'s pool; answers through the exchange.
  using Handler = std::function<void(const std::shared_ptr<Exchange>&)>;
  // Hands work to the pool of threads that run handlers.
  using Run = std::function<void(std::function<void()>)>;

  static std::shared_ptr<HttpServer> Create(Options options, Admit admit, Handler handler, Run run);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:port (0 picks a free one). Returns the port, or -1.
  int Bind(int port);
  // Serves on a thread of its own until Stop.
  void Start();
  // Closes every connection (streams are told through `closed`) and ends the thread.
  void Stop();

  std::size_t Connections();

 private:
  friend class Exchange;
  struct Impl;
  explicit HttpServer(Options options, Admit admit, Handler handler, Run run);

  // From any thread: queue work for the loop and wake it.
  void Post(std::function<void(Impl&)> task);

  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

}  // namespace volara::platform
