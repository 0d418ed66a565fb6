#pragma once

// The desktop without a window. Window calls do nothing (a page in a browser uses the browser's own full
// screen); dialogs and message boxes are shown by the attached page: the bridge sends "volara:dialog" or
// "volara:message" and the page answers on /dialog/<id>. Message boxes also go to stderr, so a program
// nobody is looking at still says what happened.

#include <chrono>
#include <functional>

#include "common/bus/bus.h"
#include "platform/bridge.h"
#include "platform/desktop.h"

namespace volara::platform {

class HeadlessDesktop : public Desktop {
 public:
  // `bridge` and `bus` may be null (no page can answer: dialogs are cancelled at once).
  HeadlessDesktop(Bridge* bridge, bus::Bus* bus, std::function<void()> request_quit,
                  std::chrono::milliseconds unattended_timeout);

  bool IsHeadless() const override { return true; }
  void Minimise() override {}
  void ToggleMaximise() override {}
  void Fullscreen() override {}
  void UnFullscreen() override {}
  bool IsFullscreen() override { return false; }
  void StartDrag() override {}
  void Quit() override;
  DialogResult FileDialog(DialogKind kind, const FileDialogOptions& options) override;
  std::string MessageBox(MessageKind kind, const std::string& title, const std::string& message) override;
  util::Status OpenInBrowser(const std::string& url_or_path) override;

 private:
  std::optional<std::string> Ask(const bus::Event<Json>& event, Json data);

  Bridge* bridge_;
  bus::Bus* bus_;
  std::function<void()> request_quit_;
  std::chrono::milliseconds unattended_timeout_;
};

const char* DialogKindName(DialogKind kind);
const char* MessageKindName(MessageKind kind);

}  // namespace volara::platform
