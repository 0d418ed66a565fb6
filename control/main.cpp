// control: the range officer's program.

#include <memory>

#include "common/entity/enums.h"
#include "control/app/app.h"
#include "platform/program.h"
#include "platform/web_assets.h"

int main(int argc, char** argv) {
  using namespace volara;
  std::unique_ptr<control::App> app;
  platform::ProgramSpec spec;
  spec.app_name = entity::kAppControl;
  spec.window = {.title = "Volara Control", .width = 1024, .height = 768, .min_width = 740, .min_height = 320};
  spec.assets = platform::AssetsFrom(web::EmbeddedAssets());
  // The page drives the workflow (stores shots, prints, forwards to SIUS Rank): a second page would
  // do it all twice.
  spec.single_page = true;
  spec.setup = [&](platform::Shell&, platform::Bindings& b) {
    app = std::make_unique<control::App>();
    app->Bind(b);
  };
  spec.on_startup = [&](platform::Shell& shell) { app->Startup(shell.ctx, shell.desktop); };
  spec.on_dom_ready = [&](platform::Shell& shell) { app->DomReady(shell.args); };
  spec.on_before_close = [&](platform::Shell&) { return app->BeforeClose(); };
  spec.on_shutdown = [&](platform::Shell&) { app->Shutdown(); };
  spec.on_suspend = [&](platform::Shell&) { app->Suspend(); };
  int code = platform::RunDesktopProgram(spec, argc, argv);
  app.reset();
  return code;
}
