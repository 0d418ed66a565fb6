/*
 * Carries a desktop's dialogs to whatever page is attached and turns the page's answers back into
 * results. FileDialog and MessageBox pack their arguments as JSON and share Ask, which emits an
 * event and blocks the calling thread until an answer comes or the timeout passes. Links do not
 * take that path: they go from BrowserUri straight to LaunchXdgOpen.
 */
#include "platform/headless_desktop.h"

#include <cstdio>

#include "common/util/logger.h"
#include "platform/open_url.h"

namespace volara::platform {

// These words are the "kind" the page receives in the event, so a change here must be matched
// there.
const char* DialogKindName(DialogKind kind) {
  switch (kind) {
    case DialogKind::kOpen:
      return "open";
    case DialogKind::kSave:
      return "save";
    case DialogKind::kFolder:
      return "folder";
  }
  // Reached only by a value outside the enum.
  return "open";
}

const char* MessageKindName(MessageKind kind) {
  switch (kind) {
    case MessageKind::kInfo:
      return "info";
    case MessageKind::kWarning:
      return "warning";
    case MessageKind::kError:
      return "error";
    case MessageKind::kQuestion:
      return "question";
  }
  return "info";
}

HeadlessDesktop::HeadlessDesktop(Bridge* bridge, bus::Bus* bus, std::function<void()> request_quit,
                                 std::chrono::milliseconds unattended_timeout)
    : bridge_(bridge),
      bus_(bus),
      request_quit_(std::move(request_quit)),
      unattended_timeout_(unattended_timeout) {}

void HeadlessDesktop::Quit() {
  if (request_quit_) request_quit_();
}

// Nullopt means that nobody answered, which callers keep apart from an empty answer.
std::optional<std::string> HeadlessDesktop::Ask(const bus::Event<Json>& event, Json data) {
  if (bridge_ == nullptr || bus_ == nullptr) return std::nullopt;
  // The question is opened first because its id must travel in the payload.
  std::string id = bridge_->OpenQuestion();
  Json payload = Json::object();
  payload["id"] = id;
  for (auto& [key, value] : data.items()) payload[key] = value;
  // Through the bus, so the question reaches the page in order with the events before it.
  bus_->Emit(event, std::move(payload));
  return bridge_->AwaitAnswer(id, unattended_timeout_);
}

DialogResult HeadlessDesktop::FileDialog(DialogKind kind, const FileDialogOptions& options) {
  Json filters = Json::array();
  for (const auto& f : options.filters) filters.push_back(Json{{"name", f.name}, {"pattern", f.pattern}});
  Json data = Json::object();
  data["kind"] = DialogKindName(kind);
  data["title"] = options.title;
  data["defaultDir"] = options.default_dir;
  data["defaultName"] = options.default_name;
  data["filters"] = std::move(filters);
  auto answer = Ask(kDialogEvent, std::move(data));
  DialogResult result;
  // Both an empty answer and no answer count as cancelled, but only the latter is logged.
  if (!answer || answer->empty()) {
    result.cancelled = true;
    if (!answer) VLOG_INFO("No page answered a file dialog; taken as cancelled.", {"Title", options.title});
    return result;
  }
  result.path = *answer;
  return result;
}

std::string HeadlessDesktop::MessageBox(MessageKind kind, const std::string& title,
                                        const std::string& message) {
  // Written before Ask, which may block for the whole timeout.
  std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
  std::fflush(stderr);
  Json data = Json::object();
  data["kind"] = MessageKindName(kind);
  data["title"] = title;
  data["message"] = message;
  auto answer = Ask(kMessageEvent, std::move(data));
  // Anything but an exact "Yes" counts as "No", a timeout included.
  if (kind == MessageKind::kQuestion) return answer && *answer == kAnswerYes ? kAnswerYes : kAnswerNo;
  return kAnswerOk;
}

util::Status HeadlessDesktop::OpenInBrowser(const std::string& url_or_path) {
  auto uri = BrowserUri(url_or_path);
  if (!uri) return util::Fail(uri.error());
  return LaunchXdgOpen(*uri);
}

}  // namespace volara::platform
