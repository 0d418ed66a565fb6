/*
 * Serves HTTP/1.x on the loopback address from one epoll thread, while handlers run wherever the
 * given Run puts them. Bytes travel from Accept through Readable and Process to Dispatch, which
 * checks admission and hands an Exchange to the handler. The answer returns through Post as a task
 * for the loop thread, which queues and flushes it, or starts a chunked stream fed by Pull.
 * Connections that have not yet carried an admitted request are "strangers", limited per peer
 * address. The expected order is Create, Bind, Start and finally Stop, which the destructor also
 * calls.
 */
#include "platform/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <unordered_map>
#include <vector>

#include "common/util/errno_text.h"
#include "common/util/logger.h"
#include "common/util/thread_name.h"

namespace volara::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Epoll events carry these ids instead of descriptors. Connection ids count up from 2 and are not
// reused, so a late event or task for a closed connection finds nothing, even when the kernel has
// given its descriptor number to a new one.
constexpr uint64_t kListenId = 0;
constexpr uint64_t kWakeId = 1;
constexpr uint64_t kFirstConnectionId = 2;

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// The size check comes first because std::equal reads as many characters of b as a has. The casts
// keep negative char values away from tolower, where they would be undefined.
bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Parses the request line and the headers (without the blank line). False when they are not HTTP/1.x.
bool ParseHead(std::string_view head, httplib::Request& req) {
  auto eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  // Two separate spaces are needed: "GET /a?x=1 HTTP/1.1" has them at 3 and 10, so the target is
  // the 6 characters from 4. A line with one space gives sp1 == sp2 and is refused.
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  req.version = std::string(line.substr(sp2 + 1));
  if (req.version != "HTTP/1.1" && req.version != "HTTP/1.0") return false;
  // Only targets that are paths pass; a full URL or "*" is refused.
  if (req.target.empty() || req.target.front() != '/') return false;
  auto q = req.target.find('?');
  // Without a '?', q is npos and the whole target is the path. Passing false leaves '+' as it is
  // in the path.
  req.path = httplib::detail::decode_url(req.target.substr(0, q), false);
  if (q != std::string::npos) httplib::detail::parse_query_text(req.target.substr(q + 1), req.params);
  std::string_view rest = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view h = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    if (h.empty()) continue;
    auto colon = h.find(':');
    // A line without a colon or with an empty name spoils the whole head, and Process answers 400.
    if (colon == std::string_view::npos || colon == 0) return false;
    req.headers.emplace(std::string(h.substr(0, colon)), std::string(Trim(h.substr(colon + 1))));
  }
  return true;
}

}  // namespace

// Once Start has run, the connection table and the stranger lists belong to the loop thread and
// need no lock. Other threads reach them through tasks, which mu guards together with stopping.
struct HttpServer::Impl {
  // A request moves from kIdle through kHead and kBody to kHandling. A plain answer leads back to
  // kIdle, possibly with output still waiting; a stream stays in kStreaming until the connection
  // closes.
  enum class State { kIdle, kHead, kBody, kHandling, kStreaming };

  struct Conn {
    uint64_t id = 0;
    int fd = -1;
    uint32_t peer = 0;
    State state = State::kIdle;
    bool trusted = false;  // has carried an admitted request
    bool close_after_write = false;
    bool peer_closed = false;  // the client sent all it will send
    bool want_write = false;   // EPOLLOUT is armed
    std::size_t requests = 0;
    // May hold the start of further requests behind the current one; Process cuts off just what it
    // has used.
    std::string in;
    std::size_t head_len = 0;
    std::size_t body_len = 0;
    std::string out;
    // How much of out has been sent. Flush resets both once everything is gone, so an empty out
    // means that nothing waits.
    std::size_t out_off = 0;
    // Scan closes the connection after this moment; max() means no limit. Streams are not measured
    // by it.
    Clock::time_point deadline = Clock::time_point::max();
    // While a handler works, this identifies the request whose answer is awaited; an answer from
    // any other exchange is dropped.
    std::shared_ptr<Exchange> exchange;
    Exchange::Stream stream;
    bool pull_wanted = false;
    Clock::time_point last_write{};
    // Valid only while trusted is false.
    std::list<uint64_t>::iterator stranger_it;
    Clock::time_point accepted{};
  };

  Options options;
  Admit admit;
  Handler handler;
  Run run;

  int epfd = -1;
  int listen_fd = -1;
  int wake_fd = -1;
  uint64_t next_id = kFirstConnectionId;
  std::unordered_map<uint64_t, Conn> conns;
  std::map<uint32_t, std::list<uint64_t>> strangers;  // per peer, oldest first
  // A copy of conns.size() that other threads can read without touching the map.
  std::atomic<std::size_t> count{0};
  Clock::time_point next_scan{};

  util::Mutex mu;
  std::deque<std::function<void(Impl&)>> tasks GUARDED_BY(mu);
  bool stopping GUARDED_BY(mu) = false;

  ~Impl() {
    for (auto& [id, c] : conns) ::close(c.fd);
    if (listen_fd >= 0) ::close(listen_fd);
    if (wake_fd >= 0) ::close(wake_fd);
    if (epfd >= 0) ::close(epfd);
  }

  // EPOLL_CTL_MOD replaces the whole mask, so both directions are rebuilt each time. Write
  // interest is wanted only while output is stuck, since a writable socket would otherwise wake
  // the loop without pause.
  void Watch(Conn& c, bool want_write) {
    epoll_event ev{};
    ev.events = (c.peer_closed ? 0u : EPOLLIN | EPOLLRDHUP) | (want_write ? EPOLLOUT : 0u);
    ev.data.u64 = c.id;
    epoll_ctl(epfd, EPOLL_CTL_MOD, c.fd, &ev);
    c.want_write = want_write;
  }

  void Untrust(Conn& c) {
    auto& list = strangers[c.peer];
    // Appending keeps the list in order of arrival, and the stored iterator lets ForgetStranger
    // remove the entry without a search.
    c.stranger_it = list.insert(list.end(), c.id);
  }
  void ForgetStranger(Conn& c) {
    if (c.trusted) return;
    auto it = strangers.find(c.peer);
    if (it == strangers.end()) return;
    it->second.erase(c.stranger_it);
    // A peer's entry goes with its last stranger, so a list found in the map has a front, as
    // TrimStrangers needs.
    if (it->second.empty()) strangers.erase(it);
  }

  // Erases the Conn, so references to it are dead afterwards. Callers that go on must look the id
  // up again; an unknown id is ignored.
  void Close(uint64_t id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    Conn& c = it->second;
    ForgetStranger(c);
    epoll_ctl(epfd, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    // Taken out before the erase and called last, so the callback runs when the table no longer
    // holds this connection.
    std::function<void()> closed;
    if (c.state == State::kStreaming) closed = std::move(c.stream.closed);
    conns.erase(it);
    count.store(conns.size(), std::memory_order_relaxed);
    if (closed) closed();
  }

  // A peer's oldest stranger gives way: whoever keeps connections open without a request cannot hold
  // the door shut for a page that arrives later and sends its request at once. A page's own burst (a
  // call per lane at once) is accepted before any of it is read, so the oldest first gets what it has
  // already sent read, and only one that has had a moment to speak and still has not is sent away.
  void TrimStrangers(uint32_t peer) {
    // Looked up anew each round because Readable and Close can remove the list. The test is >= to
    // leave room for the newcomer: with a limit of 8 and 8 waiting, one has to go.
    for (auto it = strangers.find(peer);
         it != strangers.end() && it->second.size() >= options.strangers_per_peer;
         it = strangers.find(peer)) {
      const uint64_t oldest = it->second.front();
      Readable(oldest);
      auto again = strangers.find(peer);
      if (again == strangers.end() || again->second.size() < options.strangers_per_peer) return;
      // The oldest has spoken or gone, so the next one gets its turn.
      if (again->second.front() != oldest) continue;
      auto old = conns.find(oldest);
      // The others arrived later, so none of them has used up its grace either. The limit may be
      // exceeded for now; Scan tries again.
      if (old != conns.end() && Clock::now() - old->second.accepted < options.stranger_grace) return;
      Close(oldest);
    }
  }

  void Accept() {
    for (;;) {
      sockaddr_in addr{};
      socklen_t len = sizeof addr;
      int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN, or out of descriptors: the rest wait in the backlog
      }
      const uint32_t peer = ntohl(addr.sin_addr.s_addr);
      // Trimming comes before the total limit is tested because it may free a place.
      TrimStrangers(peer);
      if (conns.size() >= options.max_connections) {
        ::close(fd);
        continue;
      }
      int yes = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      const uint64_t id = next_id++;
      Conn& c = conns[id];
      c.id = id;
      c.fd = fd;
      c.peer = peer;
      c.accepted = Clock::now();
      c.deadline = c.accepted + options.idle_timeout;
      Untrust(c);
      count.store(conns.size(), std::memory_order_relaxed);
      // Level-triggered, so bytes that arrived before this registration are still reported.
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP;
      ev.data.u64 = id;
      epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
    }
  }

  void Readable(uint64_t id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    Conn& c = it->second;
    char buf[16384];
    bool eof = false;
    bool got = false;
    for (;;) {
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) {
        got = true;
        // A stream's peer has nothing more to say; whatever it sends is dropped.
        if (c.state != State::kStreaming) c.in.append(buf, static_cast<std::size_t>(n));
        // Stops once more than one largest request is buffered; epoll reports again whatever is
        // left in the socket.
        if (c.in.size() > options.max_header_bytes + options.max_body_bytes + 4) break;
        continue;
      }
      if (n == 0)
        eof = true;
      else if (errno == EINTR)
        continue;
      else if (errno != EAGAIN && errno != EWOULDBLOCK)
        eof = true;
      break;
    }
    // A body's deadline moves with every read that brings some of it; headers have one deadline in all.
    if (got && c.state == State::kBody) c.deadline = Clock::now() + options.body_timeout;
    if (eof) {
      // A client that half-closes after its request still gets the answer it is waiting for; it is not
      // read again (the descriptor would report its end without pause).
      c.peer_closed = true;
      Watch(c, c.want_write);
      Process(c);
      // Process may have closed the connection and left c dangling, hence the fresh lookup.
      auto again = conns.find(id);
      if (again == conns.end()) return;
      Conn& d = again->second;
      // Stays open for a running handler or for unsent output of a plain answer; Flush closes it
      // when that is out. A stream ends here.
      if (d.state == State::kHandling || (d.state != State::kStreaming && !d.out.empty())) {
        d.close_after_write = true;
        return;
      }
      Close(id);
      return;
    }
    Process(c);
  }

  // The flag is set before Queue, which writes it into the Connection header and lets Flush close.
  // The connection may be gone on return, so callers leave at once.
  void Fail(Conn& c, int status) {
    c.close_after_write = true;
    httplib::Response res;
    res.status = status;
    Queue(c, res, false);
  }

  // Takes the buffered bytes as far as they reach and returns when more are needed; the state
  // remembers where to resume on the next read.
  void Process(Conn& c) {
    for (;;) {
      if (c.state == State::kHandling || c.state == State::kStreaming || c.close_after_write) return;
      if (c.state == State::kIdle) {
        if (c.in.empty()) return;
        c.state = State::kHead;
        // Set once, at the first byte, so sending a head in small pieces does not extend it.
        c.deadline = Clock::now() + options.header_timeout;
      }
      if (c.state == State::kHead) {
        auto end = c.in.find("\r\n\r\n");
        if (end == std::string::npos) {
          if (c.in.size() > options.max_header_bytes) Fail(c, 431);
          return;
        }
        // The end may arrive in the same read as an oversized head, so the limit is tested here as
        // well.
        if (end > options.max_header_bytes) return Fail(c, 431);
        auto ex = std::make_shared<Exchange>();
        if (!ParseHead(std::string_view(c.in).substr(0, end), ex->request)) return Fail(c, 400);
        auto& req = ex->request;
        // Bodies are delimited by Content-Length alone, so one announced by Transfer-Encoding gets
        // 411.
        if (req.has_header("Transfer-Encoding")) return Fail(c, 411);
        std::size_t length = 0;
        if (req.has_header("Content-Length")) {
          const std::string v = req.get_header_value("Content-Length");
          char* e = nullptr;
          errno = 0;
          unsigned long long n = std::strtoull(v.c_str(), &e, 10);
          // "12abc" stops before the end and a number too large for the type sets errno; both get
          // 400. A readable number over the body limit gets 413.
          if (v.empty() || *e != '\0' || errno != 0) return Fail(c, 400);
          if (n > options.max_body_bytes) return Fail(c, 413);
          length = static_cast<std::size_t>(n);
        }
        // The 4 covers the blank line's "\r\n\r\n". For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" end is
        // 23 and head_len 27; with a body of 5 bytes the request is complete at 32.
        c.head_len = end + 4;
        c.body_len = length;
        c.exchange = std::move(ex);
        c.state = State::kBody;
        c.deadline = Clock::now() + options.body_timeout;
      }
      if (c.state == State::kBody) {
        if (c.in.size() < c.head_len + c.body_len) return;
        auto ex = std::move(c.exchange);
        c.exchange = nullptr;
        ex->request.body = c.in.substr(c.head_len, c.body_len);
        c.in.erase(0, c.head_len + c.body_len);
        // The connection may be gone after this (a refusal closes it); what follows on it is read once
        // its answer has gone out.
        Dispatch(c, ex);
        return;
      }
    }
  }

  void Dispatch(Conn& c, const std::shared_ptr<Exchange>& ex) {
    auto& req = ex->request;
    const std::string connection = req.get_header_value("Connection");
    // Without a Connection header, 1.1 keeps the connection and 1.0 closes it.
    bool keep = req.version == "HTTP/1.1" ? !IEquals(connection, "close") : IEquals(connection, "keep-alive");
    ++c.requests;
    // With a maximum of 100, the 100th answer carries "Connection: close".
    if (c.requests >= options.keep_alive_max) keep = false;
    // Asked for every request, so a trusted connection can still be refused later.
    if (!admit(req)) {
      // Strangers are answered at once and sent away; nothing of theirs reaches a worker.
      httplib::Response res;
      res.status = 403;
      c.close_after_write = true;
      Queue(c, res, false);
      return;
    }
    if (!c.trusted) {
      // Must come before trusted is set, as ForgetStranger does nothing for a trusted connection
      // and would leave its id in the list.
      ForgetStranger(c);
      c.trusted = true;
    }
    c.close_after_write = !keep || c.peer_closed;
    c.state = State::kHandling;
    // A handler may take as long as it needs; Scan leaves the connection alone meanwhile.
    c.deadline = Clock::time_point::max();
    ex->connection_ = c.id;
    c.exchange = ex;
    // The handler and the exchange are captured by value, so the work does not touch the
    // connection, which may close before it ends.
    run([h = handler, ex] { h(ex); });
  }

  std::string Head(const httplib::Response& res, bool keep, bool chunked, std::size_t length) {
    const int status = res.status < 0 ? 200 : res.status;  // a handler that set no status answers 200
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    for (const auto& [k, v] : options.default_headers)
      if (!res.has_header(k)) out += k + ": " + v + "\r\n";
    // Framing headers set by a handler are skipped, because the values written below must match
    // what is really sent.
    for (const auto& [k, v] : res.headers) {
      if (IEquals(k, "Content-Length") || IEquals(k, "Connection") || IEquals(k, "Transfer-Encoding"))
        continue;
      out += k + ": " + v + "\r\n";
    }
    if (chunked) {
      out += "Transfer-Encoding: chunked\r\n";
    } else {
      out += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    out += keep ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    return out;
  }

  // State and deadline are settled before Flush, which uses the state to decide whether to close,
  // pull or read the next request. The caller's reference may be dead afterwards.
  void Queue(Conn& c, const httplib::Response& res, bool stream) {
    c.out += Head(res, !c.close_after_write, stream, res.body.size());
    if (!stream) c.out += res.body;
    c.exchange = nullptr;
    if (stream) {
      c.state = State::kStreaming;
      c.deadline = Clock::time_point::max();
    } else {
      c.state = State::kIdle;
      // Runs from now, before the answer is out, so a silent peer that does not take it is closed
      // too.
      c.deadline = Clock::now() + options.idle_timeout;
    }
    Flush(c.id);
  }

  // Writes what is waiting; false when the connection is gone.
  bool Flush(uint64_t id) {
    auto it = conns.find(id);
    if (it == conns.end()) return false;
    Conn& c = it->second;
    while (c.out_off < c.out.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE for the
      // whole process.
      ssize_t n = ::send(c.fd, c.out.data() + c.out_off, c.out.size() - c.out_off, MSG_NOSIGNAL);
      if (n > 0) {
        c.out_off += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!c.want_write) Watch(c, true);
        return true;
      }
      Close(id);
      return false;
    }
    c.out.clear();
    c.out_off = 0;
    if (c.want_write) Watch(c, false);
    // In kHandling, what just went out belonged to an earlier request; closing now would lose the
    // answer still to come.
    if (c.close_after_write && c.state != State::kHandling) {
      Close(id);
      return false;
    }
    if (c.state == State::kStreaming && c.pull_wanted) {
      c.pull_wanted = false;
      Pull(c, false);
      return conns.contains(id);
    }
    // A request that arrived behind the last one is already in the buffer, so no epoll event would
    // announce it.
    if (c.state == State::kIdle && !c.in.empty()) Process(c);
    return conns.contains(id);
  }

  // Asks the source for data only when the last batch has left, so a slow client does not make
  // output pile up here.
  void Pull(Conn& c, bool keep_alive) {
    if (!c.out.empty()) {
      c.pull_wanted = true;  // after what is waiting has gone out
      return;
    }
    auto [data, done] = c.stream.pull ? c.stream.pull() : std::pair<std::string, bool>{{}, true};
    // A line starting with a colon is a comment in server-sent events, so the page's event source
    // ignores it.
    if (data.empty() && !done && keep_alive) data = ": keep-alive\n\n";
    // Empty data must not be written as a chunk, since a chunk of size zero ends the body.
    if (!data.empty()) {
      char size[32];
      // Chunk sizes are hexadecimal: the 14 bytes of the keep-alive text go out behind "e\r\n".
      std::snprintf(size, sizeof size, "%zx\r\n", data.size());
      c.out += size;
      c.out += data;
      c.out += "\r\n";
      c.last_write = Clock::now();
    }
    if (done) {
      c.out += "0\r\n\r\n";
      c.close_after_write = true;
    }
    if (!c.out.empty()) Flush(c.id);
  }

  void Respond(uint64_t id, const std::shared_ptr<Exchange>& ex, const httplib::Response& res) {
    auto it = conns.find(id);
    if (it == conns.end() || it->second.exchange != ex) return;  // the client has gone
    Queue(it->second, res, false);
  }

  void StartStream(uint64_t id, const std::shared_ptr<Exchange>& ex, const httplib::Response& head,
                   Exchange::Stream stream) {
    auto it = conns.find(id);
    if (it == conns.end() || it->second.exchange != ex) {
      // The stream never began, but its owner still learns that it is over.
      if (stream.closed) stream.closed();
      return;
    }
    Conn& c = it->second;
    c.stream = std::move(stream);
    // Dispatch may have set this; left on, Flush would close the stream as soon as its head was
    // out.
    c.close_after_write = false;
    c.last_write = Clock::now();
    Queue(c, head, true);
    // Sends what the source already has, without waiting for a Wake. Queue may have closed the
    // connection, hence the lookup.
    if (auto again = conns.find(id); again != conns.end()) Pull(again->second, false);
  }

  void Wake(uint64_t id) {
    auto it = conns.find(id);
    if (it == conns.end() || it->second.state != State::kStreaming) return;
    Pull(it->second, false);
  }

  void Scan(Clock::time_point now) {
    // Ids are gathered first because Close and Pull can erase from the map being walked.
    std::vector<uint64_t> expired, quiet;
    for (auto& [id, c] : conns) {
      if (c.state == State::kStreaming) {
        if (c.out.empty() && now - c.last_write >= c.stream.keep_alive) quiet.push_back(id);
      } else if (now >= c.deadline) {
        expired.push_back(id);
      }
    }
    for (auto id : expired) Close(id);
    std::vector<uint32_t> crowded;
    for (const auto& [peer, list] : strangers)
      if (list.size() >= options.strangers_per_peer) crowded.push_back(peer);
    for (auto peer : crowded) TrimStrangers(peer);
    for (auto id : quiet)
      if (auto it = conns.find(id); it != conns.end()) Pull(it->second, true);
  }

  void Loop() {
    epoll_event events[64];
    for (;;) {
      const auto now = Clock::now();
      if (now >= next_scan) {
        Scan(now);
        next_scan = now + std::chrono::milliseconds(100);
      }
      // The cast cuts off fractions, so one is added: 40.7 ms left becomes 41, and the loop does
      // not wake just short of the scan.
      int timeout =
          static_cast<int>(
              std::chrono::duration_cast<std::chrono::milliseconds>(next_scan - Clock::now()).count()) +
          1;
      int n = epoll_wait(epfd, events, 64, std::max(timeout, 1));
      if (n < 0 && errno != EINTR) {
        VLOG_ERROR_E("Bridge cannot wait for its connections.", util::ErrnoText(errno));
        return;
      }
      for (int i = 0; i < n; ++i) {
        const uint64_t id = events[i].data.u64;
        const uint32_t ev = events[i].events;
        if (id == kListenId) {
          Accept();
        } else if (id == kWakeId) {
          uint64_t v;
          // One read resets the eventfd and the next fails, as it is non-blocking. This must
          // precede the swap: a signal arriving between a swap and a later read would be swallowed
          // with its task still queued.
          while (::read(wake_fd, &v, sizeof v) > 0) {
          }
          std::deque<std::function<void(Impl&)>> todo;
          bool stop = false;
          {
            util::MutexLock lock(mu);
            // Swapping lets other threads go on posting while the tasks run. Post refuses work
            // once stopping is set, so a batch taken together with stop is the last.
            todo.swap(tasks);
            stop = stopping;
          }
          // Answers handed over before the stop still go out before the connections close.
          for (auto& t : todo) t(*this);
          if (stop) return;
        } else {
          if (ev & EPOLLOUT) {
            if (!Flush(id)) continue;
          }
          if (ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) Readable(id);
        }
      }
    }
  }

  void CloseAll() {
    std::vector<uint64_t> ids;
    for (auto& [id, c] : conns) ids.push_back(id);
    for (auto id : ids) Close(id);
  }
};

// The first answer wins, whether plain or a stream; later ones are ignored. If the server is gone,
// the answer is dropped.
void Exchange::Respond(httplib::Response response) {
  {
    util::MutexLock lock(mu_);
    if (answered_) return;
    answered_ = true;
  }
  if (auto server = server_.lock())
    server->Post([id = connection_, self = shared_from_this(), res = std::move(response)](
                     HttpServer::Impl& impl) mutable { impl.Respond(id, self, res); });
}

void Exchange::StartStream(httplib::Response head, Stream stream) {
  {
    util::MutexLock lock(mu_);
    if (answered_) return;
    answered_ = true;
  }
  auto server = server_.lock();
  if (!server) {
    if (stream.closed) stream.closed();
    return;
  }
  server->Post([id = connection_, self = shared_from_this(), head = std::move(head),
                stream = std::move(stream)](HttpServer::Impl& impl) mutable {
    impl.StartStream(id, self, head, std::move(stream));
  });
}

void Exchange::Wake() {
  if (auto server = server_.lock())
    server->Post([id = connection_](HttpServer::Impl& impl) { impl.Wake(id); });
}

std::shared_ptr<HttpServer> HttpServer::Create(Options options, Admit admit, Handler handler, Run run) {
  auto server = std::shared_ptr<HttpServer>(
      new HttpServer(std::move(options), std::move(admit), std::move(handler), std::move(run)));
  // Every exchange finds its way back through a weak reference, set as it is dispatched.
  std::weak_ptr<HttpServer> weak = server;
  auto inner = std::move(server->impl_->handler);
  // The capture is weak because the server owns this handler: a strong one would be a cycle, and
  // the server would never be destroyed. Wrapping happens before Start, so each handler call finds
  // server_ already set.
  server->impl_->handler = [weak, inner = std::move(inner)](const std::shared_ptr<Exchange>& ex) {
    ex->server_ = weak;
    inner(ex);
  };
  return server;
}

HttpServer::HttpServer(Options options, Admit admit, Handler handler, Run run)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->admit = std::move(admit);
  impl_->handler = std::move(handler);
  impl_->run = std::move(run);
  impl_->epfd = epoll_create1(EPOLL_CLOEXEC);
  impl_->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeId;
  epoll_ctl(impl_->epfd, EPOLL_CTL_ADD, impl_->wake_fd, &ev);
}

HttpServer::~HttpServer() { Stop(); }

// Returns the port really bound, or -1 on failure. Port 0 lets the kernel choose one, which
// getsockname then reads back.
int HttpServer::Bind(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Only SO_REUSEADDR: with SO_REUSEPORT a second program given the same port would bind it too and take a
  // share of this one's connections instead of failing to start.
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->listen_fd = fd;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenId;
  epoll_ctl(impl_->epfd, EPOLL_CTL_ADD, fd, &ev);
  return ntohs(addr.sin_port);
}

void HttpServer::Start() {
  thread_ = std::thread([this] {
    util::NameThisThread("bridge-http");
    impl_->Loop();
    // Run on the loop thread, so the streams' closed callbacks come from the same thread as during
    // normal work.
    impl_->CloseAll();
  });
}

// Can be called again, as the destructor does, because a joined thread is no longer joinable. It
// must not be called on the loop thread, for instance from a stream's closed callback, since a
// thread cannot join itself.
void HttpServer::Stop() {
  {
    util::MutexLock lock(impl_->mu);
    impl_->stopping = true;
  }
  uint64_t one = 1;
  (void)::write(impl_->wake_fd, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

std::size_t HttpServer::Connections() { return impl_->count.load(std::memory_order_relaxed); }

void HttpServer::Post(std::function<void(Impl&)> task) {
  bool first = false;
  {
    util::MutexLock lock(impl_->mu);
    if (impl_->stopping) return;
    // Only the task that finds the queue empty wakes the loop: three posted before it drains cost
    // one write. After the swap the queue is empty again, so the next post signals anew.
    first = impl_->tasks.empty();
    impl_->tasks.push_back(std::move(task));
  }
  if (first) {
    uint64_t one = 1;
    (void)::write(impl_->wake_fd, &one, sizeof one);
  }
}

}  // namespace volara::platform
