#pragma once

// Event templates: ready-made event configurations, one JSON file each, in the "event" folder beside
// the executable. The folder is installation data; it is read afresh on every request.

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bus/bus.h"
#include "common/entity/event_config.h"
#include "common/util/result.h"

namespace volara::control::shootevent {

// "event" beside the running executable.
std::filesystem::path DefaultTemplateDir();

// Reads one JSON object file of an installation-data folder by its plain file name (no folder parts,
// no "." or ".."), so a name from the front end cannot reach outside the folder.
util::Result<entity::Json> ReadFolderJson(const std::filesystem::path& dir, const std::string& file_name);

// Loads one template by its file name, which must be a plain name inside the folder (no folder
// parts, no "." or ".."). FileName is always the given name, whatever the file says.
util::Result<entity::EventTemplate> LoadEventTemplate(const std::filesystem::path& dir,
                                                      const std::string& file_name);

// Every file of the folder that loads as a template, sorted by file name; sub-folders and files that
// are not templates are skipped. An unreadable folder gives an empty list and the error.
util::Result<std::vector<entity::EventTemplate>> ListEventTemplates(const std::filesystem::path& dir);

class ShootingEventManagerApi {
 public:
  explicit ShootingEventManagerApi(std::filesystem::path template_dir = DefaultTemplateDir());

  void SetContext(bus::Context* ctx) { ctx_.store(ctx); }

  // Bound method: the template list for the add-event dialog.
  std::vector<entity::EventTemplate> GetAllEventTemplate();

 private:
  std::atomic<bus::Context*> ctx_{nullptr};
  const std::filesystem::path template_dir_;
};

}  // namespace volara::control::shootevent
