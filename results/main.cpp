// results [--broker HOST:PORT] [--listen ADDR:PORT]
// The range's public live results website: a headless server that follows the lanes on the broker and
// serves every event's ranking and every shooter's target to spectators' phones.

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "common/util/config_file.h"
#include "common/util/logger.h"
#include "platform/web_assets.h"
#include "results/app/config.h"
#include "results/app/options.h"
#include "results/pkg/mqtt/range_follower.h"
#include "results/pkg/web/server.h"
#include "results/pkg/web/site.h"

namespace {

using namespace volara;

// Every spectator holds a socket: allow as many as the system lets this process have.
void RaiseFileLimit() {
  // A process may raise its soft limit up to the hard one without privileges. If either call
  // fails, the old limit stays and the program goes on.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1" becomes
// "[::1]".
std::string UrlHost(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace volara::results;
  // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  auto options = app::ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "results: %s\n%s", options.error().message().c_str(),
                 platform::CommandLineUsage(app::ResultsCommandLine()).c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(platform::CommandLineUsage(app::ResultsCommandLine()).c_str(), stdout);
    return 0;
  }
  if (options->version) {
    const auto line = app::ResultsCommandLine();
    std::printf("%s %s\n", line.program.c_str(), line.version.c_str());
    return 0;
  }

  // Stopped by SIGINT or SIGTERM, taken here rather than in a handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Threads inherit the signal mask of the thread that starts them, so this comes before the
  // server and the follower start theirs. In a thread without the block, a signal's default action
  // would end the process and skip the orderly stop. sigwait below also needs the signals blocked.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  util::InitLogger(app::kAppResults, util::Level::kInfo);
  RaiseFileLimit();
  util::ConfigFile<app::ResultsFileConfig> file(app::kAppResults);
  file.Load();
  file.Save();
  auto broker = file.GetSecret(&app::ResultsFileConfig::Broker, &app::BrokerConfig::Password);
  auto listen = file.Get(&app::ResultsFileConfig::Web);
  // broker and listen are copies taken after Save, so the command line applies to this run and is
  // not written to config.toml.
  if (options->broker) {
    broker.Host = options->broker->host;
    broker.Port = options->broker->port;
  }
  if (options->listen) {
    listen.Address = options->listen->host;
    listen.Port = options->listen->port;
  }
  // The file's port is 64 bits wide, so it is checked before the cast to uint16_t, which would
  // turn 65616 into 80.
  if (listen.Port < 1 || listen.Port > 65535) {
    std::fprintf(stderr, "results: [Web] Port %llu is not a TCP port number (1 to 65535)\n",
                 static_cast<unsigned long long>(listen.Port));
    return 2;
  }

  // Destruction runs in reverse order: range goes first and joins its threads while the site its
  // callbacks use still exists.
  results::web::Server server;
  std::unique_ptr<results::web::Site> site;
  // Site needs range and the callbacks need site, so they capture a reference to the still empty
  // pointer; it is filled before Connect below.
  results::mqtt::RangeFollower range(
      [&site](uint64_t t) {
        if (site) site->Changed(t);
      },
      [&site] {
        if (site) site->FinalChanged();
      });
  site = std::make_unique<results::web::Site>(range, server, volara::web::EmbeddedAssets());

  results::web::ServerOptions server_options;
  server_options.address = listen.Address;
  server_options.port = static_cast<uint16_t>(listen.Port);
  server_options.max_connections = listen.MaxConnections;
  server_options.requests_per_second = static_cast<double>(listen.RequestsPerSecond);
  server_options.request_burst = static_cast<double>(std::max<uint64_t>(listen.RequestBurst, 1));
  server_options.max_queued_bytes = std::max<uint64_t>(listen.MaxQueuedKiB, 16) * 1024;
  // Listening comes before the broker connection, so an address already in use ends the program
  // before any lane is followed.
  if (auto started = server.Start(server_options, site->MakeRoutes()); !started) {
    VLOG_ERROR("Results website cannot listen.", {"Host", listen.Address}, {"Port", listen.Port},
               {"Detail", started.error().message()});
    std::fprintf(stderr, "results: cannot listen on %s:%llu: %s\n", listen.Address.c_str(),
                 static_cast<unsigned long long>(listen.Port), started.error().message().c_str());
    return 1;
  }
  site->Start();

  volara::mqtt::ClientConfig client;
  client.ClientType = "results";
  client.Protocol = broker.Protocol;
  client.Host = broker.Host;
  client.Port = broker.Port;
  client.User = broker.User;
  client.Password = broker.Password;
  client.RootCertPath = broker.CAPath;
  client.ClientCertPath = broker.ClientCertPath;
  client.ClientKeyPath = broker.ClientKeyPath;
  range.Connect(std::move(client), broker.Targets);

  std::printf("Volara Results: http://%s:%u/ (broker %s:%llu)\n", UrlHost(listen.Address).c_str(),
              server.Port(), broker.Host.c_str(), static_cast<unsigned long long>(broker.Port));
  // stdout is fully buffered when it is a pipe or a file; without the flush the address could stay
  // unseen while the program runs.
  std::fflush(stdout);
  VLOG_INFO("Results website is serving.", {"Host", listen.Address}, {"Port", server.Port()});

  int sig = 0;
  sigwait(&stop_signals, &sig);
  VLOG_INFO("Results website is closing.");
  // The stop runs from the spectators back to the lanes: the server ends before the site and the
  // follower it draws on.
  server.Stop();
  site->Stop();
  range.Disconnect();
  return 0;
}
