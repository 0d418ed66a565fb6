#include "control/app/app.h"
#include "volara_revision.h"

#include <filesystem>
#include <system_error>

#include "common/util/cipher.h"
#include "common/util/logger.h"
#include "common/util/notices.h"
#include "common/util/release.h"

namespace volara::control {

std::expected<std::string, std::string> DesktopFileDialogs::Show(platform::DialogKind kind, const std::string& title,
                                                                 const std::vector<FileFilter>& filters) {
  platform::Desktop* desktop = desktop_.load();
  if (desktop == nullptr) return std::unexpected(std::string("no desktop to show a file dialog on"));
  platform::FileDialogOptions options;
  options.title = title;
  for (const auto& f : filters) options.filters.push_back({f.DisplayName, f.Pattern});
  auto r = desktop->FileDialog(kind, options);
  if (!r.error.empty()) return std::unexpected(r.error);
  if (r.cancelled) return std::string();
  return r.path;
}

std::expected<std::string, std::string> DesktopFileDialogs::OpenFile(const std::string& title,
                                                                     const std::vector<FileFilter>& filters) {
  return Show(platform::DialogKind::kOpen, title, filters);
}

std::expected<std::string, std::string> DesktopFileDialogs::SaveFile(const std::string& title,
                                                                     const std::vector<FileFilter>& filters) {
  return Show(platform::DialogKind::kSave, title, filters);
}

App::App()
    : dialogs_(std::make_shared<DesktopFileDialogs>()),
      project_(dialogs_, shootevent::DefaultTemplateDir()),
      sem_(shootevent::DefaultTemplateDir()) {}

App::~App() = default;

void App::Startup(bus::Context* ctx, platform::Desktop* desktop) {
  ctx_ = ctx;
  desktop_ = desktop;
  dialogs_->SetDesktop(desktop);

  print_.SetContext(ctx);
  project_.SetContext(ctx);
  mqtt_.SetContext(ctx);
  sem_.SetContext(ctx);
  srl_.SetContext(ctx);

  // Project files keep the broker password encrypted under this key; a range that sets its own
  // (VOLARA_CIPHER_KEY) must keep it, or its project files no longer open their broker settings.
  if (!util::SetCipherKeyFromEnvironment()) util::SetCipherKey("harbor-quill-07x");
  util::SetReleaseEndpointFromEnvironment();

  mqtt_.InitHandler();

  config_.LoadCoonfig();
  config_.SaveConfig();

  print_.StartPrintQueue();
}

void App::DomReady(const std::vector<std::string>& args) {
  if (!args.empty() && !args.front().empty()) {
    std::error_code ec;
    if (std::filesystem::exists(args.front(), ec)) project_.OpenDatabaseFileByPath(args.front());
  }

  auto link = config_.GetDataLinkConfig();
  if (link.EnabledSiusRankLink) srl_.Listen(link.SiusRankLinkPort);

  CheckLatestVersion(false);
  VLOG_INFO("Launched app.", {"Version", GetVersion()});
}

bool App::BeforeClose() {
  if (confirmed_exit_.load()) return false;
  bus::EmitChecked(ctx_, "Notification", kExitAppEvent, nullptr);
  return true;
}

void App::Shutdown() {
  print_.StopPrintQueue();
  srl_.Stop();
  mqtt_.Disconnect();
  project_.CloseDatabaseFile();
}

void App::Suspend() {
  bus::EmitNotify(ctx_, "コンピュータが省電力モードになりました", bus::kNotifyWarn);
  VLOG_WARN("Windows initiated a switch to low power mode.");
}

void App::QuitApp() {
  if (desktop_ != nullptr) desktop_->Quit();
}

void App::ConfirmExit() { confirmed_exit_.store(true); }

std::string App::GetVersion() { return std::string(kControlVersion) + "/build." + VOLARA_REVISION; }

std::string App::GetLicenseJson() { return util::OpenSourceNoticesJson(util::NoticeProgram::kControl); }

util::ComputerInfo App::GetComputerInfo() { return util::GetComputerInfo(); }

void App::CheckLatestVersion(bool show_all) {
  auto [is_latest, error] = util::CheckLatestVersion("control", kControlVersion);
  util::ReportLatestVersion(ctx_, show_all, is_latest, error);
}

void App::Bind(platform::Bindings& b) {
  b.Bind("main.App.QuitApp", &App::QuitApp, this);
  b.Bind("main.App.ConfirmExit", &App::ConfirmExit, this);
  b.Bind("main.App.GetVersion", &App::GetVersion, this);
  b.Bind("main.App.GetLicenseJson", &App::GetLicenseJson, this);
  b.Bind("main.App.GetComputerInfo", &App::GetComputerInfo, this);
  b.Bind("main.App.CheckLatestVersion", &App::CheckLatestVersion, this);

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
  b.Bind("print.PrintApi.StartPrintQueue", &PrintApi::StartPrintQueue, &print_);
  b.Bind("print.PrintApi.StopPrintQueue", &PrintApi::StopPrintQueue, &print_);

  using project::ProjectApi;
  auto* p = &project_;
  b.Bind("project.ProjectApi.CreateDatabaseFile", &ProjectApi::CreateDatabaseFile, p);
  b.Bind("project.ProjectApi.OpenDatabaseFile", &ProjectApi::OpenDatabaseFile, p);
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
  b.Bind("project.ProjectApi.AddShotLog", &ProjectApi::AddShotLog, p);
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
  b.Bind("mqtt.MqttApi.ChangeExtrashotStatus", &MqttApi::ChangeExtrashotStatus, m);
  b.Bind("mqtt.MqttApi.ChangeEvent", &MqttApi::ChangeEvent, m);
  b.Bind("mqtt.MqttApi.ChangeLaneConfig", &MqttApi::ChangeLaneConfig, m);
  b.Bind("mqtt.MqttApi.ChangeTargetMode", &MqttApi::ChangeTargetMode, m);
  b.Bind("mqtt.MqttApi.InsertShotList", &MqttApi::InsertShotList, m);
  b.Bind("mqtt.MqttApi.InsertZero", &MqttApi::InsertZero, m);
  b.Bind("mqtt.MqttApi.ReadyExtrashot", &MqttApi::ReadyExtrashot, m);
  b.Bind("mqtt.MqttApi.RestoreLog", &MqttApi::RestoreLog, m);
  b.Bind("mqtt.MqttApi.GetShotList", &MqttApi::GetShotList, m);
  b.Bind("mqtt.MqttApi.GetShotLogList", &MqttApi::GetShotLogList, m);
  b.Bind("mqtt.MqttApi.GetShotLog", &MqttApi::GetShotLog, m);
  b.Bind("mqtt.MqttApi.GetEventScore", &MqttApi::GetEventScore, m);
  b.Bind("mqtt.MqttApi.GetEvent", &MqttApi::GetEvent, m);
  b.Bind("mqtt.MqttApi.NewEventScore", &MqttApi::NewEventScore, m);
  b.Bind("mqtt.MqttApi.NewLogRestoredInfo", &MqttApi::NewLogRestoredInfo, m);
  b.Bind("mqtt.MqttApi.NewTargetInfo", &MqttApi::NewTargetInfo, m);

  b.Bind("shootevent.ShootingEventManagerApi.GetAllEventTemplate",
         &shootevent::ShootingEventManagerApi::GetAllEventTemplate, &sem_);

  using datalink::SiusRankLinkApi;
  b.Bind("datalink.SiusRankLinkApi.Listen", &SiusRankLinkApi::Listen, &srl_);
  b.Bind("datalink.SiusRankLinkApi.Stop", &SiusRankLinkApi::Stop, &srl_);
  b.Bind("datalink.SiusRankLinkApi.IsEnabled", &SiusRankLinkApi::IsEnabled, &srl_);
  b.Bind("datalink.SiusRankLinkApi.PublishConfirmedShot", &SiusRankLinkApi::PublishConfirmedShot, &srl_);
}

}  // namespace volara::control
