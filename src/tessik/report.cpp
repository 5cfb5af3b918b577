// report.cpp - the page of --check --html=REPORT: one self-contained HTML
// file for a whole collection. The verdicts' JSON lines are its data, in an
// element the browser does not run; the embedded script draws from them the
// summary (files by kind and verdict), the table (one row per file, sortable
// and filterable) and each file's findings under its row. The policy lets
// nothing load and only the one script and style run, as in the file pages.
#include <string>

#include "tessik/common.h"
#include "tessik/modes.h"
#include "tessik/report_assets.h"

namespace {

// Writes the page through the library's safe save.
int produce_page(void *context, const NRWriter *out) {
    const auto *page = static_cast<const std::string *>(context);
    return out->write(out->context, page->data(), page->size());
}

}  // namespace

int write_check_report(const char *report, const std::string &json_lines, size_t files) {
    std::string b;
    b.reserve(json_lines.size() + kReportScriptSize + kReportStyleSize + 4096);
    put_page_start(b, kReportScriptSha256, kReportStyleSha256);
    b += "<title>tessik: a check of ";
    b += std::to_string(files);
    b += files == 1 ? " file" : " files";
    b += "</title>\n<style>";
    b.append(kReportStyle, kReportStyleSize);
    b += "</style>\n</head>\n<body>\n<noscript>The report is drawn by its script.</noscript>\n"
         "<script id=\"tessik-report\" type=\"application/json\">[";
    // The lines as one array. A '<' can stand only inside a JSON string,
    // where \u003c is the same character: no text of a file can end the
    // element or open another.
    size_t line_start = 0;
    bool first = true;
    b.reserve(b.size() + json_lines.size() + files * 2);
    for (size_t i = 0; i < json_lines.size(); ++i) {
        const char c = json_lines[i];
        if (c == '\n') {
            if (i > line_start) first = false;
            line_start = i + 1;
            continue;
        }
        if (i == line_start && !first) b += ",\n";
        if (c == '<') b += "\\u003c";
        else b += c;
    }
    b += "]</script>\n<script>";
    b.append(kReportScript, kReportScriptSize);
    b += "</script>\n</body>\n</html>\n";
    Text why;
    if (nr_save_file(report, 0, 0, produce_page, &b, why.out()) != 0) {
        tool_error("cannot write %s: %s", shown_path(report).c_str(), why.c_str());
        return 2;
    }
    return 0;
}
