// check_many.cpp - --check over many files (FILE..., -r for folder trees,
// --json): one verdict per file, the library's (nr_check_verdict), "PATH:
// ok", "PATH: implausible at offset N: ...", "PATH: damaged at offset N:
// ...", "PATH: not a settings file: ..." or "PATH: cannot be read: ...", or
// one JSON object per line with the file's kind. A movie, known by its
// atoms, is checked as one (nr_check_movie). Files are checked by -j workers, each holding one
// file at a time; the lines come out in the order of the arguments (sorted
// paths for -r). Exit 0: all sound; 1: some damaged (or implausible with
// --strict); 2: some not read, or no settings file.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tessik/common.h"
#include "tessik/modes.h"

namespace {

struct Verdict {
    std::string line;  // the whole output line, with its line end
    int status = 0;    // 0 sound, 1 damaged, 2 not read
    bool done = false;
};

struct Finding {
    bool error;
    int64_t offset;
    std::string path;
    std::string text;
};

int collect(void *context, const NRFinding *f) {
    static_cast<std::vector<Finding> *>(context)->push_back(Finding{f->error != 0, f->offset, f->path, f->text});
    return 0;
}

struct Shape {
    int64_t atoms = 0;
    int32_t depth = 0;
    static int enter(void *context, const NRAtomInfo *a) {
        auto *s = static_cast<Shape *>(context);
        ++s->atoms;
        s->depth = std::max(s->depth, a->depth);  // as the report's depth line
        return 0;
    }
};

std::string json_text(const std::string &s) {
    Text t(nr_json_string(s.data(), s.size()));
    return t.c_str();
}

// The "path" member: the name itself when it is UTF-8; else its printed
// form (invalid bytes as \xHH, the backslash doubled) and its bytes in hex
// as "path_hex", so that two names never give the same members.
std::string path_members(const std::string &path) {
    if (nr_is_utf8(path.data(), path.size())) return "\"path\": " + json_text(path);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : path) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return "\"path\": " + json_text(shown_path(path.c_str())) + ", \"path_hex\": \"" + hex + "\"";
}

// The exit status a verdict gives: implausible bytes fail only --strict.
int status_of(int32_t verdict, bool strict) {
    switch (verdict) {
    case kNRVerdictOk: return 0;
    case kNRVerdictImplausible: return strict ? 1 : 0;
    case kNRVerdictDamaged: return 1;
    default: return 2;
    }
}

// What is known of one file before its line is written.
struct Judged {
    const char *kind = "other";
    int32_t verdict = kNRVerdictOk;
    std::vector<Finding> findings;
    std::string reason;  // for a file not read, or no settings file
    bool container = false;  // size, atoms, depth and salvageable are known
    int32_t size = 0;
    Shape shape;
    int64_t salvageable = 0;
    std::string summary = "null";  // the settings' summary as one line of JSON
};

// The summary as --summary --json gives it, on one line: its line ends are
// all between members (a JSON string holds none), and the indent after each goes with it.
std::string one_line(const char *text) {
    std::string b;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p != '\n') {
            b += *p;
            continue;
        }
        while (p[1] == ' ') ++p;
    }
    return b;
}

void judge_container(QTAtomContainer c, const std::string &path, int32_t family, Judged *j) {
    j->verdict = nr_check_verdict(c, family, collect, &j->findings);
    if (j->verdict == kNRVerdictNotSettings) {
        if (!j->findings.empty()) j->reason = j->findings.front().text;
        j->findings.clear();
        return;
    }
    j->container = true;
    const NRWalkVisitor visitor{Shape::enter, nullptr, nullptr};
    nr_walk_container(c, &visitor, &j->shape);
    j->size = nr_document_size(c);
    j->salvageable = j->shape.atoms;
    if (j->verdict == kNRVerdictDamaged) {
        NRSalvage s{};
        const int salvaged = nr_salvage_container(c, &s, nullptr);
        j->salvageable = salvaged < 0 ? 0 : s.atoms;
        nr_salvage_dispose(&s);
    }
    if (j->verdict != kNRVerdictDamaged && nr_container_family(c, family) == kNRFamilySettings) {
        char *text = nullptr;
        if (nr_settings_summary(c, path.c_str(), 1, &text, nullptr) == 0 && text != nullptr)
            j->summary = one_line(text);
        std::free(text);
    }
}

// The line of a judged file, `path` in JSON and `shown` in text.
void write_line(const Judged &j, const std::string &path, const std::string &shown, bool strict, bool json,
                Verdict *v) {
    v->status = status_of(j.verdict, strict);
    const char *verdict = j.verdict < 0 ? "cannot be read" : nr_verdict_words(j.verdict);
    if (!json) {
        v->line = shown + ": " + verdict;
        if (!j.reason.empty()) {
            v->line += ": " + j.reason;
        } else if (!j.findings.empty() && j.verdict != kNRVerdictOk) {
            // The first error, or for implausible bytes the first warning.
            const auto first = std::find_if(j.findings.begin(), j.findings.end(),
                                            [&j](const Finding &f) { return f.error || j.verdict == kNRVerdictImplausible; });
            if (first != j.findings.end()) v->line += " at offset " + std::to_string(first->offset) + ": " + first->text;
        }
        v->line += "\n";
        return;
    }
    std::string b = "{" + path_members(path) + ", \"verdict\": \"" + verdict + "\", \"kind\": \"" + j.kind + "\"";
    if (!j.reason.empty()) b += ", \"reason\": " + json_text(j.reason);
    if (j.container) {
        b += ", \"size\": " + std::to_string(j.size) + ", \"atoms\": " + std::to_string(j.shape.atoms) +
             ", \"depth\": " + std::to_string(j.shape.depth);
    }
    if (j.verdict >= 0 && j.verdict != kNRVerdictNotSettings) {
        for (const bool errors : {true, false}) {
            b += errors ? ", \"damage\": [" : "], \"warnings\": [";
            bool any = false;
            for (const Finding &f : j.findings) {
                if (f.error != errors) continue;
                b += any ? ", " : "";
                b += "{\"offset\": " + std::to_string(f.offset) + ", \"path\": " + json_text(f.path) +
                     ", \"words\": " + json_text(f.text) + "}";
                any = true;
            }
        }
        b += "]";
    }
    if (j.container) b += ", \"salvageable\": " + std::to_string(j.salvageable);
    if (std::string(j.kind) == "settings") b += ", \"summary\": " + j.summary;
    b += "}\n";
    v->line = std::move(b);
}

void check_one(const std::string &path, bool strict, bool json, Verdict *v) {
    QTAtomContainer c = nullptr;
    int32_t form = kNRFormContainer;
    Text reason;
    // "-" is standard input, as in every mode.
    const std::string file = path == "-" ? "/dev/stdin" : path;
    const int loaded = nr_load_document(file.c_str(), &c, &form, reason.out());
    const std::string shown = shown_path(path.c_str());
    Judged j;
    if (loaded != 0) {
        // -1: a JSON document that describes no container.
        j.kind = loaded == -1 ? "json" : "other";
        j.verdict = loaded == -1 ? kNRVerdictNotSettings : -1;
        j.reason = reason.c_str();
        write_line(j, path, shown, strict, json, v);
        v->status = 2;
        return;
    }
    const int kind = form == kNRFormJSON ? kNRKindJSON : nr_document_kind(*c, nr_document_size(c));
    if (kind == kNRKindMovie) {
        // A movie is known by its atoms, whatever its name, and checked as
        // one from its file, which standard input is not.
        nr_document_dispose(c);
        j.kind = "movie";
        Text why;
        if (path == "-") {
            j.verdict = -1;
            j.reason = "a movie, which --check reads from its file: give the file's name";
        } else {
            j.verdict = nr_check_movie(file.c_str(), collect, &j.findings, why.out());
            if (j.verdict < 0) j.reason = why.c_str();
        }
        write_line(j, path, shown, strict, json, v);
        if (j.verdict < 0) v->status = 2;
        return;
    }
    judge_container(c, path, kNRFamilyUnknown, &j);
    j.kind = kind == kNRKindJSON ? "json" : j.verdict == kNRVerdictNotSettings ? "other" : "settings";
    nr_document_dispose(c);
    write_line(j, path, shown, strict, json, v);
}

// The files to check: the arguments as given, or with -r every regular
// file under each (a file argument stands for itself), sorted by path.
// A folder that cannot be read, at the top or anywhere below, is a verdict
// of its own: its name and the system's reason go to *unreadable (sorted
// too). Links to folders are not followed (a loop could not end); a link
// to a file is checked. The walk keeps its own list of folders to read, so
// a deep tree costs no stack.
std::vector<std::string> files_of(const Options &o, std::vector<std::string> *unreadable) {
    std::vector<std::string> files;
    if (!o.recursive) {
        for (const char *f : o.files) files.emplace_back(f);
        return files;
    }
    namespace fs = std::filesystem;
    const auto cannot = [unreadable](const fs::path &folder, const std::error_code &ec) {
        unreadable->push_back(shown_path(folder.c_str()) + ": cannot be read: " + ec.message());
    };
    for (const char *top : o.files) {
        std::error_code ec;
        if (!fs::is_directory(top, ec)) {
            files.emplace_back(top);
            continue;
        }
        std::vector<fs::path> folders{fs::path(top)};
        while (!folders.empty()) {
            const fs::path folder = std::move(folders.back());
            folders.pop_back();
            fs::directory_iterator it(folder, ec);
            if (ec) {
                cannot(folder, ec);
                continue;
            }
            for (const fs::directory_iterator end; it != end; it.increment(ec)) {
                std::error_code type_ec;
                const fs::file_status own = it->symlink_status(type_ec);
                if (fs::is_directory(own)) folders.push_back(it->path());
                else if (it->is_regular_file(type_ec)) files.push_back(it->path().string());
            }
            // A folder that fails part way (removed while it is read) is named too.
            if (ec) cannot(folder, ec);
        }
    }
    std::sort(files.begin(), files.end());
    std::sort(unreadable->begin(), unreadable->end());
    return files;
}

// The progress line on a terminal: shown once a batch has run for a second.
class Progress {
public:
    explicit Progress(size_t total) : total_(total), on_(::isatty(STDERR_FILENO) != 0) {}
    void tick(size_t done) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        shown_ = true;
        std::fprintf(stderr, "\rtessik: checked %zu of %zu files", done, total_);
    }
    ~Progress() {
        if (shown_) std::fputs("\r\033[K", stderr);
    }

private:
    size_t total_;
    bool on_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace

int run_check_many(const Options &o) {
    std::vector<std::string> walk_errors;
    const std::vector<std::string> files = files_of(o, &walk_errors);
    OutSink out(STDOUT_FILENO);
    int status = 0;
    for (const std::string &e : walk_errors) {
        std::fprintf(stderr, "tessik: %s\n", e.c_str());
        status = 2;
    }
    std::vector<Verdict> verdicts(files.size());
    // The report is made from the JSON lines, kept instead of written.
    const bool json = o.json.given || o.html.given;
    std::string report;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t workers = std::min<size_t>(o.jobs > 0 ? static_cast<size_t>(o.jobs) : cores, files.size());
    std::atomic<size_t> next{0};
    std::mutex m;
    std::condition_variable ready;
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < files.size();) {
            Verdict v;
            check_one(files[i], o.strict.given, json, &v);
            {
                std::lock_guard<std::mutex> lock(m);
                verdicts[i] = std::move(v);
                verdicts[i].done = true;
            }
            ready.notify_one();
        }
    };
    std::vector<std::thread> pool;
    // One worker runs in this thread; more run beside it while it writes the lines.
    if (workers > 1) {
        for (size_t w = 0; w < workers; ++w) pool.emplace_back(work);
    }
    Progress progress(files.size());
    if (workers <= 1) {
        work();
    }
    // The lines in order, each as soon as it and all before it are done.
    for (size_t i = 0; i < files.size(); ++i) {
        std::unique_lock<std::mutex> lock(m);
        if (workers > 1) {
            while (!verdicts[i].done) {
                if (ready.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout) progress.tick(i);
            }
        }
        Verdict v = std::move(verdicts[i]);
        verdicts[i].line.clear();
        verdicts[i].line.shrink_to_fit();
        lock.unlock();
        if (o.html.given) report += v.line;
        else out.put(v.line);
        status = std::max(status, v.status);
        progress.tick(i + 1);
    }
    for (std::thread &t : pool) t.join();
    if (o.html.given) return std::max(status, write_check_report(o.html.value, report, files.size()));
    if (!out.flush()) return output_failed(out.error());
    return status;
}

int run_check_held(const Options &o, const Source &source) {
    Document in;
    if (!load_document(source, &in)) return 2;
    Judged j;
    judge_container(in.c, source.name, source.family, &j);
    j.kind = j.verdict == kNRVerdictNotSettings ? "other" : "settings";
    Verdict v;
    write_line(j, source.name, shown_name(source), o.strict.given, o.json.given, &v);
    OutSink out(STDOUT_FILENO);
    out.put(v.line);
    if (!out.flush()) return output_failed(out.error());
    return v.status;
}
