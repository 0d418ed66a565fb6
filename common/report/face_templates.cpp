// Target faces of the score report as SVG templates, in hundredths of a millimetre with the centre at
// 0,0, drawn from the face geometry every screen uses: white rings outlined grey outside the aiming
// area, grey rings outlined white inside it, ring numbers at the middle of each ring with the
// baseline half a font size below. The report fills "@ViewBox@", "@Width@", "@Height@" and "@Shots@".

#include "common/report/face_templates.h"

#include <map>
#include <mutex>
#include <string>

#include "common/report/face_geometry.h"

namespace volara::report {

namespace {

std::string Circle(int64_t r, const char* fill, const std::string& stroke) {
  return "<circle cx=\"0\" cy=\"0\" r=\"" + std::to_string(r) + "\" fill=\"" + fill + "\" " + stroke + "/>";
}

std::string Outline(const char* colour, int64_t width) {
  return std::string("stroke=\"") + colour + "\" stroke-width=\"" + std::to_string(width) + "\"";
}

std::string Labels(const FaceGeometry& f, size_t first, size_t end, const char* fill) {
  const std::vector<int64_t>& outer = f.outer_rings;
  std::string out = "<g text-anchor=\"middle\" font-family=\"system-ui\" font-size=\"" +
                    std::to_string(f.font_size) + "\" fill=\"" + fill + "\">";
  const int64_t h = f.font_size / 2;
  for (size_t i = first; i < end; ++i) {
    const int64_t ring = static_cast<int64_t>(i) + 1;
    if (ring > f.last_numbered_ring) break;
    const int64_t radius = i < outer.size() ? outer[i] : f.dark_rings[i - outer.size()];
    const int64_t d = radius - f.ring_step / 2;
    const std::string text = std::to_string(ring);
    auto label = [&](int64_t x, int64_t y) {
      out += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\">" + text + "</text>";
    };
    label(-d, h);
    label(d, h);
    label(0, -d + h);
    label(0, d + h);
  }
  return out + "</g>";
}

std::string Build(const FaceGeometry& f) {
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"@ViewBox@\" width=\"@Width@\" "
      "height=\"@Height@\">";
  for (int64_t r : f.outer_rings) svg += Circle(r, "white", Outline("gray", f.outline_width));
  for (int64_t r : f.dark_rings) svg += Circle(r, "gray", Outline("white", f.outline_width));
  svg += f.inner_dark ? Circle(f.inner_radius, "gray", Outline("white", f.outline_width))
                      : Circle(f.inner_radius, "white", "stroke=\"none\"");
  const size_t rings = f.outer_rings.size() + f.dark_rings.size();
  svg += Labels(f, 0, f.outer_rings.size(), "gray");
  svg += Labels(f, f.outer_rings.size(), rings, "white");
  svg += "<g text-anchor=\"middle\" font-family=\"system-ui\" font-size=\"250\">@Shots@</g></svg>";
  return svg;
}

}  // namespace

std::string_view FaceTemplate(std::string_view target_type) {
  static std::mutex mu;  // guards built
  static std::map<std::string, std::string, std::less<>> built;
  const FaceGeometry* face = FaceGeometryOf(target_type);
  if (face == nullptr) return {};
  std::lock_guard lock(mu);
  auto it = built.find(target_type);
  if (it == built.end()) it = built.emplace(std::string(target_type), Build(*face)).first;
  return it->second;
}

}  // namespace volara::report
