#pragma once

// Records every event of a bus in emission order (through the front-end sink, which sees all names
// in one order) and lets a test wait for what it expects instead of sleeping.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bus/bus.h"
#include "common/entity/entity.h"

namespace volara::testing {

// An event as the page knows it: by its name alone. Implicit, so a test names it by its bus descriptor
// or as text alike.
struct EventName {
  template <class T>
  EventName(const bus::Event<T>& event) : value(event.name) {}
  EventName(std::string_view name) : value(name) {}
  EventName(const char* name) : value(name) {}
  EventName(const std::string& name) : value(name) {}
  std::string_view value;
};

class EventLog {
 public:
  using Json = bus::Json;
  struct Entry {
    std::string name;
    Json payload;
  };

  explicit EventLog(bus::Context& ctx) : ctx_(ctx) {
    ctx.bus.SetFrontendSink([this](const std::string& name, const Json& payload) {
      {
        std::lock_guard lock(mu_);
        entries_.push_back({name, payload});
      }
      cv_.notify_all();
    });
  }

  ~EventLog() {
    // Nothing may reach the sink once this log is gone.
    ctx_.bus.SetFrontendSink({});
    ctx_.bus.Flush();
  }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Waits until `pred` holds over the entries recorded so far.
  bool WaitUntil(const std::function<bool(const std::vector<Entry>&)>& pred,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pred(entries_); });
  }

  // Waits until `n` events of `name` were recorded.
  bool WaitCount(EventName name, size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return WaitUntil([&](const auto& e) { return CountIn(e, name) >= n; }, limit);
  }

  std::vector<Entry> All() {
    std::lock_guard lock(mu_);
    return entries_;
  }

  std::vector<Json> Of(EventName name) {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const auto& e : entries_)
      if (e.name == name.value) out.push_back(e.payload);
    return out;
  }

  template <class T>
  std::vector<T> Records(EventName name) {
    std::vector<T> out;
    for (const auto& j : Of(name)) out.push_back(entity::FromJson<T>(j));
    return out;
  }

  size_t Count(EventName name) {
    std::lock_guard lock(mu_);
    return CountIn(entries_, name);
  }

  // Names in emission order, restricted to the given set (empty: all).
  std::vector<std::string> Names(const std::vector<EventName>& only = {}) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : entries_)
      if (only.empty() ||
          std::any_of(only.begin(), only.end(), [&](EventName n) { return n.value == e.name; }))
        out.push_back(e.name);
    return out;
  }

  static std::vector<std::string> NamesOf(std::initializer_list<EventName> names) {
    std::vector<std::string> out;
    for (EventName n : names) out.emplace_back(n.value);
    return out;
  }

  void Clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
  }

  static size_t CountIn(const std::vector<Entry>& entries, EventName name) {
    size_t n = 0;
    for (const auto& e : entries) n += e.name == name.value ? 1 : 0;
    return n;
  }

 private:
  bus::Context& ctx_;
  std::mutex mu_;  // guards entries_
  std::condition_variable cv_;
  std::vector<Entry> entries_;
};

}  // namespace volara::testing
