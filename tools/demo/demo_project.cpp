// demo-project: writes a ready competition project (".voctl") through the same project code the
// control program uses, so a simulated range can open it with no one clicking through the screens.
//
//   demo-project --out FILE [--name TEXT] [--broker HOST:PORT] [--targets LIST]
//                [--event TEMPLATE:CODE[:NAME]]... [--start-list CSV]
//
// TEMPLATE is a file name from the "event" folder beside this program; LIST is like "1-4,7".
// The start list is read by the project's own CSV import, with all its checks.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/util/paths.h"
#include "control/pkg/project/file_dialogs.h"
#include "control/pkg/project/project_api.h"

namespace {

namespace fs = std::filesystem;
using volara::control::FileDialogs;
using volara::control::FileFilter;
using volara::control::project::ProjectApi;

// Every dialog is answered with the path given on the command line.
class FixedDialogs : public FileDialogs {
 public:
  // Must be set before each project call that opens a dialog, because both methods return whatever
  // it holds at that moment.
  std::string next;
  volara::util::Result<std::string> OpenFile(const std::string&, const std::vector<FileFilter>&) override {
    return next;
  }
  volara::util::Result<std::string> SaveFile(const std::string&, const std::vector<FileFilter>&) override {
    return next;
  }
};

struct EventArg {
  std::string file;
  std::string code;
  std::string name;
};

// Ends the program with code 1 for a failed run, while wrong usage exits with 2.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "demo-project: %s\n", what.c_str());
  std::exit(1);
}

// Help goes to standard output with code 0; the defaults serve the error cases.
[[noreturn]] void Usage(FILE* to = stderr, int code = 2) {
  std::fprintf(to,
               "usage: demo-project --out FILE [--name TEXT] [--broker HOST:PORT] [--targets LIST]\n"
               "                    [--event TEMPLATE:CODE[:NAME]]... [--start-list CSV]\n"
               "       demo-project --help | --version\n"
               "Writes a competition project for the demo range, the system test and the load bench.\n");
  std::exit(code);
}

// Empty parts in the middle are kept, but one after a final separator is not: "a::b" gives three
// parts and "a:b:" gives two. Empty text gives none.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

// Accepts the text only if all of it is a number. Empty or too large input makes stoull throw and
// ends in Fail as well.
uint64_t Number(const std::string& text, const std::string& what) {
  try {
    size_t used = 0;
    const unsigned long long n = std::stoull(text, &used);
    // stoull stops quietly at the first odd character, so "12x" is caught by its length, and it
    // would wrap "-1" to a huge value, hence the sign check.
    if (used == text.size() && text[0] != '-') return n;
  } catch (const std::exception&) {
  }
  Fail("not a number for " + what + ": '" + text + "'");
}

// "1-4,7" -> 1 2 3 4 7
std::vector<uint64_t> TargetList(const std::string& text) {
  std::vector<uint64_t> out;
  for (const auto& item : Split(text, ',')) {
    // An item starting with a dash, such as "-4", counts as a range with an empty start and is
    // refused by Number.
    const auto dash = item.find('-');
    if (dash == std::string::npos) {
      out.push_back(Number(item, "--targets"));
      continue;
    }
    const uint64_t from = Number(item.substr(0, dash), "--targets");
    const uint64_t to = Number(item.substr(dash + 1), "--targets");
    // Testing the order first keeps the unsigned subtraction from wrapping on "7-4". The limit
    // stops a mistyped range from filling memory.
    if (to < from || to - from > 10000) Fail("bad target range '" + item + "'");
    for (uint64_t t = from; t <= to; ++t) out.push_back(t);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  std::string name = "Volara demo";
  std::string host;
  int64_t port = 0;
  std::vector<uint64_t> targets;
  std::vector<EventArg> events;
  std::string start_list;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances i past the value, so the loop does not read it as an option. A missing value ends
    // in Usage.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      Usage(stdout, 0);
    } else if (arg == "--version") {
      std::printf("demo-project %s\n", VOLARA_VERSION);
      return 0;
    } else if (arg == "--out") {
      out = value();
    } else if (arg == "--name") {
      name = value();
    } else if (arg == "--broker") {
      const std::string v = value();
      // The last colon is the separator, so a host that contains colons itself stays whole.
      const auto colon = v.rfind(':');
      if (colon == std::string::npos || colon == 0) Fail("--broker wants HOST:PORT");
      host = v.substr(0, colon);
      // A number too large for int64_t turns negative here and is caught by the range check below.
      port = static_cast<int64_t>(Number(v.substr(colon + 1), "--broker"));
      if (port < 1 || port > 65535) Fail("broker port out of range");
    } else if (arg == "--targets") {
      targets = TargetList(value());
    } else if (arg == "--event") {
      auto parts = Split(value(), ':');
      // A name cannot contain a colon, as that would make a fourth part.
      if (parts.size() < 2 || parts.size() > 3 || parts[0].empty() || parts[1].empty())
        Fail("--event wants TEMPLATE:CODE[:NAME]");
      // Without a name the code serves as the name, also for "T:C:" with nothing after the last
      // colon.
      events.push_back({parts[0], parts[1], parts.size() == 3 ? parts[2] : parts[1]});
    } else if (arg == "--start-list") {
      start_list = value();
    } else {
      std::fprintf(stderr, "demo-project: unknown option: %s\n", arg.c_str());
      Usage();
    }
  }
  if (out.empty()) Usage();
  // "demo" becomes "demo.voctl", and a name that already has the ending is left alone.
  if (!out.ends_with(".voctl")) out += ".voctl";

  // main keeps its own pointer to the dialogs so that it can change the answer after the project
  // has been given them.
  auto dialogs = std::make_shared<FixedDialogs>();
  ProjectApi project(dialogs, volara::util::GetExeDirFullPath({"event"}));
  dialogs->next = fs::absolute(out).string();
  // CreateDatabaseFile takes no path, so the answer set above has to be in place first.
  if (project.CreateDatabaseFile().empty() || !project.IsOpen()) Fail("cannot create " + out);

  project.SetProjectName(name);
  // Without --broker the project's own connection settings are left untouched.
  if (!host.empty()) {
    project.SetMqttProtocol("mqtt");
    project.SetMqttHost(host);
    project.SetMqttPort(port);
  }
  // The calls are not checked one by one; a template that failed shows up as a lower event count
  // afterwards.
  for (const auto& e : events) project.AddEvent(e.file, e.code, e.name);
  if (project.ListEvent().size() != events.size())
    Fail("an event template could not be added (see the lines above)");
  if (!targets.empty()) project.AddTargets(targets);
  if (!start_list.empty()) {
    // From here the dialogs answer with the start list instead of the project file. Events and
    // targets are already in the project when the import runs.
    dialogs->next = fs::absolute(start_list).string();
    project.ImportCsv();
    // An import that leaves no rows is treated as a failure.
    if (project.ListStartData().empty())
      Fail("the start list " + start_list + " was not imported (see the lines above)");
  }

  // The counts are read back from the project rather than from the arguments, so this must come
  // before the file is closed.
  std::printf("%s: %zu events, %zu targets, %zu start-list rows\n", out.c_str(), project.ListEvent().size(),
              project.ListTarget().size(), project.ListStartData().size());
  project.CloseDatabaseFile();
  return 0;
}
