#include "common/report/face_geometry.h"

#include <gtest/gtest.h>

#include <string>

#include "common/report/face_templates.h"

namespace volara::report {
namespace {

// Ring n of every face lies (10 - n) ring steps outside ring 10, so a hit that touches ring n's line
// scores n on the device's decimal scale; the beam-rifle face is the 32.2 mm one the screens draw.
TEST(FaceGeometry, RingsAreOneStepApartAndRingTenIsWhereTheScaleSaysItIs) {
  struct Case {
    const char* type;
    int64_t ring1, ring10, step, shot;
  };
  const Case cases[] = {
      {"BP", 7775, 575, 800, 225},
      {"Rifle_10m", 2275, 25, 250, 225},
      {"BR", 3220, 70, 350, 480},
  };
  for (const auto& c : cases) {
    const FaceGeometry* f = FaceGeometryOf(c.type);
    ASSERT_NE(f, nullptr) << c.type;
    std::vector<int64_t> rings = f->outer_rings;
    rings.insert(rings.end(), f->dark_rings.begin(), f->dark_rings.end());
    if (rings.size() == 9) rings.push_back(f->inner_radius);  // the rifles' ten is the dot
    ASSERT_EQ(rings.size(), 10u) << c.type;
    EXPECT_EQ(rings.front(), c.ring1) << c.type;
    EXPECT_EQ(rings.back(), c.ring10) << c.type;
    EXPECT_EQ(f->ring_step, c.step) << c.type;
    EXPECT_EQ(f->shot_radius, c.shot) << c.type;
    for (size_t i = 1; i < rings.size(); ++i)
      EXPECT_EQ(rings[i - 1] - rings[i], f->ring_step) << c.type << " ring " << i;
  }
  EXPECT_EQ(FaceGeometryOf("XYZ"), nullptr);
}

TEST(FaceGeometry, TheReportDrawsTheSameFace) {
  const std::string br(FaceTemplate("BR"));
  EXPECT_NE(
      br.find("<circle cx=\"0\" cy=\"0\" r=\"3220\" fill=\"white\" stroke=\"gray\" stroke-width=\"10\"/>"),
      std::string::npos);
  EXPECT_EQ(br.find("r=\"2300\""), std::string::npos);
  // Ring 1's number halfway into the ring: d = 3220 - 350 / 2 = 3045.
  EXPECT_NE(br.find("<text x=\"-3045\" y=\"100\">1</text>"), std::string::npos);
  EXPECT_TRUE(FaceTemplate("XYZ").empty());
}

}  // namespace
}  // namespace volara::report
