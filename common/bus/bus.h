#pragma once

// The program's event bus. A component emits a named event with one payload; every backend
// subscriber of that name gets it on its own strand (apart from the emitter, in emission order), and
// the front-end sink gets it as JSON, also in emission order. Emitting never waits. The strands share
// one small pool of threads (serial_executor.h), so a program's thread count does not grow with its
// subscribers.

#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "common/bus/serial_executor.h"
#include "common/entity/json.h"
#include "common/util/mutex.h"

namespace volara::bus {

using Json = nlohmann::ordered_json;

// A one-shot answer channel for question events: the first answer wins, later ones are dropped.
template <class T>
class Reply {
 public:
  // Returns false when an answer was already given (or the asker stopped waiting).
  bool Answer(T value) {
    std::function<void(T)> then;
    {
      util::MutexLock lock(mu_);
      if (answered_) return false;
      answered_ = true;
      then = std::move(then_);
      if (!then) value_ = std::move(value);
    }
    cv_.notify_all();
    if (then) then(std::move(value));  // NOLINT(bugprone-use-after-move): moved above only without `then`
    return true;
  }
  // Calls `then` with the answer when it comes (at once when it is already there), on the answering
  // thread: a waiter that holds no thread. At most one.
  void Then(std::function<void(T)> then) {
    util::UniqueMutexLock lock(mu_);
    if (!answered_) {
      then_ = std::move(then);
      return;
    }
    if (expired_) return;
    T value = std::move(value_);
    expired_ = true;  // handed over once
    lock.unlock();
    then(std::move(value));
  }
  // Stops waiting: a later answer is dropped. True when no answer had come.
  bool Expire() {
    util::MutexLock lock(mu_);
    if (answered_) return false;
    answered_ = expired_ = true;
    then_ = nullptr;
    return true;
  }
  // The answer, or nullopt when none came within the limit.
  std::optional<T> Wait(std::chrono::milliseconds limit) {
    util::UniqueMutexLock lock(mu_);
    if (!cv_.wait_for(lock, limit, [this]() REQUIRES(mu_) { return answered_; }) || expired_)
      return std::nullopt;
    return value_;
  }

 private:
  util::Mutex mu_;
  util::CondVar cv_;
  bool answered_ GUARDED_BY(mu_) = false;
  bool expired_ GUARDED_BY(mu_) = false;
  T value_ GUARDED_BY(mu_){};
  std::function<void(T)> then_ GUARDED_BY(mu_);
};

template <class T>
using ReplyPtr = std::shared_ptr<Reply<T>>;

template <class T>
ReplyPtr<T> NewReply() {
  return std::make_shared<Reply<T>>();
}

// Payload of a question event: what is asked and where the single answer goes. The front end sees
// only the request.
template <class Q, class A>
struct Question {
  Q request;
  ReplyPtr<A> reply;
};

template <class T>
struct IsQuestion : std::false_type {};
template <class Q, class A>
struct IsQuestion<Question<Q, A>> : std::true_type {};

template <class T>
Json PayloadJson(const T& payload) {
  if constexpr (IsQuestion<T>::value) {
    return PayloadJson(payload.request);
  } else if constexpr (std::is_same_v<T, Json>) {
    return payload;
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return nullptr;
  } else {
    return entity::ToJson(payload);
  }
}

// A named event and the one record type it carries. Emitting and subscribing go through the descriptor,
// so an emitter and a subscriber that disagree on the type do not compile:
//
//   inline constexpr bus::Event<entity::ConfirmedShot> kConfirmedLatestShot{"ConfirmedLatestShot"};
//
// The name is what the front end sees; it never changes once a page or another program relies on it.
template <class T>
struct Event {
  using Payload = T;
  std::string_view name;
};

// An event that asks: its payload is Question<Q, A>, and exactly one A goes back.
template <class Q, class A>
using QuestionEvent = Event<Question<Q, A>>;

class Bus {
 public:
  // Receives every event in emission order, on one executor of the bus.
  using FrontendSink = std::function<void(const std::string& name, const Json& payload)>;

  Bus();
  explicit Bus(ExecutorPool::Limits limits);
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // `listening`, when given, says whether a front end is there at all: with none, events are not
  // turned into JSON for nobody (a headless program with no page open).
  void SetFrontendSink(FrontendSink sink, std::function<bool()> listening = {});

  template <class T>
  void Emit(const Event<T>& event, std::type_identity_t<T> payload) {
    auto shared = std::make_shared<const T>(std::move(payload));
    EmitErased(event.name, typeid(T), shared, [shared] { return PayloadJson(*shared); });
  }
  // For backend subscribers only: a record the page already gets in another form (a batch of points it
  // is handed one by one), so it is neither turned into JSON nor sent twice.
  template <class T>
  void EmitBackend(const Event<T>& event, std::type_identity_t<T> payload) {
    EmitErased(event.name, typeid(T), std::make_shared<const T>(std::move(payload)), {});
  }

  // Subscriptions made with one group run on one executor, so a component that takes several kinds of
  // commands sees them in the order they were emitted, across names (a change of event followed at
  // once by a mode change is never applied the other way round).
  using Group = size_t;
  static constexpr Group kOwnExecutor = 0;
  Group NewGroup();

  // Registers a backend subscriber for the program's lifetime; it runs on a strand of its own, or on
  // its group's.
  template <class T>
  void Subscribe(const Event<T>& event, std::type_identity_t<std::function<void(const T&)>> handler,
                 Group group = kOwnExecutor) {
    // The descriptor fixes the type for emitter and subscriber alike; two descriptors that share a name but
    // not a type meet only a logged error (EmitErased), so the cast below always names the payload's type.
    SubscribeErased(
        event.name, typeid(T),
        [handler = std::move(handler)](const std::shared_ptr<const void>& p) {
          handler(*std::static_pointer_cast<const T>(p));
        },
        group);
  }

  // Waits until every event emitted so far has been handled (tests, orderly shutdown).
  void Flush();
  // Threads the bus runs its subscribers on now (a fixed few, more only while some are stalled).
  std::size_t Threads();
  // Stops delivering; queued events still run. Later emits are dropped.
  void Close();

 private:
  using ErasedHandler = std::function<void(const std::shared_ptr<const void>&)>;
  struct Subscriber {
    ErasedHandler handler;
    std::type_index type;
    SerialExecutor* executor;  // owned by executors_
  };

  // Keyed by name only here: every public way in goes through an Event descriptor.
  void EmitErased(std::string_view name, std::type_index type, const std::shared_ptr<const void>& payload,
                  std::function<Json()> to_json);
  void SubscribeErased(std::string_view name, std::type_index type, ErasedHandler handler, Group group);

  std::shared_ptr<ExecutorPool> pool_;
  // Held only while queueing, never while handling.
  util::Mutex mu_;
  std::map<std::string, std::vector<std::shared_ptr<Subscriber>>, std::less<>> subs_ GUARDED_BY(mu_);
  std::vector<std::unique_ptr<SerialExecutor>> executors_
      GUARDED_BY(mu_);  // one per lone subscriber or group
  std::map<Group, SerialExecutor*> groups_ GUARDED_BY(mu_);
  FrontendSink sink_ GUARDED_BY(mu_);
  std::function<bool()> sink_listening_ GUARDED_BY(mu_);
  std::unique_ptr<SerialExecutor> sink_executor_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

// The application context handed to every component by the program's start-up handler.
struct Context {
  Bus bus;
};

// Shared by every event package: without a context the event is logged and goes nowhere.
bool CheckContext(const Context* ctx, std::string_view category, std::string_view event_name);

template <class T>
void EmitChecked(Context* ctx, std::string_view category, const Event<T>& event,
                 std::type_identity_t<T> payload) {
  if (!CheckContext(ctx, category, event.name)) return;
  ctx->bus.Emit(event, std::move(payload));
}

// A question without a context is answered at once with an empty record, so the asker never waits.
template <class Q, class A>
void EmitQuestion(Context* ctx, std::string_view category, const QuestionEvent<Q, A>& event,
                  std::type_identity_t<Q> request, ReplyPtr<A> reply) {
  if (!CheckContext(ctx, category, event.name)) {
    reply->Answer(A{});
    return;
  }
  ctx->bus.Emit(event, Question<Q, A>{std::move(request), std::move(reply)});
}

template <class T>
void HandleChecked(Context* ctx, std::string_view category, const Event<T>& event,
                   std::type_identity_t<std::function<void(const T&)>> handler,
                   Bus::Group group = Bus::kOwnExecutor) {
  if (!CheckContext(ctx, category, event.name)) return;
  ctx->bus.Subscribe(event, std::move(handler), group);
}

// "Notify": what the user must know, shown as a toast.
struct NotificationData {
  static constexpr bool kIsRecord = true;
  std::string Text;
  std::string NotificationType;  // "error", "warn" or "success"

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Text", "text", s.Text);
    v("NotificationType", "notificationType", s.NotificationType);
  }
};

// The page emits it too (bridge.cpp), for a notice that must also reach the program.
inline constexpr Event<NotificationData> kNotifyEvent{"Notify"};
inline constexpr const char* kNotifyError = "error";
inline constexpr const char* kNotifyWarn = "warn";
inline constexpr const char* kNotifySuccess = "success";

void EmitNotify(Context* ctx, std::string text, std::string type);

}  // namespace volara::bus
