/*
 * Takes a desktop program from its command line to its exit code. RunDesktopProgram answers help,
 * version and bindings requests first, then sets up the logger, the crash watcher, the toolkit and
 * the lock, and gives the rest to ProgramRun. Run builds the bridge and a native or headless
 * desktop, calls the program's hooks around them and blocks in the GLib main loop. Quit requests
 * are queued on that loop, where the before-close hook can refuse them, while signals end it
 * directly. The teardown order matters, because callbacks hold plain pointers to the bridge, the
 * desktop and the run.
 */
#include "platform/program.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "common/util/lock.h"
#include "common/util/logger.h"
#include "common/util/message_box.h"
#include "platform/crash_watcher.h"
#include "platform/headless_desktop.h"
#include "platform/native_desktop.h"
#include "platform/runtime_bindings.h"

namespace volara::platform {

namespace {

// A variable that is set but empty counts as no display.
bool HasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// Writes the page address for a script: readable by this user only, and complete when it appears under
// its name.
void WriteUrlFile(const std::string& path, const std::string& url) {
  // The temporary file lies beside the target, so the rename stays within one file system and
  // replaces an older file in one step.
  const std::string temporary = path + ".tmp";
  std::FILE* f = std::fopen(temporary.c_str(), "w");
  // The mode is narrowed before the address is written, so the text is never in the file under
  // wider permissions.
  bool written = f != nullptr && fchmod(fileno(f), 0600) == 0 && std::fputs((url + "\n").c_str(), f) >= 0;
  // Buffered text may reach the disk only at the close, so a failing close counts as a failed
  // write.
  if (f != nullptr && std::fclose(f) != 0) written = false;
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    VLOG_ERROR("Cannot write the address file.", {"Path", path});
    std::remove(temporary.c_str());
  }
}

// Accepts decimal digits only, with nothing before or after: "8080" passes, while "", "80x", "+80"
// and "70000" fail. `port` keeps its old value on failure.
bool ParsePort(std::string_view text, int& port) {
  int value = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535) return false;
  port = value;
  return true;
}

int PrintBindings(const ProgramSpec& spec, const ProgramOptions& options) {
  // Set-up may log; the declarations must be the only thing on stdout.
  util::SetConsoleLogging(false);
  bus::Context ctx;
  Bindings bindings;
  // There is no bridge, bus or quit callback behind this desktop; it exists so that BindRuntime
  // and the set-up hook have one to bind against.
  HeadlessDesktop desktop(nullptr, nullptr, {}, std::chrono::milliseconds(0));
  Shell shell{&ctx, &desktop, options.rest};
  BindRuntime(bindings, desktop);
  if (spec.setup) spec.setup(shell, bindings);
  std::string ts = bindings.TypeScriptDeclarations(spec.app_name);
  if (options.print_bindings_path.empty()) {
    std::fwrite(ts.data(), 1, ts.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  std::ofstream out(options.print_bindings_path, std::ios::binary | std::ios::trunc);
  out << ts;
  // Closing flushes the stream, so the test below also catches errors that appear only when the
  // last bytes are written.
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", options.print_bindings_path.c_str());
    return 1;
  }
  return 0;
}

// One run of a program in the watched child: the objects, the bridge, the window or its absence, the
// main loop and the hooks around it.
class ProgramRun {
 public:
  ProgramRun(const ProgramSpec& spec, const ProgramOptions& options, bool native)
      : spec_(spec), options_(options), native_(native) {}

  int Run();

 private:
  void RequestQuit();  // any thread: asks the before-close hook, then ends the loop
  void ForceQuit();    // main thread: ends the loop whatever the hook would say (signals)
  void StartDomReady();
  void WatchSleep();

  // Both references belong to the caller and must outlive the run.
  const ProgramSpec& spec_;
  const ProgramOptions& options_;
  bool native_;

  // Members are destroyed in reverse order, so the context and the bindings outlive the bridge
  // that was given them.
  std::unique_ptr<bus::Context> ctx_ = std::make_unique<bus::Context>();
  Bindings bindings_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<Desktop> desktop_;
  // Points into the object desktop_ owns; null in a headless run.
  NativeDesktop* native_desktop_ = nullptr;
  Shell shell_;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> dom_ready_started_{false};
  std::thread dom_ready_;
  GDBusConnection* system_bus_ = nullptr;
  // 0 means not subscribed, which the teardown tests before it unsubscribes.
  guint sleep_subscription_ = 0;
};

void ProgramRun::RequestQuit() {
  // Always through the loop: run at once on a thread that happens to own the context before the loop has
  // started (a page quick to call Quit), the quit would be lost and the program would run on for ever.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<ProgramRun*>(data);
        // Left over from before the loop ended (the teardown still runs what is queued): nothing to ask.
        if (!g_main_loop_is_running(self->loop_)) return G_SOURCE_REMOVE;
        // The hook runs on the loop's thread whichever thread asked. True drops this request only;
        // the next one asks again.
        if (self->spec_.on_before_close && self->spec_.on_before_close(self->shell_)) return G_SOURCE_REMOVE;
        g_main_loop_quit(self->loop_);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void ProgramRun::ForceQuit() { g_main_loop_quit(loop_); }

void ProgramRun::StartDomReady() {
  // The first caller wins. A second thread assigned to dom_ready_ while it is still joinable would
  // terminate the process.
  if (dom_ready_started_.exchange(true)) return;
  // On a thread of its own: the hook connects to targets and brokers and may wait, and neither the
  // window nor the bridge may stall meanwhile.
  dom_ready_ = std::thread([this] {
    if (spec_.on_dom_ready) spec_.on_dom_ready(shell_);
  });
}

void ProgramRun::WatchSleep() {
  if (!spec_.on_suspend) return;
  GError* error = nullptr;
  // Called on the main thread, so the notices subscribed to below arrive through the main loop and
  // on_suspend runs there.
  system_bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (system_bus_ == nullptr) {
    VLOG_DEBUG("No system bus; sleep notices are not followed.", {"Reason", error ? error->message : ""});
    if (error) g_error_free(error);
    return;
  }
  sleep_subscription_ = g_dbus_connection_signal_subscribe(
      system_bus_, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
      "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
         gpointer data) {
        // Stays FALSE when the parameters have another shape, so such a signal is ignored. The
        // signal also comes after waking, with false, and is then not passed on.
        gboolean going_to_sleep = FALSE;
        if (g_variant_is_of_type(params, G_VARIANT_TYPE("(b)")))
          g_variant_get(params, "(b)", &going_to_sleep);
        auto* self = static_cast<ProgramRun*>(data);
        if (going_to_sleep) self->spec_.on_suspend(self->shell_);
      },
      this, nullptr);
}

int ProgramRun::Run() {
  loop_ = g_main_loop_new(nullptr, FALSE);

  BridgeOptions bridge_options;
  bridge_options.port = options_.port;
  bridge_options.single_page = spec_.single_page;
  bridge_options.assets = spec_.assets;
  // The bridge is built before anything is bound, because the headless desktop needs its pointer
  // and BindRuntime needs a desktop. It serves nothing until Start below.
  bridge_ = std::make_unique<Bridge>(std::move(bridge_options), bindings_, &ctx_->bus);

  if (native_) {
    NativeDesktop::Hooks hooks;
    hooks.request_quit = [this] { RequestQuit(); };
    hooks.first_load = [this] { StartDomReady(); };
    hooks.close_request = [this] { RequestQuit(); };
    auto native = std::make_unique<NativeDesktop>(spec_.window, std::move(hooks));
    native_desktop_ = native.get();
    desktop_ = std::move(native);
  } else {
    desktop_ = std::make_unique<HeadlessDesktop>(
        bridge_.get(), &ctx_->bus, [this] { RequestQuit(); }, spec_.unattended_dialog_timeout);
  }
  shell_ = Shell{ctx_.get(), desktop_.get(), options_.rest};
  Desktop* desktop = desktop_.get();
  // The handler keeps a plain pointer to the desktop, so it has to be replaced before desktop_ is
  // reset at the end.
  util::SetMessageBoxHandler([desktop](const std::string& title, const std::string& text) {
    desktop->MessageBox(MessageKind::kError, title, text);
  });

  BindRuntime(bindings_, *desktop_);
  // Methods are bound before the bridge starts, so the first page finds all that the set-up hook
  // binds.
  if (spec_.setup) spec_.setup(shell_, bindings_);
  Bridge* bridge = bridge_.get();
  ctx_->bus.SetFrontendSink(
      [bridge](const std::string& name, const Json& data) { bridge->Publish(name, data); },
      [bridge] { return bridge->HasPages(); });

  shell_.page_lag = [bridge] { return bridge->DrawingLag(); };

  if (spec_.on_startup) spec_.on_startup(shell_);

  int code = 0;
  // A failure sets the exit code and falls through to the common teardown, without entering the
  // loop.
  if (util::Status started = bridge_->Start(); !started) {
    const std::string& error = started.error().message();
    VLOG_ERROR_E("Cannot start the bridge.", error);
    desktop_->MessageBox(MessageKind::kError, spec_.app_name, "Cannot start: " + error);
    code = 1;
  } else {
    // GLib runs this callback from the main loop, not inside the signal handler, so it may make
    // ordinary calls. Keeping the source lets a repeated signal be handled the same way.
    g_unix_signal_add(
        SIGINT,
        [](gpointer d) -> gboolean {
          static_cast<ProgramRun*>(d)->ForceQuit();
          return G_SOURCE_CONTINUE;
        },
        this);
    g_unix_signal_add(
        SIGTERM,
        [](gpointer d) -> gboolean {
          static_cast<ProgramRun*>(d)->ForceQuit();
          return G_SOURCE_CONTINUE;
        },
        this);
    WatchSleep();
    // The address is read only after Start, since port 0 leaves the choice of port to the bridge.
    if (!options_.url_file.empty()) WriteUrlFile(options_.url_file, bridge_->Url());
    if (native_) {
      native_desktop_->Open(bridge_->Url());
    } else {
      std::string line = "VOLARA_URL " + bridge_->Url() + "\n";
      // Earlier output is flushed first, then the line goes out and is flushed too. On a pipe
      // stdout is normally buffered, and a script waiting for the address would otherwise not see
      // it.
      std::fflush(stdout);
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
      // No window will report a first load here, so the hook starts at once.
      StartDomReady();
    }
    // Blocks until RequestQuit or ForceQuit ends the loop.
    g_main_loop_run(loop_);
  }

  // The window is gone before the shutdown hook runs; the page may still be attached and hear about it.
  if (native_desktop_ != nullptr) native_desktop_->Close();
  bridge_->AbandonQuestions();
  // Waits for on_dom_ready to return, however long it takes, so that it never overlaps with
  // on_shutdown. Destroying a joinable thread would terminate the process.
  if (dom_ready_.joinable()) dom_ready_.join();
  if (code == 0 && spec_.on_shutdown) spec_.on_shutdown(shell_);

  // The subscription carries a pointer to this run, so it is removed before the run goes, and
  // before the connection it belongs to is released.
  if (sleep_subscription_ != 0) g_dbus_connection_signal_unsubscribe(system_bus_, sleep_subscription_);
  if (system_bus_ != nullptr) g_object_unref(system_bus_);
  ctx_->bus.Close();  // delivers what is queued, to the pages too
  // Stopped only after the bus has closed, because the bus's sink publishes through this bridge.
  bridge_->Stop();
  // Takes the place of the handler that points at the desktop. A native run goes back to the
  // toolkit's error box, a headless one to an empty handler.
  util::SetMessageBoxHandler(native_ ? util::MessageBoxHandler(ShowNativeErrorBox)
                                     : util::MessageBoxHandler());
  desktop_.reset();
  // Let GTK and WebKit finish tearing down before the process goes.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // Released after the draining above, since quit requests still queued there read loop_.
  g_main_loop_unref(loop_);
  return code;
}

}  // namespace

std::string DesktopUsage(const CommandLine& c) {
  return CommandLineUsage(
      c, {
             {"--headless", "open no window; print the page's address (with its token) instead"},
             {"--port PORT", "serve the page on this loopback port (default: a free one)"},
             {"--url-file FILE", "also write the page's address to FILE"},
             {"--print-bindings-ts[=FILE]", "print the front end's TypeScript declarations and exit"},
         });
}

util::Result<ProgramOptions> ParseProgramOptions(int argc, char** argv,
                                                 const std::vector<ExtraOption>& extra) {
  ProgramOptions o;
  // True means the option was taken, false leaves it to ParseCommandLine, and an error ends the
  // parsing. When the value is a separate argument, `i` moves on to it so that it isn't read as an
  // option.
  auto window_option = [&o](int argc, char** argv, int& i) -> util::Result<bool> {
    const auto refused = [](const char* message) {
      return util::Fail(util::ErrorKind::kInvalidArgument, message);
    };
    std::string_view arg = argv[i];
    if (arg == "--headless") {
      o.headless_forced = true;
    } else if (arg == "--port" || arg.starts_with("--port=")) {
      std::string_view value;
      if (arg == "--port") {
        if (i + 1 >= argc) return refused("--port needs a number");
        value = argv[++i];
      } else {
        // 7 is the length of "--port=", so "--port=8080" gives "8080". The 11 and 20 below skip
        // their option names in the same way.
        value = arg.substr(7);
      }
      if (!ParsePort(value, o.port)) return refused("--port needs a number from 0 to 65535");
    } else if (arg == "--url-file" || arg.starts_with("--url-file=")) {
      if (arg == "--url-file") {
        if (i + 1 >= argc) return refused("--url-file needs a file name");
        o.url_file = argv[++i];
      } else {
        o.url_file = std::string(arg.substr(11));
      }
      // Catches an empty name in both forms, as in "--url-file=".
      if (o.url_file.empty()) return refused("--url-file needs a file name");
    } else if (arg == "--print-bindings-ts") {
      o.print_bindings = true;
    } else if (arg.starts_with("--print-bindings-ts=")) {
      o.print_bindings = true;
      // With nothing after the "=", the path stays empty and PrintBindings writes to stdout, as
      // for the bare option.
      o.print_bindings_path = std::string(arg.substr(20));
    } else {
      return false;
    }
    return true;
  };
  util::Result<ParsedCommandLine> parsed = ParseCommandLine(argc, argv, extra, window_option);
  if (!parsed) return util::Fail(parsed.error());
  o.rest = std::move(parsed->rest);
  o.help = parsed->help;
  o.version = parsed->version;
  o.headless = o.headless_forced || !HasDisplay();
  return o;
}

int RunDesktopProgram(const ProgramSpec& spec, int argc, char** argv) {
  util::Result<ProgramOptions> parsed = ParseProgramOptions(argc, argv, spec.command_line.options);
  // Answered before the logger, the lock or any configuration is touched: asking for help writes
  // nothing anywhere.
  if (!parsed) {
    std::fprintf(stderr, "%s: %s\n%s", spec.command_line.program.c_str(), parsed.error().message().c_str(),
                 DesktopUsage(spec.command_line).c_str());
    return 2;
  }
  ProgramOptions& options = *parsed;
  if (options.help) {
    std::fputs(DesktopUsage(spec.command_line).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s %s\n", spec.command_line.program.c_str(), spec.command_line.version.c_str());
    return 0;
  }
  if (options.print_bindings) return PrintBindings(spec, options);

  util::InitLogger(spec.app_name, util::Level::kDebug);
  // A returned value is this process's exit code and ends it here; without one, the process goes
  // on to run the program.
  if (auto code = RunCrashWatcher(argc, argv)) return *code;

  bool native = !options.headless;
  // A display variable may be set although the display can't be opened, so the choice of a window
  // is settled only here.
  if (native && !InitNativeToolkit()) {
    VLOG_WARN("The display cannot be opened; running without a window.");
    native = false;
  }
  // Covers errors before the run has a desktop of its own; Run then installs its handler and puts
  // this one back at the end.
  if (native) util::SetMessageBoxHandler(ShowNativeErrorBox);

  auto lock = util::TryLock(spec.app_name);
  // Without the lock the program ends with 0, so a second start isn't reported as a failure.
  if (!lock) return 0;

  int code = 0;
  {
    // The inner scope destroys the run, with its bridge and bus, before the lock is released and
    // another instance can take it.
    ProgramRun run(spec, options, native);
    code = run.Run();
  }
  VLOG_INFO("App terminated.");
  lock->Unlock();
  return code;
}

}  // namespace volara::platform
