#pragma once

// The built front end of a program, compiled into the program so that it serves its own UI from memory.
// The table is generated at build time by volara_embed_frontend (cmake/Frontend.cmake) from the front end's
// dist/ folder; without a front-end build it holds a placeholder index.html.

#include <span>
#include <string_view>

namespace volara::web {

struct Asset {
  // URL path of the file, always starting with "/" ("/index.html", "/assets/index-3f2a1c.js").
  std::string_view path;
  // Content-Type to answer with, charset included for text.
  std::string_view mime;
  // The file's bytes; may contain NULs.
  std::string_view data;
};

// Sorted by path. The table and its bytes live for the whole program.
std::span<const Asset> EmbeddedAssets();

}  // namespace volara::web
