#include "common/bus/bus.h"

#include "common/util/logger.h"

namespace volara::bus {

Bus::Bus() : Bus(ExecutorPool::Limits{}) {}

Bus::Bus(ExecutorPool::Limits limits) : pool_(ExecutorPool::Create(limits)) {}

Bus::~Bus() { Close(); }

std::size_t Bus::Threads() { return pool_->Threads(); }

void Bus::SetFrontendSink(FrontendSink sink, std::function<bool()> listening) {
  util::MutexLock lock(mu_);
  sink_ = std::move(sink);
  sink_listening_ = std::move(listening);
  if (!sink_executor_) sink_executor_ = pool_->NewStrand();
}

void Bus::EmitErased(std::string_view name, std::type_index type, const std::shared_ptr<const void>& payload,
                     std::function<Json()> to_json) {
  bool mismatch = false;
  {
    util::MutexLock lock(mu_);
    if (closed_) return;
    // Queued under one lock, so every subscriber and the front end see concurrent emitters in one order.
    if (to_json && sink_ && (!sink_listening_ || sink_listening_())) {
      sink_executor_->Post(
          [sink = sink_, name = std::string(name), to_json = std::move(to_json)] { sink(name, to_json()); });
    }
    auto it = subs_.find(name);
    if (it == subs_.end()) return;
    for (const auto& sub : it->second) {
      // Two descriptors of one name with different payloads: the subscriber could not read this one.
      if (sub->type != type) {
        mismatch = true;
        continue;
      }
      // Every executor is destroyed before any handler (Close), so the task may point at its handler.
      sub->executor->Post([handler = &sub->handler, payload] { (*handler)(payload); });
    }
  }
  if (mismatch)
    VLOG_ERROR("Event subscriber expects another payload type; not delivered to it.",
               {"EventName", std::string(name)});
}

Bus::Group Bus::NewGroup() {
  util::MutexLock lock(mu_);
  executors_.push_back(pool_->NewStrand());
  const Group group = groups_.size() + 1;
  groups_[group] = executors_.back().get();
  return group;
}

void Bus::SubscribeErased(std::string_view name, std::type_index type, ErasedHandler handler, Group group) {
  auto sub = std::make_shared<Subscriber>(Subscriber{std::move(handler), type, nullptr});
  util::MutexLock lock(mu_);
  if (closed_) return;
  if (auto it = groups_.find(group); group != kOwnExecutor && it != groups_.end()) {
    sub->executor = it->second;
  } else {
    executors_.push_back(pool_->NewStrand());
    sub->executor = executors_.back().get();
  }
  auto it = subs_.find(name);
  if (it == subs_.end())
    it = subs_.emplace(std::string(name), std::vector<std::shared_ptr<Subscriber>>{}).first;
  it->second.push_back(std::move(sub));
}

void Bus::Flush() {
  // Handlers may emit further events; drain until a full pass finds nothing new.
  for (int pass = 0; pass < 8; ++pass) {
    std::vector<SerialExecutor*> executors;
    {
      util::MutexLock lock(mu_);
      for (auto& e : executors_) executors.push_back(e.get());
      if (sink_executor_) executors.push_back(sink_executor_.get());
    }
    for (auto* e : executors) e->Drain();
  }
}

void Bus::Close() {
  // Declared first, destroyed last: the handlers outlive every executor that may still run them.
  std::map<std::string, std::vector<std::shared_ptr<Subscriber>>, std::less<>> subs;
  std::vector<std::unique_ptr<SerialExecutor>> executors;
  std::unique_ptr<SerialExecutor> sink_executor;
  {
    util::MutexLock lock(mu_);
    if (closed_) return;
    closed_ = true;
    subs.swap(subs_);
    executors.swap(executors_);
    groups_.clear();
    sink_executor.swap(sink_executor_);
    sink_ = nullptr;
    sink_listening_ = nullptr;
  }
  // The pool runs what is queued and ends its threads, outside the lock.
  pool_->Shutdown();
}

bool CheckContext(const Context* ctx, std::string_view category, std::string_view event_name) {
  if (ctx != nullptr) return true;
  VLOG_ERROR("Application context is null.", {"EventType", std::string(category)},
             {"EventName", std::string(event_name)});
  return false;
}

void EmitNotify(Context* ctx, std::string text, std::string type) {
  EmitChecked(ctx, "Notification", kNotifyEvent, NotificationData{std::move(text), std::move(type)});
}

}  // namespace volara::bus
