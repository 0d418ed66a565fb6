// Target faces of the score report, one SVG template per face, in hundredths of a millimetre with
// the centre at 0,0. The report fills "@ViewBox@", "@Width@", "@Height@" and "@Shots@"; comments,
// line breaks and indentation are stripped before use, so the templates can stay readable.

#include "common/report/face_templates.h"

namespace volara::report {

namespace {

constexpr std::string_view kPistolFace = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="@ViewBox@" width="@Width@" height="@Height@">
  <!-- 10 m air pistol: rings 1 to 6 white, the rest grey; sizes in 1/100 mm -->
  <circle cx="0" cy="0" r="7775" fill="white" stroke="gray" stroke-width="20"/>
  <circle cx="0" cy="0" r="6975" fill="white" stroke="gray" stroke-width="20"/>
  <circle cx="0" cy="0" r="6175" fill="white" stroke="gray" stroke-width="20"/>
  <circle cx="0" cy="0" r="5375" fill="white" stroke="gray" stroke-width="20"/>
  <circle cx="0" cy="0" r="4575" fill="white" stroke="gray" stroke-width="20"/>
  <circle cx="0" cy="0" r="3775" fill="white" stroke="gray" stroke-width="20"/>
  <circle cx="0" cy="0" r="2975" fill="gray" stroke="white" stroke-width="20"/>
  <circle cx="0" cy="0" r="2175" fill="gray" stroke="white" stroke-width="20"/>
  <circle cx="0" cy="0" r="1375" fill="gray" stroke="white" stroke-width="20"/>
  <circle cx="0" cy="0" r="575" fill="gray" stroke="white" stroke-width="20"/>
  <!-- inner ten -->
  <circle cx="0" cy="0" r="250" fill="gray" stroke="white" stroke-width="20"/>
  <!-- ring numbers at the middle of each ring, baseline half a font size below -->
  <g text-anchor="middle" font-family="system-ui" font-size="400" fill="gray">
    <text x="-7375" y="200">1</text>
    <text x="7375" y="200">1</text>
    <text x="0" y="-7175">1</text>
    <text x="0" y="7575">1</text>
    <text x="-6575" y="200">2</text>
    <text x="6575" y="200">2</text>
    <text x="0" y="-6375">2</text>
    <text x="0" y="6775">2</text>
    <text x="-5775" y="200">3</text>
    <text x="5775" y="200">3</text>
    <text x="0" y="-5575">3</text>
    <text x="0" y="5975">3</text>
    <text x="-4975" y="200">4</text>
    <text x="4975" y="200">4</text>
    <text x="0" y="-4775">4</text>
    <text x="0" y="5175">4</text>
    <text x="-4175" y="200">5</text>
    <text x="4175" y="200">5</text>
    <text x="0" y="-3975">5</text>
    <text x="0" y="4375">5</text>
    <text x="-3375" y="200">6</text>
    <text x="3375" y="200">6</text>
    <text x="0" y="-3175">6</text>
    <text x="0" y="3575">6</text>
  </g>
  <g text-anchor="middle" font-family="system-ui" font-size="400" fill="white">
    <text x="-2575" y="200">7</text>
    <text x="2575" y="200">7</text>
    <text x="0" y="-2375">7</text>
    <text x="0" y="2775">7</text>
    <text x="-1775" y="200">8</text>
    <text x="1775" y="200">8</text>
    <text x="0" y="-1575">8</text>
    <text x="0" y="1975">8</text>
  </g>
  <!-- the shots of one group -->
  <g text-anchor="middle" font-family="system-ui" font-size="250">@Shots@</g>
</svg>)svg";

constexpr std::string_view kRifleFace = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="@ViewBox@" width="@Width@" height="@Height@">
  <!-- 10 m air rifle: rings 1 to 3 white, the rest grey; sizes in 1/100 mm -->
  <circle cx="0" cy="0" r="2275" fill="white" stroke="gray" stroke-width="10"/>
  <circle cx="0" cy="0" r="2025" fill="white" stroke="gray" stroke-width="10"/>
  <circle cx="0" cy="0" r="1775" fill="white" stroke="gray" stroke-width="10"/>
  <circle cx="0" cy="0" r="1525" fill="gray" stroke="white" stroke-width="10"/>
  <circle cx="0" cy="0" r="1275" fill="gray" stroke="white" stroke-width="10"/>
  <circle cx="0" cy="0" r="1025" fill="gray" stroke="white" stroke-width="10"/>
  <circle cx="0" cy="0" r="775" fill="gray" stroke="white" stroke-width="10"/>
  <circle cx="0" cy="0" r="525" fill="gray" stroke="white" stroke-width="10"/>
  <circle cx="0" cy="0" r="275" fill="gray" stroke="white" stroke-width="10"/>
  <!-- the ten is a white dot -->
  <circle cx="0" cy="0" r="25" fill="white" stroke="none"/>
  <!-- ring numbers at the middle of each ring, baseline half a font size below -->
  <g text-anchor="middle" font-family="system-ui" font-size="140" fill="gray">
    <text x="-2150" y="70">1</text>
    <text x="2150" y="70">1</text>
    <text x="0" y="-2080">1</text>
    <text x="0" y="2220">1</text>
    <text x="-1900" y="70">2</text>
    <text x="1900" y="70">2</text>
    <text x="0" y="-1830">2</text>
    <text x="0" y="1970">2</text>
    <text x="-1650" y="70">3</text>
    <text x="1650" y="70">3</text>
    <text x="0" y="-1580">3</text>
    <text x="0" y="1720">3</text>
  </g>
  <g text-anchor="middle" font-family="system-ui" font-size="140" fill="white">
    <text x="-1400" y="70">4</text>
    <text x="1400" y="70">4</text>
    <text x="0" y="-1330">4</text>
    <text x="0" y="1470">4</text>
    <text x="-1150" y="70">5</text>
    <text x="1150" y="70">5</text>
    <text x="0" y="-1080">5</text>
    <text x="0" y="1220">5</text>
    <text x="-900" y="70">6</text>
    <text x="900" y="70">6</text>
    <text x="0" y="-830">6</text>
    <text x="0" y="970">6</text>
    <text x="-650" y="70">7</text>
    <text x="650" y="70">7</text>
    <text x="0" y="-580">7</text>
    <text x="0" y="720">7</text>
    <text x="-400" y="70">8</text>
    <text x="400" y="70">8</text>
    <text x="0" y="-330">8</text>
    <text x="0" y="470">8</text>
  </g>
  <!-- the shots of one group -->
  <g text-anchor="middle" font-family="system-ui" font-size="250">@Shots@</g>
</svg>)svg";

constexpr std::string_view kBeamRifleFace = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="@ViewBox@" width="@Width@" height="@Height@">
  <!-- beam rifle: rings 1 to 3 white, the rest grey; sizes in 1/100 mm -->
  <circle cx="0" cy="0" r="2300" fill="white" stroke="gray" stroke-width="10"/>
  <circle cx="0" cy="0" r="2050" fill="white" stroke="gray" stroke-width="10"/>
  <circle cx="0" cy="0" r="1800" fill="white" stroke="gray" stroke-width="10"/>
  <circle cx="0" cy="0" r="1550" fill="gray" stroke="white" stroke-width="10"/>
  <circle cx="0" cy="0" r="1300" fill="gray" stroke="white" stroke-width="10"/>
  <circle cx="0" cy="0" r="1050" fill="gray" stroke="white" stroke-width="10"/>
  <circle cx="0" cy="0" r="800" fill="gray" stroke="white" stroke-width="10"/>
  <circle cx="0" cy="0" r="550" fill="gray" stroke="white" stroke-width="10"/>
  <circle cx="0" cy="0" r="300" fill="gray" stroke="white" stroke-width="10"/>
  <!-- the ten is a white dot -->
  <circle cx="0" cy="0" r="50" fill="white" stroke="none"/>
  <!-- ring numbers at the middle of each ring, baseline half a font size below -->
  <g text-anchor="middle" font-family="system-ui" font-size="200" fill="gray">
    <text x="-2175" y="100">1</text>
    <text x="2175" y="100">1</text>
    <text x="0" y="-2075">1</text>
    <text x="0" y="2275">1</text>
    <text x="-1925" y="100">2</text>
    <text x="1925" y="100">2</text>
    <text x="0" y="-1825">2</text>
    <text x="0" y="2025">2</text>
    <text x="-1675" y="100">3</text>
    <text x="1675" y="100">3</text>
    <text x="0" y="-1575">3</text>
    <text x="0" y="1775">3</text>
  </g>
  <g text-anchor="middle" font-family="system-ui" font-size="200" fill="white">
    <text x="-1425" y="100">4</text>
    <text x="1425" y="100">4</text>
    <text x="0" y="-1325">4</text>
    <text x="0" y="1525">4</text>
    <text x="-1175" y="100">5</text>
    <text x="1175" y="100">5</text>
    <text x="0" y="-1075">5</text>
    <text x="0" y="1275">5</text>
    <text x="-925" y="100">6</text>
    <text x="925" y="100">6</text>
    <text x="0" y="-825">6</text>
    <text x="0" y="1025">6</text>
    <text x="-675" y="100">7</text>
    <text x="675" y="100">7</text>
    <text x="0" y="-575">7</text>
    <text x="0" y="775">7</text>
    <text x="-425" y="100">8</text>
    <text x="425" y="100">8</text>
    <text x="0" y="-325">8</text>
    <text x="0" y="525">8</text>
  </g>
  <!-- the shots of one group -->
  <g text-anchor="middle" font-family="system-ui" font-size="250">@Shots@</g>
</svg>)svg";

}  // namespace

std::string_view FaceTemplate(std::string_view target_type) {
  if (target_type == "BP") return kPistolFace;
  if (target_type == "Rifle_10m") return kRifleFace;
  if (target_type == "BR") return kBeamRifleFace;
  return {};
}

}  // namespace volara::report
