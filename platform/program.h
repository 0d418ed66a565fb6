#pragma once

// The start of every desktop program (lane, control, view), in one place:
//
//   logger → crash watcher → single-instance lock → set-up (create the App, bind its methods)
//   → start-up hook → bridge + window (or headless) → front-end-ready hook → … → before-close hook
//   → shutdown hook → "App terminated." → lock released
//
//   int main(int argc, char** argv) {
//     std::unique_ptr<App> app;
//     platform::ProgramSpec spec;
//     spec.app_name = entity::kAppLane;
//     spec.window = {.title = "Volara Lane", .width = 1024, .height = 550, .min_width = 320, .min_height =
//     170}; spec.assets = platform::AssetsFrom(web::EmbeddedAssets()); spec.setup = [&](platform::Shell&
//     shell, platform::Bindings& b) {
//       app = NewApp(shell);
//       b.Bind("main.App.QuitApp", &App::QuitApp, app.get());
//     };
//     spec.on_startup = [&](platform::Shell& shell) { app->Startup(shell); };
//     return platform::RunDesktopProgram(spec, argc, argv);
//   }
//
// Command line options taken here (everything else reaches Shell::args in order):
//   --headless               no window: print "VOLARA_URL http://127.0.0.1:<port>/?token=<token>" instead
//                            (also chosen when neither DISPLAY nor WAYLAND_DISPLAY is set)
//   --port N                 the bridge's port (0 or absent: a free one)
//   --url-file F             also write that address into the file F (mode 0600), with a window too, so a
//                            script on the same computer can drive the program (the demo range does)
//   --print-bindings-ts[=F]  write the TypeScript declarations of the bound methods (to F, or stdout) and end

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/bus/bus.h"
#include "platform/bindings.h"
#include "platform/bridge.h"
#include "platform/command_line/command_line.h"
#include "platform/desktop.h"

namespace volara::platform {

struct WindowOptions {
  std::string title;
  int width = 1024;
  int height = 768;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool frameless = true;
  bool fullscreen = false;  // at creation; programs usually switch later from their config
  uint8_t background_r = 255, background_g = 255, background_b = 255, background_a = 255;
};

// What the hooks and the App get from the desktop layer.
struct Shell {
  bus::Context* ctx = nullptr;  // the application context: the program's bus
  Desktop* desktop = nullptr;
  std::vector<std::string> args;  // command-line arguments after the desktop layer's own options
  // How far the pages that report their drawing are behind the program's events (Bridge::DrawingLag); set
  // from the start-up hook on.
  std::function<std::chrono::milliseconds()> page_lag;
};

// The usage text of a desktop program: its own line, the desktop layer's options and its extras.
std::string DesktopUsage(const CommandLine& command_line);

struct ProgramSpec {
  std::string app_name;  // "Volara Lane": logger, data folder, lock
  CommandLine command_line;
  WindowOptions window;
  std::vector<WebAsset> assets;
  // Only the newest page is active; an older one gets "volara:replaced" (control, whose front end
  // drives the workflow and must not run twice).
  bool single_page = false;

  // Creates the program's objects and binds their methods. Runs in the watched child after the lock,
  // and also for --print-bindings-ts, so it must not start anything.
  std::function<void(Shell&, Bindings&)> setup;

  std::function<void(Shell&)> on_startup;       // before the bridge serves; the context is ready
  std::function<void(Shell&)> on_dom_ready;     // once: the page has loaded (headless: as soon as serving)
  std::function<bool(Shell&)> on_before_close;  // true keeps the program open
  std::function<void(Shell&)> on_shutdown;      // after the window has closed
  std::function<void(Shell&)> on_suspend;       // the computer is about to sleep (logind)

  // Headless in-page dialogs give up when no page has been attached for this long.
  std::chrono::milliseconds unattended_dialog_timeout{30000};
};

int RunDesktopProgram(const ProgramSpec& spec, int argc, char** argv);

// The parsed form of the desktop layer's options; exposed for tests.
struct ProgramOptions {
  bool headless = false;
  bool headless_forced = false;  // --headless given
  int port = 0;
  std::string url_file;  // --url-file: where to write the address, empty for nowhere
  bool print_bindings = false;
  std::string print_bindings_path;
  std::vector<std::string> rest;
  bool help = false;     // --help / -h
  bool version = false;  // --version
};
// A malformed or unknown option is an error that names it.
util::Result<ProgramOptions> ParseProgramOptions(int argc, char** argv,
                                                 const std::vector<ExtraOption>& extra = {});

}  // namespace volara::platform
