// lane: the program beside each electronic target.

#include <memory>

#include "common/entity/enums.h"
#include "lane/app/app.h"
#include "platform/program.h"
#include "platform/web_assets.h"

// Fills a program spec whose hooks create the application object, bind it and pass each life-cycle
// step on to it, then hands control to the platform and returns its exit code.
int main(int argc, char** argv) {
  using namespace volara;
  // The hooks capture this pointer by reference and use it without a null check, so setup must run
  // before any of them.
  std::unique_ptr<lane::App> app;
  platform::ProgramSpec spec;
  spec.app_name = entity::kAppLane;
  spec.command_line = {
      "lane",
      lane::VersionText(),
      "",
      "the program beside an electronic target: reads it, scores every shot, keeps the shot log",
      {}};
  spec.window = {.title = "Volara Lane", .width = 1024, .height = 550, .min_width = 320, .min_height = 170};
  spec.assets = platform::AssetsFrom(web::EmbeddedAssets());
  spec.setup = [&](platform::Shell&, platform::Bindings& b) {
    app = std::make_unique<lane::App>();
    app->Bind(b);
  };
  spec.on_startup = [&](platform::Shell& shell) { app->Startup(shell.ctx, shell.desktop); };
  spec.on_dom_ready = [&](platform::Shell&) { app->DomReady(); };
  spec.on_before_close = [&](platform::Shell&) { return false; };
  spec.on_shutdown = [&](platform::Shell&) { app->Shutdown(); };
  spec.on_suspend = [&](platform::Shell&) { app->Suspend(); };
  int code = platform::RunDesktopProgram(spec, argc, argv);
  // Destroying the object here joins the match clock's thread before main returns.
  app.reset();
  return code;
}
