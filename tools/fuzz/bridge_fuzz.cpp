#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/entity/entity.h"
#include "common/util/logger.h"
#include "common/util/result.h"
#include "platform/bindings.h"
#include "platform/bridge.h"
#include "tools/fuzz/fuzz_check.h"

namespace {

using namespace volara;

// One parameter type of each kind a bound method may take, each answering what it read.
platform::Bindings& FuzzBindings() {
  static platform::Bindings* b = [] {
    auto* bindings = new platform::Bindings();
    bindings->Bind("fuzz.Echo.Bool", [](bool v) { return v; });
    bindings->Bind("fuzz.Echo.Int", [](int64_t v) { return v; });
    bindings->Bind("fuzz.Echo.Int32", [](int v) { return v; });
    bindings->Bind("fuzz.Echo.Uint", [](uint64_t v) { return v; });
    bindings->Bind("fuzz.Echo.Uint16", [](uint16_t v) { return v; });
    bindings->Bind("fuzz.Echo.Double", [](double v) { return v; });
    bindings->Bind("fuzz.Echo.Text", [](std::string v) { return v; });
    bindings->Bind("fuzz.Echo.Shot", [](entity::ConfirmedShot v) { return v; });
    bindings->Bind("fuzz.Echo.Shots", [](std::vector<entity::ConfirmedShot> v) { return v; });
    bindings->Bind("fuzz.Echo.Maybe", [](std::optional<std::string> v) { return v; });
    bindings->Bind("fuzz.Echo.Any", [](platform::Json v) { return v; });
    bindings->Bind("fuzz.Echo.Many", [](std::string a, uint64_t b, bool c, std::vector<int64_t> d) {
      return a + std::to_string(b) + (c ? "t" : "f") + std::to_string(d.size());
    });
    bindings->Bind("fuzz.Echo.Fails",
                   []() -> util::Status { return util::Fail(util::ErrorKind::kInvalidArgument, "no"); });
    return bindings;
  }();
  return *b;
}

constexpr char kIndex[] = "<!doctype html><title>fuzz</title>";

platform::Bridge& TheBridge() {
  static platform::Bridge* bridge = [] {
    util::SetConsoleLogging(false);
    platform::BridgeOptions options;
    options.assets.push_back({"/index.html", "text/html", std::string_view(kIndex)});
    options.assets.push_back({"/assets/a.js", "text/javascript", std::string_view("1")});
    // A page whose reader has gone is noticed at the next write.
    options.keep_alive_interval = std::chrono::seconds(0);
    auto* b = new platform::Bridge(std::move(options), FuzzBindings(), nullptr);
    if (!b->Start()) std::abort();
    return b;
  }();
  return *bridge;
}

// The request as raw bytes; "$T" stands for the run's token and "$P" for the port, so the fuzzer can
// reach what lies past admission as a page would.
std::string Expand(std::string_view raw, const platform::Bridge& bridge) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '$' && i + 1 < raw.size() && (raw[i + 1] == 'T' || raw[i + 1] == 'P')) {
      out += raw[i + 1] == 'T' ? bridge.Token() : std::to_string(bridge.Port());
      ++i;
    } else {
      out += raw[i];
    }
  }
  return out;
}

// A connection of its own; the fuzzer opens thousands a second, so each ends with a reset and leaves no
// TIME_WAIT behind to use up the loopback's ports.
int Connect(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    FUZZ_CHECK(fd >= 0);
    timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    close(fd);
    usleep(10'000);
  }
  return -1;
}

std::string Exchange(int port, const std::string& request) {
  int fd = Connect(port);
  FUZZ_CHECK(fd >= 0);  // the bridge still takes connections
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  std::string response;
  char buffer[8192];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    response.append(buffer, static_cast<size_t>(n));
    // An event stream stays open; its head is all there is to check.
    if (response.find("text/event-stream") != std::string::npos) break;
  }
  close(fd);
  return response;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::Bridge& bridge = TheBridge();
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string response = Exchange(bridge.Port(), Expand(raw, bridge));
  // Whatever was sent, the answer is HTTP, and never the answer to a fault of the program: no bound
  // method here fails by throwing.
  if (!response.empty()) {
    FUZZ_CHECK(response.starts_with("HTTP/1.1 "));
    FUZZ_CHECK(!response.starts_with("HTTP/1.1 500"));
  }
  return 0;
}
