#pragma once

// Reading SIUS Rank competition files. ".srkl" files are SQLite databases read directly; ".srk"
// files are Access databases reached through the Microsoft ACE OLEDB 16.0 provider, which only a
// Windows installation can have, so on other systems they fail to open with the provider's absence as
// the error text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/entity/json.h"
#include "common/util/result.h"
#include "control/pkg/project/sqlite_db.h"

namespace volara::control::sius {

// One phase of a competition file, as the import dialog lists it.
struct SiusRankPahse {
  static constexpr bool kIsRecord = true;
  std::string Id;
  std::string ECd;
  std::string Name;
  std::string FullName;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Id", "id", s.Id);
    v("ECd", "eCd", s.ECd);
    v("Name", "name", s.Name);
    v("FullName", "fullName", s.FullName);
  }
};

// One start-list row of a phase. A value the file leaves empty is 0 or empty text on its own.
struct SiusRankEntry {
  int64_t Relay = 0;
  int64_t TargetNumber = 0;
  int64_t StartNumber = 0;
  std::string Name;
  std::string Nation;
};

enum class FileKind { kUnknown, kAccess, kSqlite };

// By the extension from the last "." of the file name, compared exactly (".SRKL" is unknown).
FileKind KindOfFile(std::string_view path);

// "INSTALLED" or "NO-DRIVER" on Windows, by the provider's registry key; "NO-WINDOWS" elsewhere.
std::string CheckAccessDriver();

// An open competition file; only read.
class Source {
 public:
  static util::Result<Source> Open(FileKind kind, const std::string& path);

  util::Result<std::vector<SiusRankPahse>> ListPhases();
  util::Result<std::vector<SiusRankEntry>> ListStartList(const std::string& phase_id);

 private:
  Source(FileKind kind, sqlite::Database db) : kind_(kind), db_(std::move(db)) {}
  FileKind kind_;
  sqlite::Database db_;
};

// The two query forms; Access syntax for ".srk", SQLite syntax for ".srkl".
std::string_view PhaseListQuery(FileKind kind);
std::string_view StartListQuery(FileKind kind);

}  // namespace volara::control::sius
