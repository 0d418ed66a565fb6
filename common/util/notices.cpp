/*
 * Builds the open-source notice list of one desktop program as JSON. A single table holds the
 * entries of all the programs, each with a bit mask of the programs that use it. A request turns
 * its program into one bit, keeps the entries whose mask has that bit, and appends the full
 * licence text where there is one.
 */
#include "common/util/notices.h"

#include <nlohmann/json.hpp>

namespace volara::util {

namespace {

// One bit per enum value: kLane is 1, kControl 2 and kView 4, so kAll is 7. A new program needs
// its own bit here and a place in kAll.
constexpr unsigned kLane = 1u << static_cast<unsigned>(NoticeProgram::kLane);
constexpr unsigned kControl = 1u << static_cast<unsigned>(NoticeProgram::kControl);
constexpr unsigned kView = 1u << static_cast<unsigned>(NoticeProgram::kView);
constexpr unsigned kAll = kLane | kControl | kView;

struct Notice {
  // Also the key handed to LicenceText, so changing a name here without its counterpart there
  // loses the full text.
  const char* name;
  const char* url;
  const char* content;
  unsigned programs;  // the programs built with it
};

// Entries come out in this order.
constexpr Notice kNotices[] = {
    {"nlohmann/json", "https://github.com/nlohmann/json",
     "MIT License. Copyright (c) 2013-2022 Niels Lohmann.", kAll},
    {"toml++", "https://github.com/marzer/tomlplusplus", "MIT License. Copyright (c) Mark Gillard.", kAll},
    {"cpp-httplib", "https://github.com/yhirose/cpp-httplib", "MIT License. Copyright (c) 2017 yhirose.",
     kAll},
    {"Eclipse Mosquitto (libmosquitto, broker)", "https://mosquitto.org",
     "Eclipse Public License 2.0 / Eclipse Distribution License 1.0. Copyright (c) Roger Light and "
     "contributors.",
     kAll},
    {"Boost (Asio)", "https://www.boost.org", "Boost Software License 1.0.", kLane | kControl},
    {"SDL2", "https://www.libsdl.org", "zlib License. Copyright (C) Sam Lantinga.", kLane},
    {"OpenSSL", "https://www.openssl.org", "Apache License 2.0. Copyright (c) The OpenSSL Project Authors.",
     kAll},
    {"libcurl", "https://curl.se",
     "curl License (MIT/X derivative). Copyright (c) Daniel Stenberg and contributors.", kAll},
    {"SQLite", "https://sqlite.org", "Public domain.", kAll},
    {"GTK 3", "https://www.gtk.org", "GNU Lesser General Public License 2.1 or later.", kAll},
    {"WebKitGTK", "https://webkitgtk.org", "GNU Lesser General Public License 2.1 and BSD licenses.", kAll},
    {"Vue.js", "https://vuejs.org",
     "MIT License. Copyright (c) 2018-present Yuxi (Evan) You and Vue contributors.", kAll},
    {"Pinia", "https://pinia.vuejs.org", "MIT License. Copyright (c) 2019-present Eduardo San Martin Morote.",
     kAll},
    {"Vue Router", "https://router.vuejs.org",
     "MIT License. Copyright (c) 2019-present Eduardo San Martin Morote.", kAll},
    {"Naive UI", "https://www.naiveui.com", "MIT License. Copyright (c) 2020-present 07akioni.", kAll},
    {"AG Grid Community", "https://www.ag-grid.com", "MIT License. Copyright (c) 2015-present AG GRID LTD.",
     kControl},
    {"Noto Sans CJK", "https://github.com/notofonts/noto-cjk",
     "SIL Open Font License 1.1. Copyright Google LLC / Adobe.", kAll},
};

}  // namespace

std::string OpenSourceNoticesJson(NoticeProgram program) {
  const unsigned bit = 1u << static_cast<unsigned>(program);
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& n : kNotices) {
    // For kControl the bit is 2: an entry for kLane alone gives 1 & 2 = 0 and is skipped, while
    // kLane | kControl gives 3 & 2 = 2 and is kept.
    if ((n.programs & bit) == 0) continue;
    std::string content = n.content;
    // Without a built-in text the short notice stands alone, with no trailing blank lines.
    if (auto text = LicenceText(n.name); !text.empty()) content.append("\n\n").append(text);
    // The nested pairs become a JSON object, and ordered_json keeps its keys in the order written
    // here.
    out.push_back({{"Name", n.name}, {"URL", n.url}, {"Content", content}});
  }
  // dump throws on strings that are not valid UTF-8, so the licence texts must be UTF-8.
  return out.dump();
}

}  // namespace volara::util
