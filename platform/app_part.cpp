/*
 * Answers the page's main.App calls by passing the release data given at construction, or the
 * desktop and context pointers, to helpers.
 */
#include "platform/app_part.h"

#include "common/util/release.h"
#include "volara_revision.h"

namespace volara::platform {

std::string VersionText(const char* version) { return std::string(version) + "/build." + VOLARA_REVISION; }

void AppPart::QuitApp() {
  // Before the start-up step sets desktop_, a quit request does nothing.
  if (desktop_ != nullptr) desktop_->Quit();
}

std::string AppPart::GetVersion() { return VersionText(release_.version); }

std::string AppPart::GetLicenseJson() { return util::OpenSourceNoticesJson(release_.notices); }

util::ComputerInfo AppPart::GetComputerInfo() { return util::GetComputerInfo(); }

void AppPart::CheckLatestVersion(bool show_all) {
  // The check runs first as an argument; the page itself gets only a null result.
  util::ReportLatestVersion(ctx_, show_all, util::CheckLatestVersion(release_.name, release_.version));
}

void AppPart::BindAppPart(Bindings& b) {
  // Bindings keeps the raw this pointer, so this object must outlive its calls.
  b.Bind("main.App.QuitApp", &AppPart::QuitApp, this);
  b.Bind("main.App.GetVersion", &AppPart::GetVersion, this);
  b.Bind("main.App.GetLicenseJson", &AppPart::GetLicenseJson, this);
  b.Bind("main.App.GetComputerInfo", &AppPart::GetComputerInfo, this);
  b.Bind("main.App.CheckLatestVersion", &AppPart::CheckLatestVersion, this);
}

}  // namespace volara::platform
