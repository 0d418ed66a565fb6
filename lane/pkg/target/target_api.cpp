#include "lane/pkg/target/target_api.h"

#include <array>
#include <atomic>

#include "common/util/logger.h"
#include "common/util/thread_name.h"
#include "lane/pkg/target/target_event.h"
#include "lane/pkg/target/tokenizer.h"
#include "platform/serial/serial_port.h"

namespace volara::target {

namespace {

constexpr const char* kNotifyOpenFailed = "通信を開始できません";
constexpr auto kRecent = std::chrono::milliseconds(500);
// How long aiming points may wait to go on together: one frame of a 60 Hz screen, which shows them no
// sooner anyway. At the BPT-216's line rate that is some eight points for one hand-off instead of eight.
constexpr auto kTraceHold = std::chrono::milliseconds(16);

bool IsRdt(const entity::TargetHardware& hw) {
  return hw == entity::kHardwareRdtZie1Rifle || hw == entity::kHardwareRdtZie1Pistol;
}
bool IsTextModel(const entity::TargetHardware& hw) {
  return hw == entity::kHardwareBP216 || hw == entity::kHardwareMT201;
}

}  // namespace

// A tick sends at most one request, so the period also sets the pace of the questions: 100 ms
// allows an RDT up to ten steps a second, where 500 ms would allow two.
std::optional<ModelSettings> SettingsFor(const entity::TargetHardware& hardware) {
  using std::chrono::milliseconds;
  if (hardware == entity::kHardwareBP216) return ModelSettings{115200, milliseconds(500)};
  if (hardware == entity::kHardwareMT201) return ModelSettings{9600, milliseconds(500)};
  if (IsRdt(hardware)) return ModelSettings{9600, milliseconds(100)};
  return std::nullopt;
}

struct TargetApi::Connection {
  // Shared so that WriteText can go on using the port after releasing mu_, even if the Connection
  // is destroyed meanwhile.
  std::shared_ptr<platform::SerialPort> port;
  TargetLinkState state;  // guarded by TargetApi::mu_
  std::unique_ptr<Decoder> decoder;
  TokenizerKind tokenizer = TokenizerKind::kLines;
  std::chrono::milliseconds period{500};

  util::Mutex stop_mu;
  util::CondVar stop_cv;
  bool stop GUARDED_BY(stop_mu) = false;

  // Set when the reading task gave up (read error). Whatever the model, the link
  // is then no longer reported as connected: an identified MT-201 would otherwise show "CONNECTED"
  // while its shots go unread.
  std::atomic<bool> reading_ended{false};

  std::thread reader;
  std::thread timer;
};

TargetApi::TargetApi(sound::ShotSound* sound) : sound_(sound) {}

TargetApi::~TargetApi() { Disconnect(); }

void TargetApi::SetContext(bus::Context* ctx) { ctx_ = ctx; }

std::vector<std::string> TargetApi::GetPortList() {
  auto ports = platform::GetPortList();
  if (!ports) {
    VLOG_ERROR_E("COM port list fetching is failed.", ports.error().message());
    return {};
  }
  return std::move(*ports);
}

void TargetApi::Connect(const std::string& port_name, const entity::TargetHardware& hardware) {
  util::MutexLock connect_lock(connect_mu_);
  // The front end only offers connecting while disconnected; a second Connect replaces the link.
  std::unique_ptr<Connection> old;
  {
    util::MutexLock lock(mu_);
    old = std::move(conn_);
  }
  if (old) {
    StopConnection(std::move(old));
    EmitChangedTargetStatus(ctx_, entity::kConDisconnected, "");
  }

  auto settings = SettingsFor(hardware);
  std::string error;
  std::unique_ptr<platform::SerialPort> port;
  if (!settings) {
    error = "unknown target model '" + hardware + "'";
  } else if (auto opened = platform::SerialPort::Open(port_name, settings->baudRate)) {
    port = std::move(*opened);
  } else {
    error = opened.error().message();
  }
  if (!port) {
    VLOG_ERROR_E("Target connection is failed.", error, {"Port", port_name}, {"TargetHardware", hardware});
    EmitChangedTargetStatus(ctx_, entity::kConDisconnected, "");
    bus::EmitNotify(ctx_, kNotifyOpenFailed, bus::kNotifyError);
    return;
  }

  EmitChangedTargetStatus(ctx_, entity::kConConnecting, "");
  EmitGeneratedTrajectory(ctx_, entity::Trajectory{});

  auto conn = std::make_unique<Connection>();
  conn->port = std::shared_ptr<platform::SerialPort>(std::move(port));
  conn->state.hardware = hardware;
  conn->tokenizer = *TokenizerFor(hardware);
  conn->period = settings->statusPeriod;
  std::weak_ptr<platform::SerialPort> weak_port = conn->port;
  Connection* raw = conn.get();
  {
    util::MutexLock lock(mu_);
    conn->decoder = std::make_unique<Decoder>(
        ctx_, mu_, mode_, conn->state,
        [weak_port](std::span<const uint8_t> bytes) {
          if (auto p = weak_port.lock()) p->Write(bytes);  // write errors are the target's silence to judge
        },
        sound_, /*hold_trace=*/true);
    conn_ = std::move(conn);
    hardware_ = hardware;
  }
  raw->reader = std::thread([this, raw] { ReadLoop(raw); });
  raw->timer = std::thread([this, raw] { StatusLoop(raw); });
  VLOG_INFO("Target connection is opened.", {"Port", port_name}, {"TargetHardware", hardware});

  ChangeTargetMode(Mode());  // a text-speaking target learns the lane's mode at once
}

void TargetApi::StopConnection(std::unique_ptr<Connection> conn) {
  {
    util::MutexLock lock(conn->stop_mu);
    conn->stop = true;
  }
  conn->stop_cv.notify_all();
  if (conn->timer.joinable()) conn->timer.join();  // the timer closes the port on its way out
  conn->port->Close();
  if (conn->reader.joinable()) conn->reader.join();
}

void TargetApi::Disconnect() {
  util::MutexLock connect_lock(connect_mu_);
  std::unique_ptr<Connection> conn;
  {
    util::MutexLock lock(mu_);
    conn = std::move(conn_);
  }
  if (!conn) return;
  StopConnection(std::move(conn));
  VLOG_INFO("Target connection is closed.");
  EmitChangedTargetStatus(ctx_, entity::kConDisconnected, "");
}

util::Status TargetApi::WriteText(std::string_view text) {
  std::shared_ptr<platform::SerialPort> port;
  {
    util::MutexLock lock(mu_);
    if (conn_) port = conn_->port;
  }
  if (!port) {
    VLOG_WARN("Writing is failed because COM port is not open.");
    return util::Fail(util::ErrorKind::kFailedPrecondition, kErrorNoOpen);
  }
  port->Write(text);  // write errors are ignored: a dead target shows as silence
  return {};
}

void TargetApi::ChangeTargetMode(const entity::TargetMode& mode) {
  if (mode != entity::kModeSighting && mode != entity::kModeMatch) return;
  if (IsTextModel(Hardware()) && !WriteText(mode)) return;
  {
    util::MutexLock lock(mu_);
    mode_ = mode;
  }
  EmitChangedTargetMode(ctx_, mode);
}

void TargetApi::ToggleTargetMode() {
  const auto mode = Mode();
  if (mode == entity::kModeSighting) {
    ChangeTargetMode(entity::kModeMatch);
  } else if (mode == entity::kModeMatch) {
    ChangeTargetMode(entity::kModeSighting);
  }
}

entity::TargetMode TargetApi::Mode() {
  util::MutexLock lock(mu_);
  return mode_;
}

entity::TargetHardware TargetApi::Hardware() {
  util::MutexLock lock(mu_);
  return hardware_;
}

bool TargetApi::Connected() {
  util::MutexLock lock(mu_);
  return conn_ != nullptr;
}

namespace {

// One line per dropped message, however many reads it spanned.
void WarnDropped(const Tokenizer& tokenizer, size_t& reported, const std::string& port) {
  // `reported` is the count at the last warning, so several drops between two calls share one
  // line.
  if (tokenizer.Dropped() == reported) return;
  reported = tokenizer.Dropped();
  VLOG_WARN("A message from the target longer than the limit is dropped.", {"Port", port},
            {"Limit", kMaxTokenBytes});
}

}  // namespace

void TargetApi::ReadLoop(Connection* conn) {
  util::NameThisThread("target-read");
  Tokenizer tokenizer(conn->tokenizer);
  size_t dropped = 0;
  std::array<uint8_t, 4096> buf;
  auto& decoder = *conn->decoder;
  for (;;) {
    // Held points go on when their time is up or when something else comes first (the decoder sees to
    // that), never later: a silent target does not keep them.
    auto since = decoder.TraceHeldSince();
    if (since && Clock::now() - *since >= kTraceHold) {
      decoder.FlushTrace();
      since.reset();
    }
    auto read = since ? conn->port->ReadFor(buf, *since + kTraceHold - Clock::now()) : conn->port->Read(buf);
    if (read && read->timed_out) {
      decoder.FlushTrace();
      continue;
    }
    const size_t n = read ? read->bytes : 0;
    if (n == 0) {
      bool stopping;
      {
        util::MutexLock lock(conn->stop_mu);
        stopping = conn->stop;
      }
      if (!stopping) {
        while (auto token = tokenizer.Next(true)) decoder.HandleToken(*token);
      }
      decoder.FlushTrace();  // what the target said before the end still goes on
      if (stopping) return;
      VLOG_ERROR_E("Reading from the target is ended.", read ? std::string() : read.error().message(),
                   {"Port", conn->port->Path()});
      conn->reading_ended = true;
      return;
    }
    tokenizer.Append(std::string_view(reinterpret_cast<const char*>(buf.data()), n));
    while (auto token = tokenizer.Next()) {
      WarnDropped(tokenizer, dropped, conn->port->Path());
      decoder.HandleToken(*token);
    }
    WarnDropped(tokenizer, dropped, conn->port->Path());
  }
}

void TargetApi::StatusLoop(Connection* conn) {
  util::NameThisThread("target-status");
  util::UniqueMutexLock lock(conn->stop_mu);
  while (
      !conn->stop_cv.wait_for(lock, conn->period, [conn]() REQUIRES(conn->stop_mu) { return conn->stop; })) {
    lock.unlock();
    Tick(conn);
    lock.lock();
  }
  conn->port->Close();
}

void TargetApi::Tick(Connection* conn) {
  const auto now = Clock::now();
  entity::TargetConStatus status;
  std::string version;
  std::span<const uint8_t> request;
  static constexpr uint8_t kReadyRequest[] = {0x11, 0x0F, 0xB4};
  static constexpr uint8_t kSetTypeRequest[] = {0x11, 0x00, 0x01};
  static constexpr uint8_t kEnq[] = {0x05};
  bool ask_identification = false;
  if (conn->reading_ended) {
    // Nothing the target says is read any more: not connected, and no question is worth asking.
    EmitChangedTargetStatus(ctx_, entity::kConConnecting, "");
    return;
  }
  {
    util::MutexLock lock(mu_);
    auto& st = conn->state;
    const bool recent = st.lastReceived != Clock::time_point{} && now - st.lastReceived <= kRecent;
    if (st.hardware == entity::kHardwareBP216) {
      status = recent ? entity::kConConnected : entity::kConConnecting;
      if (recent) version = st.version;
    } else if (st.hardware == entity::kHardwareMT201) {
      // The MT-201 speaks only when a shot falls, so its link is judged by its identification alone.
      if (st.version.empty()) {
        ask_identification = true;
        status = entity::kConConnecting;
      } else {
        status = entity::kConConnected;
        version = st.version;
      }
    } else {
      if (recent) {
        status = entity::kConConnected;
        version = st.version;
      } else {
        status = entity::kConConnecting;
        st.version.clear();
        st.versionNumber.clear();
        st.revisionNumber.clear();
        st.targetTypeSet = false;
      }
      if (st.pendingRequest.empty()) {
        if (st.versionNumber.empty()) {
          request = kReadyRequest;
          st.pendingRequest = kPendingReadyGetVersion;
        } else if (st.revisionNumber.empty()) {
          request = kReadyRequest;
          st.pendingRequest = kPendingReadyGetRevision;
        } else if (!st.targetTypeSet) {
          request = kSetTypeRequest;
          st.pendingRequest = kPendingSetTargetType;
        } else {
          request = kEnq;
        }
      }
    }
  }
  if (ask_identification) conn->port->Write(std::string_view("M"));
  EmitChangedTargetStatus(ctx_, status, version);
  if (!request.empty()) conn->port->Write(request);
}

}  // namespace volara::target
