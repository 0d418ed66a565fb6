#pragma once

// Opening a path or an address in the system's browser. The address comes from the page, so only what
// the feature needs gets through: http(s) and file addresses and absolute paths. Anything else (custom
// schemes that start programs, "javascript:", text that looks like an option) is refused.

#include <string>

#include "common/util/result.h"

namespace volara::platform {

// The URI to hand to the system: http(s) and file: addresses as given, absolute paths as file: URIs.
util::Result<std::string> BrowserUri(const std::string& url_or_path);

// Whether `uri` lies at the program's own address: the same scheme, host and port as `own_url` (compared
// without regard to case), so the window may go there; anything else is another site.
bool IsOwnAddress(const std::string& own_url, const std::string& uri);

// Starts xdg-open with the URI (no shell involved) and does not wait for it.
util::Status LaunchXdgOpen(const std::string& uri);

}  // namespace volara::platform
