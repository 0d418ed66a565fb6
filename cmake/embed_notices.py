#!/usr/bin/env python3
"""Writes the C++ source holding the full licence texts the about screens show, read at build time from
Debian's copyright files and the npm packages' licence files.

Usage: embed_notices.py OUT.cpp NAME=FILE...
A name whose file is missing here gets no text; the program then shows its short summary instead.
"""
import os
import sys

from embed_web_assets import literal_lines


def main() -> int:
    out, pairs = sys.argv[1], sys.argv[2:]
    parts = [
        "// Generated at build time from the licence files named in common/CMakeLists.txt.",
        "#include <string_view>",
        "",
        '#include "common/util/notices.h"',
        "",
        "namespace volara::util {",
        "",
        "std::string_view LicenceText(std::string_view name) {",
        "  static constexpr struct {",
        "    std::string_view name;",
        "    std::string_view text;",
        "  } kTexts[] = {",
    ]
    for pair in pairs:
        name, _, path = pair.partition("=")
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            data = f.read()
        parts.append('      {"%s", std::string_view(' % name.replace('"', '\\"'))
        parts.extend("          " + line for line in literal_lines(data))
        parts.append("          , %d)}," % len(data))
    parts += [
        '      {"", std::string_view()},',
        "  };",
        "  for (const auto& t : kTexts)",
        "    if (t.name == name) return t.text;",
        "  return {};",
        "}",
        "",
        "}  // namespace volara::util",
        "",
    ]
    text = "\n".join(parts)
    try:
        with open(out, encoding="utf-8") as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
