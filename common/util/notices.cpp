#include "common/util/notices.h"

#include <nlohmann/json.hpp>

namespace volara::util {

namespace {

struct Notice {
  const char* name;
  const char* url;
  const char* content;
};

constexpr Notice kNotices[] = {
    {"nlohmann/json", "https://github.com/nlohmann/json", "MIT License. Copyright (c) 2013-2022 Niels Lohmann."},
    {"toml++", "https://github.com/marzer/tomlplusplus", "MIT License. Copyright (c) Mark Gillard."},
    {"cpp-httplib", "https://github.com/yhirose/cpp-httplib", "MIT License. Copyright (c) 2017 yhirose."},
    {"Eclipse Mosquitto (libmosquitto, broker)", "https://mosquitto.org",
     "Eclipse Public License 2.0 / Eclipse Distribution License 1.0. Copyright (c) Roger Light and contributors."},
    {"Boost (Asio)", "https://www.boost.org", "Boost Software License 1.0."},
    {"SDL2", "https://www.libsdl.org", "zlib License. Copyright (C) Sam Lantinga."},
    {"OpenSSL", "https://www.openssl.org", "Apache License 2.0. Copyright (c) The OpenSSL Project Authors."},
    {"libcurl", "https://curl.se", "curl License (MIT/X derivative). Copyright (c) Daniel Stenberg and contributors."},
    {"SQLite", "https://sqlite.org", "Public domain."},
    {"GTK 3", "https://www.gtk.org", "GNU Lesser General Public License 2.1 or later."},
    {"WebKitGTK", "https://webkitgtk.org", "GNU Lesser General Public License 2.1 and BSD licenses."},
    {"Vue.js", "https://vuejs.org", "MIT License. Copyright (c) 2018-present Yuxi (Evan) You and Vue contributors."},
    {"Pinia", "https://pinia.vuejs.org", "MIT License. Copyright (c) 2019-present Eduardo San Martin Morote."},
    {"Vue Router", "https://router.vuejs.org", "MIT License. Copyright (c) 2019-present Eduardo San Martin Morote."},
    {"Naive UI", "https://www.naiveui.com", "MIT License. Copyright (c) 2020-present 07akioni."},
    {"AG Grid Community", "https://www.ag-grid.com", "MIT License. Copyright (c) 2015-present AG GRID LTD."},
    {"Noto Sans CJK", "https://github.com/notofonts/noto-cjk", "SIL Open Font License 1.1. Copyright Google LLC / Adobe."},
};

}  // namespace

std::string OpenSourceNoticesJson() {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& n : kNotices) {
    std::string content = n.content;
    if (auto text = LicenceText(n.name); !text.empty()) content.append("\n\n").append(text);
    out.push_back({{"Name", n.name}, {"URL", n.url}, {"Content", content}});
  }
  return out.dump();
}

}  // namespace volara::util
