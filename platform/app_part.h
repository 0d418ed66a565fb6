#pragma once

// What every desktop program's App answers alike under main.App: its version, its open-source notices,
// the computer it runs on, the check for a newer release, and quitting. A program's App derives from
// AppPart, sets ctx_ and desktop_ in its start-up step and binds these with its own methods.
//
// Threads: the bound methods run on bridge workers; ctx_ and desktop_ are set once, before the bridge
// serves the page, and not changed afterwards.

#include <string>

#include "common/bus/bus.h"
#include "common/util/computer_info.h"
#include "common/util/notices.h"
#include "platform/bindings.h"
#include "platform/desktop.h"

namespace volara::platform {

// The version as shown to users and by --version: the version, "/build." and the build revision.
std::string VersionText(const char* version);

struct ProgramRelease {
  const char* name;     // the deliverable the release check asks about ("lane", "control", "view")
  const char* version;  // this build's version, without the revision
  util::NoticeProgram notices;
};

class AppPart {
 public:
  explicit AppPart(ProgramRelease release) : release_(release) {}

  // Bound methods of main.App.
  void QuitApp();
  std::string GetVersion();
  std::string GetLicenseJson();
  util::ComputerInfo GetComputerInfo();
  // Reports a newer release as a notification; with `show_all`, also that this one is the latest or
  // that the check failed.
  void CheckLatestVersion(bool show_all);

  // Binds the methods above as main.App.<name>.
  void BindAppPart(Bindings& b);

 protected:
  bus::Context* ctx_ = nullptr;
  Desktop* desktop_ = nullptr;

 private:
  ProgramRelease release_;
};

}  // namespace volara::platform
