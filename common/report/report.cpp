/*
 * Builds two printable HTML pages by appending to one string from top to bottom. Both start with
 * WriteHeader, which leaves a div open for the page to close, and end with Finish, which closes
 * the body and strips comments from the whole text. The score report walks the shots once, gathers
 * them into GroupShot entries and writes a table with a face drawing whenever a group ends; the
 * shot log writes one row per shot. Scores, labels and marks come from the same small text
 * functions on both pages, so a change there shows in both.
 */
#include "common/report/report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "common/report/face_geometry.h"
#include "common/report/face_templates.h"
#include "common/stats/shot_stats.h"

namespace volara::report {

namespace {

using entity::ConfirmedShot;

// The letters must stay in step with those ShotMarks produces. "[L]" is not here because the score
// report adds it only when a late shot was found.
constexpr std::string_view kLegend =
    "[X]Inner Ten  [M]Manual Insert Shot  [I]Illegal Shot  [D]Disabled Shot  [E]Extra Shot";

constexpr std::string_view kBaseStyle =
    "body { line-height: 1; }\n"
    "div { font-size: 10px; }\n"
    "table, td, th { border: 1px black solid; border-collapse: collapse; font-size: 10px; }\n"
    "table { margin-top: 5px; margin-bottom: 5px; }\n"
    "th { background-color: silver; }\n";

// `from` must not be empty, since an empty pattern matches at every position and the loop would
// not end. The position moves past the inserted text, so a replacement that itself contains `from`
// is not replaced again.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Each "<!--" to the nearest "-->" becomes `with`; an unclosed comment runs to the end of the text.
std::string ReplaceComments(std::string_view s, std::string_view with) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (;;) {
    size_t start = s.find("<!--", pos);
    if (start == std::string_view::npos) break;
    out.append(s.substr(pos, start - pos));
    out.append(with);
    // The search starts behind the four characters of the opener, so the dashes of "<!--" cannot
    // serve as part of the closing mark.
    size_t end = s.find("-->", start + 4);
    if (end == std::string_view::npos) return out;
    pos = end + 3;
  }
  out.append(s.substr(pos));
  return out;
}

// The face template as it goes into the report: no comments, no line breaks, no indentation.
std::string CompactTemplate(std::string_view raw) {
  std::string s = ReplaceComments(raw, "");
  ReplaceAll(s, "\r", "");
  ReplaceAll(s, "\n", "");
  // Spaces go in pairs, so the single spaces between attributes survive; a run of five leaves one.
  // Line breaks are removed first, so indentation that was split by them is joined before this
  // step.
  ReplaceAll(s, "  ", "");
  return s;
}

// Right-aligns by bytes: "19.9" at width 6 gets two leading spaces. Longer text is returned whole,
// not cut.
std::string Pad(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// One column of a group table. The three strings go into the page as they are, so they must be
// HTML-ready when stored. x and y are hundredths of a millimetre with y pointing up, and stay 0
// for a shot that is not drawn.
struct GroupShot {
  std::string label;
  std::string score;
  std::string marks;
  bool drawn = false;
  int64_t x = 0;
  int64_t y = 0;
};

// `title` and `extra_style` are written without escaping and must be ready for HTML, while the
// lane, event and shooter texts are escaped here. The last div opened stays open: the caller puts
// its content in it and must close it.
void WriteHeader(std::string& out, std::string_view title, std::string_view extra_style,
                 const entity::TargetInfo& info, const entity::Event& event) {
  out += "<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  out += title;
  out += "</title>\n<style>\n";
  out += kBaseStyle;
  out += extra_style;
  out += "</style>\n</head>\n<body>\n<h3 style=\"text-align: center;\">";
  out += title;
  out += "</h3>\n<div>\n<table style=\"width: 100%;\">\n";
  out += "<tr><th style=\"width: 150px;\">Lane</th></tr>\n";
  // The lane cell spans the four rows Start No., Event, Name and Nation; adding or removing one of
  // them means changing the rowspan too.
  out += "<tr><td rowspan=\"4\" style=\"text-align: center;\"><span style=\"font-size: 30px;\">";
  out += info.GetTextTNum();
  out += "</span>";
  if (!info.LName.empty()) {
    out += "<span style=\"font-size: 20px;\">(" + EscapeHtml(info.LName) + ")</span>";
  }
  out += "</td><th>Start No.</th><td>" + std::to_string(info.StartNum) + "</td></tr>\n";
  out += "<tr><th>Event</th><td>" + EscapeHtml(event.ECd) + "</td></tr>\n";
  out += "<tr><th>Name</th><td>" + EscapeHtml(info.ShooterName) + "</td></tr>\n";
  out += "<tr><th>Nation</th><td>" + EscapeHtml(info.ShooterNation) + "</td></tr>\n";
  out += "</table>\n</div>\n<hr/>\n<div>\n";
}

// Works on the complete page, so it has to be the last step. Escaped text cannot open a comment
// here, because its "<" has become "&lt;".
std::string Finish(std::string out) {
  out += "</body>\n</html>\n";
  return ReplaceComments(out, " ");
}

// Fills the placeholders of the compacted template for one group. An empty template, as for an
// unknown target type, gives an empty string, and the table cell around it is still written.
std::string FaceDrawing(std::string_view face, const std::string& target_type,
                        const std::vector<GroupShot>& group) {
  if (face.empty()) return {};
  const FaceGeometry* geometry = FaceGeometryOf(target_type);
  const int64_t radius = geometry != nullptr ? geometry->shot_radius : 225;
  int64_t v = 0, u = 0;
  std::string shots;
  for (const auto& s : group) {
    if (!s.drawn) continue;
    // v and u are the largest distances from the centre along x and y, sign ignored, so the view
    // stays centred on the face however the shots lie.
    v = std::max<int64_t>(v, s.x < 0 ? -s.x : s.x);
    u = std::max<int64_t>(u, s.y < 0 ? -s.y : s.y);
    // SVG counts y downwards, so the shot's y is negated. The label's baseline lies 100 units
    // below the centre of the circle: y = -200 gives cy = 200 and a text y of 300.
    shots += "<g><circle cx=\"" + std::to_string(s.x) + "\" cy=\"" + std::to_string(-s.y) + "\" r=\"" +
             std::to_string(radius) + "\" fill=\"white\" stroke=\"black\" stroke-width=\"20\"/><text x=\"" +
             std::to_string(s.x) + "\" y=\"" + std::to_string(100 - s.y) + "\" fill=\"black\">" + s.label +
             "</text></g>";
  }
  // A margin of 250 is added on every side. One shot at (100, -200) gives v = 100 and u = 200,
  // hence "-350 -450 700 900"; a group without drawn shots gives "-250 -250 500 500".
  std::string view_box = std::to_string(-v - 250) + " " + std::to_string(-u - 250) + " " +
                         std::to_string(2 * v + 500) + " " + std::to_string(2 * u + 500);
  std::string svg(face);
  ReplaceAll(svg, "@ViewBox@", view_box);
  ReplaceAll(svg, "@Width@", "150");
  ReplaceAll(svg, "@Height@", "80");
  ReplaceAll(svg, "@Shots@", shots);
  return svg;
}

// An outer table without borders sets the shot table and the drawing side by side. The three rows
// loop over the group in the same order, which keeps label, score and remark of a shot in one
// column.
void WriteGroup(std::string& out, std::string_view face, const std::string& target_type,
                const std::vector<GroupShot>& group) {
  out += "<table style=\"border: 0px; width: 100%\"><tr><td style=\"border: 0px\"><table>\n";
  out += "<tr><th style=\"width: 50px\">#</th>";
  for (const auto& s : group) out += "<th style=\"width: 45px\">" + s.label + "</th>";
  out += "</tr>\n<tr><th>Score</th>";
  for (const auto& s : group) out += "<td style=\"text-align: right\">" + s.score + "</td>";
  out += "</tr>\n<tr><th>Remark</th>";
  for (const auto& s : group) out += "<td style=\"text-align: right\">" + s.marks + "</td>";
  out += "</tr>\n</table></td><td style=\"width: 160px; text-align: center\">";
  out += FaceDrawing(face, target_type, group);
  out += "</td></tr></table>\n";
}

// `index` is a position in the event's list of series and is used unchanged in the list of scores,
// so both lists must have the same order.
void WriteSubTotal(std::string& out, const std::vector<entity::SeriesScore>& series, size_t index,
                   const std::string& acc) {
  if (index >= series.size()) return;  // a series without a score entry prints nothing
  const auto& s = series[index];
  out += "<div style=\"text-align: right\">Sub Total: " + Pad(EscapeHtml(ScoreText(s.CScore, acc)), 6) +
         " (" + Pad(std::to_string(s.InnerTen), 2) + "x)</div>\n";
}

// An unknown type gives an empty string rather than null, because the shot log joins the result to
// a std::string.
const char* TargetName(const std::string& type) {
  if (type == entity::kTargetPistol) return "Pistol(10m)";
  if (type == entity::kTargetRifle) return "Rifle(10m)";
  if (type == entity::kTargetBeamRifle) return "Rifle(BR)";
  return "";
}

}  // namespace

// Works in one pass over the input, so the "&" of an entity just written is not escaped again.
// Bytes of multi-byte UTF-8 characters match none of the cases and pass through unchanged.
std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string ScoreText(uint64_t c_score, std::string_view accuracy) {
  // Integer division drops the tenths: 1099 prints 10. Any other accuracy, the empty string
  // included, takes the decimal path below.
  if (accuracy == entity::kAccRing) return std::to_string(c_score / 100);
  // Printed from the 32-bit value, as the lanes show it: 1045 is 10.4499998… and prints 10.4, while
  // 1025 is exactly 10.25 and rounds to even, 10.2.
  float value = static_cast<float>(c_score) / 100.0f;
  // Large enough for any input: the highest 64-bit score divided by 100 has 18 digits before the
  // point.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(value));
  return buf;
}

// Disabled and extra are tested before the mode, so such a shot shows dashes whatever number it
// carries.
std::string ShotLabel(const ConfirmedShot& shot) {
  if (shot.Disabled || shot.Extra) return "---";
  if (shot.Mode == entity::kModeSighting) return "SS" + std::to_string(shot.SShotNum);
  if (shot.Mode == entity::kModeMatch) return std::to_string(shot.MShotNum);
  return {};
}

// The flags are independent and the order of letters is fixed, so a shot with all five reads
// "XMIDE".
std::string ShotMarks(const ConfirmedShot& shot) {
  std::string marks;
  if (shot.InnerTen) marks += 'X';
  if (shot.Manual) marks += 'M';
  if (shot.Illegal) marks += 'I';
  if (shot.Disabled) marks += 'D';
  if (shot.Extra) marks += 'E';
  return marks;
}

namespace {

// A small negative value such as -0.04 would print as "-0.0" at one decimal; that text is turned
// into "0.0". The check fits the one-decimal form, which the position columns use.
std::string Fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return std::string(buf) == "-0.0" ? "0.0" : buf;
}

// Searches the whole list for each call. With an empty list no shot is late, and an id that
// belongs to no shot has no effect.
bool IsLate(const ConfirmedShot& shot, const ScoreReportOptions& options) {
  return std::find(options.LateShots.begin(), options.LateShots.end(), shot.SId) != options.LateShots.end();
}

// Rows follow the order of the shots, not that of the ids in the options. The caller first makes
// sure that at least one shot matches, so the table has a row.
void WriteLateShots(std::string& out, const std::vector<ConfirmedShot>& shots, const entity::Accuracy& acc,
                    const ScoreReportOptions& options) {
  out += "<div>Fired after the match time:</div>\n<table>";
  out += "<tr><th style=\"width: 50px\">#</th><th style=\"width: 45px\">Score</th><th>Timestamp</th></tr>";
  for (const auto& s : shots) {
    if (!IsLate(s, options)) continue;
    out += "<tr><td style=\"text-align: right\">" + EscapeHtml(ShotLabel(s)) +
           "</td><td style=\"text-align: right\">" + EscapeHtml(ScoreText(s.CScore, acc)) + "</td><td>" +
           EscapeHtml(s.Timestamp.Format()) + "</td></tr>";
  }
  out += "</table>\n";
}

void WriteStatisticsRow(std::string& out, const std::string& name, const stats::GroupStats& g,
                        const entity::Accuracy& acc) {
  // Without a placed shot the four position values have no meaning and print as dashes; the shot
  // count and the average score are still shown.
  const bool placed = g.PlacedShots > 0;
  out += "<tr><td>" + EscapeHtml(name) + "</td><td style=\"text-align: right\">" + std::to_string(g.Shots) +
         "</td>";
  for (double v : {g.MpiX, g.MpiY, g.ExtremeSpread, g.MeanRadius})
    out += "<td style=\"text-align: right\">" + (placed ? Fixed(v, 1) : std::string("---")) + "</td>";
  out +=
      "<td style=\"text-align: right\">" + Fixed(g.AverageScore, acc == entity::kAccRing ? 1 : 2) + "</td>";
  out += "<td style=\"text-align: right\">" +
         (g.Intervals > 0 ? Fixed(g.MeanInterval, 0) : std::string("---")) + "</td></tr>";
}

void WriteStatistics(std::string& out, const std::vector<ConfirmedShot>& shots,
                     const entity::EventConfig& cfg) {
  out += "<div>Statistics (match shots; positions in mm from the centre, x right, y up):</div>\n";
  out +=
      "<table style=\"width: 100%;\"><tr><th>Group</th><th>Shots</th><th>MPI X</th><th>MPI Y</th>"
      "<th>Extreme Spread</th><th>Mean Radius</th><th>Average</th><th>Mean Interval (s)</th></tr>";
  // A group without a series id is named after its first and last shot, for example "Shots 1-10",
  // so it must hold at least one shot.
  for (const auto& [id, group] : stats::SeriesGroups(shots, cfg))
    WriteStatisticsRow(
        out,
        id.empty() ? "Shots " + ShotLabel(group.front()) + "-" + ShotLabel(group.back()) : "Series " + id,
        stats::ComputeGroup(group), cfg.Acc);
  // Computed from the match shots themselves, not averaged from the rows above, so groups of
  // different size do not distort it.
  WriteStatisticsRow(out, "Match", stats::ComputeGroup(stats::MatchShots(shots)), cfg.Acc);
  out += "</table>\n";
}

}  // namespace

// Takes the shots in the order given and does not sort them; groups, headings and sub-totals all
// depend on that order. A group ends when the mode changes, when it holds ten shots or when its
// series is complete.
std::string GenerateScoreReportHtml(const entity::TargetInfo& info, const entity::Event& event,
                                    const std::vector<ConfirmedShot>& shots,
                                    const std::vector<entity::SeriesScore>& series,
                                    const entity::TotalScore& total, const ScoreReportOptions& options) {
  const auto& cfg = event.Config;
  const std::string face = CompactTemplate(FaceTemplate(cfg.TargetType));
  std::string out;
  out.reserve(4096 + shots.size() * 600);
  WriteHeader(out, "Lane Score Report", "", info, event);

  // The number of series also serves as the mark for "no series left": once series_index reaches
  // it, no further sub-total is written.
  const size_t no_series = cfg.Serieses.size();
  std::string mode;
  bool mode_set = false;
  std::vector<GroupShot> group;
  size_t series_index = cfg.Serieses.empty() ? no_series : 0;
  uint64_t series_count = 0;
  auto flush = [&] {
    WriteGroup(out, face, cfg.TargetType, group);
    group.clear();
  };

  for (const auto& shot : shots) {
    if (!mode_set || shot.Mode != mode) {
      // The open group is written before the new heading, otherwise its shots would appear under
      // the wrong mode. The series count is kept, so sighting shots between match shots do not
      // restart a series.
      if (!group.empty()) flush();
      mode = shot.Mode;
      mode_set = true;
      if (mode == entity::kModeSighting)
        out += "<div>Sighting:</div>\n";
      else if (mode == entity::kModeMatch)
        out += "<div>Match:</div>\n";
    }
    GroupShot g;
    g.label = EscapeHtml(ShotLabel(shot));
    g.score = EscapeHtml(ScoreText(shot.CScore, cfg.Acc));
    g.marks = ShotMarks(shot) + (IsLate(shot, options) ? "L" : "");
    // Shots left out of the drawing keep x and y at 0, so their stored position cannot widen the
    // view box.
    g.drawn = !shot.NoCoordinate && !shot.Disabled && !shot.Extra;
    if (g.drawn) {
      g.x = shot.X;
      g.y = shot.Y;
    }
    group.push_back(std::move(g));

    const bool match = shot.Mode == entity::kModeMatch;
    // A match shot numbered 0 takes a column in the table but does not advance the series. In a
    // series of ten with one such shot, the first table fills up with nine counted shots, and the
    // eleventh shot completes the series in a table of its own.
    if (match && shot.MShotNum != 0) ++series_count;
    // The comparison is "at least", so a series configured with 0 shots ends with the next match
    // shot. One shot completes at most one series.
    const bool series_done =
        match && series_index < no_series && series_count >= cfg.Serieses[series_index].Shots;
    if (group.size() >= 10 || series_done) {
      flush();
      // The sub-total must follow the flush to stand below the last table of its series, and the
      // index moves on only after it was used.
      if (series_done) {
        WriteSubTotal(out, series, series_index, cfg.Acc);
        ++series_index;
        series_count = 0;
      }
    }
  }
  if (!group.empty()) {
    flush();
    // A match that stops within a series still gets the sub-total of that series below its last,
    // partly filled table.
    if (mode == entity::kModeMatch && series_index < no_series)
      WriteSubTotal(out, series, series_index, cfg.Acc);
  }

  out += "</div>\n<hr/>\n";
  // Printed from the argument; nothing is added up here, so the caller must pass a total that fits
  // the shots.
  out += "<div style=\"text-align: right; font-size: 15px;\">Total: " +
         Pad(EscapeHtml(ScoreText(total.CScore, cfg.Acc)), 6) + " (" +
         Pad(std::to_string(total.InnerTen), 2) + "x)</div>\n";
  // One result decides both the late list and the extra legend entry, so the mark "L" is explained
  // whenever it appears.
  const bool any_late =
      std::any_of(shots.begin(), shots.end(), [&](const ConfirmedShot& s) { return IsLate(s, options); });
  if (any_late) WriteLateShots(out, shots, cfg.Acc, options);
  if (options.Statistics) WriteStatistics(out, shots, cfg);
  out += "<hr/>\n<div style=\"text-align: right;\">";
  out += kLegend;
  if (any_late) out += "  [L]Late Shot";
  out += "</div>\n";
  out +=
      "<table style=\"height: 80px\"><tr><th>Signature</th><td style=\"width: 450px\"></td></tr></table>\n";
  return Finish(std::move(out));
}

// Lists the shots one by one in the order given, disabled and extra ones included, with no
// grouping and no sums.
std::string GenerateShotLogReportHtml(const entity::TargetInfo& info, const entity::Event& event,
                                      const std::vector<ConfirmedShot>& shots) {
  const auto& acc = event.Config.Acc;
  std::string out;
  out.reserve(4096 + shots.size() * 700);
  WriteHeader(out, "Lane Shot Log Report", ".log-table { border-left: none; border-right: none; }\n", info,
              event);

  out += "<table style=\"width: 100%;\" class=\"log-table\">\n<tr>";
  // The columns must keep the order in which the loop below writes its cells. The widths add up to
  // 100%.
  static constexpr std::pair<const char*, const char*> kHeaders[] = {
      {"Mode", "5%"}, {"#", "5%"}, {"Score", "10%"}, {"Coordinate", "20%"}, {"X", "5%"},         {"M", "5%"},
      {"I", "5%"},    {"D", "5%"}, {"E", "5%"},      {"Target", "10%"},     {"Timestamp", "25%"}};
  for (const auto& [name, width] : kHeaders) {
    out += "<th class=\"log-table\" style=\"width: ";
    out += width;
    out += "\">";
    out += name;
    out += "</th>";
  }
  out += "</tr>\n";

  const std::string right = "<td class=\"log-table\" style=\"text-align: right\">";
  const std::string center = "<td class=\"log-table\" style=\"text-align: center\">";
  // An unset flag still writes an empty cell; without it the following cells of the row would move
  // one column to the left.
  auto flag = [&](bool set, const char* letter) { return center + (set ? letter : "") + "</td>"; };
  for (const auto& shot : shots) {
    const char* mode = shot.Mode == entity::kModeSighting ? "Sighting"
                       : shot.Mode == entity::kModeMatch  ? "Match"
                                                          : "";
    // Printed in the stored units, for example "100, -200". Only a missing coordinate hides it: a
    // disabled or extra shot keeps its position here although the score report does not draw it.
    std::string coordinate =
        shot.NoCoordinate ? std::string("---") : std::to_string(shot.X) + ", " + std::to_string(shot.Y);
    out += "<tr><td class=\"log-table\">";
    out += mode;
    out += "</td>";
    out += right + EscapeHtml(ShotLabel(shot)) + "</td>";
    out += right + EscapeHtml(ScoreText(shot.CScore, acc)) + "</td>";
    out += right + coordinate + "</td>";
    out += flag(shot.InnerTen, "X");
    out += flag(shot.Manual, "M");
    out += flag(shot.Illegal, "I");
    out += flag(shot.Disabled, "D");
    out += flag(shot.Extra, "E");
    // Uses the type stored with the shot, not that of the event, so shots on different targets can
    // be told apart.
    out += center + TargetName(shot.TargetType) + "</td>";
    out += "<td class=\"log-table\">" + EscapeHtml(shot.Timestamp.Format()) + "</td></tr>\n";
  }
  out += "</table>\n</div>\n<div style=\"text-align: right;\">";
  out += kLegend;
  out += "</div>\n";
  return Finish(std::move(out));
}

}  // namespace volara::report
