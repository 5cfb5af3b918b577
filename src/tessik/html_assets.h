// html_assets.h - the page's script and style (src/tessik/html/), embedded
// at build time by cmake/embed_page.cmake, with the base64 SHA-256 digests
// that the page's Content-Security-Policy names them by.
#ifndef TESSIK_HTML_ASSETS_H
#define TESSIK_HTML_ASSETS_H

#include <cstddef>

extern const char kPageScript[];
extern const size_t kPageScriptSize;
extern const char kPageScriptSha256[];
extern const char kPageStyle[];
extern const size_t kPageStyleSize;
extern const char kPageStyleSha256[];

#endif
