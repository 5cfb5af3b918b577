// salvage.cpp - --salvage FILE --output=OUT: the library's salvage of FILE
// saved to OUT in one step, and every change it made reported on standard
// error, as lines or (--json) one JSON object. FILE is never written; OUT
// naming FILE is refused. Exit 0: nothing had to change; 1: something was
// dropped or corrected; 2: nothing could be salvaged or OUT not written.
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tessik/common.h"
#include "tessik/modes.h"

namespace {

// OUT is FILE itself: the same file on the disk, or standard input and
// output both.
bool same_file(const char *in, const char *out) {
    if (std::string(in) == "-" || std::string(out) == "-") return std::string(in) == std::string(out);
    struct stat a{}, b{};
    return ::stat(in, &a) == 0 && ::stat(out, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string json_text(const std::string &s) {
    Text t(nr_json_string(s.data(), s.size()));
    return t.c_str();
}

void report_lines(const std::string &file, const std::string &out, int status, const NRSalvage &s,
                  const std::string &why, bool document) {
    OutSink err(STDERR_FILENO);
    if (document)
        err.put(file + ": the document describes a damaged container: its damage member was dropped and its "
                       "atoms salvaged\n");
    for (int32_t i = 0; i < s.change_count; ++i) {
        const NRSalvageChange &c = s.changes[i];
        err.put(file + ": offset " + std::to_string(c.offset) + ", " + std::to_string(c.length) +
                (c.length == 1 ? " byte " : " bytes ") + c.what + ": " + c.why + "\n");
    }
    if (status < 0)
        err.put(file + ": nothing could be salvaged: " + why + "\n");
    else if (status == 0)
        err.put(file + ": sound; " + out + " holds the same " + std::to_string(s.atoms) + " atoms\n");
    else
        err.put(file + ": " + std::to_string(s.atoms) + " atoms salvaged into " + out + ", " +
                std::to_string(s.change_count) + (s.change_count == 1 ? " change\n" : " changes\n"));
}

void report_json(const char *file, const char *out, int status, const NRSalvage &s, const std::string &why,
                 bool document) {
    OutSink err(STDERR_FILENO);
    std::string b = "{\"file\": " + json_text(file) + ", \"output\": " + json_text(out) + ", \"result\": ";
    b += status < 0 ? "\"nothing salvaged\"" : status == 0 ? "\"sound\"" : "\"salvaged\"";
    b += ", \"atoms\": " + std::to_string(s.atoms);
    if (document) b += ", \"damage_member_dropped\": true";
    if (status < 0) b += ", \"reason\": " + json_text(why);
    b += ", \"changes\": [";
    for (int32_t i = 0; i < s.change_count; ++i) {
        const NRSalvageChange &c = s.changes[i];
        b += i == 0 ? "\n  " : ",\n  ";
        b += "{\"offset\": " + std::to_string(c.offset) + ", \"length\": " + std::to_string(c.length) +
             ", \"what\": \"" + c.what + "\", \"why\": " + json_text(c.why) + "}";
    }
    b += s.change_count > 0 ? "\n]}\n" : "]}\n";
    err.put(b);
}

}  // namespace

int run_salvage(const Options &o) {
    if (same_file(o.file, o.output.value)) {
        tool_error("%s: --output names the damaged file itself, which a salvage never writes",
                   shown_path(o.output.value).c_str());
        return 2;
    }
    Document in;
    Text refusal;
    const int loaded = nr_load_salvageable(o.file, &in.c, &in.form, refusal.out());
    if (loaded < 0) {
        tool_error("%s: %s", shown_path(o.file).c_str(), refusal.c_str());
        return 2;
    }
    NRSalvage s{};
    Text why;
    int status = nr_salvage_container(in.c, &s, why.out());
    // A damaged container's document: its atoms are salvaged, its damage
    // member is what was dropped.
    if (status == 0 && loaded == 1) status = 1;
    const std::string file = shown_path(o.file);
    const std::string out = shown_path(o.output.value);
    if (status >= 0 && !save_container_or_say(s.container, o.output.value, "")) {
        nr_salvage_dispose(&s);
        return 2;
    }
    if (o.json.given)
        report_json(o.file, o.output.value, status, s, why.c_str(), loaded == 1);
    else
        report_lines(file, out, status, s, why.c_str(), loaded == 1);
    nr_salvage_dispose(&s);
    return status < 0 ? 2 : status;
}
