/*
 * Reads the phases and start lists of a competition file. The path's extension gives a kind, and
 * the kind decides both whether Source::Open can succeed and which SQL dialect is used. An opened
 * Source holds the database; ListPhases returns phase identifiers, and one of these is what
 * ListStartList takes to pick its rows. Both methods read columns by position, so the SELECT lists
 * and the reading loops must change together. Failures come back as util::Result errors.
 */
#include "control/pkg/sius/sius_rank.h"

namespace volara::control::sius {

namespace {

// The statements are the ones SIUS Rank files have always been read with; the Access forms are kept
// for the Windows provider layer.
constexpr std::string_view kPhaseListAccess =
    "\n"
    "SELECT\n"
    "  PH.UniqueIdentifier AS PhaseID\n"
    "  ,SE.EventCode AS EventCode\n"
    "  ,ND.Name AS PhaseName\n"
    "  ,SE.EventCode&' '&ND.Name AS FullName\n"
    "FROM\n"
    "  (Phase AS PH\n"
    "  INNER JOIN XpoNode AS ND ON PH.UniqueIdentifier = ND.UniqueIdentifier)\n"
    "  INNER JOIN ShootEvent AS SE ON PH.xpoShootEvent = SE.UniqueIdentifier\n"
    "ORDER BY\n"
    "  SE.Index\n"
    "  ,PH.Index\n"
    "  ,PH.StartDateTime";

// Has the same columns in the same order as the Access form, since one reader serves both. In
// SQLite || yields NULL when either side is NULL. Index is an SQL keyword, hence the quotes around
// it after the table alias.
constexpr std::string_view kPhaseListSqlite =
    "\n"
    "SELECT\n"
    "  PH.UniqueIdentifier AS PhaseID\n"
    "  ,SE.EventCode AS EventCode\n"
    "  ,ND.Name AS PhaseName\n"
    "  ,SE.EventCode||' '||ND.Name AS FullName\n"
    "FROM\n"
    "  Phase AS PH\n"
    "  INNER JOIN XpoNode AS ND ON PH.UniqueIdentifier = ND.UniqueIdentifier\n"
    "  INNER JOIN ShootEvent AS SE ON PH.xpoShootEvent = SE.UniqueIdentifier\n"
    "ORDER BY\n"
    "  SE.'Index'\n"
    "  ,PH.'Index'\n"
    "  ,PH.'StartDateTime'";

// Access needs the parentheses that nest each join inside the next, and writes date literals
// between # signs. The stored relay index counts from 0: index 0 with offset 0 is relay 1, index 1
// with offset 2 is relay 4.
constexpr std::string_view kStartListAccess =
    "\n"
    "SELECT\n"
    "  EA.RelayIndexDraft+1+P.RelayIndexOffset AS Relay\n"
    "  ,EA.TargetNumber AS TargetNumber\n"
    "  ,E.StartNumber AS StartNumber\n"
    "  ,ND1.Name&' '&E.FirstName AS Name\n"
    "  ,E.Nation AS Nation\n"
    "FROM\n"
    "  (((EntryAssignment AS EA\n"
    "\tINNER JOIN Phase AS P ON EA.xpoPhase = P.UniqueIdentifier)\n"
    "  INNER JOIN Entry AS E ON EA.xpoEntry = E.UniqueIdentifier)\n"
    "  INNER JOIN XpoNode AS ND1 ON EA.xpoEntry = ND1.UniqueIdentifier)\n"
    "\tINNER JOIN XpoNode AS ND2 ON EA.UniqueIdentifier = ND2.UniqueIdentifier\n"
    "WHERE\n"
    "  EA.xpoPhase = ?\n"
    "\tAND ND1.DeleteDate = #1753/01/01#\n"
    "\tAND ND2.DeleteDate = #1753/01/01#\n"
    "ORDER BY\n"
    "  EA.RelayIndexDraft\n"
    "  ,EA.TargetNumber";

// COALESCE keeps a missing name part from turning the whole name into NULL, and TRIM removes the
// space left over: no ND1.Name and first name "Aiko" gives "Aiko". SQLite has no date type, so
// DeleteDate is compared as text, and both the entry's node and the assignment's node must match.
constexpr std::string_view kStartListSqlite =
    "\n"
    "SELECT\n"
    "  EA.RelayIndexDraft+1+P.RelayIndexOffset AS Relay\n"
    "  ,EA.TargetNumber AS TargetNumber\n"
    "  ,E.StartNumber AS StartNumber\n"
    "  ,TRIM(COALESCE(ND1.Name,'')||' '||COALESCE(E.FirstName,'')) AS Name\n"
    "  ,E.Nation AS Nation\n"
    "FROM\n"
    "  EntryAssignment AS EA\n"
    "\tINNER JOIN Phase AS P ON EA.xpoPhase = P.UniqueIdentifier\n"
    "  INNER JOIN Entry AS E ON EA.xpoEntry = E.UniqueIdentifier\n"
    "  INNER JOIN XpoNode AS ND1 ON EA.xpoEntry = ND1.UniqueIdentifier\n"
    "\tINNER JOIN XpoNode AS ND2 ON EA.UniqueIdentifier = ND2.UniqueIdentifier\n"
    "WHERE\n"
    "  EA.xpoPhase = ?\n"
    "  AND ND1.DeleteDate = '1753-01-01 00:00:00'\n"
    "\tAND ND2.DeleteDate = '1753-01-01 00:00:00'\n"
    "ORDER BY\n"
    "  EA.'RelayIndexDraft'\n"
    "  ,EA.'TargetNumber'";

constexpr const char* kAceProvider = "Microsoft.ACE.OLEDB.16.0";

}  // namespace

FileKind KindOfFile(std::string_view path) {
  // The directory is cut off first, so a dot in a folder name cannot pass for an extension:
  // "/cup.srkl/data" has the name "data" and is unknown. Both separators count on every system.
  size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return FileKind::kUnknown;
  std::string_view ext = name.substr(dot);
  if (ext == ".srk") return FileKind::kAccess;
  if (ext == ".srkl") return FileKind::kSqlite;
  return FileKind::kUnknown;
}

std::string CheckAccessDriver() {
  // The provider registers itself under HKLM\SOFTWARE\Classes; there is no registry, and no ACE
  // provider, outside Windows.
  return "NO-WINDOWS";
}

// Only kAccess selects the Access text; kUnknown falls to the SQLite one.
std::string_view PhaseListQuery(FileKind kind) {
  return kind == FileKind::kAccess ? kPhaseListAccess : kPhaseListSqlite;
}

std::string_view StartListQuery(FileKind kind) {
  return kind == FileKind::kAccess ? kStartListAccess : kStartListSqlite;
}

util::Result<Source> Source::Open(FileKind kind, const std::string& path) {
  switch (kind) {
    case FileKind::kSqlite: {
      auto db = sqlite::Database::Open(path, /*read_only=*/true);
      if (!db) return util::Fail(db.error());
      // The kind is stored with the database, so later queries use the dialect that fits the open
      // file.
      return Source(kind, std::move(*db));
    }
    case FileKind::kAccess:
      return util::Fail(util::ErrorKind::kUnavailable,
                        std::string("The '") + kAceProvider +
                            "' provider is not registered on the local machine (Provider=" + kAceProvider +
                            ";Data Source=" + path + ")");
    // Listed instead of a default label, so a compiler that checks switches can report a newly
    // added kind.
    case FileKind::kUnknown:
      break;
  }
  return util::Fail(util::ErrorKind::kInvalidArgument, "unknown file format");
}

util::Result<std::vector<SiusRankPahse>> Source::ListPhases() {
  auto stmt = db_.Prepare(PhaseListQuery(kind_));
  if (!stmt) return util::Fail(stmt.error());
  std::vector<SiusRankPahse> phases;
  for (;;) {
    // Step has three outcomes: an error, false after the last row, or true with a row to read. An
    // error drops the phases gathered so far, so a caller gets the full list or none.
    auto row = stmt->Step();
    if (!row) return util::Fail(row.error());
    if (!*row) break;
    phases.push_back({stmt->Text(0), stmt->Text(1), stmt->Text(2), stmt->Text(3)});
  }
  return phases;
}

util::Result<std::vector<SiusRankEntry>> Source::ListStartList(const std::string& phase_id) {
  auto stmt = db_.Prepare(StartListQuery(kind_));
  if (!stmt) return util::Fail(stmt.error());
  // Parameter 1 is the query's single "?". An identifier that matches no assignment gives an empty
  // list, not an error.
  stmt->Bind(1, phase_id);
  std::vector<SiusRankEntry> entries;
  for (;;) {
    auto row = stmt->Step();
    if (!row) return util::Fail(row.error());
    if (!*row) break;
    // Each column on its own: an entry without a start number still has its name and nation.
    SiusRankEntry e;
    // Arithmetic on NULL is NULL in SQL, so a missing draft index or offset makes the relay 0,
    // while draft index 0 with offset 0 reads as 1.
    e.Relay = stmt->IsNull(0) ? 0 : stmt->Int(0);
    e.TargetNumber = stmt->IsNull(1) ? 0 : stmt->Int(1);
    e.StartNumber = stmt->IsNull(2) ? 0 : stmt->Int(2);
    e.Name = stmt->Text(3);
    e.Nation = stmt->Text(4);
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace volara::control::sius
