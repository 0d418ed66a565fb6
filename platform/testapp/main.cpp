// bridge-testapp: a small program on the desktop layer, for the bridge's browser tests, its benchmark and
// the crash-watcher tests. It serves a page of its own instead of a built front end.
//
// Own options (after the desktop layer's): --single-page,
// --fault segv|throw|abort|terminate|thread-throw (in the start-up hook),
// --exit-code N (ends the program with N once it serves), --quit-at-start (asks to quit in the start-up
// hook, before the main loop runs), --dialog-timeout-ms N, --leave-to URL (the page tries to go there once it
// has loaded).

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/bus/bus.h"
#include "common/util/logger.h"
#include "common/util/result.h"
#include "platform/program.h"

namespace {

using volara::platform::Json;

// What TestApi::Emit sends the page: {"n": 1…count, "last": true on the last}.
constexpr volara::bus::Event<Json> kTick{"Tick"};

// The script looks up the ids status, count and toast as it runs, so its tag stands after those
// elements. The two /assets/ paths must match the entries of spec.assets in main.
constexpr std::string_view kIndexHtml = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Volara bridge test</title>
<link rel="stylesheet" href="/assets/test.css">
</head>
<body>
<header id="bar">Volara bridge test</header>
<main>
  <div id="status">loading</div>
  <div id="count">0</div>
  <div id="toast"></div>
</main>
<script src="/assets/test.js"></script>
</body>
</html>
)HTML";

// The 64px taken off the height of main is the bar's 48px plus its 8px padding above and below.
constexpr std::string_view kCss = R"CSS(
html, body { margin: 0; height: 100%; font-family: sans-serif; }
#bar { height: 48px; background: #0b5fa5; color: white; font-size: 24px; padding: 8px 16px; }
main { background: #f4b400; height: calc(100% - 64px); padding: 16px; font-size: 32px; }
#toast { color: #a50b0b; }
)CSS";

// Talks the bridge's wire protocol directly, so the tests see exactly what any page sees.
constexpr std::string_view kScript = R"JS(
(function () {
  const params = new URLSearchParams(location.search);
  const token = params.get('token') || sessionStorage.getItem('volara.token') || '';
  sessionStorage.setItem('volara.token', token);
  const pageId = params.get('page') || Math.random().toString(16).slice(2);
  const state = { token, pageId, events: [], ticks: 0, lastTick: 0, ordered: true, notices: [], replaced: false,
                  dialogs: [], open: false };
  window.bridgeTest = state;
  state.call = async function (name, args) {
    const r = await fetch('/call/' + name, { method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Volara-Token': token },
      body: JSON.stringify(args || []) });
    return { status: r.status, body: await r.json() };
  };
  state.emit = async function (name, data) {
    const r = await fetch('/emit', { method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Volara-Token': token },
      body: JSON.stringify({ name, data }) });
    return r.status;
  };
  state.answer = async function (id, path) {
    const r = await fetch('/dialog/' + encodeURIComponent(id), { method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Volara-Token': token },
      body: JSON.stringify({ path }) });
    return r.status;
  };
  // batch=1 in the page's address asks for the events in batches (one message, an array of events).
  const batch = params.get('batch') === '1';
  const source = new EventSource('/events?token=' + encodeURIComponent(token) + '&page=' + pageId +
                                 (batch ? '&batch=1' : ''));
  source.onopen = function () { state.open = true; document.getElementById('status').textContent = 'attached'; };
  state.call('test.TestApi.LeaveTo').then(function (r) {
    const to = r.body && r.body.result;
    if (!to) return;
    location.href = to + 'same-window';
  });
  source.onmessage = function (ev) {
    const parsed = JSON.parse(ev.data);
    if (Array.isArray(parsed)) parsed.forEach(handle);
    else handle(parsed);
  };
  function handle(e) {
    if (e.name === 'Tick') {
      state.ticks += 1;
      if (e.data.n !== state.lastTick + 1) state.ordered = false;
      state.lastTick = e.data.n;
      if (state.ticks % 500 === 0 || e.data.last) document.getElementById('count').textContent = String(state.ticks);
      return;
    }
    state.events.push(e);
    if (e.name === 'Notify') {
      state.notices.push(e.data);
      document.getElementById('toast').textContent = e.data.text;
    } else if (e.name === 'volara:replaced') {
      state.replaced = true;
      source.close();
      document.getElementById('status').textContent = 'replaced';
    } else if (e.name === 'volara:dialog' || e.name === 'volara:message') {
      state.dialogs.push(e.data);
    }
  }
})();
)JS";

struct TestApi {
  volara::bus::Context* ctx = nullptr;
  volara::platform::Desktop* desktop = nullptr;
  std::string leave_to;

  std::string LeaveTo() { return leave_to; }
  std::string Echo(const std::string& text) { return text; }
  int64_t Add(int64_t a, int64_t b) { return a + b; }
  volara::util::Result<int> Divide(int a, int b) {
    if (b == 0) return volara::util::Fail(volara::util::ErrorKind::kInvalidArgument, "division by zero");
    return a / b;
  }
  volara::bus::NotificationData Shout(const volara::bus::NotificationData& in) {
    auto out = in;
    std::transform(out.Text.begin(), out.Text.end(), out.Text.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    return out;
  }
  // Emits `count` "Tick" events numbered from 1, as fast as the bus takes them.
  int Emit(int count) {
    for (int i = 1; i <= count; ++i) {
      Json data = Json::object();
      data["n"] = i;
      if (i == count) data["last"] = true;
      ctx->bus.Emit(kTick, std::move(data));
    }
    return count;
  }
  void Notify(const std::string& text) { volara::bus::EmitNotify(ctx, text, volara::bus::kNotifySuccess); }
  int Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return ms;
  }
  Json OpenFile(const std::string& title) {
    volara::platform::FileDialogOptions o;
    o.title = title;
    o.filters = {{"証明書ファイル", "*.crt;*.key;*.pem"}};
    auto r = desktop->OpenFileDialog(o);
    return Json{{"path", r.path}, {"cancelled", r.cancelled}, {"error", r.error}};
  }
  std::string Ask(const std::string& text) {
    return desktop->MessageBox(volara::platform::MessageKind::kQuestion, "Volara Test", text);
  }
};

// Each known kind ends in a different way: a signal, an exception that leaves this function, an
// abort, a direct terminate, or an exception on another thread. An unknown kind does nothing, and
// start-up goes on.
void Fault(const std::string& kind) {
  if (kind == "segv") {
    // Not null: a null store is caught by UBSan before the signal; this one reaches the fault handler.
    volatile uintptr_t address = 16;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a fault on purpose
    volatile int* nowhere = reinterpret_cast<volatile int*>(address);
    *nowhere = 1;
  } else if (kind == "throw") {
    // Passes through the start-up hook as well, since neither function catches it, and reaches
    // whatever called the hook.
    throw std::runtime_error("the test asked for an uncaught exception");
  } else if (kind == "abort") {
    std::abort();
  } else if (kind == "terminate") {
    std::terminate();
  } else if (kind == "thread-throw") {
    // An exception that leaves a thread's function calls std::terminate. The join keeps this
    // thread waiting here until that happens, so start-up cannot run on ahead of the failure.
    std::thread([] { throw std::logic_error("thrown on a thread of the program"); }).join();
  }
}

}  // namespace

int main(int argc, char** argv) {
  TestApi api;
  std::string fault;
  int exit_code = -1;
  bool quit_at_start = false;

  volara::platform::ProgramSpec spec;
  spec.app_name = "Volara Bridge Test";
  spec.window.title = "Volara Bridge Test";
  spec.window.width = 800;
  spec.window.height = 500;
  spec.assets = {
      {"/index.html", "text/html; charset=utf-8", kIndexHtml},
      {"/assets/test.css", "text/css; charset=utf-8", kCss},
      {"/assets/test.js", "text/javascript; charset=utf-8", kScript},
  };
  spec.command_line = {"bridge-testapp",
                       "0",
                       "",
                       "the desktop layer's test program",
                       {{"--single-page", "", "one page at a time"},
                        {"--dialog-timeout-ms", "MS", "unattended in-page dialogs give up after MS"},
                        {"--fault", "KIND", "fail in this way at start"},
                        {"--exit-code", "N", "end with this code"},
                        {"--quit-at-start", "", "quit as soon as started"},
                        {"--leave-to", "URL", "the page tries to go to URL once it has loaded"}}};
  // The program's own options are known only here, but single-page mode is needed before the bridge.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--single-page") spec.single_page = true;
    if (arg == "--dialog-timeout-ms" && i + 1 < argc)
      spec.unattended_dialog_timeout = std::chrono::milliseconds(std::atoi(argv[i + 1]));
  }
  spec.setup = [&](volara::platform::Shell& shell, volara::platform::Bindings& b) {
    api.ctx = shell.ctx;
    api.desktop = shell.desktop;
    for (std::size_t i = 0; i + 1 < shell.args.size(); ++i) {
      if (shell.args[i] == "--fault") fault = shell.args[i + 1];
      if (shell.args[i] == "--exit-code") exit_code = std::atoi(shell.args[i + 1].c_str());
      if (shell.args[i] == "--leave-to") api.leave_to = shell.args[i + 1];
    }
    for (const auto& arg : shell.args) quit_at_start = quit_at_start || arg == "--quit-at-start";
    b.Bind("test.TestApi.Echo", &TestApi::Echo, &api);
    b.Bind("test.TestApi.Add", &TestApi::Add, &api);
    b.Bind("test.TestApi.Divide", &TestApi::Divide, &api);
    b.Bind("test.TestApi.Shout", &TestApi::Shout, &api);
    b.Bind("test.TestApi.Emit", &TestApi::Emit, &api);
    b.Bind("test.TestApi.LeaveTo", &TestApi::LeaveTo, &api);
    b.Bind("test.TestApi.Notify", &TestApi::Notify, &api);
    b.Bind("test.TestApi.Sleep", &TestApi::Sleep, &api);
    b.Bind("test.TestApi.OpenFile", &TestApi::OpenFile, &api);
    b.Bind("test.TestApi.Ask", &TestApi::Ask, &api);
  };
  spec.on_startup = [&](volara::platform::Shell& shell) {
    if (!fault.empty()) Fault(fault);
    if (quit_at_start) shell.desktop->Quit();
  };
  spec.on_dom_ready = [&](volara::platform::Shell& shell) {
    VLOG_INFO("Launched app.", {"Version", "test"});
    if (exit_code >= 0) {
      std::fflush(stdout);
      _exit(exit_code);
    }
    volara::bus::EmitNotify(shell.ctx, "ready", volara::bus::kNotifySuccess);
  };
  spec.on_shutdown = [](volara::platform::Shell&) { VLOG_INFO("Test app shut down."); };
  spec.on_suspend = [](volara::platform::Shell&) { VLOG_WARN("Test app heard the computer go to sleep."); };
  return volara::platform::RunDesktopProgram(spec, argc, argv);
}
