#pragma once

// The methods every program's page gets from the desktop layer, under the package "runtime"
// (docs/bridge.md, "Runtime methods").

#include <string>

#include "platform/bindings.h"
#include "platform/desktop.h"

namespace volara::platform {

void BindRuntime(Bindings& bindings, Desktop& desktop);

// runtime.Fs.List: a folder's entries for the in-page path chooser, folders first, each group by name.
util::Result<Json> ListFolder(const std::string& path);

}  // namespace volara::platform
