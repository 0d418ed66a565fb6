#pragma once

// What the operating system's desktop gives a program: its window, file dialogs, message boxes and the
// system browser. The native implementation is a frameless GTK window hosting WebKitGTK; the headless
// one has no window and asks the attached page to show dialogs instead.
//
// Every method may be called from any thread (bound methods run on the bridge's workers); the native
// implementation hands the work to the GTK thread and waits for it.

#include <string>
#include <vector>

#include "common/util/result.h"

namespace volara::bus {
struct Context;
}

namespace volara::platform {

struct FileFilter {
  std::string name;     // "証明書ファイル"
  std::string pattern;  // "*.crt;*.key;*.pem", several patterns joined by ";"
};

enum class DialogKind { kOpen, kSave, kFolder };

struct FileDialogOptions {
  std::string title;
  std::string default_dir;
  std::string default_name;
  std::vector<FileFilter> filters;
};

// The chosen path; empty with `cancelled` when the user closed the dialog, or `error` when no dialog
// could be shown.
struct DialogResult {
  std::string path;
  bool cancelled = false;
  std::string error;
};

enum class MessageKind { kInfo, kWarning, kError, kQuestion };

// The buttons a message box answers with; a question answers "Yes" or "No", the others "Ok".
inline constexpr const char* kAnswerOk = "Ok";
inline constexpr const char* kAnswerYes = "Yes";
inline constexpr const char* kAnswerNo = "No";

class Desktop {
 public:
  virtual ~Desktop() = default;

  virtual bool IsHeadless() const = 0;

  // Window calls; the headless desktop ignores them (the page uses the browser's own full screen).
  virtual void Minimise() = 0;
  virtual void ToggleMaximise() = 0;
  virtual void Fullscreen() = 0;
  virtual void UnFullscreen() = 0;
  virtual bool IsFullscreen() = 0;
  // Starts moving the frameless window with the pointer, as a title bar would.
  virtual void StartDrag() = 0;

  // Asks the program to close: the before-close hook may refuse, otherwise the shutdown hook runs and
  // the program ends. Returns at once.
  virtual void Quit() = 0;

  virtual DialogResult FileDialog(DialogKind kind, const FileDialogOptions& options) = 0;
  DialogResult OpenFileDialog(const FileDialogOptions& o) { return FileDialog(DialogKind::kOpen, o); }
  DialogResult SaveFileDialog(const FileDialogOptions& o) { return FileDialog(DialogKind::kSave, o); }
  DialogResult OpenFolderDialog(const FileDialogOptions& o) { return FileDialog(DialogKind::kFolder, o); }

  // A modal box; answers kAnswerOk, kAnswerYes or kAnswerNo (a closed question box answers "No").
  virtual std::string MessageBox(MessageKind kind, const std::string& title, const std::string& message) = 0;

  // Opens an http(s) URL, a file: URL or an absolute path with the system's default program.
  virtual util::Status OpenInBrowser(const std::string& url_or_path) = 0;
};

// The file dialog of a broker connection's certificate and key settings: the chosen path, or the empty
// text when the user cancelled, there is no window, or the dialog failed (then the user is told).
std::string ChooseCertificateFile(Desktop* desktop, bus::Context* ctx);

}  // namespace volara::platform
