#pragma once

#include <string>

namespace volara::util {

// The open-source notices built into every desktop program: a JSON array of {"Name", "URL", "Content"}
// naming what the program really uses, back end and front end.
std::string OpenSourceNoticesJson();

}  // namespace volara::util
