#include "platform/runtime_bindings.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace volara::platform {

namespace fs = std::filesystem;

util::Result<Json> ListFolder(const std::string& path) {
  fs::path folder = path;
  if (path.empty()) {
    const char* home = std::getenv("HOME");
    folder = home != nullptr && *home != '\0' ? fs::path(home) : fs::path("/");
  }
  std::error_code ec;
  folder = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec || !fs::is_directory(folder, ec))
    return util::Fail(util::ErrorKind::kNotFound, "not a folder: " + folder.string());

  struct Item {
    std::string name;
    bool dir;
  };
  std::vector<Item> items;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return util::Fail(util::ErrorKind::kIo, "cannot read the folder: " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    items.push_back({it->path().filename().string(), it->is_directory(type_ec)});
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.dir != b.dir) return a.dir;
    return a.name < b.name;
  });

  Json entries = Json::array();
  for (const auto& item : items) entries.push_back(Json{{"name", item.name}, {"dir", item.dir}});
  Json out = Json::object();
  out["path"] = folder.string();
  out["parent"] =
      folder.has_parent_path() && folder != folder.root_path() ? folder.parent_path().string() : "";
  out["entries"] = std::move(entries);
  return out;
}

void BindRuntime(Bindings& b, Desktop& d) {
  b.DeclareEvent(bus::kNotifyEvent);
  b.Bind("runtime.Window.Minimise", [&d] { d.Minimise(); });
  b.Bind("runtime.Window.ToggleMaximise", [&d] { d.ToggleMaximise(); });
  b.Bind("runtime.Window.Fullscreen", [&d] { d.Fullscreen(); });
  b.Bind("runtime.Window.UnFullscreen", [&d] { d.UnFullscreen(); });
  b.Bind("runtime.Window.IsFullscreen", [&d] { return d.IsFullscreen(); });
  b.Bind("runtime.Window.StartDrag", [&d] { d.StartDrag(); });
  b.Bind("runtime.App.Quit", [&d] { d.Quit(); });
  b.Bind("runtime.App.IsHeadless", [&d] { return d.IsHeadless(); });
  b.Bind("runtime.Browser.OpenURL", [&d](const std::string& url) { return d.OpenInBrowser(url); });
  b.Bind("runtime.Fs.List", [](const std::string& path) { return ListFolder(path); });
}

}  // namespace volara::platform
