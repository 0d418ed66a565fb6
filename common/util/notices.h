#pragma once

#include <string>
#include <string_view>

namespace volara::util {

// The desktop programs, each with its own list of what it is built from.
enum class NoticeProgram { kLane, kControl, kView };

// The open-source notices of one desktop program: a JSON array of {"Name", "URL", "Content"} naming
// what that program really uses, back end and front end.
std::string OpenSourceNoticesJson(NoticeProgram program);

// The full licence text of a notice by its name, as built in from the system's licence files; empty when
// the build had none.
std::string_view LicenceText(std::string_view name);

}  // namespace volara::util
