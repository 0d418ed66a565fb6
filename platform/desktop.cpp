/*
 * Lets the user pick a certificate or key file and reduces the dialog's result to a path or an
 * empty string.
 */
#include "platform/desktop.h"

#include "common/bus/bus.h"
#include "common/util/logger.h"

namespace volara::platform {

std::string ChooseCertificateFile(Desktop* desktop, bus::Context* ctx) {
  if (desktop == nullptr) return {};
  FileDialogOptions o;
  o.filters = {{"証明書ファイル", "*.crt;*.key;*.pem;*.jks;*.der;*.cer;*.pfx"}};
  auto r = desktop->OpenFileDialog(o);
  // Tested before cancelled, so a failure is reported while a cancel stays silent.
  if (!r.error.empty()) {
    VLOG_ERROR_E("Cannot get a file path.", r.error);
    bus::EmitNotify(ctx, "ファイルパスを取得できません", bus::kNotifyError);
    return {};
  }
  return r.cancelled ? std::string() : r.path;
}

}  // namespace volara::platform
