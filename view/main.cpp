// view: the spectators' screen of live target faces.

#include <memory>

#include "common/entity/enums.h"
#include "platform/program.h"
#include "platform/web_assets.h"
#include "view/app/app.h"

// Fills a ProgramSpec whose callbacks create, start and ready a single App, then lets
// RunDesktopProgram drive them and returns its exit code.
int main(int argc, char** argv) {
  using namespace volara;
  // Lives outside the callbacks, which capture it by reference. It is null until setup has run, so
  // the later callbacks depend on setup coming first.
  std::unique_ptr<view::App> app;
  platform::ProgramSpec spec;
  spec.app_name = entity::kAppView;
  spec.command_line = {"view", view::VersionText(), "", "the spectators' screen of live target faces", {}};
  spec.window = {.title = "Volara View", .width = 1024, .height = 550, .min_width = 100, .min_height = 100};
  spec.assets = platform::AssetsFrom(web::EmbeddedAssets());
  spec.setup = [&](platform::Shell&, platform::Bindings& b) {
    app = std::make_unique<view::App>();
    app->Bind(b);
  };
  spec.on_startup = [&](platform::Shell& shell) {
    app->Startup(shell.ctx, shell.desktop);
    app->Mqtt().FollowPageLag(shell.page_lag);
  };
  spec.on_dom_ready = [&](platform::Shell&) { app->DomReady(); };
  spec.on_before_close = [&](platform::Shell&) { return false; };
  int code = platform::RunDesktopProgram(spec, argc, argv);
  // Released only after the program has returned, because the bindings point into it.
  app.reset();
  return code;
}
