#pragma once

// The methods every program's page gets from the desktop layer, under the package "runtime"
// (docs/bridge.md, "Runtime methods").

#include <expected>
#include <string>

#include "platform/bindings.h"
#include "platform/desktop.h"

namespace volara::platform {

void BindRuntime(Bindings& bindings, Desktop& desktop);

// runtime.Fs.List: a folder's entries for the in-page path chooser, folders first, each group by name.
std::expected<Json, std::string> ListFolder(const std::string& path);

}  // namespace volara::platform
