/*
 * Builds the printable HTML page of a final as one string, from the record and the result already
 * computed from it. Places, totals and the shot-by-shot standings come from the result, while the
 * single shots, eliminations and shoot-off shots come straight from the record. Raw shot scores
 * pass through CountedScore before they are printed; totals are only turned into text. Text from
 * the record is escaped on its way into the page.
 */
#include "control/pkg/finals/final_report.h"

#include <map>

#include "common/report/report.h"

namespace volara::control::finals {

namespace {

using report::EscapeHtml;

// Returns text that is already escaped, so callers append it as it is; escaping it again would
// spoil any entity in it.
std::string Score(uint64_t score, const entity::Accuracy& acc) {
  return EscapeHtml(report::ScoreText(score, acc));
}

// Joins the scores with single spaces; a finalist without shoot-off shots gets an empty cell.
std::string ShootOffText(const std::vector<uint64_t>& shots, const entity::Accuracy& acc) {
  std::string out;
  for (uint64_t s : shots) out += (out.empty() ? "" : " ") + Score(s, acc);
  return out;
}

}  // namespace

std::string GenerateFinalReportHtml(const FinalRecord& record, const FinalResult& result) {
  const entity::Accuracy& acc = record.Format.Acc;
  // An empty ShootOffAcc means that shoot-offs are scored like the final. Both shoot-off outputs
  // below must use so_acc, or a final in DECIMAL with shoot-offs in RING would print them wrongly.
  const entity::Accuracy& so_acc = record.Format.ShootOffAcc.empty() ? acc : record.Format.ShootOffAcc;
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  out += EscapeHtml(record.EventName) + "</title>\n<style>\n";
  out += "body { font-family: sans-serif; font-size: 12px; }\n";
  out += "table { border-collapse: collapse; margin-bottom: 12px; }\n";
  out += "th, td { border: 1px solid #444; padding: 2px 6px; text-align: right; }\n";
  out += "td.name { text-align: left; }\ntr.out td { color: #666; }\n";
  out += "</style>\n</head>\n<body>\n";
  out += "<h1>" + EscapeHtml(record.EventName) + " (" + EscapeHtml(record.ECd) + ")</h1>\n";
  out += "<p>" + EscapeHtml(record.Format.Name) + " / " + EscapeHtml(record.Started.Format()) + "</p>\n";

  out +=
      "<h2>Result</h2>\n<table>\n<tr><th>Place</th><th>Target</th><th>Start No.</th><th>Name</th>"
      "<th>Nation</th><th>Shots</th><th>Total</th><th>Shoot-off</th></tr>\n";
  for (const auto& row : result.Current.Rows) {
    out += row.Out ? "<tr class=\"out\">" : "<tr>";
    // Place 0 means not yet decided and prints as a blank cell, so the report also works for a
    // final still running.
    out += "<td>" + (row.Place == 0 ? std::string() : std::to_string(row.Place)) + "</td>";
    out += "<td>" + std::to_string(row.TNum) + "</td><td>" + std::to_string(row.StartNum) + "</td>";
    out += "<td class=\"name\">" + EscapeHtml(row.ShooterName) + "</td><td class=\"name\">" +
           EscapeHtml(row.ShooterNation) + "</td>";
    out += "<td>" + std::to_string(row.Shots) + "</td><td>" + Score(row.Total, acc) + "</td>";
    out += "<td>" + ShootOffText(row.ShootOff, so_acc) + "</td></tr>\n";
  }
  out += "</table>\n";

  // Each finalist's shots, as the final counted them; the marks tell what the range officer changed.
  std::map<uint64_t, std::vector<const entity::ConfirmedShot*>> by_lane;
  // Groups the shots by target number and keeps their recorded order within a lane. The pointers
  // refer into record.Shots, which stays unchanged while the page is built.
  for (const auto& s : record.Shots) by_lane[s.TNum].push_back(&s);
  out += "<h2>Shots</h2>\n";
  for (const auto& f : record.Finalists) {
    out += "<p>" + std::to_string(f.TNum) + " " + EscapeHtml(f.ShooterName) + "</p>\n<table>\n<tr>";
    // Indexing the map adds an empty list for a lane without shots, so that finalist still gets a
    // heading and an empty table row.
    for (const auto* s : by_lane[f.TNum]) {
      const std::string marks = report::ShotMarks(*s);
      // Shots in any mode other than match are listed too, with an S in front. In RING, a match
      // shot with OScore 1057 is reduced to 1000 before it becomes text.
      out += "<td>" + EscapeHtml(s->Mode == entity::kModeMatch ? std::string() : std::string("S")) +
             Score(CountedScore(acc, s->OScore), acc) + (marks.empty() ? "" : " " + EscapeHtml(marks)) +
             "</td>";
    }
    out += "</tr>\n</table>\n";
  }

  out += "<h2>Standings</h2>\n<table>\n<tr><th>Shot</th>";
  // The columns are positions in the standing, not lanes: the rows below fill them in the order of
  // st.Rows, and each cell names its target.
  for (size_t i = 0; i < record.Finalists.size(); ++i) out += "<th>" + std::to_string(i + 1) + "</th>";
  out += "</tr>\n";
  for (const auto& st : result.History) {
    out += "<tr><td>" + std::to_string(st.Shot) + "</td>";
    for (const auto& row : st.Rows) {
      // Finalists who are out keep a cell, with the target number in brackets and no total, so the
      // later cells do not shift to the left.
      out += row.Out
                 ? "<td class=\"name\">(" + std::to_string(row.TNum) + ")</td>"
                 : "<td class=\"name\">" + std::to_string(row.TNum) + ": " + Score(row.Total, acc) + "</td>";
    }
    out += "</tr>\n";
  }
  out += "</table>\n";

  // This section and the next are left out entirely when there is nothing to list, rather than
  // printed as empty tables.
  if (!record.Eliminations.empty()) {
    out += "<h2>Eliminations</h2>\n<table>\n<tr><th>After shot</th><th>Target</th><th>Place</th></tr>\n";
    for (const auto& e : record.Eliminations) {
      out += "<tr><td>" + std::to_string(e.AfterShot) + "</td><td>" + std::to_string(e.TNum) + "</td><td>" +
             std::to_string(e.Place) + "</td></tr>\n";
    }
    out += "</table>\n";
  }
  if (!record.ShootOffs.empty()) {
    out +=
        "<h2>Shoot-offs</h2>\n<table>\n<tr><th>After "
        "shot</th><th>Round</th><th>Target</th><th>Score</th></tr>\n";
    for (const auto& s : record.ShootOffs) {
      // The record holds the raw OScore, so it is reduced to the shoot-off accuracy here,
      // separately from the accuracy of the final.
      out += "<tr><td>" + std::to_string(s.AfterShot) + "</td><td>" + std::to_string(s.Round) + "</td><td>" +
             std::to_string(s.TNum) + "</td><td>" + Score(CountedScore(so_acc, s.OScore), so_acc) +
             "</td></tr>\n";
    }
    out += "</table>\n";
  }
  out += "</body>\n</html>";
  return out;
}

}  // namespace volara::control::finals
