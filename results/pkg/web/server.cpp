/*
 * Runs the event loop behind Server. OnReadable gathers bytes in a connection until HandleRequests
 * can cut off a whole head, Handle parses it and asks the routes, and the answer goes through
 * Enqueue into a queue that Flush drains as fast as the socket takes it. While the loop runs,
 * connections, channels and rate buckets belong to its thread and have no lock; other threads
 * reach it through the mutex-guarded pending list and figures, the stop flag and an eventfd that
 * wakes it. Close destroys the connection, so after Flush or Enqueue returns false the reference
 * is dead.
 */
#include "results/pkg/web/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "common/util/errno_text.h"
#include "common/util/logger.h"
#include "common/util/mutex.h"

namespace volara::results::web {
namespace {

using Clock = std::chrono::steady_clock;

// Large enough for a page's bundle to go out in a few writes, small enough that a client that stops
// reading leaves little in the kernel on our side.
constexpr int kSendBuffer = 64 * 1024;
constexpr size_t kReadChunk = 4096;
constexpr int kMaxEvents = 256;

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

// The sizes are compared first because std::equal takes its length from `a` alone and would read
// past a shorter `b`. The casts matter too: tolower is undefined for a negative char.
bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Returns -1 rather than 0 for a non-digit, since 0 is a valid digit value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes a path; nullopt for a broken escape or a NUL, which no page has.
std::optional<std::string> DecodePath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // Both digits must lie inside the input: in "/%4" the escape starts at 1 and 1 + 2 reaches
      // the size 3, so it is refused before raw[i + 2] is read.
      if (i + 2 >= raw.size()) return std::nullopt;
      int hi = HexValue(raw[i + 1]), lo = HexValue(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2e" gives 2 * 16 + 14 = 46, a dot. The result is decoded once and dots are not resolved,
      // so a route sees "/../x" as it stands.
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// What ParseHead keeps of a head. Other headers are checked for a colon and then forgotten.
struct Request {
  std::string method;
  std::string target;
  bool http10 = false;
  bool close = false;
  bool has_body = false;
};

// Parses a request head (without its blank line). 0 when it reads, else the status to refuse it with.
int ParseHead(std::string_view head, Request& r) {
  // A request without headers has no line end here, as the caller cut the head before its blank
  // line. eol is then npos and substr takes the whole head as the request line.
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t sp1 = line.find(' ');
  // The version is what follows the last space, so a target may itself hold spaces: "GET /a b
  // HTTP/1.1" yields the target "/a b". With a single space both searches meet at the same place
  // and the line is refused.
  size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return 400;
  r.method = line.substr(0, sp1);
  r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (version == "HTTP/1.0") {
    r.http10 = true;
    // HTTP/1.0 closes after one answer unless a keep-alive header below takes this back.
    r.close = true;
  } else if (version != "HTTP/1.1") {
    return version.starts_with("HTTP/") ? 505 : 400;
  }
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
  while (!rest.empty()) {
    size_t e = rest.find("\r\n");
    std::string_view h = rest.substr(0, e);
    rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
    size_t colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return 400;
    std::string_view name = h.substr(0, colon);
    std::string_view value = Trim(h.substr(colon + 1));
    if (IEquals(name, "Connection")) {
      if (IEquals(value, "close")) r.close = true;
      if (IEquals(value, "keep-alive") && r.http10) r.close = false;
    } else if (IEquals(name, "Content-Length")) {
      // Any value but exactly "0" counts as a body. Bodies are not read here, so Handle has to
      // refuse the request.
      if (value != "0") r.has_body = true;
    } else if (IEquals(name, "Transfer-Encoding")) {
      r.has_body = true;
    }
  }
  // Checked before the caller looks at the method, so "OPTIONS *" ends as 400 and not 405.
  if (r.target.empty() || r.target.front() != '/') return 400;
  return 0;
}

}  // namespace

const std::vector<std::string>& SecurityHeaders() {
  // Built once, on the first call, which C++ makes thread-safe for a local static; the reference
  // stays valid afterwards. Entries carry no line end because HeadLines adds it.
  static const std::vector<std::string> headers = {
      "X-Content-Type-Options: nosniff",
      "X-Frame-Options: DENY",
      "Referrer-Policy: no-referrer",
      // The component suite sets its styles at run time, hence inline styles; nothing else is inline.
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one header over three lines
      "Content-Security-Policy: default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
      "frame-ancestors 'none'; form-action 'none'",
      "Cross-Origin-Opener-Policy: same-origin",
      "Cross-Origin-Resource-Policy: same-origin",
      "Permissions-Policy: camera=(), microphone=(), geolocation=(), payment=()",
  };
  return headers;
}

// One run of the server, from binding to joining its thread. Server makes a new Loop for each
// start, so stopping_ is never reset.
class Server::Loop {
 public:
  Loop(ServerOptions options, Routes routes) : options_(std::move(options)), routes_(std::move(routes)) {}

  ~Loop() { Stop(); }

  util::Status Start() {
    listen_fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_storage addr{};
    socklen_t len = 0;
    in6_addr a6{};
    in_addr a4{};
    // Only literal addresses are accepted; names are not looked up. An IPv4 address needs a socket
    // of its own family, so the IPv6 one opened above is swapped for it.
    if (inet_pton(AF_INET, options_.address.c_str(), &a4) == 1) {
      if (listen_fd_ >= 0) close(listen_fd_);
      listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      auto* sin = reinterpret_cast<sockaddr_in*>(&addr);
      sin->sin_family = AF_INET;
      sin->sin_addr = a4;
      sin->sin_port = htons(options_.port);
      len = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, options_.address.c_str(), &a6) == 1) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(&addr);
      sin6->sin6_family = AF_INET6;
      sin6->sin6_addr = a6;
      sin6->sin6_port = htons(options_.port);
      len = sizeof(sockaddr_in6);
    } else {
      return util::Fail(util::ErrorKind::kInvalidArgument, "not an IP address: " + options_.address);
    }
    if (listen_fd_ < 0)
      return util::Fail(util::ErrorKind::kIo, std::string("socket: ") + util::ErrnoText(errno));
    int one = 1;
    // Lets a restarted server bind its port while connections of the previous run still linger in
    // TIME_WAIT.
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listen_fd_, 1024) != 0) {
      // The text is taken before close, which may overwrite errno.
      std::string error = util::ErrnoText(errno);
      close(listen_fd_);
      listen_fd_ = -1;
      return util::Fail(util::ErrorKind::kIo, error);
    }
    sockaddr_storage bound{};
    socklen_t bound_len = sizeof bound;
    // With port 0 the kernel picks the port, so the real one has to be read back from the socket.
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &bound_len);
    port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);

    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    // First expiry after one second, then one every second, so timeouts and pings are checked in
    // steps of about a second.
    itimerspec tick{{1, 0}, {1, 0}};
    timerfd_settime(timer_fd_, 0, &tick, nullptr);
    Watch(listen_fd_, EPOLLIN);
    Watch(wake_fd_, EPOLLIN);
    Watch(timer_fd_, EPOLLIN);
    // Started last: the thread sees the descriptors and port_ without a lock because they are
    // written before it exists and not changed while it runs.
    thread_ = std::thread([this] { Run(); });
    return {};
  }

  void Stop() {
    // Makes a second Stop, or one after a failed Start, do nothing. Server::Stop and the
    // destructor both come through here.
    if (!thread_.joinable()) return;
    // The flag must be set before the wake-up, or the loop could wake, find it false and go back
    // to an endless wait.
    stopping_ = true;
    Wake();
    // conns_ belongs to the loop thread, so it may be touched here only once that thread has
    // ended.
    thread_.join();
    for (auto& [fd, c] : conns_) close(fd);
    conns_.clear();
    for (int fd : {listen_fd_, epoll_fd_, wake_fd_, timer_fd_})
      if (fd >= 0) close(fd);
  }

  uint16_t Port() const { return port_; }

  void Publish(const std::string& channel, std::shared_ptr<const std::string> data) {
    {
      // The message is in the list before the wake-up, so the loop finds it when it looks. The
      // lock is released first, which spares the woken loop a wait for it.
      util::MutexLock lock(mu_);
      pending_.emplace_back(channel, std::move(data));
    }
    Wake();
  }

  // Copies the figures of the last UpdateStats. That runs after each batch of events, so the
  // gauges can trail the loop by one batch.
  ServerStats Stats() {
    util::MutexLock lock(mu_);
    return stats_;
  }

 private:
  enum class State { kReading, kStreaming };

  // A client's state, keyed by its descriptor in conns_. `queued` equals the bytes in `out` less
  // out_offset, and the sum of `queued` over all connections is queued_total_; code that changes
  // one must change the other. want_write mirrors whether EPOLLOUT is registered.
  struct Conn {
    int fd = -1;
    std::string ip;
    State state = State::kReading;
    std::string in;
    std::deque<Chunk> out;
    size_t out_offset = 0;  // into out.front()
    size_t queued = 0;
    bool close_after_write = false;
    bool want_write = false;
    Clock::time_point since;  // start of the request being read, or of idling
    Clock::time_point last_ping;
    std::string channel;
  };

  // The tokens an address had at time `at`. What it earned since is worked out on use, so no timer
  // has to refill buckets.
  struct Bucket {
    double tokens;
    Clock::time_point at;
  };

  // Registered level-triggered: a descriptor with unread input is reported again on the next wait.
  void Watch(int fd, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
  }

  void Wake() {
    uint64_t one = 1;
    // A full counter would make this write fail, but the descriptor is readable then and the loop
    // wakes anyway.
    ssize_t n = write(wake_fd_, &one, sizeof one);
    (void)n;
  }

  void Run() {
    epoll_event events[kMaxEvents];
    while (!stopping_) {
      // Waits without a timeout, so work from other threads must come with a Wake.
      int n = epoll_wait(epoll_fd_, events, kMaxEvents, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        VLOG_ERROR("Web server wait failed.", {"Detail", util::ErrnoText(errno)});
        return;
      }
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == listen_fd_) {
          Accept();
        } else if (fd == wake_fd_) {
          uint64_t v;
          // Reading resets the counter before the list is taken. A message added after the swap
          // raises it again and causes another round, so none is left lying; several wake-ups may
          // fold into one.
          ssize_t r = read(wake_fd_, &v, sizeof v);
          (void)r;
          DeliverPending();
        } else if (fd == timer_fd_) {
          uint64_t v;
          ssize_t r = read(timer_fd_, &v, sizeof v);
          (void)r;
          Tick();
        } else {
          auto it = conns_.find(fd);
          // An earlier event of the same batch, such as a published message that dropped a slow
          // client, may have closed this connection. Looking it up by descriptor avoids a dangling
          // pointer.
          if (it == conns_.end()) continue;
          Conn& c = it->second;
          if (events[i].events & (EPOLLERR | EPOLLHUP)) {
            Close(c);
            continue;
          }
          // A false Flush has destroyed `c`, so its input event must be skipped.
          if ((events[i].events & EPOLLOUT) && !Flush(c)) continue;
          if (events[i].events & EPOLLIN) OnReadable(c);
        }
      }
      UpdateStats();
    }
  }

  void UpdateStats() {
    util::MutexLock lock(mu_);
    UpdateStatsLocked();
  }
  // Split from UpdateStats so that Enqueue can change the drop count and the gauges under one
  // lock.
  void UpdateStatsLocked() REQUIRES(mu_) {
    stats_.connections = conns_.size();
    stats_.streams = streams_;
    stats_.queued_bytes = queued_total_;
  }

  void Accept() {
    // Takes connections until none is waiting, so that a burst needs one wake-up.
    for (;;) {
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE)
          VLOG_WARN("Web server is out of file descriptors.", {"Connections", conns_.size()});
        return;
      }
      // Accepted and closed rather than left waiting: a waiting connection would keep the
      // listening socket readable and the loop spinning.
      if (conns_.size() >= options_.max_connections) {
        close(fd);
        continue;
      }
      int size = kSendBuffer;
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      int one = 1;
      // Sends small events at once instead of holding them back for an acknowledgement of earlier
      // data.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      char text[INET6_ADDRSTRLEN] = {};
      if (addr.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
      else
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
      // Makes a new entry, since Close erases the old one along with its descriptor. References
      // into an unordered_map survive later insertions, so a Conn& stays good until its own entry
      // is erased.
      Conn& c = conns_[fd];
      c.fd = fd;
      c.ip = text;
      c.since = Clock::now();
      Watch(fd, EPOLLIN | EPOLLRDHUP);
    }
  }

  // Undoes the connection's share in channels_, streams_ and queued_total_, then destroys it. The
  // channel name and descriptor are read from `c`, so the erase from conns_ comes last, and
  // callers must not use `c` afterwards.
  void Close(Conn& c) {
    if (c.state == State::kStreaming) {
      auto it = channels_.find(c.channel);
      if (it != channels_.end()) {
        it->second.erase(c.fd);
        // Channels without clients are removed, so channels_ grows with the streams held and not
        // with the names once used.
        if (it->second.empty()) channels_.erase(it);
      }
      --streams_;
    }
    queued_total_ -= c.queued;
    close(c.fd);  // also leaves the epoll set
    conns_.erase(c.fd);
  }

  // Writes what it can; false when the connection was closed.
  bool Flush(Conn& c) {
    while (!c.out.empty()) {
      iovec iov[16];
      int n = 0;
      size_t offset = c.out_offset;
      // Up to 16 chunks go out in one call. The offset applies to the first of them; the rest
      // start at their beginning.
      for (auto it = c.out.begin(); it != c.out.end() && n < 16; ++it, ++n) {
        iov[n].iov_base = const_cast<char*>(it->bytes.data() + offset);
        iov[n].iov_len = it->bytes.size() - offset;
        offset = 0;
      }
      ssize_t w = writev(c.fd, iov, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        // The socket is full. The rest stays queued, and the code below asks for EPOLLOUT to come
        // back for it.
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        Close(c);
        return false;
      }
      size_t left = static_cast<size_t>(w);
      c.queued -= left;
      queued_total_ -= left;
      // Takes the written bytes off the queue. With chunks of 100 and 50 bytes, out_offset 30 and
      // 90 bytes written, the first has 70 left and is popped, and the other 20 become the offset
      // into the second.
      while (left > 0) {
        size_t in_front = c.out.front().bytes.size() - c.out_offset;
        if (left >= in_front) {
          left -= in_front;
          c.out.pop_front();
          c.out_offset = 0;
        } else {
          c.out_offset += left;
          left = 0;
        }
      }
    }
    if (c.out.empty() && c.close_after_write) {
      Close(c);
      return false;
    }
    bool want = !c.out.empty();
    // EPOLLOUT is registered just while something is queued; on an idle socket it would be
    // reported on every wait. Comparing with want_write saves a system call when nothing changes.
    if (want != c.want_write) {
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP | (want ? static_cast<uint32_t>(EPOLLOUT) : 0u);
      ev.data.fd = c.fd;
      epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd, &ev);
      c.want_write = want;
    }
    return true;
  }

  // Queues bytes; false when the client fell too far behind and was dropped.
  bool Enqueue(Conn& c, Chunk chunk) {
    // An empty chunk must not be queued: writev would return 0, Flush would pop nothing and its
    // loop would not end.
    if (chunk.bytes.empty()) return true;
    c.queued += chunk.bytes.size();
    queued_total_ += chunk.bytes.size();
    c.out.push_back(std::move(chunk));
    // Checked before any of the chunk is written, so an answer's head and body together must fit
    // in max_queued_bytes, even for a client that reads promptly.
    if (c.queued > options_.max_queued_bytes) {
      VLOG_INFO("Dropped a web client that does not read.", {"Remote", c.ip}, {"Queued", c.queued});
      Close(c);
      {
        // Counted with the stream it ends, so that no reader of the figures sees the drop before the close.
        util::MutexLock lock(mu_);
        ++stats_.dropped_slow;
        UpdateStatsLocked();
      }
      return false;
    }
    return true;
  }

  void OnReadable(Conn& c) {
    char buf[kReadChunk];
    for (;;) {
      ssize_t r = read(c.fd, buf, sizeof buf);
      if (r == 0) {
        Close(c);
        return;
      }
      if (r < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        Close(c);
        return;
      }
      // A stream client has nothing more to say; whatever it sends is dropped unread.
      if (c.state == State::kStreaming) continue;
      // The last answer is still going out. Further input is read and thrown away so that the
      // socket does not stay readable.
      if (c.close_after_write) continue;
      c.in.append(buf, static_cast<size_t>(r));
      // The 4 is the blank line's "\r\n\r\n": with a bound of 8192, a largest head takes 8196
      // bytes. A longer buffer that holds a blank line may be several requests in a row, so it is
      // left to HandleRequests to measure.
      if (c.in.size() > options_.max_request_bytes + 4 && c.in.find("\r\n\r\n") == std::string::npos) {
        Refuse(c, 431);
        return;
      }
    }
    HandleRequests(c);
  }

  // Works through requests that arrived together, one at a time, so their answers are queued in
  // order. A partial head stays in c.in for the next read.
  void HandleRequests(Conn& c) {
    while (c.state == State::kReading && !c.close_after_write) {
      size_t end = c.in.find("\r\n\r\n");
      if (end == std::string::npos) return;
      if (end > options_.max_request_bytes) {
        Refuse(c, 431);
        return;
      }
      std::string head = c.in.substr(0, end);
      // The head was copied out and is removed before Handle, which may clear c.in or destroy the
      // connection.
      c.in.erase(0, end + 4);
      // On false `c` may be gone, so not even c.since may be written.
      if (!Handle(c, head)) return;
      c.since = Clock::now();
    }
  }

  // Token bucket per address: at 20 per second with a burst of 100, a new address can send 100
  // requests at once and then earns one every 50 ms. Connections of one address share the bucket.
  bool TakeToken(const std::string& ip) {
    if (options_.requests_per_second <= 0) return true;
    auto now = Clock::now();
    auto [it, fresh] = buckets_.try_emplace(ip, Bucket{options_.request_burst, now});
    Bucket& b = it->second;
    if (!fresh) {
      double seconds = std::chrono::duration<double>(now - b.at).count();
      // Capped at the burst, so a long silence earns no more than a full bucket.
      b.tokens = std::min(options_.request_burst, b.tokens + seconds * options_.requests_per_second);
      b.at = now;
    }
    if (b.tokens < 1) return false;
    b.tokens -= 1;
    return true;
  }

  // Builds the whole head, blank line included. Lines in `extra` must come without a line end.
  // Streams pass with_length false, as their end is marked by closing the connection.
  std::string HeadLines(int status, std::string_view content_type, size_t length, bool with_length,
                        const std::vector<std::string>& extra, std::string_view cache_control, bool close) {
    std::string h;
    h.reserve(1024);
    h += "HTTP/1.1 ";
    h += std::to_string(status);
    h += ' ';
    h += Reason(status);
    h += "\r\n";
    if (!content_type.empty()) {
      h += "Content-Type: ";
      h += content_type;
      h += "\r\n";
    }
    if (with_length) {
      h += "Content-Length: ";
      h += std::to_string(length);
      h += "\r\n";
    }
    if (!cache_control.empty()) {
      h += "Cache-Control: ";
      h += cache_control;
      h += "\r\n";
    }
    for (const auto& line : SecurityHeaders()) {
      h += line;
      h += "\r\n";
    }
    for (const auto& line : extra) {
      h += line;
      h += "\r\n";
    }
    if (close) h += "Connection: close\r\n";
    h += "\r\n";
    return h;
  }

  // Answers with an error and gives the connection up: remaining input is dropped and it closes
  // once the answer is out. `c` may already be destroyed on return, so callers must leave at once.
  void Refuse(Conn& c, int status, const std::vector<std::string>& extra = {}) {
    {
      util::MutexLock lock(mu_);
      // Counted before the answer is sent, so a client that has read its refusal finds it in the
      // figures.
      ++stats_.refused;
      if (status == 429) ++stats_.rate_limited;
    }
    // For 404 the body is "404 Not Found\n" and its length 14.
    std::string body = std::to_string(status) + " " + Reason(status) + "\n";
    c.in.clear();
    c.close_after_write = true;
    if (!Enqueue(c, Chunk::Own(HeadLines(status, "text/plain; charset=utf-8", body.size(), true, extra,
                                         "no-store", true) +
                               body)))
      return;
    Flush(c);
  }

  // Answers one request; false when the connection is closed or is no longer reading requests.
  bool Handle(Conn& c, const std::string& head) {
    Request r;
    if (int status = ParseHead(head, r)) {
      Refuse(c, status);
      return false;
    }
    if (!TakeToken(c.ip)) {
      Refuse(c, 429, {"Retry-After: 1"});
      return false;
    }
    bool head_only = r.method == "HEAD";
    if (r.method != "GET" && !head_only) {
      Refuse(c, 405, {"Allow: GET, HEAD"});
      return false;
    }
    // The body bytes would otherwise be read as the next request on this connection.
    if (r.has_body) {
      Refuse(c, 413);
      return false;
    }
    std::string_view target = r.target;
    if (target.size() > 2048) {
      Refuse(c, 414);
      return false;
    }
    // The query is cut off before decoding, so an escaped "%3F" stays part of the path.
    std::string_view raw_path = target.substr(0, target.find('?'));
    auto path = DecodePath(raw_path);
    if (!path) {
      Refuse(c, 400);
      return false;
    }
    // Streams are asked first; a path that names a channel does not reach routes_.get, even when
    // the channel turns out to be unknown.
    if (auto channel = routes_.stream ? routes_.stream(*path) : std::nullopt) {
      auto first = routes_.current ? routes_.current(*channel) : nullptr;
      if (!first) {
        Refuse(c, 404);
        return false;
      }
      std::string start =
          HeadLines(200, "text/event-stream", 0, false, {"X-Accel-Buffering: no"}, "no-store", true);
      if (head_only) {
        c.close_after_write = true;
        if (Enqueue(c, Chunk::Own(std::move(start)))) Flush(c);
        return false;
      }
      // A dropped stream comes back after 2 s: the browser's own reconnection.
      start += "retry: 2000\n\n";
      // State, channel, membership and count change together, before the first Enqueue. That call
      // may close the connection, and Close undoes all of them for a streaming state.
      c.state = State::kStreaming;
      c.channel = *channel;
      // A stream sends no more requests, so the input buffer's memory is given back for as long as
      // it stays open.
      c.in.clear();
      c.in.shrink_to_fit();
      c.last_ping = Clock::now();
      channels_[c.channel].insert(c.fd);
      ++streams_;
      if (!Enqueue(c, Chunk::Own(std::move(start)))) return false;
      if (!Enqueue(c, Frame(*first))) return false;
      Flush(c);
      return false;
    }
    std::optional<Response> response = routes_.get ? routes_.get(*path) : std::nullopt;
    if (!response) {
      Refuse(c, 404);
      return false;
    }
    // Set before anything is queued, as Flush closes the connection when the queue runs empty with
    // this flag on.
    if (r.close) c.close_after_write = true;
    std::string h = HeadLines(response->status, response->content_type, response->body.bytes.size(), true,
                              response->headers, response->cache_control, r.close);
    if (!Enqueue(c, Chunk::Own(std::move(h)))) return false;
    // A HEAD gets the same head as a GET, with the body's length, but not the body.
    if (!head_only && !Enqueue(c, std::move(response->body))) return false;
    // Flush runs first; if it closed the connection, `c` is not read again.
    return Flush(c) && !c.close_after_write;
  }

  static Chunk Frame(const std::string& data) {
    std::string f;
    // The 8 bytes are "data: " and the two line ends. `data` must be a single line, since a line
    // break inside would end the event's data field.
    f.reserve(data.size() + 8);
    f += "data: ";
    f += data;
    f += "\n\n";
    return Chunk::Own(std::move(f));
  }

  void DeliverPending() {
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> batch;
    {
      util::MutexLock lock(mu_);
      // The swap keeps the lock short: publishers do not wait while messages go out to the
      // sockets.
      batch.swap(pending_);
    }
    for (auto& [channel, data] : batch) {
      auto it = channels_.find(channel);
      if (it == channels_.end() || !data) continue;
      // Framed once per message; each client's chunk is a copy that shares the same string.
      Chunk frame = Frame(*data);
      // Copied: a dropped client leaves the set while we walk it.
      std::vector<int> fds(it->second.begin(), it->second.end());
      for (int fd : fds) {
        auto c = conns_.find(fd);
        if (c == conns_.end()) continue;
        if (Enqueue(c->second, frame)) Flush(c->second);
      }
    }
  }

  void Tick() {
    auto now = Clock::now();
    // Descriptors are copied because Close erases from the map being walked.
    std::vector<int> fds;
    fds.reserve(conns_.size());
    for (auto& [fd, c] : conns_) fds.push_back(fd);
    // A line that starts with a colon is a comment in an event stream, which browsers ignore. The
    // text is static, so the chunk holds no owner.
    static const Chunk kPing = {nullptr, ": ping\n\n"};
    for (int fd : fds) {
      auto it = conns_.find(fd);
      if (it == conns_.end()) continue;
      Conn& c = it->second;
      if (c.state == State::kStreaming) {
        // Writing to a peer that has vanished makes the socket fail in time or its queue grow to
        // the bound; without pings a quiet channel would not notice.
        if (now - c.last_ping >= std::chrono::seconds(options_.ping_interval_s)) {
          c.last_ping = now;
          if (Enqueue(c, kPing)) Flush(c);
        }
        continue;
      }
      if (!c.out.empty()) continue;  // still sending an answer
      auto waited = now - c.since;
      // Buffered input means a head was begun but not finished, which gets a 408. An empty buffer
      // is an idle connection and is closed without an answer.
      if (!c.in.empty() && waited >= std::chrono::seconds(options_.request_timeout_s)) {
        Refuse(c, 408);
      } else if (c.in.empty() && waited >= std::chrono::seconds(options_.idle_timeout_s)) {
        Close(c);
      }
    }
    // Addresses that are back to a full bucket need no memory.
    if (options_.requests_per_second > 0) {
      for (auto it = buckets_.begin(); it != buckets_.end();) {
        double seconds = std::chrono::duration<double>(now - it->second.at).count();
        // A new bucket starts full, so forgetting a full one changes nothing. At 20 per second and
        // a burst of 100, a bucket at 40 tokens goes after 3 seconds of quiet.
        if (it->second.tokens + seconds * options_.requests_per_second >= options_.request_burst)
          it = buckets_.erase(it);
        else
          ++it;
      }
    }
  }

  const ServerOptions options_;
  const Routes routes_;
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  int timer_fd_ = -1;
  uint16_t port_ = 0;
  // Written by the thread that stops the server and read by the loop, hence atomic.
  std::atomic<bool> stopping_{false};
  std::thread thread_;

  // Loop thread only.
  std::unordered_map<int, Conn> conns_;
  // Descriptors of the streaming clients by channel. Each one also has an entry in conns_; Close
  // removes both.
  std::unordered_map<std::string, std::unordered_set<int>> channels_;
  std::unordered_map<std::string, Bucket> buckets_;
  size_t streams_ = 0;
  size_t queued_total_ = 0;

  util::Mutex mu_;
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> pending_ GUARDED_BY(mu_);
  ServerStats stats_ GUARDED_BY(mu_);
};

Server::Server() = default;
Server::~Server() { Stop(); }

util::Status Server::Start(const ServerOptions& options, Routes routes) {
  // Ends a previous run first, which also frees its port for the new one. If the start then fails,
  // loop_ stays empty and the server is stopped.
  Stop();
  auto loop = std::make_unique<Loop>(options, std::move(routes));
  auto started = loop->Start();
  if (!started) return started;
  loop_ = std::move(loop);
  return {};
}

void Server::Stop() {
  // Joins the thread before the Loop is freed, as the thread works on its members. loop_ itself
  // has no lock, so Start and Stop must not overlap with other calls.
  if (loop_) loop_->Stop();
  loop_.reset();
}

uint16_t Server::Port() const { return loop_ ? loop_->Port() : 0; }

void Server::Publish(const std::string& channel, std::shared_ptr<const std::string> data) {
  // Without a running loop the message is dropped; it is not kept for a later start.
  if (loop_) loop_->Publish(channel, std::move(data));
}

ServerStats Server::Stats() { return loop_ ? loop_->Stats() : ServerStats{}; }

}  // namespace volara::results::web
