#pragma once
// The browser page (web/page/index.html), built into the program so it
// needs no files beside it and works offline.
#include <cstddef>

namespace orv::web {

extern const unsigned char kPageHtml[];
extern const size_t kPageHtmlSize;

} // namespace orv::web
