#include "platform/bridge.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <cstdio>
#include <random>

#include "common/util/logger.h"
#include "platform/worker_pool.h"

namespace volara::platform {

namespace {

constexpr const char* kTokenHeader = "X-Volara-Token";
constexpr const char* kTokenCookie = "volara_token";
constexpr const char* kJsonType = "application/json; charset=utf-8";

std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

void SendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(Dump(body), kJsonType);
}

void Forbid(httplib::Response& res) {
  res.status = 403;
  res.body.clear();
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string NewToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // OpenSSL without entropy is not something to run a secret on; the kernel's generator is.
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

Bridge::Bridge(BridgeOptions options, const Bindings& bindings, bus::Bus* bus)
    : options_(std::move(options)), bindings_(bindings), bus_(bus), token_(NewToken()) {
  for (const auto& asset : options_.assets) {
    assets_by_path_[asset.path] = &asset;
    if (asset.path == "/index.html") index_ = &asset;
  }

  std::size_t workers = options_.workers;
  server_.new_task_queue = [workers] { return new WorkerPool(workers); };
  // Headers and body go out in separate writes; without this, Nagle's algorithm and the peer's delayed ACK
  // add tens of milliseconds to every call.
  server_.set_tcp_nodelay(true);
  server_.set_keep_alive_max_count(1000);
  server_.set_keep_alive_timeout(5);
  server_.set_payload_max_length(64u << 20);
  // Only SO_REUSEADDR: with SO_REUSEPORT a second program given the same --port would bind it too and take
  // a share of this one's connections instead of failing to start.
  server_.set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_socket_ = sock;
  });
  server_.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                               {"Referrer-Policy", "no-referrer"},
                               {"X-Frame-Options", "DENY"}});

  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (Admit(req)) return httplib::Server::HandlerResponse::Unhandled;
    Forbid(res);
    return httplib::Server::HandlerResponse::Handled;
  });
  server_.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    VLOG_ERROR_E("Bridge request failed.", what, {"Path", req.path});
    SendJson(res, 500, Json{{"error", "internal error"}});
  });

  server_.Post(R"(/call/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) { ServeCall(req, res); });
  server_.Post("/emit", [this](const httplib::Request& req, httplib::Response& res) { ServeEmit(req, res); });
  server_.Post(R"(/dialog/([^/]+))",
               [this](const httplib::Request& req, httplib::Response& res) { ServeDialogAnswer(req, res); });
  server_.Get("/events", [this](const httplib::Request& req, httplib::Response& res) { ServeEvents(req, res); });
  server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { ServeAsset(req, res); });
}

Bridge::~Bridge() { Stop(); }

std::string Bridge::Start() {
  if (options_.port == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ < 0) return "cannot listen on 127.0.0.1";
  } else {
    if (!server_.bind_to_port("127.0.0.1", options_.port))
      return "cannot listen on 127.0.0.1:" + std::to_string(options_.port);
    port_ = options_.port;
  }
  // The library listens with a backlog of 5; a page opening its connections while a script fires calls
  // overflows that, and a dropped connection costs its caller a second or its answer. Listening again
  // only enlarges the queue.
  if (listen_socket_ >= 0) ::listen(listen_socket_, SOMAXCONN);
  listener_ = std::thread([this] { server_.listen_after_bind(); });
  VLOG_INFO("Bridge is serving.", {"Host", "127.0.0.1"}, {"Port", port_});
  return {};
}

void Bridge::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_ && !listener_.joinable()) return;
    stopping_ = true;
    for (auto& page : pages_) ClosePageLocked(*page, false);
  }
  questions_cv_.notify_all();
  server_.stop();
  if (listener_.joinable()) listener_.join();
}

std::string Bridge::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

// ---- admission -------------------------------------------------------------------------------------

bool Bridge::HostAllowed(const std::string& host_header) const {
  std::string host = Lower(host_header);
  std::string port_suffix = ":" + std::to_string(port_);
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (host == name || host == name + port_suffix) return true;
  }
  return false;
}

bool Bridge::OriginAllowed(const std::string& origin) const {
  std::string port_suffix = ":" + std::to_string(port_);
  return origin == "http://127.0.0.1" + port_suffix || origin == "http://localhost" + port_suffix;
}

bool Bridge::TokenMatches(std::string_view candidate) const {
  if (candidate.size() != token_.size()) return false;
  return CRYPTO_memcmp(candidate.data(), token_.data(), token_.size()) == 0;
}

std::string Bridge::CookieToken(const httplib::Request& req) const {
  std::string cookies = req.get_header_value("Cookie");
  std::string_view rest = cookies;
  while (!rest.empty()) {
    auto semi = rest.find(';');
    std::string_view item = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    auto eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == kTokenCookie) return std::string(item.substr(eq + 1));
  }
  return {};
}

bool Bridge::Admit(const httplib::Request& req) const {
  // The Host check stops DNS rebinding: a foreign site resolved to 127.0.0.1 still sends its own name.
  if (!req.has_header("Host") || !HostAllowed(req.get_header_value("Host"))) return false;
  if (req.has_header("Origin") && !OriginAllowed(req.get_header_value("Origin"))) return false;
  if (req.has_header(kTokenHeader) && TokenMatches(req.get_header_value(kTokenHeader))) return true;
  if (req.has_param("token") && TokenMatches(req.get_param_value("token"))) return true;
  std::string cookie = CookieToken(req);
  return !cookie.empty() && TokenMatches(cookie);
}

// ---- front-end files -------------------------------------------------------------------------------

void Bridge::ServeAsset(const httplib::Request& req, httplib::Response& res) const {
  const WebAsset* asset = nullptr;
  std::string path = req.path == "/" ? "/index.html" : req.path;
  if (auto it = assets_by_path_.find(path); it != assets_by_path_.end()) asset = it->second;
  // Router paths (history mode) are the page's own: they load the page.
  if (asset == nullptr) asset = index_;
  if (asset == nullptr) {
    res.status = 404;
    res.set_content("no front end is built into this program", "text/plain; charset=utf-8");
    return;
  }
  if (req.has_param("token")) {
    // The first load carries the token in its address; the page's own assets then come with the cookie.
    res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
  }
  bool hashed = asset->path.starts_with("/assets/");
  res.set_header("Cache-Control", hashed ? "private, max-age=31536000, immutable" : "no-store");
  res.set_content(asset->data.data(), asset->data.size(), asset->mime.c_str());
}

// ---- calls ------------------------------------------------------------------------------------------

void Bridge::ServeCall(const httplib::Request& req, httplib::Response& res) const {
  const std::string name = req.matches[1];
  Json args = Json::array();
  if (!req.body.empty()) {
    args = Json::parse(req.body, nullptr, false);
    if (args.is_discarded()) return SendJson(res, 400, Json{{"error", "the arguments are not JSON"}});
  }
  CallOutcome outcome = bindings_.Invoke(name, args);
  SendJson(res, outcome.status, outcome.body);
}

void Bridge::ServeEmit(const httplib::Request& req, httplib::Response& res) {
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return SendJson(res, 400, Json{{"error", "the body is not a JSON object"}});
  auto name = body.find("name");
  if (name == body.end() || !name->is_string() || name->get<std::string>() != bus::kNotifyEvent)
    return SendJson(res, 400, Json{{"error", "only Notify may be emitted by a page"}});
  auto data = body.find("data");
  if (data == body.end() || !data->is_object())
    return SendJson(res, 400, Json{{"error", "Notify needs a notification record"}});
  if (bus_ != nullptr) bus_->Emit(bus::kNotifyEvent, entity::FromJson<bus::NotificationData>(*data));
  res.status = 204;
}

// ---- in-page dialogs --------------------------------------------------------------------------------

std::string Bridge::OpenQuestion() {
  std::lock_guard lock(mu_);
  std::string id = std::to_string(++next_question_);
  id.insert(id.begin(), 'd');
  questions_[id] = std::nullopt;
  return id;
}

std::optional<std::string> Bridge::AwaitAnswer(const std::string& id, std::chrono::milliseconds unattended) {
  std::unique_lock lock(mu_);
  auto attached = [this] {
    for (const auto& p : pages_)
      if (!p->closed) return true;
    return false;
  };
  auto alone_since = std::chrono::steady_clock::now();
  std::optional<std::string> answer;
  while (true) {
    auto it = questions_.find(id);
    if (it == questions_.end()) break;
    if (it->second) {
      answer = std::move(it->second);
      break;
    }
    if (stopping_ || abandoned_) break;
    auto now = std::chrono::steady_clock::now();
    if (attached()) {
      alone_since = now;
    } else if (now - alone_since >= unattended) {
      break;
    }
    questions_cv_.wait_for(lock, std::chrono::milliseconds(200));
  }
  questions_.erase(id);
  return answer;
}

void Bridge::ServeDialogAnswer(const httplib::Request& req, httplib::Response& res) {
  const std::string id = req.matches[1];
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("path") || !body["path"].is_string())
    return SendJson(res, 400, Json{{"error", "the answer needs a path text"}});
  {
    std::lock_guard lock(mu_);
    auto it = questions_.find(id);
    if (it == questions_.end() || it->second) return SendJson(res, 404, Json{{"error", "no such dialog"}});
    it->second = body["path"].get<std::string>();
  }
  questions_cv_.notify_all();
  res.status = 204;
}

void Bridge::AbandonQuestions() {
  {
    std::lock_guard lock(mu_);
    abandoned_ = true;
  }
  questions_cv_.notify_all();
}

std::size_t Bridge::AttachedPages() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& p : pages_)
    if (!p->closed) ++n;
  return n;
}

// ---- events -----------------------------------------------------------------------------------------

void Bridge::Page::Append(const std::string& event) {
  if (!batched) {
    pending += "data: ";
    pending += event;
    pending += "\n\n";
  } else {
    if (!batch.empty()) batch += ',';
    batch += event;
  }
}

std::string Bridge::Page::Take() {
  std::string out;
  out.swap(pending);
  if (!batch.empty()) {
    out.reserve(out.size() + batch.size() + 11);
    out += "data: [";
    out += batch;
    out += "]\n\n";
    batch.clear();
  }
  return out;
}

void Bridge::ClosePageLocked(Page& page, bool replaced) {
  if (page.closed) return;
  if (replaced) page.Append("{\"seq\":" + std::to_string(seq_) + ",\"name\":\"" + kReplacedEvent + "\",\"data\":null}");
  page.closed = true;
  page.cv.notify_all();
}

void Bridge::Publish(const std::string& name, const Json& data) {
  // The payload is written once, outside the lock, and shared by every page.
  std::string body = ",\"name\":" + Dump(Json(name)) + ",\"data\":" + Dump(data) + "}";
  std::vector<std::string> dropped;
  {
    std::lock_guard lock(mu_);
    std::string event = "{\"seq\":" + std::to_string(++seq_) + body;
    for (auto& page : pages_) {
      if (page->closed) continue;
      if (page->Waiting() + event.size() + 8 > options_.max_pending_bytes) {
        ClosePageLocked(*page, false);
        dropped.push_back(page->id);
        continue;
      }
      bool was_empty = page->Waiting() == 0;
      page->Append(event);
      if (was_empty) page->cv.notify_all();
    }
  }
  for (const auto& id : dropped) VLOG_WARN("Dropped a page that stopped reading its events.", {"Page", id});
}

std::shared_ptr<Bridge::Page> Bridge::Attach(std::string page_id, bool batched) {
  auto page = std::make_shared<Page>();
  page->id = std::move(page_id);
  page->batched = batched;
  // Sets the reconnection delay and makes the browser report the stream open at once.
  page->pending = "retry: 1000\n: attached\n\n";
  {
    std::lock_guard lock(mu_);
    if (stopping_ || (options_.single_page && replaced_ids_.contains(page->id))) {
      // A replaced page that reconnects (its stream broke before it read the news) is told again.
      ClosePageLocked(*page, true);
      return page;
    }
    for (auto& other : pages_) {
      if (other->closed) continue;
      if (other->id == page->id) {
        // The same page reconnecting: its old stream is dead or about to be.
        ClosePageLocked(*other, false);
      } else if (options_.single_page) {
        replaced_ids_.insert(other->id);
        ClosePageLocked(*other, true);
      }
    }
    pages_.push_back(page);
    page_count_.store(pages_.size(), std::memory_order_relaxed);
  }
  questions_cv_.notify_all();
  return page;
}

void Bridge::Detach(const std::shared_ptr<Page>& page) {
  {
    std::lock_guard lock(mu_);
    page->closed = true;
    pages_.remove(page);
    page_count_.store(pages_.size(), std::memory_order_relaxed);
  }
  questions_cv_.notify_all();
}

void Bridge::ServeEvents(const httplib::Request& req, httplib::Response& res) {
  std::string page_id = req.has_param("page") ? req.get_param_value("page") : NewToken().substr(0, 16);
  if (page_id.size() > 128) return SendJson(res, 400, Json{{"error", "page id too long"}});
  auto page = Attach(page_id, req.has_param("batch") && req.get_param_value("batch") == "1");
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Accel-Buffering", "no");
  auto interval = options_.keep_alive_interval;
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, page, interval](size_t, httplib::DataSink& sink) {
        std::string out;
        bool finished = false;
        {
          std::unique_lock lock(mu_);
          page->cv.wait_for(lock, interval, [&] { return page->Waiting() != 0 || page->closed; });
          out = page->Take();
          finished = page->closed;
        }
        // A comment line keeps proxies and the browser from thinking the stream died.
        if (out.empty() && !finished) out = ": keep-alive\n\n";
        if (!out.empty() && !sink.write(out.data(), out.size())) return false;
        if (finished) sink.done();
        return true;
      },
      [this, page](bool) { Detach(page); });
}

}  // namespace volara::platform
