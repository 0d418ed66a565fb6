#pragma once

// The desktop with a window: a frameless GTK 3 window hosting a WebKitGTK view that loads the bridge's
// address. GTK lives on the main thread; calls from other threads are handed to it and waited for.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/desktop.h"

// GTK's and WebKit's own struct tags, declared ahead so this header needs neither library.
typedef struct _GtkWidget GtkWidget;          // NOLINT(bugprone-reserved-identifier)
typedef struct _WebKitWebView WebKitWebView;  // NOLINT(bugprone-reserved-identifier)

namespace volara::platform {

struct WindowOptions;

// Opens GTK on the display. False when there is no usable display.
bool InitNativeToolkit();

// A modal GTK message box for the few failures that come before the window (a second instance).
void ShowNativeErrorBox(const std::string& title, const std::string& text);

class NativeDesktop : public Desktop {
 public:
  struct Hooks {
    std::function<void()> request_quit;   // Quit(): the program's own orderly close
    std::function<void()> first_load;     // the page has loaded for the first time
    std::function<void()> close_request;  // the window manager asks to close (Alt+F4)
  };

  NativeDesktop(const WindowOptions& options, Hooks hooks);
  ~NativeDesktop() override;

  // Creates the window and loads the address. Main thread, before the main loop runs.
  void Open(const std::string& url);
  // After the main loop has ended: later calls from other threads do nothing instead of waiting.
  void Close();

  bool IsHeadless() const override { return false; }
  void Minimise() override;
  void ToggleMaximise() override;
  void Fullscreen() override;
  void UnFullscreen() override;
  bool IsFullscreen() override;
  void StartDrag() override;
  void Quit() override;
  DialogResult FileDialog(DialogKind kind, const FileDialogOptions& options) override;
  std::string MessageBox(MessageKind kind, const std::string& title, const std::string& message) override;
  util::Status OpenInBrowser(const std::string& url_or_path) override;

 private:
  // Runs fn on the GTK thread and waits for it; false when the window is gone.
  bool OnUi(const std::function<void()>& fn);

  static int OnDelete(GtkWidget*, void*, void* self);
  static int OnWindowState(GtkWidget*, void* event, void* self);
  static void OnLoadChanged(WebKitWebView*, int load_event, void* self);
  static int OnDecidePolicy(WebKitWebView*, void* decision, int type, void* self);

  const WindowOptions& options_;
  Hooks hooks_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> fullscreen_{false};
  std::atomic<bool> closed_{false};
  bool loaded_once_ = false;                                // GTK thread only
  std::string own_url_;                                     // the bridge's address, set before the first load
  std::thread::id ui_thread_ = std::this_thread::get_id();  // made on the GTK thread
};

}  // namespace volara::platform
