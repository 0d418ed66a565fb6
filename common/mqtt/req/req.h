#pragma once

// Questions to one lane, answered within 5 seconds. MQTT has no replies, so every question has its
// own id and two topics: lane/req/<n>/<kind>/req/<id> carries the question and
// lane/req/<n>/<kind>/res/<id> the answer, both with QoS 2. The asker subscribes to its answer topic
// before asking and drops it afterwards; an answer that comes late, or a second one, finds nobody.
//
// The asking operations block their caller for up to 5 s. Never call them from a handler of the same
// client: the answer could only be delivered after that handler returned.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bus/bus.h"
#include "common/mqtt/client.h"
#include "common/mqtt/req/parameters.h"

namespace volara::mqtt::req {

inline constexpr uint8_t kQoS = 2;
inline constexpr std::chrono::seconds kTimeLimit{5};

// The kinds of question, as they appear in the topics.
inline constexpr std::string_view kKindEvent = "event";
inline constexpr std::string_view kKindEventScore = "event-score";
inline constexpr std::string_view kKindShotList = "shot-list";
inline constexpr std::string_view kKindShotLogList = "shot-log-list";
inline constexpr std::string_view kKindShotLog = "shot-log";

std::string RequestTopic(std::string_view kind, uint64_t t_num, std::string_view id);
std::string ResponseTopic(std::string_view kind, uint64_t t_num, std::string_view id);

// Asking side. The error is the publication's ("mqtt client is not connected") or the kind's
// time-out error ("event request is timeout", ...).
Result<entity::Event> RequestEvent(const Client& client, const ReqestEventParameter& request);
Result<entity::EventScore> RequestEventScore(const Client& client, const ReqestEventScoreParameter& request);
Result<std::vector<entity::ConfirmedShot>> RequestShotList(const Client& client,
                                                           const ReqestShotListParameter& request);
Result<std::vector<std::string>> RequestShotLogList(const Client& client,
                                                    const ReqestShotLogListParameter& request);
Result<std::vector<entity::ConfirmedShot>> RequestShotLog(const Client& client,
                                                          const ReqestShotLogParameter& request);

// The same questions without blocking: `done` runs once, with the content of the answer (on the
// client's delivery task, so it must not wait either), the time-out error (on the time-limit thread shared
// by every question) or the publication's error (at once, on the caller's thread).
void RequestEventLater(const Client& client, const ReqestEventParameter& request,
                       std::function<void(Result<entity::Event>)> done);
void RequestEventScoreLater(const Client& client, const ReqestEventScoreParameter& request,
                            std::function<void(Result<entity::EventScore>)> done);
void RequestShotListLater(const Client& client, const ReqestShotListParameter& request,
                          std::function<void(Result<std::vector<entity::ConfirmedShot>>)> done);
void RequestShotLogListLater(const Client& client, const ReqestShotLogListParameter& request,
                             std::function<void(Result<std::vector<std::string>>)> done);
void RequestShotLogLater(const Client& client, const ReqestShotLogParameter& request,
                         std::function<void(Result<std::vector<entity::ConfirmedShot>>)> done);

// Answering side: the handler gets the decoded question and a reply queue on which exactly one answer
// must be put within 5 s; later answers are dropped. Nothing holds a thread while the answer is awaited. The
// handler runs on the client's delivery task and must hand the work on rather than wait. An answer without a
// number (an empty answer) is sent under the lane's own number, so the asker still hears that there is
// nothing.
template <class Q, class A>
using RequestHandler = std::function<void(const Q& request, bus::ReplyPtr<A> reply)>;

Result<> ListenRequestEvent(const Client& client, uint64_t t_num,
                            RequestHandler<ReqestEventParameter, ResponseEventParameter> handler);
Result<> ListenRequestEventScore(
    const Client& client, uint64_t t_num,
    RequestHandler<ReqestEventScoreParameter, ResponseEventScoreParameter> handler);
Result<> ListenRequestShotList(const Client& client, uint64_t t_num,
                               RequestHandler<ReqestShotListParameter, ResponseShotListParameter> handler);
Result<> ListenRequestShotLogList(
    const Client& client, uint64_t t_num,
    RequestHandler<ReqestShotLogListParameter, ResponseShotLogListParameter> handler);
Result<> ListenRequestShotLog(const Client& client, uint64_t t_num,
                              RequestHandler<ReqestShotLogParameter, ResponseShotLogParameter> handler);

}  // namespace volara::mqtt::req
