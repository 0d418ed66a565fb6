#pragma once

#include <string_view>

namespace volara::report {

// The raw SVG template of a target type's face ("BP", "Rifle_10m", "BR"); empty for any other type.
std::string_view FaceTemplate(std::string_view target_type);

}  // namespace volara::report
