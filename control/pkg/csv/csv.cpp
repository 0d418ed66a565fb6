/*
 * Reads and writes comma-separated text. Parse walks the text once, building fields into records
 * and counting lines for its error messages, and stops at the first error without returning
 * partial records. AppendQuoted writes one field in the quoted form that Parse accepts.
 */
#include "control/pkg/csv/csv.h"

namespace volara::control::csv {

std::expected<std::vector<Record>, ParseError> Parse(std::string_view text) {
  std::vector<Record> records;
  size_t line = 1;
  size_t pos = 0;
  const size_t n = text.size();

  // A record ends at LF, CRLF, the end of the text or a CR that is its last character; any other
  // lone CR is field data.
  auto at_record_end = [&](size_t p) {
    return p >= n || text[p] == '\n' || (text[p] == '\r' && p + 1 < n && text[p + 1] == '\n') ||
           (text[p] == '\r' && p + 1 == n);
  };
  auto skip_record_end = [&](size_t& p) {
    if (p < n && text[p] == '\r') ++p;
    if (p < n && text[p] == '\n') ++p;
    ++line;
  };

  while (pos < n) {
    if (at_record_end(pos)) {  // a completely empty line
      skip_record_end(pos);
      continue;
    }
    // Quoted fields can span lines, so the starting line is kept for errors about the whole
    // record.
    const size_t record_line = line;
    Record record;
    for (;;) {
      std::string field;
      if (pos < n && text[pos] == '"') {
        ++pos;
        for (;;) {
          if (pos >= n) return std::unexpected(ParseError{record_line, "quoted field is not closed"});
          char c = text[pos];
          if (c == '"') {
            // A doubled quote stands for one: "a""b" in the text gives a"b.
            if (pos + 1 < n && text[pos + 1] == '"') {
              field += '"';
              pos += 2;
              continue;
            }
            ++pos;
            break;
          }
          // CRLF inside quotes is stored as a single LF.
          if (c == '\r' && pos + 1 < n && text[pos + 1] == '\n') {
            field += '\n';
            pos += 2;
            ++line;
            continue;
          }
          if (c == '\n') ++line;
          field += c;
          ++pos;
        }
        if (!(pos >= n || text[pos] == ',' || at_record_end(pos)))
          return std::unexpected(ParseError{line, "unexpected text after a closing quote"});
      } else {
        while (pos < n && text[pos] != ',' && !at_record_end(pos)) {
          if (text[pos] == '"') return std::unexpected(ParseError{line, "quote inside an unquoted field"});
          field += text[pos++];
        }
      }
      record.push_back(std::move(field));
      if (pos < n && text[pos] == ',') {
        // Another field always follows a comma, even at the end of the text: "a," gives "a" and an
        // empty field.
        ++pos;
        continue;
      }
      break;
    }
    if (pos < n) skip_record_end(pos);
    // The first record sets the width for the rest.
    if (!records.empty() && record.size() != records.front().size())
      return std::unexpected(ParseError{record_line, "wrong number of fields"});
    records.push_back(std::move(record));
  }
  return records;
}

// Separators and line ends are left to the caller.
void AppendQuoted(std::string& out, std::string_view field) {
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace volara::control::csv
