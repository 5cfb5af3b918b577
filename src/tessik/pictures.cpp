// pictures.cpp - the picture modes: --images=DIR writes the sprite images of
// a settings file, or (with --movie) of every container of a movie, as PNG
// files named after their place, with a manifest; --movie --frames=DIR
// renders each sprite track sample by sample, one PNG per sample and an
// animated PNG of the whole track, with a manifest. The library decodes,
// renders and encodes; this file names, writes and reports.
//
// Files are made new in DIR (made when missing), never replacing a name
// that is taken and never following a symbolic link, as --extract does: a
// taken name gets one line and makes the status 1.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <numeric>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "pellorkit.h"
#include "tessik/common.h"
#include "tessik/modes.h"

namespace {

// The output folder, opened once; files are made relative to it.
class Folder {
public:
    ~Folder() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Makes the folder unless it is there and opens it; the reason when it cannot.
    std::string open(const char *dir) {
        path_ = dir;
        if (::mkdir(dir, 0777) != 0 && errno != EEXIST) return std::strerror(errno);
        fd_ = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) return std::strerror(errno == ENOTDIR ? ENOTDIR : errno);
        return std::string();
    }
    // A new file `name` holding `size` bytes; the reason when it cannot be made.
    std::string write_new(const std::string &name, const void *bytes, size_t size) {
        int fd = -1;
        std::string why = create(name, &fd);
        if (!why.empty()) return why;
        why = write_all(fd, bytes, size);
        if (::close(fd) != 0 && why.empty()) why = std::strerror(errno);
        if (!why.empty()) ::unlinkat(fd_, name.c_str(), 0);
        return why;
    }
    std::string create(const std::string &name, int *fd) {
        *fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (*fd >= 0) return std::string();
        if (errno == EEXIST) {
            ++taken_;
            return "the name is taken, and a file is never replaced";
        }
        return std::strerror(errno);
    }
    // The bytes of the file `name` in the folder (a link is not followed),
    // up to `most` of them; false when it is not there or cannot be read.
    bool read(const std::string &name, size_t most, std::string *bytes) const {
        const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        bytes->clear();
        char buffer[65536];
        ssize_t n = 0;
        while (bytes->size() < most && ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
            if (n > 0) bytes->append(buffer, static_cast<size_t>(n));
        ::close(fd);
        return n >= 0;
    }
    bool holds(const std::string &name) const {
        struct stat st{};
        return ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    // How many files this run found in its way.
    int taken() const { return taken_; }
    void remove(const std::string &name) { ::unlinkat(fd_, name.c_str(), 0); }
    static std::string write_all(int fd, const void *bytes, size_t size) {
        const char *p = static_cast<const char *>(bytes);
        while (size > 0) {
            const ssize_t n = ::write(fd, p, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::strerror(n < 0 ? errno : EIO);
            p += n;
            size -= static_cast<size_t>(n);
        }
        return std::string();
    }
    std::string shown(const std::string &name) const { return shown_path((path_ + "/" + name).c_str()); }

private:
    int fd_ = -1;
    int taken_ = 0;
    std::string path_;
};

constexpr char kManifestName[] = "manifest.tsv";

// A folder that an earlier --images or --frames wrote into (its manifest is
// there) is refused unless --force, which removes what that run wrote: the
// files its manifest lists (plain names of PNG files only, so that nothing
// outside the folder or of another kind is touched), a track's animation
// beside its frames, and the manifest. False after the error line.
bool clear_earlier_run(Folder &folder, const Options &o, const char *flag) {
    if (!folder.holds(kManifestName)) return true;
    if (!o.force.given) {
        tool_error("%s holds what an earlier --images or --frames wrote (its %s): give --force to replace it",
                   shown_path(o.images.given ? o.images.value : o.frames.value).c_str(), kManifestName);
        return false;
    }
    std::string text;
    if (!folder.read(kManifestName, size_t{256} << 20, &text)) {
        tool_error("cannot read %s: %s", folder.shown(kManifestName).c_str(), std::strerror(errno));
        return false;
    }
    std::vector<std::string> names;
    size_t at = text.find('\n');  // past the header
    // A manifest with a status column lists each file it wrote as written;
    // a file that was not saved is one that was in the way, and stays. The
    // frames' manifest of earlier versions had no status: its frames, and
    // each track's animation beside them, were taken as written.
    const std::string header = text.substr(0, at);
    const bool status = header.size() >= 7 && header.compare(header.size() - 7, 7, "\tstatus") == 0;
    while (at != std::string::npos && at + 1 < text.size()) {
        const size_t end = text.find('\n', at + 1);
        const std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        at = end;
        const std::string name = line.substr(0, line.find('\t'));
        const size_t last = line.rfind('\t');
        if ((status || std::strcmp(flag, "--images") == 0) &&
            (last == std::string::npos || line.compare(last + 1, std::string::npos, "written") != 0))
            continue;
        const bool png = name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
        if (!png || name.find('/') != std::string::npos || name[0] == '.') continue;
        names.push_back(name);
        if (!status && std::strcmp(flag, "--frames") == 0) {
            const size_t frame = name.find("_frame");
            if (name.compare(0, 5, "track") == 0 && frame != std::string::npos)
                names.push_back(name.substr(0, frame) + "_animation.png");
        }
    }
    names.push_back(kManifestName);
    for (const std::string &name : names) folder.remove(name);
    return true;
}

// After a run that found files in its way without a manifest of an earlier
// run to say they were its own: what to do about them.
void say_taken(const Folder &folder, const char *dir) {
    if (folder.taken() > 0)
        tool_error("%s: %d %s already there and kept; remove %s, or choose another folder", shown_path(dir).c_str(),
                   folder.taken(), folder.taken() == 1 ? "file was" : "files were",
                   folder.taken() == 1 ? "it" : "them");
}

// A name as a piece of a file name: letters, digits, '-' and '_' kept,
// every other run of bytes one '-', at most 40 characters.
std::string file_word(const char *text) {
    std::string w;
    for (const char *p = text; *p != '\0' && w.size() < 40; ++p) {
        const char c = *p;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (keep) w += c;
        else if (!w.empty() && w.back() != '-') w += '-';
    }
    while (!w.empty() && w.back() == '-') w.pop_back();
    return w;
}

std::string codec_text(OSType c) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char ch = static_cast<char>((c >> shift) & 0xff);
        s += (ch >= 0x20 && ch < 0x7f && ch != '\t') ? ch : '?';
    }
    return s;
}

// Writes the images found in one container's bytes. `place` begins each
// file's name ("track1_sample0001_"), `where` says it in messages and the
// manifest's columns are `columns`. Returns the number of failures.
int write_images(const unsigned char *bytes, int64_t size, const std::string &place, const std::string &where,
                 const std::string &columns, Folder &folder, std::string &manifest) {
    NRImageAtom *images = nullptr;
    int32_t count = 0;
    Text why;
    if (nr_find_image_atoms(bytes, size, &images, &count, why.out()) != noErr) {
        tool_error("%s: %s", where.c_str(), why.c_str());
        return 1;
    }
    int failures = 0;
    for (int32_t i = 0; i < count; ++i) {
        const NRImageAtom &im = images[i];
        std::string name = place + "image" + std::to_string(im.imageID);
        const std::string word = file_word(im.name);
        if (!word.empty()) name += "_" + word;
        name += ".png";
        const std::string about = where + ", image " + std::to_string(im.imageID);
        std::string line = name + "\t" + columns + "\t" + std::to_string(im.imageID) + "\t" + im.name + "\t";
        if (im.offset < 0) {
            const char *what = im.reference ? "the image lies behind a data reference, which is not loaded"
                                            : "the image has no data";
            tool_error("%s: %s", about.c_str(), what);
            manifest += line + "\t\t\tskipped: " + what + "\n";
            ++failures;
            continue;
        }
        NRImageInfo info{};
        Text described;
        if (nr_describe_image_atom(bytes + im.offset, im.size, &info, described.out()) == noErr)
            line += codec_text(info.codec) + "\t";
        else
            line += "\t";
        NRPicture picture{};
        uint8_t *png = nullptr;
        size_t png_size = 0;
        Text fault;
        int status = nr_decode_image_atom(bytes + im.offset, im.size, &picture, fault.out());
        if (status == noErr) status = nr_picture_to_png(&picture, &png, &png_size, fault.out());
        if (status != noErr) {
            tool_error("%s is skipped: %s", about.c_str(), fault.c_str());
            manifest += line + "\t\tskipped: " + fault.c_str() + "\n";
            nr_picture_dispose(&picture);
            ++failures;
            continue;
        }
        const std::string size_text = std::to_string(picture.width) + "\t" + std::to_string(picture.height);
        nr_picture_dispose(&picture);
        const std::string failed = folder.write_new(name, png, png_size);
        std::free(png);
        if (!failed.empty()) {
            tool_error("cannot save %s: %s", folder.shown(name).c_str(), failed.c_str());
            manifest += line + size_text + "\tnot saved: " + failed + "\n";
            ++failures;
            continue;
        }
        manifest += line + size_text + "\twritten\n";
        nr_print_info("image", folder.shown(name).c_str());
    }
    std::free(images);
    return failures;
}

bool open_folder(const Option &option, const char *flag, Folder &folder) {
    if (!option.has_value) {
        tool_error("%s needs a folder: %s=DIR", flag, flag);
        return false;
    }
    const std::string why = folder.open(option.value);
    if (!why.empty()) {
        tool_error("cannot make the folder %s: %s", shown_path(option.value).c_str(), why.c_str());
        return false;
    }
    return true;
}

// Writes the manifest; false (after the error line) when it cannot be.
bool save_manifest(Folder &folder, const char *name, const std::string &header, const std::string &rows) {
    const std::string text = header + rows;
    const std::string why = folder.write_new(name, text.data(), text.size());
    if (why.empty()) return true;
    tool_error("cannot save %s: %s", folder.shown(name).c_str(), why.c_str());
    return false;
}

constexpr char kImagesHeader[] = "file\ttrack\tsample\timage\tname\tcodec\twidth\theight\tstatus\n";

// The images of every container of the movie.
int movie_images(const Options &o, const NrMovieScan &scan, const std::string &shown) {
    Folder folder;
    if (!open_folder(o.images, "--images", folder) || !clear_earlier_run(folder, o, "--images")) return 1;
    int failures = 0;
    std::string manifest;
    std::vector<unsigned char> bytes;
    for (int32_t i = 0; i < scan.count; ++i) {
        const NrMovieContainer &c = scan.containers[i];
        if (c.size <= 0 || c.size > INT32_MAX) continue;
        bytes.resize(static_cast<size_t>(c.size));
        if (nr_movie_walk_read(scan.walk, c.offset, static_cast<int32_t>(c.size), bytes.data()) != noErr) {
            tool_error("cannot read container %d of %s", i + 1, shown.c_str());
            ++failures;
            continue;
        }
        char number[32];
        std::string place = "track" + std::to_string(c.track) + "_";
        std::string where = shown + ", track " + std::to_string(c.track);
        if (c.sample != 0) {
            std::snprintf(number, sizeof number, "sample%04u_", c.sample);
            where += ", sample " + std::to_string(c.sample);
        } else {
            std::snprintf(number, sizeof number, "container%04d_", i + 1);
            where += ", container " + std::to_string(i + 1);
        }
        place += number;
        const std::string columns = std::to_string(c.track) + "\t" + (c.sample != 0 ? std::to_string(c.sample) : "");
        failures += write_images(bytes.data(), c.size, place, where, columns, folder, manifest);
    }
    if (!save_manifest(folder, kManifestName, kImagesHeader, manifest)) ++failures;
    say_taken(folder, o.images.value);
    return failures > 0 ? 1 : 0;
}

// An NRWriter onto a file descriptor.
int write_fd(void *context, const char *bytes, size_t size) {
    const std::string why = Folder::write_all(*static_cast<int *>(context), bytes, size);
    return why.empty() ? 0 : EIO;
}

// A frame's duration as a fraction of a second that fits two 16-bit fields.
void delay_of(uint32_t duration, int32_t scale, uint16_t *num, uint16_t *den) {
    uint64_t n = duration, d = static_cast<uint64_t>(scale);
    const uint64_t g = std::gcd(n, d);
    if (g > 0) n /= g, d /= g;
    if (n > 0xffff || d > 0xffff) {
        // In milliseconds instead, up to about 65 seconds.
        n = std::min<uint64_t>(0xffff, (static_cast<uint64_t>(duration) * 1000 + d * g / 2) / (d * g));
        d = 1000;
    }
    *num = static_cast<uint16_t>(n);
    *den = static_cast<uint16_t>(d);
}

// What --frames keeps while a track's frames come from the renderer: where
// they go, the animation being written, and the failures so far.
struct TrackFrames {
    const std::string *shown;
    int32_t track;
    Folder *folder;
    std::string *manifest;
    NRSpriteTrack t;
    uint32_t samples;
    int32_t scale;
    std::string animation;
    int anim_fd = -1;
    NRWriter writer{};
    NRApng apng = nullptr;
    uint32_t last = 0;  // the last sample rendered
    int32_t width = 0, height = 0;
    int64_t duration = 0;          // of the frames so far
    std::string animation_failed{};  // why the animation is not saved
    int failures = 0;
};

// One frame: its PNG, its manifest row and its share of the animation. A
// file that cannot be saved is said and counted; the frames go on.
int save_frame(void *context, const NRPicture *frame, int64_t time, uint32_t duration, uint32_t s, char **) {
    TrackFrames &r = *static_cast<TrackFrames *>(context);
    Folder &folder = *r.folder;
    Text why;
    r.last = s;
    say_left_out(*r.shown, r.track, s, nr_sprite_track_left_out(r.t));
    if (s == 1) {
        const std::string taken = folder.create(r.animation, &r.anim_fd);
        if (!taken.empty()) {
            tool_error("cannot save %s: %s", folder.shown(r.animation).c_str(), taken.c_str());
            r.animation_failed = taken;
            ++r.failures;
        } else {
            r.writer = NRWriter{write_fd, &r.anim_fd};
            if (nr_apng_begin(&r.writer, frame->width, frame->height, r.samples, &r.apng, why.out()) != noErr) {
                tool_error("cannot save %s: %s", folder.shown(r.animation).c_str(), why.c_str());
                r.animation_failed = why.c_str();
                ++r.failures;
            }
        }
    }
    char name[64];
    std::snprintf(name, sizeof name, "track%d_frame%04u.png", r.track, s);
    uint8_t *png = nullptr;
    size_t png_size = 0;
    std::string failed;
    if (nr_picture_to_png(frame, &png, &png_size, why.out()) != noErr) failed = why.c_str();
    else failed = folder.write_new(name, png, png_size);
    std::free(png);
    if (!failed.empty()) {
        tool_error("cannot save %s: %s", folder.shown(name).c_str(), failed.c_str());
        ++r.failures;
    } else {
        nr_print_info("frame", folder.shown(name).c_str());
    }
    r.width = frame->width;
    r.height = frame->height;
    r.duration = time + duration;
    *r.manifest += std::string(name) + "\t" + std::to_string(r.track) + "\t" + std::to_string(s) + "\t" +
                   std::to_string(time) + "\t" + std::to_string(duration) + "\t" + std::to_string(r.scale) + "\t" +
                   std::to_string(frame->width) + "\t" + std::to_string(frame->height) + "\t" +
                   (failed.empty() ? std::string("written") : "not saved: " + failed) + "\n";
    if (r.apng != nullptr) {
        uint16_t num = 0, den = 0;
        delay_of(duration, r.scale, &num, &den);
        if (nr_apng_frame(r.apng, frame, num, den, why.out()) != noErr) {
            tool_error("cannot save %s: %s", folder.shown(r.animation).c_str(), why.c_str());
            r.animation_failed = why.c_str();
            nr_apng_end(r.apng, nullptr);
            r.apng = nullptr;
            ++r.failures;
        }
    }
    return noErr;
}

// One sprite track's frames and its animation, from the library's renderer.
// Returns the number of failures.
int track_frames(const NrMovieScan &scan, int32_t track, const std::string &shown, Folder &folder,
                 std::string &manifest, uint32_t *cannot) {
    NRMovieTrackInfo info{};
    NRSpriteTrack t = open_sprite_track_or_say(scan, track, shown, &info);
    if (t == nullptr) return 1;
    TrackFrames r{&shown, track, &folder, &manifest, t, info.sampleCount, nr_sprite_track_time_scale(t),
                  "track" + std::to_string(track) + "_animation.png"};
    Text why;
    const NRFrameSink sink{save_frame, &r};
    if (nr_sprite_track_render(t, &sink, why.out()) != noErr) {
        // The frames before it are kept; the animation ends where they do.
        tool_error("%s, track %d, sample %u: %s", shown.c_str(), track, r.last + 1, why.c_str());
        ++r.failures;
    }
    if (r.apng != nullptr) {
        if (nr_apng_end(r.apng, why.out()) != noErr) {
            tool_error("cannot save %s: %s", folder.shown(r.animation).c_str(), why.c_str());
            r.animation_failed = why.c_str();
            ++r.failures;
        } else {
            nr_print_info("animation", folder.shown(r.animation).c_str());
        }
    }
    if (r.anim_fd >= 0 && ::close(r.anim_fd) != 0 && r.animation_failed.empty()) {
        r.animation_failed = std::strerror(errno);
        ++r.failures;
    }
    // An animation this run made but could not finish is removed: a file
    // in the way was never opened, and stays.
    if (r.anim_fd >= 0 && !r.animation_failed.empty()) folder.remove(r.animation);
    // The animation's row: no sample, from time 0 for the frames' whole
    // duration.
    if (r.last > 0) {
        manifest += r.animation + "\t" + std::to_string(track) + "\t\t0\t" + std::to_string(r.duration) + "\t" +
                    std::to_string(r.scale) + "\t" + std::to_string(r.width) + "\t" + std::to_string(r.height) + "\t" +
                    (r.animation_failed.empty() ? std::string("written") : "not saved: " + r.animation_failed) + "\n";
    }
    *cannot |= nr_sprite_track_cannot_draw(t);
    nr_sprite_track_dispose(t);
    return r.failures;
}

int movie_frames(const Options &o, const NrMovieScan &scan, const std::string &shown) {
    Folder folder;
    if (!open_folder(o.frames, "--frames", folder) || !clear_earlier_run(folder, o, "--frames")) return 1;
    int failures = 0;
    int tracks_drawn = 0;
    uint32_t cannot = 0;
    std::string manifest;
    const int32_t tracks = nr_movie_walk_track_count(scan.walk);
    for (int32_t n = 1; n <= tracks; ++n) {
        NRMovieTrackInfo info{};
        if (nr_movie_walk_track(scan.walk, n, &info) != noErr || info.handlerType != 0x73707274 /* sprt */) continue;
        ++tracks_drawn;
        failures += track_frames(scan, n, shown, folder, manifest, &cannot);
    }
    if (tracks_drawn == 0) {
        tool_error("%s has no sprite track to draw", shown.c_str());
        return 1;
    }
    say_cannot_draw(shown, cannot);
    if (!save_manifest(folder, kManifestName, "file\ttrack\tsample\ttime\tduration\ttime scale\twidth\theight\tstatus\n",
                       manifest))
        ++failures;
    say_taken(folder, o.frames.value);
    return failures > 0 ? 1 : 0;
}

}  // namespace

int run_images(const Options &o, const Source &in) {
    if (!nr_pictures_supported()) {
        tool_error("--images: %s", no_pictures_reason().c_str());
        return 2;
    }
    Document doc;
    if (!load_document(in.name, &doc)) return 1;
    Folder folder;
    if (!open_folder(o.images, "--images", folder) || !clear_earlier_run(folder, o, "--images")) return 1;
    std::string manifest;
    const auto *bytes = reinterpret_cast<const unsigned char *>(*doc.c);
    int failures = write_images(bytes, nr_document_size(doc.c), "", shown_path(in.name), "\t", folder, manifest);
    if (!save_manifest(folder, kManifestName, kImagesHeader, manifest)) ++failures;
    say_taken(folder, o.images.value);
    return failures > 0 ? 1 : 0;
}

int run_movie_pictures(const Options &o, const Source &in) {
    const char *flag = o.images.given ? "--images" : "--frames";
    if (!nr_pictures_supported()) {
        tool_error("%s: %s", flag, no_pictures_reason().c_str());
        return 2;
    }
    if (o.json.given || o.extract.given || (o.images.given && o.frames.given)) {
        tool_error("use one of --json, --extract, --images and --frames with --movie");
        return 2;
    }
    const std::string shown = shown_path(in.name);
    NrMovieScan scan;
    if (const int refused = open_movie_or_say(in.name, &scan); refused != 0) return refused;
    const int status = o.images.given ? movie_images(o, scan, shown) : movie_frames(o, scan, shown);
    nr_dispose_movie_scan(&scan);
    return status;
}
