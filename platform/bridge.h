#pragma once

// The bridge between a program and its front end (docs/bridge.md): an HTTP server on 127.0.0.1 that
// serves the built front end from memory, runs bound methods, streams the bus's events to every
// attached page in emission order and takes "Notify" back. Only requests that carry the run's token and
// name a loopback host get in.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/bus/bus.h"
#include "common/util/mutex.h"
#include "platform/bindings.h"
#include "platform/http_server.h"

namespace volara::platform {

// One file of the built front end, held in the program's memory.
struct WebAsset {
  std::string path;  // "/index.html", "/assets/index-4f2a.js"
  std::string mime;
  std::string_view data;
};

// Copies any list of {path, mime, data} records (such as the embedded front end) into WebAssets.
template <class List>
std::vector<WebAsset> AssetsFrom(const List& list) {
  std::vector<WebAsset> out;
  for (const auto& a : list)
    out.push_back(WebAsset{std::string(a.path), std::string(a.mime), std::string_view(a.data)});
  return out;
}

inline constexpr const char* kReplacedEvent = "volara:replaced";
// A dialog or message box the headless desktop asks the page to show; the page answers by its id.
inline constexpr bus::Event<Json> kDialogEvent{"volara:dialog"};
inline constexpr bus::Event<Json> kMessageEvent{"volara:message"};
// From a page: the last event it has drawn (docs/bridge.md), so a program can tell how far behind it is.
inline constexpr const char* kDrawnReport = "volara:drawn";

struct BridgeOptions {
  int port = 0;              // 0 picks a free one
  bool single_page = false;  // a newer page replaces the older ones (control)
  std::vector<WebAsset> assets;
  // Threads that run calls. A call that waits on a lane holds none while it waits, a page's stream holds
  // none, and reading a request holds none, so a few are enough; more are started only while every one is
  // busy with a call that takes long (a dialog waiting for the user), and end again when idle.
  std::size_t workers = 8;
  std::size_t idle_workers = 2;
  // A page that stops reading is dropped once this much is waiting for it; it reconnects and sees the
  // gap in the sequence numbers.
  std::size_t max_pending_bytes = 64u << 20;
  std::chrono::seconds keep_alive_interval{15};
  // A page whose last drawing report is older than this no longer counts in DrawingLag(): a page that stopped
  // reporting (hung, or its reports broke) gets its events as a page that never reported does.
  std::chrono::milliseconds report_expiry{5000};
};

class Bridge {
 public:
  // `bus` receives the pages' "Notify"; it may be null (tests of the bridge alone).
  Bridge(BridgeOptions options, const Bindings& bindings, bus::Bus* bus);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Listens on 127.0.0.1 and serves on a thread of its own (and the workers' few).
  util::Status Start();
  // Ends every stream, gives up every open dialog and stops serving.
  void Stop();

  int Port() const { return port_; }
  const std::string& Token() const { return token_; }
  // The address a page opens first: http://127.0.0.1:<port>/?token=<token>.
  std::string Url() const;

  // Sends an event to every attached page. Called in emission order (the bus's front-end sink).
  void Publish(const std::string& name, const Json& data);
  // Whether any page is attached; events published while none is are for nobody.
  bool HasPages() const { return page_count_.load(std::memory_order_relaxed) > 0; }
  // How long the oldest event that a reporting page has not yet drawn has been published, the largest over
  // such pages; zero when they have drawn all, or when no page reports ("volara:drawn").
  std::chrono::milliseconds DrawingLag() const;

  // In-page dialogs of the headless desktop: register a question, send its event, then wait for the
  // page's answer on /dialog/<id>. The wait gives up (nullopt) once no page has been attached for
  // `unattended`, so a dialog never hangs a program that nobody is looking at.
  std::string OpenQuestion();
  std::optional<std::string> AwaitAnswer(const std::string& id, std::chrono::milliseconds unattended);

  // Answers every open and later question with "given up" (the program is closing).
  void AbandonQuestions();

  std::size_t AttachedPages() const;
  // Threads serving now: the connection thread and the workers.
  std::size_t Threads() const;

 private:
  struct Page {
    std::string id;
    bool batched = false;  // asked for batch=1: the events waiting go out as one message
    std::string pending;   // stream text not yet written (one message per event for a page not batched)
    std::string batch;     // a batched page's waiting events, as JSON objects separated by commas
    bool closed = false;   // replaced, dropped or stopping: write what is pending, then end
    std::shared_ptr<Exchange> stream;  // wakes the connection thread when there is something to write
    bool reports = false;              // has said what it has drawn
    uint64_t drawn = 0;                // the last event it has drawn
    std::chrono::steady_clock::time_point reported_at{};

    std::size_t Waiting() const { return pending.size() + batch.size(); }
    // `event` is one event's JSON object.
    void Append(const std::string& event);
    // Everything waiting, as stream text.
    std::string Take();
  };

  void Route(const std::shared_ptr<Exchange>& ex);
  bool Admit(const httplib::Request& req) const;
  bool HostAllowed(const std::string& host) const;
  bool OriginAllowed(const std::string& origin) const;
  bool TokenMatches(std::string_view candidate) const;
  std::string CookieToken(const httplib::Request& req) const;

  void ServeAsset(const httplib::Request& req, httplib::Response& res) const;
  void ServeCall(const std::shared_ptr<Exchange>& ex) const;
  void ServeEmit(const httplib::Request& req, httplib::Response& res);
  void TakeDrawnReport(const Json& data, httplib::Response& res);
  bool Reporting(const Page& page, std::chrono::steady_clock::time_point now) const;
  void ServeDialogAnswer(const httplib::Request& req, httplib::Response& res);
  void ServeEvents(const std::shared_ptr<Exchange>& ex);
  std::shared_ptr<Page> Attach(std::string page_id, bool batched);
  void Detach(const std::shared_ptr<Page>& page);
  void ClosePageLocked(Page& page, bool replaced) REQUIRES(mu_);
  void RecordPublishedLocked() REQUIRES(mu_);

  BridgeOptions options_;
  const Bindings& bindings_;
  bus::Bus* bus_;
  std::string token_;
  int port_ = 0;
  std::map<std::string, const WebAsset*, std::less<>> assets_by_path_;
  const WebAsset* index_ = nullptr;

  std::unique_ptr<class WorkerPool> workers_;
  std::shared_ptr<HttpServer> server_;
  bool serving_ = false;

  mutable util::Mutex mu_;
  std::list<std::shared_ptr<Page>> pages_ GUARDED_BY(mu_);
  std::atomic<size_t> page_count_{0};  // pages_.size(), read without the lock
  std::set<std::string> replaced_ids_ GUARDED_BY(mu_);
  uint64_t seq_ GUARDED_BY(mu_) = 0;
  // When events were published: the first event of every few milliseconds, from the oldest that a reporting
  // page has not drawn, enough to tell a page's lag within that step.
  std::deque<std::pair<uint64_t, std::chrono::steady_clock::time_point>> published_ GUARDED_BY(mu_);
  std::map<std::string, std::optional<std::string>> questions_ GUARDED_BY(mu_);
  util::CondVar questions_cv_;  // an answer came, a page came or went, or the bridge stops
  uint64_t next_question_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
  bool abandoned_ GUARDED_BY(mu_) = false;
};

// 32 random bytes as 64 lower-case hex digits.
std::string NewToken();

}  // namespace volara::platform
