/*
 * Wires the control program together: it owns the parts for project, lanes, recording, finals,
 * printing and the ranking link, and connects them through pointers and callbacks. Startup hands
 * out the context, starts the recorder and joins the parts, without connecting to a broker.
 * DomReady then opens a project, or in service mode runs Serve, which also connects. Shutdown
 * stops the parts in an order that leaves the project open until last. Bind publishes the parts'
 * methods to the page under fixed names.
 */
#include "control/app/app.h"

#include <filesystem>
#include <system_error>

#include "common/util/cipher.h"
#include "common/util/logger.h"
#include "common/util/release.h"
#include "control/pkg/datalink/datalink_event.h"
#include "control/pkg/finals/final_api.h"
#include "control/pkg/mqtt/mqtt_event.h"
#include "control/pkg/project/project_event.h"
#include "control/pkg/recorder/recorder_api.h"

namespace volara::control {

namespace {

// One value of a unit file, read by systemd unchanged: quotes and backslashes escaped, '%'
// (specifiers) doubled, and on Exec lines '$' (variables) doubled too.
std::string UnitQuote(std::string_view word, bool exec_line = true) {
  std::string quoted = "\"";
  for (const char c : word) {
    // The backslash goes in front of the character, which the last line of the loop then appends:
    // a"b becomes a\"b inside the quotes.
    if (c == '"' || c == '\\') quoted += '\\';
    // Doubling depends on the kind of line. "$5" becomes "$$5" on an Exec line but stays "$5" on
    // an Environment line, where systemd expands no variables and a second '$' would end up in the
    // value. '%' is doubled on both, so "50%" becomes "50%%".
    if (c == '%' || (c == '$' && exec_line)) quoted += c;
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

// Builds the text of the unit and writes no file. Executable, option and project path are quoted
// one by one, so a path with spaces stays a single argument. The option and the project arrive in
// DomReady as its first two arguments, so a change to their order has to be made in both places.
std::string SystemdUnit(const std::string& executable, const std::string& project,
                        const std::string& programdata) {
  std::string unit;
  unit += "[Unit]\n";
  unit += "Description=Volara Control " + VersionText() + "\n";
  unit += "X-Description=射撃場の全標的を記録し、プロジェクトファイルとSiusRank互換リンクへ渡します。\n";
  unit += "After=network-online.target VolaraBroker.service\n";
  unit += "Wants=network-online.target\n\n";
  unit += "[Service]\n";
  unit += "Type=simple\n";
  // The whole assignment is quoted, name included, so that spaces in the folder do not split it
  // into several. The data-folder helpers look at PROGRAMDATA first, so the service uses the
  // folder given here.
  unit += "Environment=" + UnitQuote("PROGRAMDATA=" + programdata, /*exec_line=*/false) + "\n";
  unit +=
      "ExecStart=" + UnitQuote(executable) + " " + UnitQuote(kServeOption) + " " + UnitQuote(project) + "\n";
  // SIGTERM stores what is pending and closes the project; a crash is restarted, and the restart
  // fetches every lane's shot list again.
  unit += "KillSignal=SIGTERM\n";
  // The time Shutdown gets to store and close; after 30 seconds systemd kills the process.
  unit += "TimeoutStopSec=30\n";
  // A clean exit or an end by SIGTERM counts as success for systemd and leaves the service down.
  unit += "Restart=on-failure\n";
  unit += "RestartSec=2\n\n";
  unit += "[Install]\n";
  unit += "WantedBy=multi-user.target\n";
  return unit;
}

// Has three outcomes: an error when there is no desktop or the dialog fails, an empty text when
// the user cancels, and otherwise the chosen path. Callers therefore have to test a successful
// result for emptiness before using it as a path.
util::Result<std::string> DesktopFileDialogs::Show(platform::DialogKind kind, const std::string& title,
                                                   const std::vector<FileFilter>& filters) {
  // Loaded once into a local, so that the null check and the call below see the same pointer even
  // if SetDesktop runs in between.
  platform::Desktop* desktop = desktop_.load();
  if (desktop == nullptr)
    return util::Fail(util::ErrorKind::kFailedPrecondition, "no desktop to show a file dialog on");
  platform::FileDialogOptions options;
  options.title = title;
  for (const auto& f : filters) options.filters.push_back({f.DisplayName, f.Pattern});
  auto r = desktop->FileDialog(kind, options);
  if (!r.error.empty()) return util::Fail(util::ErrorKind::kIo, r.error);
  if (r.cancelled) return std::string();
  return r.path;
}

util::Result<std::string> DesktopFileDialogs::OpenFile(const std::string& title,
                                                       const std::vector<FileFilter>& filters) {
  return Show(platform::DialogKind::kOpen, title, filters);
}

util::Result<std::string> DesktopFileDialogs::SaveFile(const std::string& title,
                                                       const std::vector<FileFilter>& filters) {
  return Show(platform::DialogKind::kSave, title, filters);
}

// The dialogs are shared with the project part right away but receive their desktop later, in
// Startup. The recorder gets the addresses of its sibling parts, and a callback that passes a
// target's shot list on to the final. All of them point into this object, so an App must stay
// where it was built.
App::App()
    : AppPart({"control", kControlVersion, util::NoticeProgram::kControl}),
      dialogs_(std::make_shared<DesktopFileDialogs>()),
      project_(dialogs_, shootevent::DefaultTemplateDir()),
      sem_(shootevent::DefaultTemplateDir()),
      final_(shootevent::DefaultTemplateDir()),
      recorder_({&project_, &mqtt_, &srl_, &config_, &print_,
                 [this](uint64_t t, const std::vector<entity::ConfirmedShot>& shots) {
                   final_.OnShotList(t, shots);
                 }}) {}

App::~App() = default;

// The order matters here. Each part gets the context before it is started, and the lanes' handlers
// are in place before the recorder starts. The final gets its links before its own handlers, and
// the configuration is loaded before the print queue runs. No broker is contacted yet; that is
// left to Serve or to the page.
void App::Startup(bus::Context* ctx, platform::Desktop* desktop) {
  ctx_ = ctx;
  desktop_ = desktop;
  dialogs_->SetDesktop(desktop);

  print_.SetContext(ctx);
  // Evaluated when it is called, not now, so a report follows the print settings of that moment
  // and the late shots the recorder then holds for the target.
  print_.SetScoreReportOptions([this](uint64_t t_num) {
    return report::ScoreReportOptions{.Statistics = config_.GetPrintConfig().ScoreReportStatistics,
                                      .LateShots = recorder_.LateShots(t_num)};
  });
  project_.SetContext(ctx);
  mqtt_.SetContext(ctx);
  sem_.SetContext(ctx);
  srl_.SetContext(ctx);
  recorder_.SetContext(ctx);

  // Project files keep the broker password encrypted under this key; a range that sets its own
  // (VOLARA_CIPHER_KEY) must keep it, or its project files no longer open their broker settings.
  if (!util::SetCipherKeyFromEnvironment()) util::SetCipherKey("harbor-quill-07x");
  // Applied during Startup, so the release check in DomReady already uses the range's own
  // endpoint. Without the variable the current one stays.
  util::SetReleaseEndpointFromEnvironment();

  mqtt_.InitHandler();
  // Before anything connects: the range is recorded from the first message on, page or no page.
  recorder_.Start();

  final_.SetContext(ctx);
  // The final reaches lanes, project and printer through these functions alone, so it needs no
  // pointers to those parts. Each of them captures this and looks up its part when called.
  finals::FinalLinks links;
  links.change_event = [this](uint64_t t, const entity::Event& e) { mqtt_.ChangeEvent(t, e); };
  links.change_lane_config = [this](uint64_t t, const std::string& l_name, uint64_t start_num,
                                    const std::string& name, const std::string& nation) {
    mqtt_.ChangeLaneConfig(t, l_name, start_num, name, nation);
  };
  links.change_target_mode = [this](uint64_t t, const entity::TargetMode& m) {
    mqtt_.ChangeTargetMode(t, m);
  };
  links.change_extrashot_status = [this](uint64_t t, const std::string& s_id, bool extra) {
    mqtt_.ChangeExtrashotStatus(t, s_id, extra);
  };
  links.ready_extrashot = [this](uint64_t t, bool ready) { mqtt_.ReadyExtrashot(t, ready); };
  // The board goes out as JSON, so the lane side needs no knowledge of the final's types.
  links.publish = [this](const finals::FinalBoard& board) { mqtt_.PublishFinalBoard(entity::ToJson(board)); };
  links.store = [this](const finals::FinalRecord& r, const std::vector<finals::FinalStanding>& st,
                       bool create) { return project_.SaveFinal(r, st, create); };
  links.load_running = [this] { return project_.LoadRunningFinal(); };
  links.print = [this](const std::string& html) { print_.PrintHtmlReport(html); };
  links.qualifying_lanes = [this](const std::string& e_cd) {
    std::vector<finals::QualifyingLane> lanes;
    for (const auto& held : recorder_.GetRangeState().Lanes) {
      // The recorder's state picks the candidates, so lanes shooting another event are not asked
      // at all.
      if (held.TargetInfo.ECd != e_cd) continue;
      // These two calls fetch the lane's current event and shots, which may differ from what the
      // recorder held a moment ago. That is why the event code is compared a second time below.
      finals::QualifyingLane lane{held.TargetInfo, mqtt_.GetEvent(held.TNum), mqtt_.GetShotList(held.TNum)};
      // A lane that did not answer has no event: it is left out rather than ranked without its shots.
      if (lane.Event.ECd == e_cd) lanes.push_back(std::move(lane));
    }
    return lanes;
  };
  // The links are moved in before InitHandler, so that whatever it sets going finds them complete.
  final_.SetLinks(std::move(links));
  final_.InitHandler();

  config_.LoadCoonfig();
  // Must follow the load: the other way round, the settings on disk would be replaced by those
  // still in memory.
  config_.SaveConfig();

  print_.StartPrintQueue();
}

// Chooses what to open from the arguments, which come without the program's name. The serve option
// followed by a path starts service mode; any other non-empty first argument is taken as a project
// file to open. With no arguments nothing is opened and the page starts without a project.
void App::DomReady(const std::vector<std::string>& args) {
  if (args.size() >= 2 && args[0] == kServeOption) {
    Serve(args[1]);
  } else if (!args.empty() && !args.front().empty()) {
    std::error_code ec;
    // The error_code form keeps a file system error from throwing. A path that does not exist is
    // passed over without a message and the program starts as usual.
    if (std::filesystem::exists(args.front(), ec)) project_.OpenDatabaseFileByPath(args.front());
  }

  auto link = config_.GetDataLinkConfig();
  if (link.EnabledSiusRankLink) srl_.Listen(link.SiusRankLinkPort);

  CheckLatestVersion(false);
  VLOG_INFO("Launched app.", {"Version", GetVersion()});
}

// Opens the project and connects to its broker with no user present. The checks run from the file
// to the broker address, and the first one that fails ends the service, so Connect is reached only
// with an open project and a complete address.
void App::Serve(const std::string& path) {
  // A service has nobody to confirm leaving: SIGTERM or a page's quit ends it.
  confirmed_exit_.store(true);
  // Returns nothing, so "return fail(...)" both reports the fault and leaves Serve. The flag is
  // set before QuitApp, so that code running during the quit can already see that serving failed.
  auto fail = [this](const char* message, const std::string& path) {
    VLOG_ERROR(message, {"Path", path});
    serve_failed_.store(true);
    QuitApp();
  };
  std::error_code ec;
  // Stricter than the check in DomReady: a folder is refused here too, and so is a path that can't
  // be examined.
  if (!std::filesystem::is_regular_file(path, ec))
    return fail("The project file to serve does not exist.", path);
  // An empty answer is the sign that the project could not be opened.
  if (project_.OpenDatabaseFileByPath(path).empty())
    return fail("The project file to serve cannot be opened.", path);
  const std::string protocol = project_.GetMqttProtocol();
  const std::string host = project_.GetMqttHost();
  const int64_t port = project_.GetMqttPort();
  // The port is signed, and this test comes before its cast to an unsigned type below. A stored -1
  // would otherwise turn into 18446744073709551615.
  if (protocol.empty() || host.empty() || port <= 0) {
    return fail("The project names no complete broker address (protocol, host, port).", path);
  }
  // The target numbers come from the project file, not from the lanes, so the range is fixed
  // before the connection exists.
  std::vector<uint64_t> targets;
  for (const auto& t : project_.ListTarget()) targets.push_back(t.TNum);
  // The link runs before the first lane is heard, so first contact forwards the lanes' shot lists.
  if (auto link = config_.GetDataLinkConfig(); link.EnabledSiusRankLink) srl_.Listen(link.SiusRankLinkPort);
  mqtt_.Connect(protocol, host, static_cast<uint64_t>(port), project_.GetMqttUser(),
                project_.GetMqttPassword(), project_.GetMqttCAFilePath(),
                project_.GetMqttClientCertFilePath(), project_.GetMqttClientKeyFilePath(), targets);
  VLOG_INFO("Serving the range.", {"Path", path}, {"Host", host}, {"Port", port},
            {"Targets", targets.size()});
}

// Returns true to hold the program open and false to let it close. The first attempt sends the
// exit event to the page and holds; once the page has called ConfirmExit, the next attempt goes
// through. In service mode Serve sets the flag itself, so no question is asked.
bool App::BeforeClose() {
  if (confirmed_exit_.load()) return false;
  bus::EmitChecked(ctx_, "Notification", kExitAppEvent, nullptr);
  return true;
}

// Stops the sources before the store. The recorder goes first, then printing and the ranking link,
// then the broker connection. The project file closes last because shots received up to the
// disconnect still have to be written to it; closing it earlier would leave them without a place
// to go.
void App::Shutdown() {
  // Nothing new is asked of the lanes; what was received is still stored when the project closes.
  recorder_.Stop();
  print_.StopPrintQueue();
  srl_.Stop();
  mqtt_.Disconnect();
  project_.CloseDatabaseFile();
}

// Tells the user and the log, and leaves connections and the open project as they are.
void App::Suspend() {
  bus::EmitNotify(ctx_, "コンピュータが省電力モードになりました", bus::kNotifyWarn);
  VLOG_WARN("Windows initiated a switch to low power mode.");
}

// Bound to the page, whose confirmation arrives here. It just sets the flag that BeforeClose reads
// and does not close anything itself.
void App::ConfirmExit() { confirmed_exit_.store(true); }

std::string VersionText() { return platform::VersionText(kControlVersion); }

// The text names form the contract with the page: renaming a C++ method is harmless as long as its
// text stays, while changing a text breaks the page's calls. This also goes for odd spellings such
// as LoadCoonfig. The bindings hold plain pointers to this object's members, so the App has to
// outlive them.
void App::Bind(platform::Bindings& b) {
  BindAppPart(b);
  b.DeclareEvent(kExitAppEvent);
  b.DeclareEvents(mqtt::kEvents);
  b.DeclareEvents(project::kEvents);
  b.DeclareEvents(datalink::kEvents);
  b.DeclareEvent(recorder::kRecorderLaneChangedEvent);
  b.DeclareEvent(finals::kChangedFinalEvent);
  b.Bind("main.App.ConfirmExit", &App::ConfirmExit, this);

  using config::ConfigApi;
  b.Bind("config.ConfigApi.GetPrintConfig", &ConfigApi::GetPrintConfig, &config_);
  b.Bind("config.ConfigApi.SetPrintConfig", &ConfigApi::SetPrintConfig, &config_);
  b.Bind("config.ConfigApi.GetDataLinkConfig", &ConfigApi::GetDataLinkConfig, &config_);
  b.Bind("config.ConfigApi.SetDataLinkConfig", &ConfigApi::SetDataLinkConfig, &config_);
  b.Bind("config.ConfigApi.LoadCoonfig", &ConfigApi::LoadCoonfig, &config_);
  b.Bind("config.ConfigApi.SaveConfig", &ConfigApi::SaveConfig, &config_);

  using print::PrintApi;
  b.Bind("print.PrintApi.Config", &PrintApi::Config, &print_);
  b.Bind("print.PrintApi.PrintTestPage", &PrintApi::PrintTestPage, &print_);
  b.Bind("print.PrintApi.PrintScoreReport", &PrintApi::PrintScoreReport, &print_);
  b.Bind("print.PrintApi.PrintShotLogReport", &PrintApi::PrintShotLogReport, &print_);
  // The queue is also started in Startup and stopped in Shutdown, so the page's calls come on top
  // of those.
  b.Bind("print.PrintApi.StartPrintQueue", &PrintApi::StartPrintQueue, &print_);
  b.Bind("print.PrintApi.StopPrintQueue", &PrintApi::StopPrintQueue, &print_);

  using project::ProjectApi;
  auto* p = &project_;
  b.Bind("project.ProjectApi.CreateDatabaseFile", &ProjectApi::CreateDatabaseFile, p);
  b.Bind("project.ProjectApi.OpenDatabaseFile", &ProjectApi::OpenDatabaseFile, p);
  // The same method DomReady and Serve use for a path from the command line, so a change to its
  // answer concerns both the page and Serve's check for an empty result.
  b.Bind("project.ProjectApi.OpenDatabaseFileByPath", &ProjectApi::OpenDatabaseFileByPath, p);
  b.Bind("project.ProjectApi.CloseDatabaseFile", &ProjectApi::CloseDatabaseFile, p);
  b.Bind("project.ProjectApi.LoadCertFilePath", &ProjectApi::LoadCertFilePath, p);
  b.Bind("project.ProjectApi.GetProjectName", &ProjectApi::GetProjectName, p);
  b.Bind("project.ProjectApi.GetProjectFilePath", &ProjectApi::GetProjectFilePath, p);
  b.Bind("project.ProjectApi.SetProjectName", &ProjectApi::SetProjectName, p);
  b.Bind("project.ProjectApi.GetMqttProtocol", &ProjectApi::GetMqttProtocol, p);
  b.Bind("project.ProjectApi.SetMqttProtocol", &ProjectApi::SetMqttProtocol, p);
  b.Bind("project.ProjectApi.GetMqttHost", &ProjectApi::GetMqttHost, p);
  b.Bind("project.ProjectApi.SetMqttHost", &ProjectApi::SetMqttHost, p);
  b.Bind("project.ProjectApi.GetMqttPort", &ProjectApi::GetMqttPort, p);
  b.Bind("project.ProjectApi.SetMqttPort", &ProjectApi::SetMqttPort, p);
  b.Bind("project.ProjectApi.GetMqttUser", &ProjectApi::GetMqttUser, p);
  b.Bind("project.ProjectApi.SetMqttUser", &ProjectApi::SetMqttUser, p);
  b.Bind("project.ProjectApi.GetMqttPassword", &ProjectApi::GetMqttPassword, p);
  b.Bind("project.ProjectApi.SetMqttPassword", &ProjectApi::SetMqttPassword, p);
  b.Bind("project.ProjectApi.GetMqttCAFilePath", &ProjectApi::GetMqttCAFilePath, p);
  b.Bind("project.ProjectApi.SetMqttCAFilePath", &ProjectApi::SetMqttCAFilePath, p);
  b.Bind("project.ProjectApi.GetMqttClientCertFilePath", &ProjectApi::GetMqttClientCertFilePath, p);
  b.Bind("project.ProjectApi.SetMqttClientCertFilePath", &ProjectApi::SetMqttClientCertFilePath, p);
  b.Bind("project.ProjectApi.GetMqttClientKeyFilePath", &ProjectApi::GetMqttClientKeyFilePath, p);
  b.Bind("project.ProjectApi.SetMqttClientKeyFilePath", &ProjectApi::SetMqttClientKeyFilePath, p);
  b.Bind("project.ProjectApi.AddEvent", &ProjectApi::AddEvent, p);
  b.Bind("project.ProjectApi.DeleteEvent", &ProjectApi::DeleteEvent, p);
  b.Bind("project.ProjectApi.ListEvent", &ProjectApi::ListEvent, p);
  b.Bind("project.ProjectApi.GetEvent", &ProjectApi::GetEvent, p);
  b.Bind("project.ProjectApi.GetEventClock", &ProjectApi::GetEventClock, p);
  b.Bind("project.ProjectApi.AddTargets", &ProjectApi::AddTargets, p);
  b.Bind("project.ProjectApi.DeleteTargets", &ProjectApi::DeleteTargets, p);
  b.Bind("project.ProjectApi.ListTarget", &ProjectApi::ListTarget, p);
  b.Bind("project.ProjectApi.AddStartData", &ProjectApi::AddStartData, p);
  b.Bind("project.ProjectApi.UpdateStartData", &ProjectApi::UpdateStartData, p);
  b.Bind("project.ProjectApi.DeleteStartData", &ProjectApi::DeleteStartData, p);
  b.Bind("project.ProjectApi.ListStartData", &ProjectApi::ListStartData, p);
  b.Bind("project.ProjectApi.GetStartData", &ProjectApi::GetStartData, p);
  b.Bind("project.ProjectApi.GetStartDataByStartNum", &ProjectApi::GetStartDataByStartNum, p);
  b.Bind("project.ProjectApi.ListRelay", &ProjectApi::ListRelay, p);
  // The page reads an empty answer as "stored" and any other as why not.
  b.Bind("project.ProjectApi.AddShotLog", [p](const std::vector<entity::ConfirmedShot>& shots) {
    // The pointer is captured by value, since p is a local of Bind and a reference to it would
    // dangle once Bind returns. ErrorText turns success into the empty answer the page expects.
    return util::ErrorText(p->AddShotLog(shots));
  });
  b.Bind("project.ProjectApi.ListShotLog", &ProjectApi::ListShotLog, p);
  b.Bind("project.ProjectApi.ImportCsv", &ProjectApi::ImportCsv, p);
  b.Bind("project.ProjectApi.ExportCsv", &ProjectApi::ExportCsv, p);
  b.Bind("project.ProjectApi.CheckAccessDriver", &ProjectApi::CheckAccessDriver, p);
  b.Bind("project.ProjectApi.OpenSiusRankFile", &ProjectApi::OpenSiusRankFile, p);
  b.Bind("project.ProjectApi.GetSiusRankPhaseList", &ProjectApi::GetSiusRankPhaseList, p);
  b.Bind("project.ProjectApi.ImportSiusRank", &ProjectApi::ImportSiusRank, p);

  using mqtt::MqttApi;
  auto* m = &mqtt_;
  b.Bind("mqtt.MqttApi.Connect", &MqttApi::Connect, m);
  b.Bind("mqtt.MqttApi.Disconnect", &MqttApi::Disconnect, m);
  b.Bind("mqtt.MqttApi.GetBrokerStatus", &MqttApi::GetBrokerStatus, m);
  b.Bind("mqtt.MqttApi.UpdateSubscribeTargets", &MqttApi::UpdateSubscribeTargets, m);
  b.Bind("mqtt.MqttApi.ChangeDisabledStatus", &MqttApi::ChangeDisabledStatus, m);
  // This call and the ones for event, lane configuration, target mode and extra-shot readiness are
  // also reached from the final's links in Startup. Page and final thus steer the lanes through
  // the same methods.
  b.Bind("mqtt.MqttApi.ChangeExtrashotStatus", &MqttApi::ChangeExtrashotStatus, m);
  b.Bind("mqtt.MqttApi.ChangeEvent", &MqttApi::ChangeEvent, m);
  b.Bind("mqtt.MqttApi.ChangeLaneConfig", &MqttApi::ChangeLaneConfig, m);
  b.Bind("mqtt.MqttApi.ChangeLaneConfigOfRelay", &MqttApi::ChangeLaneConfigOfRelay, m);
  b.Bind("mqtt.MqttApi.ChangeTargetMode", &MqttApi::ChangeTargetMode, m);
  b.Bind("mqtt.MqttApi.InsertShotList", &MqttApi::InsertShotList, m);
  b.Bind("mqtt.MqttApi.InsertZero", &MqttApi::InsertZero, m);
  b.Bind("mqtt.MqttApi.ReadyExtrashot", &MqttApi::ReadyExtrashot, m);
  b.Bind("mqtt.MqttApi.RestoreLog", &MqttApi::RestoreLog, m);
  b.Bind("mqtt.MqttApi.ChangeMatchClock", &MqttApi::ChangeMatchClock, m);
  // These five answer through their Later forms, while the page's names leave that word out. The
  // plain GetShotList and GetEvent remain for callers in this program that need the value at once,
  // such as the qualifying-lanes link in Startup.
  b.BindLater("mqtt.MqttApi.GetShotList", &MqttApi::GetShotListLater, m);
  b.BindLater("mqtt.MqttApi.GetShotLogList", &MqttApi::GetShotLogListLater, m);
  b.BindLater("mqtt.MqttApi.GetShotLog", &MqttApi::GetShotLogLater, m);
  b.BindLater("mqtt.MqttApi.GetEventScore", &MqttApi::GetEventScoreLater, m);
  b.BindLater("mqtt.MqttApi.GetEvent", &MqttApi::GetEventLater, m);
  b.Bind("mqtt.MqttApi.NewEventScore", &MqttApi::NewEventScore, m);
  b.Bind("mqtt.MqttApi.NewLogRestoredInfo", &MqttApi::NewLogRestoredInfo, m);
  b.Bind("mqtt.MqttApi.NewTargetInfo", &MqttApi::NewTargetInfo, m);

  b.Bind("shootevent.ShootingEventManagerApi.GetAllEventTemplate",
         &shootevent::ShootingEventManagerApi::GetAllEventTemplate, &sem_);

  using recorder::RecorderApi;
  b.Bind("recorder.RecorderApi.GetRangeState", &RecorderApi::GetRangeState, &recorder_);
  // Shares its method name with the print part's report call above; the prefix keeps the two
  // apart, so both stay reachable.
  b.Bind("recorder.RecorderApi.PrintScoreReport", &RecorderApi::PrintScoreReport, &recorder_);
  b.Bind("recorder.RecorderApi.PrintShotLogReport", &RecorderApi::PrintShotLogReport, &recorder_);
  b.Bind("recorder.RecorderApi.MoveLane", &RecorderApi::MoveLane, &recorder_);
  b.Bind("recorder.RecorderApi.MoveLaneOfRelay", &RecorderApi::MoveLaneOfRelay, &recorder_);
  b.Bind("project.ProjectApi.GetShotStoreStatus", &ProjectApi::GetShotStoreStatus, p);
  using finals::FinalApi;
  // The final acts on lanes, project and printer through the links that Startup sets, so these
  // calls depend on Startup having run.
  b.Bind("finals.FinalApi.ListFinalFormat", &FinalApi::ListFinalFormat, &final_);
  b.Bind("finals.FinalApi.StartFinal", &FinalApi::StartFinal, &final_);
  b.Bind("finals.FinalApi.GetFinal", &FinalApi::GetFinal, &final_);
  b.Bind("finals.FinalApi.RankQualification", &FinalApi::RankQualification, &final_);
  b.Bind("finals.FinalApi.StartMatch", &FinalApi::StartMatch, &final_);
  b.Bind("finals.FinalApi.ConfirmElimination", &FinalApi::ConfirmElimination, &final_);
  b.Bind("finals.FinalApi.StartShootOff", &FinalApi::StartShootOff, &final_);
  b.Bind("finals.FinalApi.CloseFinal", &FinalApi::CloseFinal, &final_);
  b.Bind("finals.FinalApi.PrintFinalReport", &FinalApi::PrintFinalReport, &final_);

  using datalink::SiusRankLinkApi;
  // DomReady and Serve start the link from the stored configuration; here the page can start or
  // stop it while the program runs, for instance on another port.
  b.Bind("datalink.SiusRankLinkApi.Listen", &SiusRankLinkApi::Listen, &srl_);
  b.Bind("datalink.SiusRankLinkApi.Stop", &SiusRankLinkApi::Stop, &srl_);
  b.Bind("datalink.SiusRankLinkApi.IsEnabled", &SiusRankLinkApi::IsEnabled, &srl_);
  b.Bind("datalink.SiusRankLinkApi.PublishConfirmedShot", &SiusRankLinkApi::PublishConfirmedShot, &srl_);
}

}  // namespace volara::control
