#pragma once

// Modal error boxes for the few failures that happen before (or without) a window, such as a second
// instance. The desktop layer installs a handler that shows a real box; until then the text goes to
// stderr so it is never silently lost.

#include <functional>
#include <string>

namespace volara::util {

using MessageBoxHandler = std::function<void(const std::string& title, const std::string& text)>;

// An empty handler restores the stderr default.
void SetMessageBoxHandler(MessageBoxHandler handler);
void ShowErrorMessageBox(const std::string& title, const std::string& text);

}  // namespace volara::util
