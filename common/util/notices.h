#pragma once

#include <string>
#include <string_view>

namespace volara::util {

// The open-source notices built into every desktop program: a JSON array of {"Name", "URL", "Content"}
// naming what the program really uses, back end and front end.
std::string OpenSourceNoticesJson();

// The full licence text of a notice by its name, as built in from the system's licence files; empty when
// the build had none.
std::string_view LicenceText(std::string_view name);

}  // namespace volara::util
