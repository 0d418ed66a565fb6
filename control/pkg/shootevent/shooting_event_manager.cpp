/*
 * Turns a folder of JSON files into event templates for the front end. One file is checked by
 * name, read and parsed, then decoded into a template; the listing runs that path for each file
 * name it collected and keeps what loads. Errors travel up as results until the bound method,
 * which logs them and notifies the page. Nothing is cached between calls.
 */
#include "control/pkg/shootevent/shooting_event_manager.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/util/logger.h"
#include "common/util/paths.h"

namespace volara::control::shootevent {

namespace fs = std::filesystem;

namespace {

// The name comes from the front end; only a name that stays inside the template folder is read.
bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Both separators are refused on every platform, so "..\\x.json" fails on Linux too, where a
  // backslash is an ordinary character.
  if (name.find_first_of("/\\") != std::string::npos) return false;
  // The system's open call stops at a NUL, so a name holding one would open a different file than
  // the one checked.
  return name.find('\0') == std::string::npos;
}

}  // namespace

fs::path DefaultTemplateDir() { return util::GetExeDirFullPath({"event"}); }

util::Result<entity::Json> ReadFolderJson(const fs::path& dir, const std::string& file_name) {
  if (!IsPlainFileName(file_name))
    return util::Fail(util::ErrorKind::kInvalidArgument, "not a plain file name: " + file_name);
  const fs::path path = dir / file_name;
  std::error_code ec;
  // On Linux a folder can be opened as a stream and fails only when read. A missing path gives
  // false here and fails at the open below.
  if (fs::is_directory(path, ec))
    return util::Fail(util::ErrorKind::kInvalidArgument, "not a file: " + path.string());
  std::ifstream in(path, std::ios::binary);
  if (!in) return util::Fail(util::ErrorKind::kIo, "cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return util::Fail(util::ErrorKind::kIo, "cannot read " + path.string());

  // Parsing without exceptions marks bad text as discarded. An empty file ends there too, while
  // "[1,2]" parses but is no object.
  entity::Json j = entity::Json::parse(content.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return util::Fail(util::ErrorKind::kInvalidArgument, "not a JSON object: " + path.string());
  return j;
}

util::Result<entity::EventTemplate> LoadEventTemplate(const fs::path& dir, const std::string& file_name) {
  auto j = ReadFolderJson(dir, file_name);
  if (!j) return util::Fail(j.error());
  auto tmpl = entity::FromJson<entity::EventTemplate>(*j);
  // Set after decoding, so a "fileName" key inside the file cannot win.
  tmpl.FileName = file_name;
  return tmpl;
}

util::Result<std::vector<entity::EventTemplate>> ListEventTemplates(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec)
    return util::Fail(util::ErrorKind::kIo,
                      "cannot read the template folder " + dir.string() + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec)
      return util::Fail(util::ErrorKind::kIo,
                        "cannot read the template folder " + dir.string() + ": " + ec.message());
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified. The sort compares bytes: "B.json" comes before "a.json".
  std::sort(names.begin(), names.end());

  std::vector<entity::EventTemplate> templates;
  for (const auto& name : names) {
    // A file that fails to load is dropped without a log entry or notice.
    if (auto t = LoadEventTemplate(dir, name)) templates.push_back(std::move(*t));
  }
  return templates;
}

ShootingEventManagerApi::ShootingEventManagerApi(fs::path template_dir)
    : template_dir_(std::move(template_dir)) {}

std::vector<entity::EventTemplate> ShootingEventManagerApi::GetAllEventTemplate() {
  auto list = ListEventTemplates(template_dir_);
  if (!list) {
    VLOG_ERROR_E("Cannot read event template folder.", list.error().message());
    bus::EmitNotify(ctx_.load(), "種目テンプレート一覧を読み込めません", bus::kNotifyError);
    // The same value as for an empty folder; only the notice tells the two apart.
    return {};
  }
  return std::move(*list);
}

}  // namespace volara::control::shootevent
