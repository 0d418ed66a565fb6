#pragma once

// The geometry of the three target faces, from the one table every screen also draws from
// (common/frontend/src/face/face_geometry.json, built into the program). Hundredths of a millimetre.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace volara::report {

struct FaceGeometry {
  std::string type;                  // "BP", "Rifle_10m", "BR"
  std::vector<int64_t> outer_rings;  // radii of rings 1, 2, … outside the black aiming area
  std::vector<int64_t> dark_rings;   // radii of the following rings, inside it
  int64_t inner_radius = 0;          // inner ten (pistol) or ten dot (rifles)
  bool inner_dark = false;           // the innermost circle belongs to the black area
  int64_t ring_step = 0;
  int64_t outline_width = 0;
  int64_t font_size = 0;
  int64_t last_numbered_ring = 0;
  int64_t shot_radius = 0;
};

// The face of a target type; nullptr for any other type.
const FaceGeometry* FaceGeometryOf(std::string_view target_type);

}  // namespace volara::report
