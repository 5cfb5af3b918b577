// report_assets.h - the script and style of the report of --check
// --html=REPORT (src/tessik/html/report.{js,css}), embedded at build time by
// cmake/embed_page.cmake, with the base64 SHA-256 digests that the page's
// Content-Security-Policy names them by.
#ifndef TESSIK_REPORT_ASSETS_H
#define TESSIK_REPORT_ASSETS_H

#include <cstddef>

extern const char kReportScript[];
extern const size_t kReportScriptSize;
extern const char kReportScriptSha256[];
extern const char kReportStyle[];
extern const size_t kReportStyleSize;
extern const char kReportStyleSha256[];

#endif
