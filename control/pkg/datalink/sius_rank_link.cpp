#include "control/pkg/datalink/sius_rank_link.h"

#include <array>
#include <boost/asio.hpp>
#include <future>

#include "common/util/logger.h"
#include "common/util/mutex.h"
#include "control/pkg/datalink/datalink_event.h"
#include "control/pkg/datalink/shot_record.h"

namespace volara::control::datalink {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr const char* kMsgBadPort = "SiusRank互換リンクを開始できません ポート番号が不正です";
constexpr const char* kMsgCannotListen =
    "SiusRank互換リンクを開始できません 有効なポート番号が設定されているか確認してください";
constexpr const char* kMsgStarted = "SiusRank互換リンクを開始しました";
constexpr const char* kMsgStopped = "SiusRank互換リンクを停止しました";
constexpr const char* kMsgConnectedPrefix = "SiusRankが接続されました (接続元:";
constexpr const char* kMsgDisconnectedPrefix = "SiusRankが切断されました (接続元:";

// "192.168.1.20:50123" for IPv4 (also when it arrives mapped into IPv6), "[fe80::1]:50123" otherwise.
std::string FormatAddress(const tcp::endpoint& ep) {
  asio::ip::address addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

// All local addresses: IPv6 and IPv4 on one dual-stack socket, or IPv4 alone where IPv6 is off.
boost::system::error_code OpenListener(tcp::acceptor& acceptor, uint16_t port) {
  boost::system::error_code ec;
  for (tcp protocol : {tcp::v6(), tcp::v4()}) {
    ec.clear();
    if (acceptor.is_open()) acceptor.close(ec);
    acceptor.open(protocol, ec);
    if (ec) continue;
    if (protocol == tcp::v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(tcp::endpoint(protocol, port), ec);
    // A port in use stays in use whichever family is tried.
    if (ec == asio::error::address_in_use) return ec;
    if (ec) continue;
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return ec;
  }
  return ec;
}

}  // namespace

struct SiusRankLinkApi::Connection {
  Connection(tcp::socket s, std::string addr) : socket(std::move(s)), address(std::move(addr)) {}

  tcp::socket socket;
  const std::string address;
  // The rest is touched only on the I/O thread.
  std::string pending;  // whole records waiting for the write in flight
  std::string writing;  // the records being written
  bool write_in_flight = false;
  bool closed = false;
  std::array<char, 4096> read_buf{};
};

struct SiusRankLinkApi::Impl {
  explicit Impl(size_t max_backlog)
      : max_backlog(max_backlog), work(io.get_executor()), thread([this] { io.run(); }) {}

  void Notify(const std::string& text, const char* type) { bus::EmitNotify(ctx.load(), text, type); }

  void Accept(const std::shared_ptr<tcp::acceptor>& acceptor);
  void Read(const std::shared_ptr<Connection>& conn);
  void Enqueue(const std::shared_ptr<Connection>& conn, const std::string& record);
  void Write(const std::shared_ptr<Connection>& conn);
  // Runs fn on the I/O thread and returns once it and every handler it caused to be queued have run.
  template <class F>
  void RunOnIo(F fn);

  const size_t max_backlog;
  std::atomic<bus::Context*> ctx{nullptr};
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread thread;

  util::Mutex mu;
  std::shared_ptr<tcp::acceptor> listener GUARDED_BY(mu);
  std::vector<std::shared_ptr<Connection>> connections GUARDED_BY(mu);
  uint16_t port GUARDED_BY(mu) = 0;
};

template <class F>
void SiusRankLinkApi::Impl::RunOnIo(F fn) {
  if (io.get_executor().running_in_this_thread()) {
    fn();
    return;
  }
  std::promise<void> done;
  asio::post(io, [this, &fn, &done] {
    fn();
    // Handlers completed by fn (a closed socket's aborted read, say) were queued before this.
    asio::post(io, [&done] { done.set_value(); });
  });
  done.get_future().wait();
}

void SiusRankLinkApi::Impl::Accept(const std::shared_ptr<tcp::acceptor>& acceptor) {
  acceptor->async_accept([this, acceptor](boost::system::error_code ec, tcp::socket socket) {
    if (ec) {
      {
        util::MutexLock lock(mu);
        if (listener == acceptor) {
          listener.reset();
          port = 0;
        }
      }
      Notify(kMsgStopped, bus::kNotifySuccess);
      VLOG_INFO("Stopped sius rank link.");
      boost::system::error_code ignored;
      acceptor->close(ignored);
      return;
    }
    boost::system::error_code ep_ec;
    tcp::endpoint remote = socket.remote_endpoint(ep_ec);
    std::string address = ep_ec ? std::string("unknown") : FormatAddress(remote);
    // Records are small and sent as they come; waiting to fill a segment would only delay them.
    socket.set_option(tcp::no_delay(true), ep_ec);
    auto conn = std::make_shared<Connection>(std::move(socket), address);
    {
      util::MutexLock lock(mu);
      connections.push_back(conn);
    }
    EmitNewSiusRankLinkClient(ctx.load(), address);
    Notify(kMsgConnectedPrefix + address + ")", bus::kNotifySuccess);
    VLOG_INFO("Accepted sius rank link client.", {"RemoteAddress", address});
    Read(conn);
    Accept(acceptor);
  });
}

void SiusRankLinkApi::Impl::Read(const std::shared_ptr<Connection>& conn) {
  conn->socket.async_read_some(
      asio::buffer(conn->read_buf), [this, conn](boost::system::error_code ec, size_t) {
        if (!ec) {
          Read(conn);  // what the client sends means nothing to the link
          return;
        }
        conn->closed = true;
        boost::system::error_code ignored;
        conn->socket.close(ignored);
        {
          util::MutexLock lock(mu);
          for (size_t i = 0; i < connections.size(); ++i) {
            if (connections[i] == conn) {
              connections[i] = std::move(connections.back());
              connections.pop_back();
              break;
            }
          }
        }
        Notify(kMsgDisconnectedPrefix + conn->address + ")", bus::kNotifySuccess);
        VLOG_INFO("Disconnected sius rank link client.", {"RemoteAddress", conn->address});
      });
}

void SiusRankLinkApi::Impl::Enqueue(const std::shared_ptr<Connection>& conn, const std::string& record) {
  if (conn->closed) return;
  if (conn->pending.size() + conn->writing.size() + record.size() > max_backlog) {
    VLOG_WARN("Sius rank link client does not read; disconnecting it.", {"RemoteAddress", conn->address});
    conn->closed = true;
    boost::system::error_code ignored;
    // Closing ends the client's reader, which removes it and tells the user.
    conn->socket.close(ignored);
    conn->pending.clear();
    return;
  }
  conn->pending += record;
  if (!conn->write_in_flight) Write(conn);
}

void SiusRankLinkApi::Impl::Write(const std::shared_ptr<Connection>& conn) {
  conn->writing.swap(conn->pending);
  conn->pending.clear();
  conn->write_in_flight = true;
  asio::async_write(conn->socket, asio::buffer(conn->writing),
                    [this, conn](boost::system::error_code ec, size_t) {
                      conn->write_in_flight = false;
                      conn->writing.clear();
                      if (ec) {
                        // The write error itself is not reported: shutting the socket down wakes its reader,
                        // which removes the client and says so.
                        conn->closed = true;
                        conn->pending.clear();
                        boost::system::error_code ignored;
                        conn->socket.shutdown(tcp::socket::shutdown_both, ignored);
                        return;
                      }
                      if (!conn->pending.empty() && !conn->closed) Write(conn);
                    });
}

SiusRankLinkApi::SiusRankLinkApi(size_t max_client_backlog_bytes)
    : impl_(std::make_unique<Impl>(max_client_backlog_bytes)) {}

SiusRankLinkApi::~SiusRankLinkApi() {
  Stop();
  impl_->work.reset();
  impl_->thread.join();
}

void SiusRankLinkApi::SetContext(bus::Context* ctx) { impl_->ctx = ctx; }

void SiusRankLinkApi::Listen(int64_t port) {
  std::shared_ptr<tcp::acceptor> acceptor;
  uint16_t bound_port = 0;
  boost::system::error_code ec;
  {
    util::MutexLock lock(impl_->mu);
    if (impl_->listener) return;
    if (port >= 0 && port <= 65535) {
      acceptor = std::make_shared<tcp::acceptor>(impl_->io);
      ec = OpenListener(*acceptor, static_cast<uint16_t>(port));
      if (!ec) {
        bound_port = acceptor->local_endpoint(ec).port();
        ec.clear();
        impl_->listener = acceptor;
        impl_->connections.clear();
        impl_->port = bound_port;
      }
    }
  }
  if (!acceptor) {
    VLOG_ERROR("Cannot resolve sius rank link address.", {"ListeningPort", port});
    impl_->Notify(kMsgBadPort, bus::kNotifyError);
    return;
  }
  if (ec) {
    VLOG_ERROR_E("Cannot listen for sius rank link.", ec.message(), {"ListeningPort", port});
    impl_->Notify(kMsgCannotListen, bus::kNotifyError);
    return;
  }
  // Told before the first client can be, so the user reads "started" before any "connected".
  impl_->Notify(kMsgStarted, bus::kNotifySuccess);
  VLOG_INFO("Started sius rank link.", {"ListeningPort", bound_port});
  asio::post(impl_->io, [impl = impl_.get(), acceptor] { impl->Accept(acceptor); });
}

void SiusRankLinkApi::Stop() {
  std::shared_ptr<tcp::acceptor> acceptor;
  std::vector<std::shared_ptr<Connection>> connections;
  {
    util::MutexLock lock(impl_->mu);
    acceptor.swap(impl_->listener);
    connections.swap(impl_->connections);
    impl_->port = 0;
  }
  if (!acceptor && connections.empty()) return;
  // Sockets belong to the I/O thread; closing them there also lets their handlers report before a
  // following Listen starts anew.
  impl_->RunOnIo([&] {
    boost::system::error_code ignored;
    for (auto& c : connections) {
      c->closed = true;
      c->socket.close(ignored);
    }
    if (acceptor) acceptor->close(ignored);
  });
}

bool SiusRankLinkApi::IsEnabled() {
  util::MutexLock lock(impl_->mu);
  return impl_->listener != nullptr;
}

uint16_t SiusRankLinkApi::ListeningPort() {
  util::MutexLock lock(impl_->mu);
  return impl_->port;
}

size_t SiusRankLinkApi::ClientCount() {
  util::MutexLock lock(impl_->mu);
  return impl_->connections.size();
}

void SiusRankLinkApi::PublishConfirmedShot(uint64_t start_num, const entity::Accuracy& accuracy,
                                           const entity::ConfirmedShot& shot) {
  PublishRecord(FormatShotRecord(start_num, accuracy, shot));
}

void SiusRankLinkApi::PublishRecord(std::string record) {
  asio::post(impl_->io, [impl = impl_.get(), record = std::move(record)] {
    std::vector<std::shared_ptr<Connection>> targets;
    {
      util::MutexLock lock(impl->mu);
      targets = impl->connections;
    }
    for (const auto& c : targets) impl->Enqueue(c, record);
  });
}

}  // namespace volara::control::datalink
