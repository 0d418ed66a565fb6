#pragma once

// A small RFC 4180 reader and writer for start-list files: comma separator, fields in double quotes
// when they hold commas, quotes or line breaks, inner quotes doubled.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace volara::control::csv {

using Record = std::vector<std::string>;

struct ParseError {
  size_t line = 0;  // 1-based line of the input where reading stopped
  std::string message;
};

// Reads every record. Lines that are completely empty are skipped; every record must have as many
// fields as the first one. A quote inside an unquoted field, text after a closing quote or a quote
// left open is an error. CRLF and LF both end a record; inside quotes CRLF becomes LF.
std::expected<std::vector<Record>, ParseError> Parse(std::string_view text);

// Appends one field in double quotes with inner quotes doubled.
void AppendQuoted(std::string& out, std::string_view field);

}  // namespace volara::control::csv
