// damage.cpp - the words for damage, once for every mode: the short
// form that the JSON document, the edits and the comparisons give ("child 2
// of 3 of atom 'vide'[1] claims ..."), and the findings of a whole check,
// one line each, with where the bytes are.
#include <string>

#include "pellorkit/document/document.h"
#include "toolbox/toolbox.h"
#include "toolbox/atom_layout.h"

namespace nr {

// Builds the short phrase for one damage record. The quoted parent type and id are built only for
// child and nesting damage, since root damage has no parent. In the no-root case the tests run
// from the widest cause to the narrowest: no container at all, then a file that ends inside the
// 12-byte header, then a root header that does not fit (claimed is negative), then a root smaller
// than its header, and otherwise a root larger than the file. For example, claimed 100 with room
// 40 reads "the root atom claims 100 bytes, but the file has 40 left".
std::string damage_words(const NRWalkDamage &d, const NRContainerLayout &layout) {
    std::string parent;
    if (d.kind == kNRDamageChild || d.kind == kNRDamageNesting) {
        parent = "'";
        put_json_type_plain(parent, d.parent_type);
        parent += "'[" + std::to_string(d.parent_id) + "]";
    }
    const std::string room = std::to_string(d.room);
    const std::string claimed = std::to_string(d.claimed);
    switch (d.kind) {
    case kNRDamageNoRoot:
        if (d.status == invalidAtomContainerErr) return "there is no container";
        if (layout.header_present < kAtomContainerHeaderSize)
            return "the file holds " + std::to_string(layout.size) +
                   " bytes, fewer than the 12-byte container header";
        if (d.claimed < 0) return "the root atom's 20-byte header does not fit: " + room + " bytes are left";
        if (d.claimed < kAtomHeaderSize)
            return "the root atom claims " + claimed + " bytes, fewer than its 20-byte header";
        return "the root atom claims " + claimed + " bytes, but the file has " + room + " left";
    case kNRDamageChild: {
        const std::string child = "child " + std::to_string(d.child_index) + " of " +
                                  std::to_string(d.child_count) + " of atom " + parent;
        // A room of 0 means the parent's extent ends exactly where this child would begin, so
        // nothing of the child is present.
        if (d.room == 0) return child + " is missing: its parent ends where it should start";
        // A negative claimed means no child header could be read in the bytes left, so there is no
        // size to quote.
        if (d.claimed < 0) return child + " needs a 20-byte header, but its parent has " + room + " bytes left";
        if (d.claimed < kAtomHeaderSize)
            return child + " claims " + claimed + " bytes, fewer than its 20-byte header";
        return child + " claims " + claimed + " bytes, but its parent has " + room + " left";
    }
    case kNRDamageNesting:
        return "child " + std::to_string(d.child_index) + " of atom " + parent + " lies deeper than " +
               std::to_string(kQTMaxAtomNesting) + " levels";
    // Any other kind value falls here rather than producing an empty string.
    default:
        return "unknown damage";
    }
}

namespace {

// A walk visitor that keeps the first damage it is handed. Returning 1 from on_damage makes the
// walk stop there, so later damage never overwrites the first.
struct FirstDamage {
    bool damaged = false;
    NRWalkDamage damage{};
    static int on_damage(void *context, const NRWalkDamage *d) {
        auto *f = static_cast<FirstDamage *>(context);
        f->damaged = true;
        f->damage = *d;
        return 1;
    }
};

}  // namespace

// Returns an empty string with status 0 when the walk finds no damage. Otherwise it returns "at
// byte N: " followed by the phrase. The layout is read only after damage is found, because
// damage_offset and damage_words both need it.
std::string first_damage_words(QTAtomContainer container, int *status) {
    if (status != nullptr) *status = 0;
    FirstDamage first;
    const NRWalkVisitor visitor{nullptr, nullptr, FirstDamage::on_damage};
    nr_walk_container(container, &visitor, &first);
    if (!first.damaged) return std::string();
    // A negative damage status is passed on unchanged. Any other status becomes -1, so a caller
    // can always tell damage from a status of 0.
    if (status != nullptr) *status = first.damage.status < 0 ? first.damage.status : -1;
    NRContainerLayout layout{};
    nr_container_layout(container, &layout);
    return "at byte " + std::to_string(damage_offset(first.damage, layout)) + ": " +
           damage_words(first.damage, layout);
}

// Returns the byte offset to quote for the damage. It is the walk's offset, except when the file
// is too short for the container header.
int64_t damage_offset(const NRWalkDamage &d, const NRContainerLayout &layout) {
    // The walk places a missing root at byte 12; when the file ends inside
    // the container header, the header (at byte 0) is what is cut short.
    if (d.kind == kNRDamageNoRoot && layout.header_present < kAtomContainerHeaderSize) return 0;
    return d.offset;
}

}  // namespace nr

// ---- the findings of a check ----------------------------------------------------

namespace {

// Renders an atom as its quoted type text followed by its id in brackets.
std::string atom_name(QTAtomType type, QTAtomID id) {
    return "'" + nr::type_text(type) + "'[" + std::to_string(id) + "]";
}

}  // namespace

namespace nr {

// Uses the singular only for exactly 1, so both 0 and 2 read "bytes".
std::string bytes_word(int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Describes the bytes between the end of a parent's last child and the end of the parent itself.
std::string slack_words(const NRAtomInfo &a) {
    return bytes_word(a.slack_size) + " at offset " + std::to_string(a.slack_offset) +
           " after the last child of atom " + atom_name(a.type, a.id) + " at offset " + std::to_string(a.atom) +
           " belong to no atom";
}

std::string trailing_words(const NRContainerLayout &layout) {
    return bytes_word(layout.trailing_size) + " at offset " + std::to_string(layout.trailing_offset) +
           " after the root atom belong to no atom";
}

// The longer, offset-bearing lines of a check. The line callback's nonzero result stops the run
// and is returned as it is. Root damage measures the file with nr_document_size. The shortfall it
// quotes is claimed minus room; for example, claimed 100 with room 40 reads "ends 60 bytes before
// it does".
int damage_lines(QTAtomContainer container, const NRWalkDamage &damage, const DamageLine &line) {
    const NRWalkDamage *d = &damage;
    const std::string at = " at offset " + std::to_string(d->offset);
    if (d->kind == kNRDamageNoRoot) {
        const int32_t size = nr_document_size(container);
        // If no root header was read and the file is shorter than the container header, the fault
        // is the header itself, so the line points at offset 0.
        if (d->claimed < 0 && size < kAtomContainerHeaderSize)
            return line(0, "the file is " + bytes_word(size) +
                               " long, too short for the 12-byte container header at offset 0");
        if (d->claimed < 0)
            return line(d->offset, "the file is " + bytes_word(size) +
                                       " long, too short for the 20-byte header of the root atom" + at);
        if (d->claimed < kAtomHeaderSize)
            return line(d->offset, "the root atom" + at + " claims " + bytes_word(d->claimed) +
                                       ", less than its 20-byte header");
        return line(d->offset, "the root atom" + at + " claims " + bytes_word(d->claimed) +
                                   ", but the file ends " + bytes_word(d->claimed - d->room) + " before it does");
    }
    const std::string parent = atom_name(d->parent_type, d->parent_id);
    if (d->kind == kNRDamageNesting) {
        return line(d->offset, "atom" + at + " under " + parent + " is nested deeper than " +
                                   std::to_string(kQTMaxAtomNesting) + " levels; it and its children are not read");
    }
    const std::string counts = parent + " counts " + std::to_string(d->child_count) + " children";
    int stop = 0;
    // When no room is left, the parent's data ran out before this child, and child_index - 1 is
    // the last child that was read.
    if (d->room <= 0) {
        stop = line(d->offset, "atom " + counts + ", but its data ends" + at + " after child " +
                                   std::to_string(d->child_index - 1));
    } else if (d->claimed < 0) {
        stop = line(d->offset, "child " + std::to_string(d->child_index) + " of atom " + parent + at +
                                   " needs a 20-byte header, but its parent has " + bytes_word(d->room) + " left");
    } else {
        const std::string child = "atom " + atom_name(d->child_type, d->child_id) + at;
        if (d->claimed < kAtomHeaderSize)
            stop = line(d->offset, child + " claims " + bytes_word(d->claimed) + ", less than its 20-byte header");
        else
            stop = line(d->offset, child + " claims " + bytes_word(d->claimed) + ", but its parent " + parent +
                                       " has " + std::to_string(d->room) + " left");
    }
    // A stop requested by the callback takes precedence over the follow-up line about unread
    // children.
    if (stop != 0) return stop;
    // This second line is written only when some room remained; for example, child_index 2 of 5
    // gives "children 3 to 5 are not read".
    if (d->room > 0 && d->child_index < d->child_count)
        return line(d->offset, "atom " + counts + "; children " + std::to_string(d->child_index + 1) + " to " +
                                   std::to_string(d->child_count) + " are not read");
    return 0;
}

}  // namespace nr

namespace {

// Accumulates the findings of one check. errors counts the error lines, and stopped holds the
// callback's latest return value, which the caller tests.
struct Check {
    QTAtomContainer c;
    int (*found)(void *, const NRFinding *);
    void *context;
    int errors = 0;
    int stopped = 0;

    // The count is raised before the callback runs. The finding's text points into `text`, so it
    // is valid only for the duration of the callback.
    int line(bool error, int64_t offset, const std::string &text) {
        if (error) ++errors;
        const NRFinding f{error ? 1 : 0, offset, text.c_str(), "", 0};
        stopped = found != nullptr ? found(context, &f) : 0;
        return stopped;
    }
};

int check_leave(void *context, const NRAtomInfo *a) {
    auto *k = static_cast<Check *>(context);
    // Reports slack only for atoms that have children, and as a warning rather than an error.
    if (a->child_count != 0 && a->slack_size > 0) return k->line(false, a->slack_offset, nr::slack_words(*a));
    return 0;
}

int check_damage(void *context, const NRWalkDamage *d) {
    auto *k = static_cast<Check *>(context);
    // Turns each piece of walk damage into error lines through damage_lines. A nonzero return from
    // the line callback stops the walk.
    return nr::damage_lines(k->c, *d, [k](int64_t offset, const std::string &text) { return k->line(true, offset, text); });
}

}  // namespace

extern "C" {

char *nr_damage_words(QTAtomContainer container, const NRWalkDamage *damage) {
    // A null damage record yields a fixed phrase instead of reading the layout.
    if (damage == nullptr) return nr::dup("no damage");
    NRContainerLayout layout{};
    nr_container_layout(container, &layout);
    return nr::dup(nr::damage_words(*damage, layout));
}

int nr_document_damage(QTAtomContainer container, char **words) {
    if (words != nullptr) *words = nullptr;
    int status = 0;
    const std::string text = nr::first_damage_words(container, &status);
    // `words` is set only when there is damage, so on success it stays null.
    if (status != 0 && words != nullptr) *words = nr::dup(text);
    return status;
}

// Returns the callback's nonzero value if it stopped the check, and otherwise the number of error
// lines. The walk's own return value is not used; only `stopped` decides. Trailing bytes are
// reported last, as a warning.
int nr_check_document(QTAtomContainer container, int (*found)(void *context, const NRFinding *finding),
                      void *context) {
    Check k{container, found, context};
    NRWalkVisitor visitor{};
    visitor.leave = check_leave;
    visitor.damage = check_damage;
    nr_walk_container(container, &visitor, &k);
    if (k.stopped != 0) return k.stopped;
    NRContainerLayout layout{};
    // root_size is nonzero only when the root fits in the block, so trailing bytes are reported
    // only after a readable root.
    if (nr_container_layout(container, &layout) == noErr && layout.root_size != 0 && layout.trailing_size > 0)
        k.line(false, layout.trailing_offset, nr::trailing_words(layout));
    if (k.stopped != 0) return k.stopped;
    return k.errors;
}

}  // extern "C"
