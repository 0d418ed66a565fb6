// control: the range officer's program.
//
//   control [PROJECT.voctl]              the window (or, without a display, the page address)
//   control --serve PROJECT.voctl        the range service: no window and no page needed; it opens
//                                        the project, connects to its broker, follows its targets,
//                                        records, forwards and prints until SIGTERM
//   control --print-systemd-unit PROJECT.voctl
//                                        the systemd unit that runs the service at boot

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/entity/enums.h"
#include "control/app/app.h"
#include "platform/program.h"
#include "platform/web_assets.h"

namespace {

// The project argument of the option at `i`, as an absolute path; empty with a message when absent.
std::string ProjectArgument(int argc, char** argv, int i) {
  if (i + 1 >= argc || std::string_view(argv[i + 1]).starts_with("--")) {
    std::fprintf(stderr, "%s needs a project file (.voctl)\n", argv[i]);
    return {};
  }
  std::error_code ec;
  auto path = std::filesystem::absolute(argv[i + 1], ec);
  if (ec || !std::filesystem::is_regular_file(path, ec)) {
    std::fprintf(stderr, "%s: no project file at %s\n", argv[i], argv[i + 1]);
    return {};
  }
  return path.lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace volara;
  std::vector<char*> args(argv, argv + argc);
  std::string served;  // kept alive: args may point into it
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == control::kPrintSystemdUnitOption) {
      const std::string project = ProjectArgument(argc, argv, i);
      if (project.empty()) return 2;
      std::error_code ec;
      const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
      const char* programdata = std::getenv("PROGRAMDATA");
      const std::string unit =
          control::SystemdUnit(exe.string(), project, programdata && *programdata ? programdata : "/var/lib");
      std::fwrite(unit.data(), 1, unit.size(), stdout);
      return 0;
    }
    if (arg == control::kServeOption) {
      served = ProjectArgument(argc, argv, i);
      if (served.empty()) return 2;
      // The service never opens a window, display or not.
      args[static_cast<size_t>(i) + 1] = served.data();
      args.insert(args.begin() + 1, const_cast<char*>("--headless"));
      break;
    }
  }

  std::unique_ptr<control::App> app;
  platform::ProgramSpec spec;
  spec.app_name = entity::kAppControl;
  spec.command_line = {
      "control",
      control::VersionText(),
      "[PROJECT-FILE]",
      "the range officer's program: the competition project, start lists, every lane live, printing",
      {{control::kServeOption, "PROJECT-FILE", "run as the range service: no window, records until SIGTERM"},
       {control::kPrintSystemdUnitOption, "PROJECT-FILE", "print the systemd unit that runs the service"}}};
  spec.window = {
      .title = "Volara Control", .width = 1024, .height = 768, .min_width = 740, .min_height = 320};
  spec.assets = platform::AssetsFrom(web::EmbeddedAssets());
  // The range is recorded in the back end; one page at a time keeps the range officer's dialogs and
  // manual actions from running twice.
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
  const int count = static_cast<int>(args.size());
  args.push_back(nullptr);  // argv ends with a null pointer; the crash watcher hands it on as it is
  int code = platform::RunDesktopProgram(spec, count, args.data());
  if (code == 0 && app && app->ServeFailed()) code = 1;
  app.reset();
  return code;
}
