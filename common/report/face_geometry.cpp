#include "common/report/face_geometry.h"

#include <nlohmann/json.hpp>

#include "face_geometry_json.h"

namespace volara::report {

namespace {

std::vector<FaceGeometry> ReadTable() {
  // Built in from our own source tree: a table that does not read is a build fault, caught by the tests.
  const auto j = nlohmann::json::parse(kFaceGeometryJson);
  std::vector<FaceGeometry> faces;
  for (const auto& [type, f] : j.items()) {
    FaceGeometry g;
    g.type = type;
    g.outer_rings = f.at("outerRings").get<std::vector<int64_t>>();
    g.dark_rings = f.at("darkRings").get<std::vector<int64_t>>();
    g.inner_radius = f.at("innerRadius").get<int64_t>();
    g.inner_dark = f.at("innerDark").get<bool>();
    g.ring_step = f.at("ringStep").get<int64_t>();
    g.outline_width = f.at("outlineWidth").get<int64_t>();
    g.font_size = f.at("fontSize").get<int64_t>();
    g.last_numbered_ring = f.at("lastNumberedRing").get<int64_t>();
    g.shot_radius = f.at("shotRadius").get<int64_t>();
    faces.push_back(std::move(g));
  }
  return faces;
}

}  // namespace

const FaceGeometry* FaceGeometryOf(std::string_view target_type) {
  static const std::vector<FaceGeometry> faces = ReadTable();
  for (const auto& f : faces)
    if (f.type == target_type) return &f;
  return nullptr;
}

}  // namespace volara::report
