#pragma once

#include <string>
#include <string_view>

namespace volara::broker {

// The kind of program behind a client id, as the connect and disconnect lines show it:
// "Lane 007", "Control", "View" or "Unknown". It only labels; every id is served.
std::string ClientKind(std::string_view client_id);

// Makes a text that came from a client safe to put on one log line: control bytes become
// \xNN so an id can never start a line of its own.
std::string LogSafe(std::string_view text);

}  // namespace volara::broker
