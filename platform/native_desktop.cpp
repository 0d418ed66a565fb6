/*
 * Shows one GTK window around a web view and carries desktop requests, which may come from other
 * threads, to the thread that owns it. The object has to be built on the GTK thread, then Open
 * creates the widgets, and Close after the main loop releases callers still waiting. Window and
 * dialog calls go through OnUi, which runs them directly or queues them and waits. GTK signals
 * travel the other way, through static handlers that recover the object from their last argument
 * and call the hooks.
 */
#include "platform/native_desktop.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <memory>

#include "common/util/logger.h"
#include "platform/open_url.h"
#include "platform/program.h"

namespace volara::platform {

namespace {

// Splits on semicolons, trims spaces and drops empty items. For "*.png; *.jpg;" the first round
// takes 0 to 5, the second starts at 6 and gives "*.jpg", and the third starts at 13, the string's
// size, finds nothing and ends. An empty pattern gives an empty list.
std::vector<std::string> SplitPatterns(const std::string& pattern) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= pattern.size()) {
    auto semi = pattern.find(';', start);
    std::string item = pattern.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (!item.empty()) out.push_back(item);
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return out;
}

// Blocks in gtk_dialog_run, which turns a nested main loop, so other events and queued jobs can
// still run while the box is open.
std::string RunMessageDialog(GtkWindow* parent, MessageKind kind, const std::string& title,
                             const std::string& text) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  GtkButtonsType buttons = GTK_BUTTONS_OK;
  switch (kind) {
    case MessageKind::kInfo:
      break;
    case MessageKind::kWarning:
      type = GTK_MESSAGE_WARNING;
      break;
    case MessageKind::kError:
      type = GTK_MESSAGE_ERROR;
      break;
    case MessageKind::kQuestion:
      type = GTK_MESSAGE_QUESTION;
      buttons = GTK_BUTTONS_YES_NO;
      break;
  }
  // The text is passed as an argument to "%s", so a percent sign in it is shown and not read as a
  // format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Closing the box without pressing a button is not GTK_RESPONSE_YES, so it counts as no.
  if (kind == MessageKind::kQuestion) return response == GTK_RESPONSE_YES ? kAnswerYes : kAnswerNo;
  return kAnswerOk;
}

}  // namespace

// gtk_init would end the process without a display; the check variant reports it to the caller.
bool InitNativeToolkit() {
  // The display may be gone or refuse us; that is a reason to go headless, not to crash.
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

// There is no parent window to attach to, but GTK must already have been initialised.
void ShowNativeErrorBox(const std::string& title, const std::string& text) {
  RunMessageDialog(nullptr, MessageKind::kError, title, text);
}

// options_ is a reference, so the caller's WindowOptions must outlive this object. The
// constructing thread is recorded as the GTK thread.
NativeDesktop::NativeDesktop(const WindowOptions& options, Hooks hooks)
    : options_(options), hooks_(std::move(hooks)) {}

NativeDesktop::~NativeDesktop() {
  Close();
  // Null when Open was never called. Destroying the window also destroys the view inside it.
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void NativeDesktop::Open(const std::string& url) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, options_.title.c_str());
  gtk_window_set_default_size(win, options_.width, options_.height);
  gtk_window_set_decorated(win, options_.frameless ? FALSE : TRUE);
  gtk_window_set_resizable(win, options_.resizable ? TRUE : FALSE);
  if (options_.min_width > 0 || options_.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = options_.min_width;
    hints.min_height = options_.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);

  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
  // Scales 0..255 to the 0..1 GDK expects, so 51 becomes 0.2; dividing by 255.0 keeps the
  // fraction.
  GdkRGBA background{options_.background_r / 255.0, options_.background_g / 255.0,
                     options_.background_b / 255.0, options_.background_a / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // G_CALLBACK casts away the handler's type, so the compiler does not check these signatures:
  // parameters must match each signal in number and order, with this arriving last.
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(OnWindowState), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);

  // Must be set before the load, because the first navigation also passes through OnDecidePolicy,
  // which compares against it.
  own_url_ = url;
  webkit_web_view_load_uri(view_, url.c_str());
  if (options_.fullscreen) gtk_window_fullscreen(win);
  gtk_widget_show_all(window_);
}

// Only raises the flag; the widgets stay until the destructor. It is never lowered again, so a job
// that starts later skips its work.
void NativeDesktop::Close() { closed_ = true; }

int NativeDesktop::OnDelete(GtkWidget*, void*, void* self) {
  auto* d = static_cast<NativeDesktop*>(self);
  // The program decides (the before-close hook may keep the window); the window itself never closes here.
  if (d->hooks_.close_request) d->hooks_.close_request();
  // TRUE stops GTK's default handling, which would destroy the window.
  return TRUE;
}

int NativeDesktop::OnWindowState(GtkWidget*, void* event, void* self) {
  auto* e = static_cast<GdkEventWindowState*>(event);
  // Records what was reported, not what was requested, so IsFullscreen can answer from any thread
  // without waiting for GTK, and changes only once the event arrives.
  static_cast<NativeDesktop*>(self)->fullscreen_ = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

void NativeDesktop::OnLoadChanged(WebKitWebView*, int load_event, void* self) {
  auto* d = static_cast<NativeDesktop*>(self);
  // The signal fires for several stages of each load, and again on reloads; only the first finish
  // counts.
  if (load_event != WEBKIT_LOAD_FINISHED || d->loaded_once_) return;
  d->loaded_once_ = true;
  if (d->hooks_.first_load) d->hooks_.first_load();
}

// The window shows the program and nothing else: a link or a script that leads to another site would put a
// page the program does not know in a window that looks like the program, with the bridge one click away.
// Such an address goes to the system's browser instead, as it does from a page in a browser.
int NativeDesktop::OnDecidePolicy(WebKitWebView*, void* decision, int type, void* self) {
  // Other decisions, such as those about responses, are left to WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* d = static_cast<NativeDesktop*>(self);
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(
      webkit_navigation_policy_decision_get_navigation_action(navigation));
  const char* raw = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string uri = raw != nullptr ? raw : "";
  const bool own = IsOwnAddress(d->own_url_, uri);
  // The program's own pages load normally in place. The same address asked for as a new window
  // falls through and is refused, so no second window appears.
  if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  // The navigation is dropped before anything else is tried, so the page stays even if the browser
  // cannot be started. Returning TRUE afterwards tells WebKit the decision has been made.
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  // Web addresses only: "about:", "data:" or "file:" from the page open nothing anywhere.
  if (own || !(uri.starts_with("http://") || uri.starts_with("https://"))) {
    VLOG_WARN("Navigation is refused in the window.", {"Url", uri});
    return TRUE;
  }
  VLOG_INFO("Another site opens in the system's browser, not in the window.", {"Url", uri});
  if (util::Status opened = d->OpenInBrowser(uri); !opened)
    VLOG_ERROR("Address cannot be opened in the browser.", {"Url", uri},
               {"Reason", opened.error().message()});
  return TRUE;
}

bool NativeDesktop::OnUi(const std::function<void()>& fn) {
  // On the GTK thread the work must run at once: waiting here for a queued job would block the
  // very loop that has to run it.
  if (std::this_thread::get_id() == ui_thread_) {
    if (window_ == nullptr) return false;
    fn();
    return true;
  }
  if (closed_) return false;
  struct Job {
    std::function<void()> fn;
    NativeDesktop* self;
    std::promise<void> done;
  };
  // GLib carries a single pointer, so the shared_ptr itself lives on the heap until the destroy
  // callback deletes it. The function is copied, since the caller may give up before the job runs.
  auto job = new std::shared_ptr<Job>(std::make_shared<Job>(Job{fn, this, {}}));
  // Taken before queuing, because once queued the job may run and be deleted at any moment.
  auto future = (*job)->done.get_future();
  // Queued for the loop even when this thread could take the context: GTK must only ever run on its own
  // thread, also in the moments between the loop's turns.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& j = *static_cast<std::shared_ptr<Job>*>(data);
        // Checked again at run time: a caller that gave up after Close has left its frame, and fn
        // may hold references into it.
        if (!j->self->closed_ && j->self->window_ != nullptr) j->fn();
        // Set even when fn was skipped, so the waiting thread is released.
        j->done.set_value();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::shared_ptr<Job>*>(data); });
  // The main loop may end before it gets to the job; then nobody is waiting for an answer anyway.
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    // Looked at after every 100 ms without an answer, so a waiter leaves soon after Close.
    if (closed_) return false;
  }
  return !closed_;
}

void NativeDesktop::Minimise() {
  OnUi([this] { gtk_window_iconify(GTK_WINDOW(window_)); });
}

void NativeDesktop::ToggleMaximise() {
  // The state is read and changed within one job, so both happen on the GTK thread.
  OnUi([this] {
    GtkWindow* win = GTK_WINDOW(window_);
    if (gtk_window_is_maximized(win))
      gtk_window_unmaximize(win);
    else
      gtk_window_maximize(win);
  });
}

void NativeDesktop::Fullscreen() {
  OnUi([this] { gtk_window_fullscreen(GTK_WINDOW(window_)); });
}

void NativeDesktop::UnFullscreen() {
  OnUi([this] { gtk_window_unfullscreen(GTK_WINDOW(window_)); });
}

bool NativeDesktop::IsFullscreen() { return fullscreen_; }

void NativeDesktop::StartDrag() {
  // The page asks after its mousedown has already been handled, so the press is taken from where the
  // pointer is now, as a title bar's would be.
  OnUi([this] {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    // Without a seat or pointer device there is nothing to drag with, and the request is dropped.
    if (pointer == nullptr) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Button 1 is the primary one, x and y are screen coordinates, and GDK_CURRENT_TIME is used
    // because no event is at hand to supply a timestamp.
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  });
}

// Does not pass through OnUi, so the hook runs on whichever thread calls.
void NativeDesktop::Quit() {
  if (hooks_.request_quit) hooks_.request_quit();
}

DialogResult NativeDesktop::FileDialog(DialogKind kind, const FileDialogOptions& options) {
  DialogResult result;
  // Starts as cancelled; only an accepted dialog that yields a file name clears it.
  result.cancelled = true;
  bool ran = OnUi([&] {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = "開く";
    if (kind == DialogKind::kSave) {
      action = GTK_FILE_CHOOSER_ACTION_SAVE;
      accept = "保存";
    } else if (kind == DialogKind::kFolder) {
      action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
      accept = "選択";
    }
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(options.title.c_str(), GTK_WINDOW(window_), action, "キャンセル",
                                    GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (kind == DialogKind::kSave) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.default_dir.empty())
      gtk_file_chooser_set_current_folder(chooser, options.default_dir.c_str());
    if (kind == DialogKind::kSave && !options.default_name.empty())
      gtk_file_chooser_set_current_name(chooser, options.default_name.c_str());
    for (const auto& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // One filter takes several patterns, so "*.png;*.jpg" becomes a single entry matching both.
      for (const auto& p : SplitPatterns(f.pattern)) gtk_file_filter_add_pattern(filter, p.c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      // Null when the choice has no local path; the result then stays cancelled. The string
      // belongs to us and is released with g_free.
      if (char* name = gtk_file_chooser_get_filename(chooser)) {
        result.path = name;
        result.cancelled = false;
        g_free(name);
      }
    }
    gtk_widget_destroy(dialog);
  });
  // The error tells a dialog that could not be shown from one the user dismissed, as both leave
  // cancelled set.
  if (!ran) result.error = "the window is closed";
  return result;
}

std::string NativeDesktop::MessageBox(MessageKind kind, const std::string& title,
                                      const std::string& message) {
  // The answer when the box cannot be shown: a question counts as no, so nothing is agreed to
  // unasked.
  std::string answer = kind == MessageKind::kQuestion ? kAnswerNo : kAnswerOk;
  OnUi([&] { answer = RunMessageDialog(GTK_WINDOW(window_), kind, title, message); });
  return answer;
}

util::Status NativeDesktop::OpenInBrowser(const std::string& url_or_path) {
  auto uri = BrowserUri(url_or_path);
  if (!uri) return util::Fail(uri.error());
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri->c_str(), nullptr, &error)) return {};
  // The message is copied before the GError is freed, and is reported only if xdg-open fails as
  // well.
  std::string text = error != nullptr ? error->message : "no program opens this address";
  if (error != nullptr) g_error_free(error);
  // Desktops without GIO's handlers still have xdg-open.
  if (LaunchXdgOpen(*uri)) return {};
  return util::Fail(util::ErrorKind::kUnavailable, text);
}

}  // namespace volara::platform
