// diff.cpp - two containers compared atom by atom. Both trees are read
// with the checked walk into flat lists (depth first, each atom knowing where
// its subtree ends); then matched atoms are compared from the root down.
// Children are matched by type, ID and order among equals, and a subtree
// whose stored bytes are the same on both sides is skipped with one
// comparison of its bytes. Every byte compared lies inside an atom that the
// walk checked.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "pellorkit/document/document.h"
#include "toolbox/toolbox.h"
#include "pellorkit/meaning/dictionary.h"
#include "pellorkit/core/hex.h"
#include "toolbox/atom_layout.h"

namespace {

using nr::step_text;
using nr::type_text;

// One atom in the flat depth-first list. off and size locate its bytes in the block, and count is
// its child count. For a root with two leaf children the list holds indices 0, 1 and 2, with ends
// 3, 2 and 3. The slack fields are set only for parents.
struct Node {
    uint32_t off;
    uint32_t size;
    QTAtomType type;
    QTAtomID id;
    uint16_t reserved1;
    uint16_t count;
    uint32_t reserved2;
    uint32_t end;  // index just past the subtree
    int32_t slack_off;
    int32_t slack_size;
    const unsigned char *data;  // a leaf's data as the walk hands it out
    int32_t data_size;
};

// One container's list plus the walk's working state. open is a stack of parents entered but not
// yet left, and damage keeps the last damage report.
struct Tree {
    QTAtomContainer c = nullptr;
    const unsigned char *base = nullptr;
    std::vector<Node> nodes;
    std::vector<uint32_t> open;
    NRWalkDamage damage{};
    bool damaged = false;
};

// Appends atoms in the order the walk enters them, so a parent's index is below every index in its
// subtree. end starts at index + 1, which is right for a leaf; a parent goes on open so tree_leave
// can set its end.
int tree_enter(void *context, const NRAtomInfo *a) {
    auto *t = static_cast<Tree *>(context);
    const auto index = static_cast<uint32_t>(t->nodes.size());
    t->nodes.push_back(Node{static_cast<uint32_t>(a->atom), a->size, a->type, a->id, a->reserved1,
                            a->child_count, a->reserved2, index + 1, 0, 0, a->data, a->data_size});
    if (a->child_count != 0) t->open.push_back(index);
    return 0;
}

// Enter and leave nest, so the top of open is the parent being left. Every descendant has been
// appended by now, so the list's size is the index just past its subtree.
int tree_leave(void *context, const NRAtomInfo *a) {
    auto *t = static_cast<Tree *>(context);
    if (a->child_count == 0) return 0;
    Node &n = t->nodes[t->open.back()];
    n.end = static_cast<uint32_t>(t->nodes.size());
    n.slack_off = a->slack_offset;
    n.slack_size = a->slack_size;
    t->open.pop_back();
    return 0;
}

// Any damage marks the tree, which makes read_tree return false.
int tree_damage(void *context, const NRWalkDamage *d) {
    auto *t = static_cast<Tree *>(context);
    t->damage = *d;
    t->damaged = true;
    return 1;
}

// Walks one container into its list; false when it is damaged.
bool read_tree(QTAtomContainer c, Tree *t) {
    t->c = c;
    t->base = reinterpret_cast<const unsigned char *>(*c);
    NRWalkVisitor visitor{};
    visitor.enter = tree_enter;
    visitor.leave = tree_leave;
    visitor.damage = tree_damage;
    nr_walk_container(c, &visitor, t);
    // A walk that entered no atom also fails.
    return !t->damaged && !t->nodes.empty();
}

// Writes hex without spaces. Up to 32 bytes are shown whole; longer data shows its first 16 bytes,
// "...", its last 16 and its count, so 40 bytes give 32 digits, "...", 32 digits and " (40
// bytes)". No bytes gives "(empty)".
std::string hex_of(const unsigned char *p, size_t n) {
    const char *kHex = nr_hex_digits;
    if (n == 0) return "(empty)";
    std::string s;
    auto put = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            s += kHex[p[i] >> 4];
            s += kHex[p[i] & 15];
        }
    };
    if (n <= 32) {
        put(0, n);
    } else {
        put(0, 16);
        s += "...";
        put(n - 16, n);
        s += " (" + std::to_string(n) + " bytes)";
    }
    return s;
}

// The comparison of two read trees. differ records whether any difference was met. stopped holds
// the first nonzero callback result; after it, no more callbacks are made, but the comparison runs
// on.
struct Diff {
    const Tree &a;
    const Tree &b;
    int (*found)(void *, const NRDifference *);
    void *context;
    bool differ = false;
    int stopped = 0;
    int32_t family_a = kNRFamilyUnknown;
    int32_t family_b = kNRFamilyUnknown;

    // A leaf's decoded value when the dictionary knows it and its bytes fit.
    static bool decoded(const Node &n, int32_t family, QTAtomType parent, int32_t depth,
                        int32_t selector, std::string *text) {
        // Only leaves below the root are decoded. A missing row or data that does not decode gives
        // false, so the caller shows hex.
        if (n.count != 0 || depth == 0) return false;
        const NRAtomPlace place{family, parent, depth, selector, n.id};
        const nr::dict::Row *row = nr::dict::find(place, n.type);
        if (row == nullptr) return false;
        std::vector<nr::dict::Field> fields;
        std::string why;
        if (!nr::dict::decode(*row, n.data, static_cast<size_t>(n.data_size), &fields, &why))
            return false;
        *text = nr::dict::value_text(*row, fields);
        return true;
    }

    void line(char mark, const std::string &path, const std::string &rest) {
        differ = true;
        // differ is set before the stop check, so a difference still counts after a stop or when
        // no callback was given.
        if (stopped != 0 || found == nullptr) return;
        const NRDifference d{mark, path.c_str(), rest.c_str()};
        stopped = found(context, &d);
    }

    static std::string value(const Node &n) {
        // A parent shows its child count, so a leaf that became a parent reads like "0a0b -> (2
        // children)".
        if (n.count != 0) return "(" + std::to_string(n.count) + " children)";
        return hex_of(n.data, static_cast<size_t>(n.data_size));
    }

    static void children(const Tree &t, uint32_t parent, std::vector<uint32_t> *list) {
        list->clear();
        // Jumping from each child to its end skips that child's subtree. With parent 0 ending at
        // 5, child 1 ending at 3, and single atoms at 3 and 4, the list is 1, 3, 4.
        for (uint32_t j = parent + 1; j < t.nodes[parent].end; j = t.nodes[j].end) list->push_back(j);
    }

    static std::unordered_map<QTAtomType, int> type_counts(const Tree &t, const std::vector<uint32_t> &list) {
        std::unordered_map<QTAtomType, int> counts;
        for (uint32_t j : list) ++counts[t.nodes[j].type];
        return counts;
    }

    static std::string join(const std::string &prefix, const std::string &step) {
        // At the root the prefix "/" is dropped, so children of the root read as bare steps.
        return prefix == "/" ? step : prefix + "/" + step;
    }

    // A node's layout selector, for its children (see nr_layout_selector).
    static int32_t selector_of(const Tree &t, const Node &n) {
        // Leaves have no children, so their selector is 0.
        return n.count != 0 ? nr_layout_selector(t.c, static_cast<QTAtom>(n.off)) : 0;
    }

    // `parent` is the type of the parent of i and j, and `selectors` the
    // parents' layout selectors in a and in b.
    void compare(uint32_t i, uint32_t j, const std::string &path, QTAtomType parent = 0, int32_t depth = 0,
                 std::pair<int32_t, int32_t> selectors = {}) {
        // Atoms whose stored bytes match in full return at once, subtree included. Otherwise
        // header differences are reported first, then leaf values or the bytes after the last
        // child, then the children. Children are paired by position when both sides list the same
        // types and IDs in the same order, and by the matching below when they do not.
        const Node &x = a.nodes[i];
        const Node &y = b.nodes[j];
        if (x.size == y.size && std::memcmp(a.base + x.off, b.base + y.off, x.size) == 0) return;
        // The same type with a new ID is reported as an ID change; any other difference as both
        // type and ID.
        if (x.type == y.type && x.id != y.id)
            line('~', path, " (ID): " + std::to_string(x.id) + " -> " + std::to_string(y.id));
        else if (x.type != y.type || x.id != y.id)
            line('~', path, " (type and ID): '" + type_text(x.type) + "'[" + std::to_string(x.id) + "] -> '" +
                                type_text(y.type) + "'[" + std::to_string(y.id) + "]");
        if (x.reserved1 != y.reserved1 || x.reserved2 != y.reserved2) {
            char old_text[32];
            char new_text[32];
            std::snprintf(old_text, sizeof old_text, "%04x %08x", x.reserved1, x.reserved2);
            std::snprintf(new_text, sizeof new_text, "%04x %08x", y.reserved1, y.reserved2);
            line('~', path, std::string(" (reserved fields): ") + old_text + " -> " + new_text);
        }
        if (x.count == 0 || y.count == 0) {
            std::string old_value = value(x);
            std::string new_value = value(y);
            // Equal values mean only the header differed, and that has been reported above.
            if (old_value == new_value) return;
            std::string old_decoded, new_decoded;
            // Decoded values replace the hex only when both sides decode and the decoded texts
            // differ.
            if (decoded(x, family_a, parent, depth, selectors.first, &old_decoded) &&
                decoded(y, family_b, parent, depth, selectors.second, &new_decoded) && old_decoded != new_decoded) {
                old_value = old_decoded;
                new_value = new_decoded;
            }
            line('~', path, ": " + old_value + " -> " + new_value);
            return;
        }
        const size_t sx = static_cast<size_t>(x.slack_size);
        const size_t sy = static_cast<size_t>(y.slack_size);
        // Parents with no slack on either side compare equal, since memcmp of zero bytes does.
        if (sx != sy || std::memcmp(a.base + x.slack_off, b.base + y.slack_off, sx) != 0)
            line('~', path, " (bytes after the last child): " + hex_of(a.base + x.slack_off, sx) + " -> " +
                                hex_of(b.base + y.slack_off, sy));

        // Both atoms' selectors are handed down for their children's dictionary places.
        const std::pair<int32_t, int32_t> below{selector_of(a, x), selector_of(b, y)};
        std::vector<uint32_t> ca;
        std::vector<uint32_t> cb;
        children(a, i, &ca);
        children(b, j, &cb);
        const auto counts_a = type_counts(a, ca);
        const auto counts_b = type_counts(b, cb);
        // A child's step carries an index when its type occurs more than once among the children
        // on either side it is on. counts_a.at is used directly when in_a holds, since n is then
        // one of ca; the b count is checked first.
        auto step = [&](const Node &n, bool in_a, bool in_b) {
            int many = 0;
            if (in_a) many = std::max(many, counts_a.at(n.type));
            if (in_b) many = std::max(many, counts_b.count(n.type) != 0 ? counts_b.at(n.type) : 0);
            return join(path, step_text(n.type, n.id, many > 1));
        };

        // When the types and IDs run in the same order, children are paired by position and none
        // is reported as moved.
        bool same_order = ca.size() == cb.size();
        for (size_t k = 0; same_order && k < ca.size(); ++k)
            same_order = a.nodes[ca[k]].type == b.nodes[cb[k]].type && a.nodes[ca[k]].id == b.nodes[cb[k]].id;
        if (same_order) {
            for (size_t k = 0; k < ca.size(); ++k) compare(ca[k], cb[k], step(a.nodes[ca[k]], true, true), x.type, depth + 1, below);
            return;
        }

        // Type and ID, then order among equals.
        auto key = [](const Node &n) {
            return static_cast<uint64_t>(n.type) << 32 | static_cast<uint32_t>(n.id);
        };
        std::unordered_map<uint64_t, std::vector<uint32_t>> in_b;
        // b's children are grouped by key, in order, and the nth child with a key in a pairs with
        // the nth in b. With two (T, 1) in a and three in b, the first two pair and the third is
        // added.
        for (uint32_t k : cb) in_b[key(b.nodes[k])].push_back(k);
        std::unordered_map<uint64_t, size_t> seen;
        // 0 can stand for none because index 0 is the root, which is never a child.
        std::vector<uint32_t> partner(ca.size(), 0);  // in b, or 0 for none
        // Indexed by node index minus j and sized by j's whole subtree, so every child index fits.
        std::vector<bool> matched(b.nodes[j].end - j, false);
        for (size_t k = 0; k < ca.size(); ++k) {
            const uint64_t kk = key(a.nodes[ca[k]]);
            const size_t nth = seen[kk]++;
            const auto it = in_b.find(kk);
            if (it != in_b.end() && nth < it->second.size()) {
                partner[k] = it->second[nth];
                matched[partner[k] - j] = true;
            }
        }
        // An atom of a type that lost one ID and gained another, in order
        // among its type: the same atom with its ID changed.
        std::unordered_map<QTAtomType, std::vector<uint32_t>> added;
        // Leftover b children are grouped by type, in order, and each leftover a child takes the
        // next of its type. An a child 'T'[3] and a b child 'T'[4], both unmatched, pair up, and
        // compare() then reports ID 3 -> 4.
        for (uint32_t k : cb)
            if (!matched[k - j]) added[b.nodes[k].type].push_back(k);
        std::unordered_map<QTAtomType, size_t> taken;
        for (size_t k = 0; k < ca.size(); ++k) {
            if (partner[k] != 0) continue;
            const QTAtomType type = a.nodes[ca[k]].type;
            const auto it = added.find(type);
            size_t &next = taken[type];
            if (it == added.end() || next >= it->second.size()) continue;
            partner[k] = it->second[next++];
            matched[partner[k] - j] = true;
        }
        // Where each atom stands among its siblings on each side; of those
        // on both sides, the ones outside the longest run kept in order
        // have moved.
        std::unordered_map<uint32_t, size_t> position_b;
        for (size_t k = 0; k < cb.size(); ++k) position_b[cb[k]] = k;
        std::vector<size_t> order;  // positions in b, in a's order
        std::vector<size_t> which;  // their index in ca
        for (size_t k = 0; k < ca.size(); ++k) {
            if (partner[k] == 0) continue;
            order.push_back(position_b[partner[k]]);
            which.push_back(k);
        }
        std::vector<bool> moved(ca.size(), false);
        {
            // Longest increasing run (patience sorting), then the rest.
            std::vector<size_t> tails, tail_at, before(order.size(), SIZE_MAX);
            // tails[at] is the smallest last value of any increasing run of length at + 1 so far,
            // tail_at its index in order, and before links each entry to the one ahead of it in
            // its run. For order 2, 0, 1 the kept run is 0, 1, so a's first child is moved and
            // reads "child 1 -> child 3".
            for (size_t q = 0; q < order.size(); ++q) {
                const size_t at = static_cast<size_t>(
                    std::lower_bound(tails.begin(), tails.end(), order[q]) - tails.begin());
                if (at == tails.size()) {
                    tails.push_back(order[q]);
                    tail_at.push_back(q);
                } else {
                    tails[at] = order[q];
                    tail_at[at] = q;
                }
                before[q] = at > 0 ? tail_at[at - 1] : SIZE_MAX;
            }
            std::vector<bool> kept(order.size(), false);
            // Walking back from the last tail marks one longest run as kept.
            for (size_t q = tail_at.empty() ? SIZE_MAX : tail_at.back(); q != SIZE_MAX; q = before[q]) kept[q] = true;
            for (size_t q = 0; q < order.size(); ++q) moved[which[q]] = !kept[q];
        }
        for (size_t k = 0; k < ca.size(); ++k) {
            const Node &n = a.nodes[ca[k]];
            // Unmatched a children are removed, with paths built from a alone. Positions in the
            // moved line count all children on each side, removed and added ones included.
            if (partner[k] == 0) {
                line('-', step(n, true, false), "");
                continue;
            }
            // An ID changed is said by compare() with both IDs.
            const std::string here = step(n, true, true);
            if (moved[k])
                line('~', here, " (moved): child " + std::to_string(k + 1) + " -> child " +
                                    std::to_string(position_b[partner[k]] + 1));
            compare(ca[k], partner[k], here, x.type, depth + 1, below);
        }
        // Unmatched b children are reported as added after all of a's children, with paths built
        // from b alone.
        for (uint32_t k : cb)
            if (!matched[k - j]) line('+', step(b.nodes[k], false, true), "");
    }
};

}  // namespace

extern "C" {

int nr_diff_documents(QTAtomContainer from, QTAtomContainer to,
                      int (*found)(void *context, const NRDifference *difference), void *context,
                      char **reason) {
    // Leaves both families to nr_container_family.
    return nr_diff_documents_in_families(from, to, kNRFamilyUnknown, kNRFamilyUnknown, found, context, reason);
}

int nr_diff_documents_in_families(QTAtomContainer from, QTAtomContainer to, int32_t from_family, int32_t to_family,
                                  int (*found)(void *context, const NRDifference *difference), void *context,
                                  char **reason) {
    // Returns -1 with a reason for a null or damaged container. Otherwise it returns the
    // callback's stop value if there was one, 1 if any difference was met, or 0. Header bytes are
    // compared raw, then the trees from their roots, then the bytes after each root.
    if (reason != nullptr) *reason = nullptr;
    if (from == nullptr || to == nullptr) {
        nr::set_reason(reason, "no container");
        return -1;
    }
    Tree a;
    Tree b;
    // a is read first; if it is damaged, b is not read and only a's damage is given as the reason.
    for (Tree *t : {&a, &b}) {
        if (!read_tree(t == &a ? from : to, t)) {
            nr::set_reason(reason, "damaged container, " + nr::first_damage_words(t->c, nullptr));
            return -1;
        }
    }
    Diff d{a, b, found, context};
    NRContainerLayout la{};
    NRContainerLayout lb{};
    // The layouts are used only for the bytes after each root.
    nr_container_layout(a.c, &la);
    nr_container_layout(b.c, &lb);
    if (std::memcmp(a.base, b.base, kAtomContainerHeaderSize) != 0)
        d.line('~', "(container header)", ": " + hex_of(a.base, kAtomContainerHeaderSize) + " -> " +
                                                 hex_of(b.base, kAtomContainerHeaderSize));
    d.family_a = nr_container_family(a.c, from_family);
    d.family_b = nr_container_family(b.c, to_family);
    // The walk made node 0 the root on both sides.
    d.compare(0, 0, "/");
    const auto ta = static_cast<size_t>(la.trailing_size);
    const auto tb = static_cast<size_t>(lb.trailing_size);
    // When neither side has trailing bytes, the sizes match and memcmp of zero bytes finds them
    // equal.
    if (ta != tb || std::memcmp(a.base + la.trailing_offset, b.base + lb.trailing_offset, ta) != 0)
        d.line('~', "(bytes after the root)", ": " + hex_of(a.base + la.trailing_offset, ta) + " -> " +
                                                   hex_of(b.base + lb.trailing_offset, tb));
    if (d.stopped != 0) return d.stopped;
    return d.differ ? 1 : 0;
}

}  // extern "C"
