/*
 * Carries questions to a lane and its answers back over MQTT, where each question has a random id
 * that appears in both its request and its response topic. An asker reserves the id, subscribes to
 * the response topic, publishes the request and sets a time limit; whichever ending comes first
 * cleans up and delivers the result once. The blocking calls wait on top of that same path. A lane
 * listens for all ids of one kind and answers under the id it was asked with. The reserved topics
 * and the time limits are shared by the whole process, each behind its own mutex.
 */
#include "common/mqtt/req/req.h"

#include <condition_variable>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "common/mqtt/family.h"
#include "common/util/logger.h"
#include "common/util/mutex.h"
#include "common/util/thread_name.h"

namespace volara::mqtt::req {

namespace {

// What sets one kind of question apart. The asker logs request_timeout_log and returns
// timeout_error, while the answering lane logs response_timeout_log. Callbacks keep copies that
// outlive the call, so the texts pointed to must last as long as the program.
struct Kind {
  std::string_view path;
  const char* request_timeout_log;
  const char* timeout_error;
  const char* response_timeout_log;
};

constexpr Kind kEvent{kKindEvent, "Event request is timeout.", "event request is timeout",
                      "Event response is timeout."};
constexpr Kind kEventScore{kKindEventScore, "Event score request is timeout.",
                           "event score request is timeout", "Event score response is timeout."};
constexpr Kind kShotList{kKindShotList, "Shot list request is timeout.", "shot list request is timeout",
                         "Shot list response is timeout."};
constexpr Kind kShotLogList{kKindShotLogList, "Shot log list request is timeout.",
                            "shot log list request is timeout", "Shot log list response is timeout."};
constexpr Kind kShotLog{kKindShotLog, "Shot log request is timeout.", "shot log request is timeout",
                        "Shot log response is timeout."};

// The 3 in the reservation is for the slashes. Kind "k", lane 4, direction "req" and id "17" give
// "lane/req/4/k/req/17".
std::string KindTopic(std::string_view kind, uint64_t t_num, std::string_view dir, std::string_view id) {
  std::string suffix;
  suffix.reserve(kind.size() + dir.size() + id.size() + 3);
  suffix.append("/").append(kind).append("/").append(dir).append("/").append(id);
  return detail::NumberedTopic("lane/req/", t_num, suffix);
}

// Response topics of the questions under way in this process. Two questions to one lane drawing the
// same id would share one subscription and steal each other's answer; a fresh draw avoids that.
class PendingTopics {
 public:
  // Draws until the topic is new to the set, and leaves in id the number that the returned topic
  // contains. The same number under another kind or lane is a different topic and does not clash.
  // Each reserved topic needs a Release, or its number stays taken.
  std::string Reserve(std::string_view kind, uint64_t t_num, std::string& id) {
    util::MutexLock lock(mu_);
    for (;;) {
      id = std::to_string(RandomBelow999999());
      std::string topic = ResponseTopic(kind, t_num, id);
      if (topics_.insert(topic).second) return topic;
    }
  }
  void Release(const std::string& topic) {
    util::MutexLock lock(mu_);
    topics_.erase(topic);
  }

 private:
  util::Mutex mu_;
  std::set<std::string> topics_ GUARDED_BY(mu_);
};

PendingTopics& Pending() {
  static PendingTopics* p = new PendingTopics();  // outlives every asker, also at exit
  return *p;
}

// One thread for every time limit of the questions under way in this process, so that neither an asker
// nor an answering lane holds a thread of its own while it waits.
class Deadlines {
 public:
  // Starts the thread on first use. Ids begin at 1, so callers can use 0 for "no timer yet". The
  // thread is woken for every new entry because the new one may be due first: while it sleeps
  // towards a limit 10 s away, one of 5 s must shorten the sleep.
  uint64_t Add(std::chrono::steady_clock::duration after, std::function<void()> fn) {
    util::MutexLock lock(mu_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    const uint64_t id = ++next_;
    auto it = due_.emplace(std::chrono::steady_clock::now() + after, Entry{id, std::move(fn)});
    by_id_[id] = it;
    cv_.notify_one();
    return id;
  }
  // False when it has already run (or is running).
  bool Cancel(uint64_t id) {
    // The return value decides races: true means that the function will not run, so exactly one of
    // the canceller and the timer acts. The thread is not woken; it finds the entry gone when its
    // old wait ends. The function is destroyed with mu_ held, so nothing it captures may call back
    // into this class from a destructor.
    util::MutexLock lock(mu_);
    auto it = by_id_.find(id);
    if (it == by_id_.end()) return false;
    due_.erase(it->second);
    by_id_.erase(it);
    return true;
  }

 private:
  struct Entry {
    uint64_t id;
    std::function<void()> fn;
  };
  void Run() {
    util::NameThisThread("mqtt-deadline");
    util::UniqueMutexLock lock(mu_);
    for (;;) {
      if (due_.empty()) {
        // Goes back to the top after waking, as a condition variable may wake without cause while
        // nothing is due.
        cv_.wait(lock);
        continue;
      }
      const auto when = due_.begin()->first;  // a copy: the entry may be cancelled while this waits
      // Woken before the time was up, so the first entry may have changed and the wait is worked
      // out afresh.
      if (cv_.wait_until(lock, when) == std::cv_status::no_timeout) continue;
      auto first = due_.begin();
      // The entry waited for may have been cancelled in the meantime, leaving nothing or only
      // later entries.
      if (first == due_.end() || first->first > std::chrono::steady_clock::now()) continue;
      auto fn = std::move(first->second.fn);
      // The id is read through the iterator, so this has to come before the entry itself is
      // erased.
      by_id_.erase(first->second.id);
      due_.erase(first);
      // Runs the function unlocked, since it may ask a new question and so call Add. A slow
      // function delays all later limits, as this is the only thread serving them.
      lock.unlock();
      fn();
      // Drops what the function captured while the lock is still open, so that destructors run
      // outside it.
      fn = nullptr;
      lock.lock();
    }
  }

  util::Mutex mu_;
  util::CondVar cv_;
  // A multimap, as two limits may fall on the same instant. Its iterators survive other insertions
  // and erasures, which is what lets by_id_ hold them. The two maps must change together under
  // mu_.
  std::multimap<std::chrono::steady_clock::time_point, Entry> due_ GUARDED_BY(mu_);
  std::map<uint64_t, std::multimap<std::chrono::steady_clock::time_point, Entry>::iterator> by_id_
      GUARDED_BY(mu_);
  uint64_t next_ GUARDED_BY(mu_) = 0;
  std::thread thread_ GUARDED_BY(mu_);
};

Deadlines& Timers() {
  static Deadlines* d = new Deadlines();  // outlives every question, also at exit
  return *d;
}

template <class A, class Q>
void AskLater(const Client& client, const Kind& kind, const Q& request, std::function<void(Result<A>)> done) {
  std::string id;
  const std::string response_topic = Pending().Reserve(kind.path, request.TNum, id);
  const std::string request_topic = RequestTopic(kind.path, request.TNum, id);

  // Shared by the answer, the time limit and this call, which may run on different threads. A
  // timer of 0 means that none has been set yet.
  struct State {
    util::Mutex mu;
    bool finished GUARDED_BY(mu) = false;
    uint64_t timer GUARDED_BY(mu) = 0;
  };
  auto state = std::make_shared<State>();
  // The first of answer, time-out and failed publication ends the question; the others find it ended.
  auto finish = [client, response_topic, state, done](Result<A> result, bool timed_out) {
    uint64_t timer = 0;
    {
      util::MutexLock lock(state->mu);
      // Testing and setting the flag under one lock is what makes done run only once.
      if (state->finished) return;
      state->finished = true;
      timer = state->timer;
    }
    // After a time-out the entry has already left the queue. With timer still 0 the question ended
    // before its limit was recorded, and the end of AskLater cancels it.
    if (!timed_out && timer != 0) Timers().Cancel(timer);
    // The topic is released only after unsubscribing. The other way round, a new question could
    // reserve the same topic in between and lose its subscription to this call.
    Unsubscribe(client, response_topic);
    Pending().Release(response_topic);
    // Called without the lock, so done may start another question.
    done(std::move(result));
  };

  // Subscribed before the request is published, or a quick answer could come before anyone
  // listens. The result is not acted on: without a subscription the question ends through a failed
  // publication or the time limit.
  auto subscribed = Subscribe(client, response_topic, kQoS, [finish](const Message& m) {
    A answer{};
    // The outcome of decoding is not looked at, so a broken payload still counts as the answer and
    // ends the question.
    entity::Decode(m.Payload, answer);
    finish(std::move(answer), false);  // a second answer finds the question ended
  });
  (void)subscribed;

  auto published = Publish(client, request_topic, kQoS, false, request);
  // Here done runs on the caller's own thread before AskLater returns, so a caller must not hold a
  // lock that done needs.
  if (!published) return finish(std::unexpected(published.error()), false);

  const uint64_t timer = Timers().Add(kTimeLimit, [finish, kind, request_topic, response_topic] {
    VLOG_ERROR(kind.request_timeout_log, {"RequestTopic", request_topic}, {"ResponseTopic", response_topic});
    finish(util::Fail(util::ErrorKind::kUnavailable, kind.timeout_error), true);
  });
  // Storing the id and reading the flag under one lock leaves two cases: a finish that comes later
  // sees the id and cancels it, or it came earlier, saw 0, and the cancelling is done here.
  bool already = false;
  {
    util::MutexLock lock(state->mu);
    state->timer = timer;
    already = state->finished;
  }
  if (already) Timers().Cancel(timer);  // answered before the timer was even set
}

template <class A, class Q>
Result<A> Ask(const Client& client, const Kind& kind, const Q& request) {
  // Held by shared pointer because the callback notifies after unlocking, when the waiting thread
  // may already have taken the result and returned.
  struct Outcome {
    util::Mutex mu;
    util::CondVar cv;
    std::optional<Result<A>> result GUARDED_BY(mu);
  };
  auto outcome = std::make_shared<Outcome>();
  AskLater<A>(client, kind, request, std::function<void(Result<A>)>([outcome](Result<A> r) {
                {
                  util::MutexLock lock(outcome->mu);
                  outcome->result = std::move(r);
                }
                outcome->cv.notify_all();
              }));
  // Locked only now, as a failed publication has by then already run the callback on this thread,
  // and the callback takes the same mutex.
  util::UniqueMutexLock lock(outcome->mu);
  // Has no limit of its own and relies on AskLater to deliver a result in each case. It must not
  // run on the deadline thread: that thread would block here and could no longer fire the time
  // limit it waits for.
  outcome->cv.wait(lock, [&]() REQUIRES(outcome->mu) { return outcome->result.has_value(); });
  return std::move(*outcome->result);
}

template <class Q, class A>
Result<> Listen(const Client& client, const Kind& kind, uint64_t t_num, RequestHandler<Q, A> handler) {
  // "+" stands for exactly one topic level, so one subscription takes the questions with any id.
  const std::string filter = RequestTopic(kind.path, t_num, "+");
  // The handler keeps a copy of the client to answer with; the client drops its subscriptions, and
  // with them this copy, when the connection ends.
  return Subscribe(client, filter, kQoS, [client, kind, t_num, filter, handler](const Message& m) {
    Q request{};
    entity::Decode(m.Payload, request);
    // Without a handler the question goes unanswered and the asker runs into its own time limit.
    if (!handler) return;
    auto slash = m.Topic.rfind('/');
    // The id is the last level of the topic: ".../req/17" gives "17", which the answer's topic
    // repeats.
    std::string id = slash == std::string::npos ? m.Topic : m.Topic.substr(slash + 1);
    auto reply = bus::NewReply<A>();
    // Only logs; the asker is sent nothing and ends by its own limit. The timer and the
    // continuation are set up before the handler is called, so the handler may answer at once.
    const uint64_t timer = Timers().Add(kTimeLimit, [kind, filter] {
      VLOG_ERROR(kind.response_timeout_log, {"RequestTopic", filter});
    });
    reply->Then([client, kind, t_num, id, timer](A answer) {
      // The time limit has passed (its timer ran): the answer is dropped, not sent.
      if (!Timers().Cancel(timer)) return;
      // An empty answer gets the lane's number, for example 0 becomes 4 on lane 4. The number also
      // goes into the response topic, so an answer left at 0 would miss the asker.
      if (answer.TNum == 0) answer.TNum = t_num;
      detail::PublishRecord(client, ResponseTopic(kind.path, answer.TNum, id), kQoS, answer);
    });
    handler(request, reply);
  });
}

// The asking operations that answer later share one shape: the kind's response record in, its content out.
template <class A, class Q, class T, class Pick>
void AskFor(const Client& client, const Kind& kind, const Q& request, std::function<void(Result<T>)> done,
            Pick pick) {
  AskLater<A>(client, kind, request, std::function<void(Result<A>)>([done, pick](Result<A> answer) {
                // On failure the error is passed on and pick is never called, as there is no
                // record to take content from.
                if (!answer) return done(std::unexpected(answer.error()));
                // By reference: only the content moves on, never the whole record out of the result.
                done(pick(*answer));
              }));
}

}  // namespace

// The id may also be "+", which turns the topic into the filter a lane listens on.
std::string RequestTopic(std::string_view kind, uint64_t t_num, std::string_view id) {
  return KindTopic(kind, t_num, "req", id);
}

std::string ResponseTopic(std::string_view kind, uint64_t t_num, std::string_view id) {
  return KindTopic(kind, t_num, "res", id);
}

// Blocks until the answer, a failed publication or the time limit. The event is moved explicitly,
// since a member of a local is not moved by itself on return.
Result<entity::Event> RequestEvent(const Client& client, const ReqestEventParameter& request) {
  auto answer = Ask<ResponseEventParameter>(client, kEvent, request);
  if (!answer) return std::unexpected(answer.error());
  return std::move(answer->Event);
}

Result<entity::EventScore> RequestEventScore(const Client& client, const ReqestEventScoreParameter& request) {
  auto answer = Ask<ResponseEventScoreParameter>(client, kEventScore, request);
  if (!answer) return std::unexpected(answer.error());
  return std::move(answer->EventScore);
}

// An empty list is a success; an error means that the request could not be published or the time
// ran out.
Result<std::vector<entity::ConfirmedShot>> RequestShotList(const Client& client,
                                                           const ReqestShotListParameter& request) {
  auto answer = Ask<ResponseShotListParameter>(client, kShotList, request);
  if (!answer) return std::unexpected(answer.error());
  return std::move(answer->ShotList);
}

Result<std::vector<std::string>> RequestShotLogList(const Client& client,
                                                    const ReqestShotLogListParameter& request) {
  auto answer = Ask<ResponseShotLogListParameter>(client, kShotLogList, request);
  if (!answer) return std::unexpected(answer.error());
  return std::move(answer->ShotLogList);
}

// The log's name travels only in the payload; the topic tells the kind, the lane and the id.
Result<std::vector<entity::ConfirmedShot>> RequestShotLog(const Client& client,
                                                          const ReqestShotLogParameter& request) {
  auto answer = Ask<ResponseShotLogParameter>(client, kShotLog, request);
  if (!answer) return std::unexpected(answer.error());
  return std::move(answer->ShotLog);
}

// Returns without waiting for the answer. done may run on this thread if publishing fails, on the
// deadline thread after a time-out, or from the answer's message handler, so it should be brief
// and must not make a blocking request from the deadline thread.
void RequestEventLater(const Client& client, const ReqestEventParameter& request,
                       std::function<void(Result<entity::Event>)> done) {
  AskFor<ResponseEventParameter>(client, kEvent, request, std::move(done),
                                 [](ResponseEventParameter& a) { return std::move(a.Event); });
}

void RequestEventScoreLater(const Client& client, const ReqestEventScoreParameter& request,
                            std::function<void(Result<entity::EventScore>)> done) {
  AskFor<ResponseEventScoreParameter>(client, kEventScore, request, std::move(done),
                                      [](ResponseEventScoreParameter& a) { return std::move(a.EventScore); });
}

void RequestShotListLater(const Client& client, const ReqestShotListParameter& request,
                          std::function<void(Result<std::vector<entity::ConfirmedShot>>)> done) {
  AskFor<ResponseShotListParameter>(client, kShotList, request, std::move(done),
                                    [](ResponseShotListParameter& a) { return std::move(a.ShotList); });
}

void RequestShotLogListLater(const Client& client, const ReqestShotLogListParameter& request,
                             std::function<void(Result<std::vector<std::string>>)> done) {
  AskFor<ResponseShotLogListParameter>(
      client, kShotLogList, request, std::move(done),
      [](ResponseShotLogListParameter& a) { return std::move(a.ShotLogList); });
}

// The kind and the response type must match here by hand. With kShotList instead the code would
// still compile, but the question would go out under another kind's topic.
void RequestShotLogLater(const Client& client, const ReqestShotLogParameter& request,
                         std::function<void(Result<std::vector<entity::ConfirmedShot>>)> done) {
  AskFor<ResponseShotLogParameter>(client, kShotLog, request, std::move(done),
                                   [](ResponseShotLogParameter& a) { return std::move(a.ShotLog); });
}

// The record types of Listen follow from the handler's type, while the kind is chosen by hand and
// decides which topic the handler serves.
Result<> ListenRequestEvent(const Client& client, uint64_t t_num,
                            RequestHandler<ReqestEventParameter, ResponseEventParameter> handler) {
  return Listen(client, kEvent, t_num, std::move(handler));
}

Result<> ListenRequestEventScore(
    const Client& client, uint64_t t_num,
    RequestHandler<ReqestEventScoreParameter, ResponseEventScoreParameter> handler) {
  return Listen(client, kEventScore, t_num, std::move(handler));
}

Result<> ListenRequestShotList(const Client& client, uint64_t t_num,
                               RequestHandler<ReqestShotListParameter, ResponseShotListParameter> handler) {
  return Listen(client, kShotList, t_num, std::move(handler));
}

Result<> ListenRequestShotLogList(
    const Client& client, uint64_t t_num,
    RequestHandler<ReqestShotLogListParameter, ResponseShotLogListParameter> handler) {
  return Listen(client, kShotLogList, t_num, std::move(handler));
}

// The handler finds the wanted log in the request's LogName, which is empty if the payload did not
// decode.
Result<> ListenRequestShotLog(const Client& client, uint64_t t_num,
                              RequestHandler<ReqestShotLogParameter, ResponseShotLogParameter> handler) {
  return Listen(client, kShotLog, t_num, std::move(handler));
}

}  // namespace volara::mqtt::req
