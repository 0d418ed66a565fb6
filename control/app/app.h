#pragma once

// The control program's application object: owns the range officer's services (settings, printing,
// the project file, messaging, event templates, the SIUS Rank link), hands them the context, and runs
// start-up, front-end-ready, close confirmation and shutdown.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/bus/bus.h"
#include "control/pkg/config/config_api.h"
#include "control/pkg/datalink/sius_rank_link.h"
#include "control/pkg/finals/final_api.h"
#include "control/pkg/mqtt/mqtt_api.h"
#include "control/pkg/print/print_api.h"
#include "control/pkg/project/file_dialogs.h"
#include "control/pkg/project/project_api.h"
#include "control/pkg/recorder/recorder_api.h"
#include "control/pkg/shootevent/shooting_event_manager.h"
#include "platform/app_part.h"
#include "platform/bindings.h"
#include "platform/desktop.h"

namespace volara::control {

inline constexpr const char* kControlVersion = "1.6.1";

// The version as shown to users and by --version: the version, "/build." and the build revision.
std::string VersionText();
inline constexpr bus::Event<std::nullptr_t> kExitAppEvent{"ExitApp"};
inline constexpr const char* kServeOption = "--serve";
inline constexpr const char* kPrintSystemdUnitOption = "--print-systemd-unit";
inline constexpr const char* kServiceName = "VolaraControl";

// The systemd unit that runs control as the range's service on the given project (absolute paths).
std::string SystemdUnit(const std::string& executable, const std::string& project,
                        const std::string& programdata);

// The project's file dialogs, shown by whichever desktop the program runs on (native or in-page).
class DesktopFileDialogs : public FileDialogs {
 public:
  void SetDesktop(platform::Desktop* desktop) { desktop_.store(desktop); }
  util::Result<std::string> OpenFile(const std::string& title,
                                     const std::vector<FileFilter>& filters) override;
  util::Result<std::string> SaveFile(const std::string& title,
                                     const std::vector<FileFilter>& filters) override;

 private:
  util::Result<std::string> Show(platform::DialogKind kind, const std::string& title,
                                 const std::vector<FileFilter>& filters);
  std::atomic<platform::Desktop*> desktop_{nullptr};
};

class App : public platform::AppPart {
 public:
  // NewApp: every service is created here, once, with its defaults; nothing starts yet.
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Window exists: context, cipher key, subscribers, settings file, print queue.
  void Startup(bus::Context* ctx, platform::Desktop* desktop);
  // Front end ready: the project named on the command line, the data link, the release check. With
  // "--serve PROJECT" also the project's broker and targets, with no page needed for anything.
  void DomReady(const std::vector<std::string>& args);
  // True keeps the window open: the user has not confirmed leaving yet.
  bool BeforeClose();
  // Window closed: print queue, data link, broker, project, in that order.
  void Shutdown();
  void Suspend();

  // Bound method of main.App beside the AppPart's.
  void ConfirmExit();

  void Bind(platform::Bindings& b);

  bool ExitConfirmed() const { return confirmed_exit_.load(); }
  // Range server mode could not start (its project or its broker settings are missing).
  bool ServeFailed() const { return serve_failed_.load(); }

 private:
  std::shared_ptr<DesktopFileDialogs> dialogs_;

  config::ConfigApi config_;
  print::PrintApi print_;
  project::ProjectApi project_;
  mqtt::MqttApi mqtt_;
  shootevent::ShootingEventManagerApi sem_;
  datalink::SiusRankLinkApi srl_;
  finals::FinalApi final_;
  recorder::RecorderApi recorder_;  // after the services it uses (the final takes its fetched shot lists)

  // Written by ConfirmExit (a bridge worker), read by the close hook (the window's thread).
  // Opens the project, connects to its broker and follows its targets; quits when it cannot.
  void Serve(const std::string& path);

  std::atomic<bool> confirmed_exit_{false};
  std::atomic<bool> serve_failed_{false};
};

}  // namespace volara::control
