/*
 * Serves the front end, its calls and its event stream over loopback HTTP. A request passes Admit,
 * then Route runs as a job on the worker pool and picks a handler by method and path; the answer
 * leaves through the Exchange, at once, later, or as a stream. Publish numbers an event and queues
 * it on the open pages, whose streams drain the queues through Take, and pages report back what
 * they have drawn. Pages, sequence numbers and dialog questions share mu_. Start must succeed
 * before pages can connect, and Stop lets running calls finish before it closes the server.
 */
#include "platform/bridge.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <regex>

#include "common/util/logger.h"
#include "common/util/mutex.h"
#include "platform/worker_pool.h"

namespace volara::platform {

namespace {

constexpr const char* kTokenHeader = "X-Volara-Token";
constexpr const char* kTokenCookie = "volara_token";
constexpr const char* kJsonType = "application/json; charset=utf-8";

// Invalid UTF-8 is replaced instead of making dump throw. The compact form also stays on one line,
// which the event stream needs because a line break would end a data field.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

void SendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(Dump(body), kJsonType);
}

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, which a plain char above 127 can be.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string NewToken() {
  unsigned char bytes[32];
  // RAND_bytes returns 1 only on success; after any other result the buffer is filled again from
  // the start.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // OpenSSL without entropy is not something to run a secret on; the kernel's generator is.
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) {
    // The high half comes first: byte 0xA7 gives kHex[10] and kHex[7], so "a7".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// The asset map and index_ point into options_.assets, so that vector must not change afterwards.
// The bindings are held by reference and must outlive the bridge. The token is made once here and
// stays the same for the object's life.
Bridge::Bridge(BridgeOptions options, const Bindings& bindings, bus::Bus* bus)
    : options_(std::move(options)), bindings_(bindings), bus_(bus), token_(NewToken()) {
  for (const auto& asset : options_.assets) {
    // With two assets of the same path, the later one wins.
    assets_by_path_[asset.path] = &asset;
    if (asset.path == "/index.html") index_ = &asset;
  }
}

Bridge::~Bridge() { Stop(); }

// The order matters: the pool exists before the server that hands it jobs, and port_ is known
// before serving begins, because the Host and Origin checks compare against it.
util::Status Bridge::Start() {
  workers_ = std::make_unique<WorkerPool>(options_.workers, options_.idle_workers);
  HttpServer::Options http;
  // Headers and body go out in one write with TCP_NODELAY; a kept-alive connection idles 5 s.
  http.default_headers = {
      {"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"}, {"X-Frame-Options", "DENY"}};
  http.max_body_bytes = 64u << 20;
  WorkerPool* pool = workers_.get();
  server_ = HttpServer::Create(
      http, [this](const httplib::Request& req) { return Admit(req); },
      [this](const std::shared_ptr<Exchange>& ex) { Route(ex); },
      [pool](std::function<void()> job) { pool->enqueue(std::move(job)); });
  // With a requested port of 0 the result is the port really in use, so later code must read port_
  // and not the option.
  port_ = server_->Bind(options_.port);
  if (port_ < 0) {
    port_ = 0;
    return util::Fail(util::ErrorKind::kUnavailable,
                      options_.port == 0 ? "cannot listen on 127.0.0.1"
                                         : "cannot listen on 127.0.0.1:" + std::to_string(options_.port));
  }
  server_->Start();
  serving_ = true;
  VLOG_INFO("Bridge is serving.", {"Host", "127.0.0.1"}, {"Port", port_});
  return {};
}

void Bridge::Stop() {
  {
    util::MutexLock lock(mu_);
    // A second call, such as the destructor's after an explicit Stop, ends here. A bridge that
    // never started still goes through, and the null checks below cover its missing pool and
    // server.
    if (stopping_ && !serving_) return;
    stopping_ = true;
    for (auto& page : pages_) ClosePageLocked(*page, false);
  }
  // A worker may be blocked in AwaitAnswer. Waking it now lets it see stopping_ at once instead of
  // at its next timed check, so the pool's shutdown is not held up.
  questions_cv_.notify_all();
  // Calls still running finish first, while their connections are still served, so that the page's last
  // call (Quit) hears its answer; calls that come in meanwhile are not run.
  if (workers_) workers_->shutdown();
  if (server_) server_->Stop();
  serving_ = false;
}

std::size_t Bridge::Threads() const { return (serving_ ? 1 : 0) + (workers_ ? workers_->Threads() : 0); }

// Calls and event streams return early because they answer the exchange themselves; the other
// branches fill res, which is sent once at the end. /events must be tested before the general GET
// branch, which would otherwise serve it the index page.
void Bridge::Route(const std::shared_ptr<Exchange>& ex) {
  httplib::Request& req = ex->request;
  httplib::Response res;
  try {
    // The name is a single path segment: /call/main.Api.Echo matches and captures main.Api.Echo,
    // while /call/a/b does not. The patterns are static, so they are compiled once.
    static const std::regex kCall(R"(/call/([^/]+))"), kDialog(R"(/dialog/([^/]+))");
    if (req.method == "POST" && std::regex_match(req.path, req.matches, kCall)) return ServeCall(ex);
    if (req.method == "GET" && req.path == "/events") return ServeEvents(ex);
    if (req.method == "POST" && req.path == "/emit") {
      ServeEmit(req, res);
    } else if (req.method == "POST" && std::regex_match(req.path, req.matches, kDialog)) {
      ServeDialogAnswer(req, res);
    } else if (req.method == "GET" || req.method == "HEAD") {
      ServeAsset(req, res);
      if (req.method == "HEAD") res.body.clear();
    } else {
      res.status = 404;
    }
  } catch (const std::exception& e) {
    VLOG_ERROR_E("Bridge request failed.", e.what(), {"Path", req.path});
    // Starts from an empty response so that headers or content set before the exception do not
    // leak into the error answer.
    res = httplib::Response{};
    SendJson(res, 500, Json{{"error", "internal error"}});
  }
  ex->Respond(std::move(res));
}

std::string Bridge::Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_; }

// ---- admission -------------------------------------------------------------------------------------

bool Bridge::HostAllowed(const std::string& host_header) const {
  std::string host = Lower(host_header);
  std::string port_suffix = ":" + std::to_string(port_);
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    // The port may be left out but not differ: on port 9000, "LocalHost" and "localhost:9000"
    // pass, "localhost:9001" does not.
    if (host == name || host == name + port_suffix) return true;
  }
  return false;
}

bool Bridge::OriginAllowed(const std::string& origin) const {
  std::string port_suffix = ":" + std::to_string(port_);
  return origin == "http://127.0.0.1" + port_suffix || origin == "http://localhost" + port_suffix;
}

bool Bridge::TokenMatches(std::string_view candidate) const {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree first.
  // Its running time does not depend on where the bytes differ, so it does not tell how much of a
  // guess was right.
  if (candidate.size() != token_.size()) return false;
  return CRYPTO_memcmp(candidate.data(), token_.data(), token_.size()) == 0;
}

std::string Bridge::CookieToken(const httplib::Request& req) const {
  std::string cookies = req.get_header_value("Cookie");
  std::string_view rest = cookies;
  while (!rest.empty()) {
    // Cuts one item per round: "a=1; volara_token=ab" gives "a=1", then " volara_token=ab", whose
    // leading space is stripped before the names are compared. Without a semicolon the item is all
    // that remains and the loop ends.
    auto semi = rest.find(';');
    std::string_view item = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    auto eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == kTokenCookie)
      return std::string(item.substr(eq + 1));
  }
  return {};
}

bool Bridge::Admit(const httplib::Request& req) const {
  // The Host check stops DNS rebinding: a foreign site resolved to 127.0.0.1 still sends its own name.
  if (!req.has_header("Host") || !HostAllowed(req.get_header_value("Host"))) return false;
  // Origin is checked only when present, since browsers leave it out of many same-origin requests.
  // After that one matching token is enough, and a wrong one in the header does not rule out the
  // address or the cookie.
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
    res.set_header("Set-Cookie",
                   std::string(kTokenCookie) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
  }
  // Judged by the asset found, not the path asked for: a missing /assets/ file falls back to the
  // index page and so gets no-store. Real files there are kept for a year (31536000 s), so changed
  // content needs a new file name.
  bool hashed = asset->path.starts_with("/assets/");
  res.set_header("Cache-Control", hashed ? "private, max-age=31536000, immutable" : "no-store");
  res.set_content(asset->data.data(), asset->data.size(), asset->mime);
}

// ---- calls ------------------------------------------------------------------------------------------

void Bridge::ServeCall(const std::shared_ptr<Exchange>& ex) const {
  const auto& req = ex->request;
  const std::string name = req.matches[1];
  Json args = Json::array();
  // Holds the exchange by value, because the answer may be given after ServeCall has returned.
  auto answer = [ex](const CallOutcome& outcome) {
    httplib::Response res;
    SendJson(res, outcome.status, outcome.body);
    ex->Respond(std::move(res));
  };
  // An empty body means no arguments and leaves the empty array; text that is not JSON is refused
  // before any method is looked up.
  if (!req.body.empty()) {
    args = Json::parse(req.body, nullptr, false);
    if (args.is_discarded()) return answer(CallOutcome{400, Json{{"error", "the arguments are not JSON"}}});
  }
  // A method bound to answer later (a question to a lane) returns here at once; its answer goes out when
  // it comes, and meanwhile the worker serves other calls.
  bindings_.InvokeAsync(name, args, answer);
}

void Bridge::ServeEmit(const httplib::Request& req, httplib::Response& res) {
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return SendJson(res, 400, Json{{"error", "the body is not a JSON object"}});
  auto name = body.find("name");
  auto data = body.find("data");
  // The drawing report is taken before the Notify check, which refuses all other names. Missing
  // data becomes null, which TakeDrawnReport answers with 400.
  if (name != body.end() && name->is_string() && name->get<std::string>() == kDrawnReport)
    return TakeDrawnReport(data == body.end() ? Json() : *data, res);
  if (name == body.end() || !name->is_string() || name->get<std::string>() != bus::kNotifyEvent.name)
    return SendJson(res, 400, Json{{"error", "only Notify may be emitted by a page"}});
  if (data == body.end() || !data->is_object())
    return SendJson(res, 400, Json{{"error", "Notify needs a notification record"}});
  // Without a bus the notification is dropped, and the page still gets 204.
  if (bus_ != nullptr) bus_->Emit(bus::kNotifyEvent, entity::FromJson<bus::NotificationData>(*data));
  res.status = 204;
}

void Bridge::TakeDrawnReport(const Json& data, httplib::Response& res) {
  auto page_id = data.is_object() ? data.find("page") : data.end();
  auto seq = data.is_object() ? data.find("seq") : data.end();
  // Only an unsigned integer passes, so -1 and 2.5 are refused before the number is used as a
  // sequence.
  if (!data.is_object() || page_id == data.end() || !page_id->is_string() || seq == data.end() ||
      !seq->is_number_unsigned())
    return SendJson(res, 400, Json{{"error", "a drawing report needs the page id and a sequence number"}});
  {
    util::MutexLock lock(mu_);
    auto it = std::find_if(pages_.begin(), pages_.end(),
                           [&](const auto& p) { return !p->closed && p->id == page_id->get<std::string>(); });
    if (it == pages_.end()) return SendJson(res, 404, Json{{"error", "no such page"}});
    // The update below never moves back and never passes the last published event: with seq_ at 50
    // and drawn at 40, a report of 45 gives 45, a late 42 leaves 45, and 90 gives 50.
    Page& page = **it;
    // Reports can overtake each other on separate connections; the page has drawn at least the larger.
    page.drawn = std::max(page.drawn, std::min(seq->get<uint64_t>(), seq_));
    page.reports = true;
    // Renewed even when drawn did not move, so a page that repeats its last number still counts as
    // reporting.
    page.reported_at = std::chrono::steady_clock::now();
  }
  res.status = 204;
}

bool Bridge::Reporting(const Page& page, std::chrono::steady_clock::time_point now) const {
  return page.reports && !page.closed && now - page.reported_at <= options_.report_expiry;
}

std::chrono::milliseconds Bridge::DrawingLag() const {
  auto now = std::chrono::steady_clock::now();
  // Starting from zero also absorbs a step recorded after now was read, whose age would be
  // negative.
  std::chrono::steady_clock::duration lag{};
  util::MutexLock lock(mu_);
  for (const auto& page : pages_) {
    if (!Reporting(*page, now) || page->drawn >= seq_ || published_.empty()) continue;
    // The event after the last drawn was published at or after the last step that began before it.
    auto after = std::upper_bound(published_.begin(), published_.end(), page->drawn + 1,
                                  [](uint64_t seq, const auto& step) { return seq < step.first; });
    // With steps starting at events 1, 10 and 20 and a page that has drawn 12, the search for 13
    // stops at 20 and steps back to 10, whose time is used. If even the first step starts later,
    // that first step is used.
    auto step = after == published_.begin() ? after : std::prev(after);
    lag = std::max(lag, now - step->second);
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(lag);
}

// ---- in-page dialogs --------------------------------------------------------------------------------

std::string Bridge::OpenQuestion() {
  util::MutexLock lock(mu_);
  // Numbers are not reused, so a late answer to a finished dialog cannot land on a newer one. The
  // entry has to exist before the dialog's event goes out, or a quick answer would find nothing
  // and get 404.
  std::string id = std::to_string(++next_question_);
  id.insert(id.begin(), 'd');
  questions_[id] = std::nullopt;
  return id;
}

std::optional<std::string> Bridge::AwaitAnswer(const std::string& id, std::chrono::milliseconds unattended) {
  util::UniqueMutexLock lock(mu_);
  auto attached = [this]() REQUIRES(mu_) {
    for (const auto& p : pages_)
      if (!p->closed) return true;
    return false;
  };
  auto alone_since = std::chrono::steady_clock::now();
  std::optional<std::string> answer;
  while (true) {
    auto it = questions_.find(id);
    if (it == questions_.end()) break;
    // Looked at before the stop flags, so an answer that has already arrived is returned even
    // while the bridge is closing.
    if (it->second) {
      answer = std::move(it->second);
      break;
    }
    if (stopping_ || abandoned_) break;
    auto now = std::chrono::steady_clock::now();
    if (attached()) {
      // The clock restarts whenever a page is attached: with 10 s allowed and the last page
      // leaving after 3 s, the wait ends at about 13 s.
      alone_since = now;
    } else if (now - alone_since >= unattended) {
      break;
    }
    // The wait is timed because nothing signals that the unattended time has run out; the
    // condition variable only shortens it.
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
    util::MutexLock lock(mu_);
    auto it = questions_.find(id);
    // The first answer wins; a second one for the same dialog gets 404, as does an id that is
    // unknown or no longer waited for.
    if (it == questions_.end() || it->second) return SendJson(res, 404, Json{{"error", "no such dialog"}});
    it->second = body["path"].get<std::string>();
  }
  questions_cv_.notify_all();
  res.status = 204;
}

void Bridge::AbandonQuestions() {
  {
    util::MutexLock lock(mu_);
    // Never reset, so questions opened later also give up on their first check.
    abandoned_ = true;
  }
  questions_cv_.notify_all();
}

std::size_t Bridge::AttachedPages() const {
  util::MutexLock lock(mu_);
  std::size_t n = 0;
  // Closed pages stay in the list until their stream has ended and Detach removes them, so they
  // must be skipped here. HasPages, by contrast, counts them.
  for (const auto& p : pages_)
    if (!p->closed) ++n;
  return n;
}

// ---- events -----------------------------------------------------------------------------------------

void Bridge::Page::Append(const std::string& event) {
  // A plain page gets one "data: ...\n\n" message per event; a batched page collects bare objects
  // such as {..},{..}, which Take wraps in one array.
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
  // The swap empties the queue without copying. Stream text goes before the batch, so the opening
  // retry line reaches a batched page ahead of its events.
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
  // Closing twice does nothing, so the replacement notice is queued at most once. It reuses the
  // current seq_ instead of taking a new number, so the other pages see no gap.
  if (page.closed) return;
  if (replaced)
    page.Append("{\"seq\":" + std::to_string(seq_) + ",\"name\":\"" + kReplacedEvent + "\",\"data\":null}");
  page.closed = true;
  if (page.stream) page.stream->Wake();
}

void Bridge::Publish(const std::string& name, const Json& data) {
  // The payload is written once, outside the lock, and shared by every page.
  std::string body = ",\"name\":" + Dump(Json(name)) + ",\"data\":" + Dump(data) + "}";
  std::vector<std::string> dropped;
  {
    util::MutexLock lock(mu_);
    // The number is taken and the event queued under one lock, so concurrent publishers cannot
    // give a page events out of order.
    std::string event = "{\"seq\":" + std::to_string(++seq_) + body;
    RecordPublishedLocked();
    for (auto& page : pages_) {
      if (page->closed) continue;
      // The 8 is the framing of an unbatched event: 6 bytes of "data: " and 2 line breaks. A page
      // over the limit misses this event but can still read what was queued before it.
      if (page->Waiting() + event.size() + 8 > options_.max_pending_bytes) {
        ClosePageLocked(*page, false);
        dropped.push_back(page->id);
        continue;
      }
      // Only the change from empty to waiting needs a wake; later events join the text that the
      // earlier wake will fetch.
      bool was_empty = page->Waiting() == 0;
      page->Append(event);
      if (was_empty && page->stream) page->stream->Wake();
    }
  }
  for (const auto& id : dropped) VLOG_WARN("Dropped a page that stopped reading its events.", {"Page", id});
}

void Bridge::RecordPublishedLocked() {
  constexpr auto kStep = std::chrono::milliseconds(5);
  constexpr std::size_t kMaxSteps = 4096;  // 20 s of steady events: older than any page that still counts
  auto now = std::chrono::steady_clock::now();
  // Events closer than 5 ms share a step: events at 0, 3 and 6 ms leave entries for the first and
  // the third.
  if (!published_.empty() && now - published_.back().second < kStep) return;
  published_.emplace_back(seq_, now);
  // Only the step holding the oldest event some reporting page has not drawn, and those after it, are needed.
  std::optional<uint64_t> oldest;
  for (const auto& page : pages_)
    if (Reporting(*page, now)) oldest = std::min(oldest.value_or(page->drawn), page->drawn);
  uint64_t keep_from = oldest ? *oldest + 1 : seq_;
  // With steps starting at 1, 10 and 20 and the slowest page having drawn 12, keep_from is 13:
  // step 1 goes because 10 still covers 13, and 10 stays because 20 does not. If no page reports,
  // only the newest step is left.
  while (published_.size() > 1 && (published_[1].first <= keep_from || published_.size() > kMaxSteps))
    published_.pop_front();
}

std::shared_ptr<Bridge::Page> Bridge::Attach(std::string page_id, bool batched) {
  auto page = std::make_shared<Page>();
  page->id = std::move(page_id);
  page->batched = batched;
  // Sets the reconnection delay and makes the browser report the stream open at once.
  page->pending = "retry: 1000\n: attached\n\n";
  {
    util::MutexLock lock(mu_);
    // Such a page is closed before it is ever listed, so it receives no events and does not push
    // out the page that replaced it.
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
        // Remembering the id is what keeps two pages from replacing each other in turn as their
        // browsers reconnect. The same-id case above must not do this, or a reconnecting page
        // would lock itself out.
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

// Also correct for a page that Attach refused: removing a pointer that is not in the list changes
// nothing.
void Bridge::Detach(const std::shared_ptr<Page>& page) {
  {
    util::MutexLock lock(mu_);
    page->closed = true;
    pages_.remove(page);
    page_count_.store(pages_.size(), std::memory_order_relaxed);
  }
  questions_cv_.notify_all();
}

void Bridge::ServeEvents(const std::shared_ptr<Exchange>& ex) {
  const auto& req = ex->request;
  std::string page_id = req.has_param("page") ? req.get_param_value("page") : NewToken().substr(0, 16);
  // Ids of replaced pages are kept for the bridge's life, so their length is bounded.
  if (page_id.size() > 128) {
    httplib::Response res;
    SendJson(res, 400, Json{{"error", "page id too long"}});
    return ex->Respond(std::move(res));
  }
  auto page = Attach(page_id, req.has_param("batch") && req.get_param_value("batch") == "1");
  {
    // Events published between Attach and this point are simply queued, as there is no stream to
    // wake yet; the first pull takes them.
    util::MutexLock lock(mu_);
    page->stream = ex;
  }
  httplib::Response head;
  head.status = 200;
  head.set_header("Content-Type", "text/event-stream");
  head.set_header("Cache-Control", "no-store");
  head.set_header("X-Accel-Buffering", "no");
  Exchange::Stream stream;
  stream.keep_alive = options_.keep_alive_interval;
  // Runs on the connection thread whenever the connection can take more: everything waiting goes out as
  // one write, so a page that reads slowly gets fewer, larger messages instead of a growing queue.
  stream.pull = [this, page]() -> std::pair<std::string, bool> {
    // The text and the closed flag are read under one lock, so the last message, such as the
    // replacement notice, goes out together with the end of the stream.
    util::MutexLock lock(mu_);
    return {page->Take(), page->closed};
  };
  stream.closed = [this, page] { Detach(page); };
  ex->StartStream(std::move(head), std::move(stream));
}

}  // namespace volara::platform
