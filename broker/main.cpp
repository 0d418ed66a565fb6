// broker [-p PORT]   or   broker install|uninstall|start|stop|restart
// The range's MQTT broker: without a service command it serves until it is told to close.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include "broker/app_log.h"
#include "broker/data_folder.h"
#include "broker/engine.h"
#include "broker/options.h"
#include "broker/service.h"

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);  // a closed console must not end the broker mid-line
  using namespace volara::broker;
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : argc), argv + argc);
  const std::string_view program = argc > 0 ? argv[0] : "broker";
  const auto options = ParseOptions(args);
  if (!options) {
    std::fprintf(stderr, "%s\n%s", options.error().message().c_str(), Usage(program).c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(Usage(program).c_str(), stdout);
    return 0;
  }
  if (options->version) {
    std::printf("%s\n", DisplayName().c_str());
    return 0;
  }

  std::printf("%s\n\n", DisplayName().c_str());
  std::fflush(stdout);

  std::error_code error;
  std::filesystem::create_directories(AppLogFolder(), error);
  if (error) {
    std::fprintf(stderr, "The log folder %s cannot be created: %s\n", AppLogFolder().c_str(),
                 error.message().c_str());
  }
  const bool colour = isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr;
  AppLog log(error ? std::filesystem::path() : AppLogFolder() / "applog.log", colour);

  if (IsServiceCommand(options->command)) return RunServiceCommand(options->command, log) ? 0 : 1;

  Broker broker(log, options->port);
  return broker.Run();
}
