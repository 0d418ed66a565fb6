#pragma once

// The file dialogs the project operations need. The control shell fills this from the desktop
// layer (native or in-page dialogs); tests script it.

#include <string>
#include <vector>

#include "common/util/result.h"

namespace volara::control {

struct FileFilter {
  std::string DisplayName;  // "プロジェクトファイル"
  std::string Pattern;      // "*.voctl", several joined by ";"
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen path, the empty text when the user cancelled, or the dialog's error.
  virtual util::Result<std::string> OpenFile(const std::string& title,
                                             const std::vector<FileFilter>& filters) = 0;
  virtual util::Result<std::string> SaveFile(const std::string& title,
                                             const std::vector<FileFilter>& filters) = 0;
};

}  // namespace volara::control
