#include "common/mqtt/req/req.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "common/mqtt/family.h"
#include "common/util/logger.h"

namespace volara::mqtt::req {

namespace {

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
  std::string Reserve(std::string_view kind, uint64_t t_num, std::string& id) {
    std::lock_guard lock(mu_);
    for (;;) {
      id = std::to_string(RandomBelow999999());
      std::string topic = ResponseTopic(kind, t_num, id);
      if (topics_.insert(topic).second) return topic;
    }
  }
  void Release(const std::string& topic) {
    std::lock_guard lock(mu_);
    topics_.erase(topic);
  }

 private:
  std::mutex mu_;  // guards topics_
  std::set<std::string> topics_;
};

PendingTopics& Pending() {
  static PendingTopics* p = new PendingTopics();  // outlives every asker, also at exit
  return *p;
}

template <class A>
struct Waiter {
  std::mutex mu;  // guards answer
  std::condition_variable cv;
  std::optional<A> answer;
};

template <class A, class Q>
Result<A> Ask(const Client& client, const Kind& kind, const Q& request) {
  std::string id;
  const std::string response_topic = Pending().Reserve(kind.path, request.TNum, id);
  const std::string request_topic = RequestTopic(kind.path, request.TNum, id);
  struct Release {
    const std::string& topic;
    ~Release() { Pending().Release(topic); }
  } release{response_topic};

  auto waiter = std::make_shared<Waiter<A>>();
  auto subscribed = Subscribe(client, response_topic, kQoS, [waiter](const Message& m) {
    A answer{};
    entity::Decode(m.Payload, answer);
    {
      std::lock_guard lock(waiter->mu);
      if (waiter->answer) return;  // a second answer is dropped
      waiter->answer = std::move(answer);
    }
    waiter->cv.notify_all();
  });

  auto published = Publish(client, request_topic, kQoS, false, request);
  if (!published) {
    if (subscribed) Unsubscribe(client, response_topic);
    return std::unexpected(published.error());
  }

  std::optional<A> answer;
  {
    std::unique_lock lock(waiter->mu);
    waiter->cv.wait_for(lock, kTimeLimit, [&] { return waiter->answer.has_value(); });
    answer = std::move(waiter->answer);
  }
  Unsubscribe(client, response_topic);
  if (!answer) {
    VLOG_ERROR(kind.request_timeout_log, {"RequestTopic", request_topic}, {"ResponseTopic", response_topic});
    return std::unexpected(kind.timeout_error);
  }
  return std::move(*answer);
}

template <class Q, class A>
Result<> Listen(const Client& client, const Kind& kind, uint64_t t_num, RequestHandler<Q, A> handler) {
  const std::string filter = RequestTopic(kind.path, t_num, "+");
  // The handler keeps a copy of the client to answer with; the client drops its subscriptions, and
  // with them this copy, when the connection ends.
  return Subscribe(client, filter, kQoS, [client, kind, t_num, filter, handler](const Message& m) {
    Q request{};
    entity::Decode(m.Payload, request);
    if (!handler) return;
    auto slash = m.Topic.rfind('/');
    std::string id = slash == std::string::npos ? m.Topic : m.Topic.substr(slash + 1);
    auto reply = bus::NewReply<A>();
    auto wait = [client, kind, t_num, filter, id, reply] {
      auto answer = reply->Wait(kTimeLimit);
      if (!answer) {
        VLOG_ERROR(kind.response_timeout_log, {"RequestTopic", filter});
        return;
      }
      if (answer->TNum == 0) answer->TNum = t_num;
      detail::PublishRecord(client, ResponseTopic(kind.path, answer->TNum, id), kQoS, *answer);
    };
    try {
      std::thread(std::move(wait)).detach();
    } catch (const std::system_error& e) {
      VLOG_ERROR_E("Mqtt request cannot be answered.", e.what(), {"RequestTopic", filter});
      return;
    }
    handler(request, reply);
  });
}

}  // namespace

std::string RequestTopic(std::string_view kind, uint64_t t_num, std::string_view id) {
  return KindTopic(kind, t_num, "req", id);
}

std::string ResponseTopic(std::string_view kind, uint64_t t_num, std::string_view id) {
  return KindTopic(kind, t_num, "res", id);
}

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

Result<std::vector<entity::ConfirmedShot>> RequestShotLog(const Client& client,
                                                          const ReqestShotLogParameter& request) {
  auto answer = Ask<ResponseShotLogParameter>(client, kShotLog, request);
  if (!answer) return std::unexpected(answer.error());
  return std::move(answer->ShotLog);
}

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

Result<> ListenRequestShotLog(const Client& client, uint64_t t_num,
                              RequestHandler<ReqestShotLogParameter, ResponseShotLogParameter> handler) {
  return Listen(client, kShotLog, t_num, std::move(handler));
}

}  // namespace volara::mqtt::req
