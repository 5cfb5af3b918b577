// get.cpp - --get: one atom's value on standard output, as hex, text, raw
// bytes, an integer, a type or its decoded value; a parent as its JSON subtree.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>

#include "pellorkit/core/hex.h"
#include "tessik/common.h"
#include "tessik/modes.h"

namespace {


}  // namespace

// Resolves the --get path in the source and writes the atom it names. A parent is written as JSON
// whatever --as says; a leaf is written in the --as form. Returns 0 when all went well, 1 on a bad
// option, path, leaf or damage, load_document's status when the file cannot be loaded, and
// output_failed's code when writing fails.
int run_get(const Options &o, const Source &source) {
    const char *atom_path = o.get.value;
    const char *as = o.as_kind;
    enum As { kHexOut, kTextOut, kRawOut, kIntOut, kUintOut, kTypeOut, kValueOut, kWordsOut } mode;
    const std::string_view a(as);
    // The --as word is checked before anything is loaded, so a bad word fails even when the file
    // cannot be read.
    if (a == "hex") mode = kHexOut;
    else if (a == "text") mode = kTextOut;
    else if (a == "raw") mode = kRawOut;
    else if (a == "int") mode = kIntOut;
    else if (a == "uint") mode = kUintOut;
    else if (a == "type") mode = kTypeOut;
    else if (a == "value") mode = kValueOut;
    else if (a == "words") mode = kWordsOut;
    else {
        tool_error("--as=%s: use hex, text, raw, int, uint, type, value or words", as);
        return 1;
    }
    AtomPath steps;
    Text why;
    // A path of types is read before the file; one with names once the
    // file is there to say what they name.
    Document in;
    // Only when the path does not parse on its own is the document loaded, and the path parsed
    // again against it and source.family. The later load skips when in.c is already set, so the
    // file is read once.
    if (nr_path_parse(atom_path, &steps.p, why.out()) != 0) {
        if (!load_document(source, &in)) return in.status;
        if (nr_path_parse_in(in.c, source.family, atom_path, &steps.p, why.out()) != 0) {
            tool_error("%s: --get=%s: bad path: %s", shown_name(source).c_str(), atom_path, why.c_str());
            return 1;
        }
    }
    if (in.c == nullptr && !load_document(source, &in)) return in.status;
    int32_t found = 0;
    // On failure `found` holds how far the path matched, which nr_path_missing_words turns into
    // words.
    const QTAtom atom = nr_path_resolve(in.c, &steps.p, &found, nullptr);
    if (atom < 0) {
        Text missing(nr_path_missing_words(in.c, &steps.p, found));
        tool_error("%s: %s", shown_name(source).c_str(), missing.c_str());
        return 1;
    }
    OutSink out(STDOUT_FILENO);
    if (nr_atom_child_count(in.c, atom) != 0) {
        // Damage inside the subtree ends the JSON at the damage, still
        // whole; the status says the data is not all there.
        const int written = nr_json_write_atom(in.c, atom, steps.p.count, 0, out.writer());
        if (written > 0) return output_failed(written);
        out.put('\n');
        if (written != 0) {
            if (!out.flush()) return output_failed(out.error());
            const std::string where = quoted_path(steps.p, steps.p.count);
            Text words;
            nr_document_damage(in.c, words.out());
            tool_error("%s: %s is damaged, %s; the atoms after the damage are left out; run tessik --check",
                       shown_name(source).c_str(), where.c_str(), words.c_str());
            return 1;
        }
        return out.flush() ? 0 : output_failed(out.error());
    }
    const unsigned char *data = nullptr;
    const int32_t size = nr_atom_data(in.c, atom, &data);
    // A negative size means the leaf's bytes cannot be read from the container.
    if (size < 0) {
        Text damage;
        nr_document_damage(in.c, damage.out());
        tool_error("%s: %s cannot be read: damaged container%s%s; run tessik --check", shown_name(source).c_str(),
                   quoted_path(steps.p, steps.p.count).c_str(), damage.empty() ? "" : ", ", damage.c_str());
        return 1;
    }
    const unsigned char *bytes = data;
    const auto n = static_cast<size_t>(size);
    // The place is taken from the path, then its family from the container, before the dictionary
    // describes the leaf. Every branch reaches nr_leaf_meaning_dispose, which is why failure sets
    // `ok` instead of returning.
    if (mode == kValueOut || mode == kWordsOut) {
        NRAtomPlace place{};
        NRLeafMeaning m{};
        nr_path_place(in.c, &steps.p, &place);
        place.family = nr_container_family(in.c, source.family);
        nr_describe_leaf(&place, steps.p.steps[steps.p.count - 1].type, data, size, &m);
        const std::string where = path_string(steps.p, steps.p.count);
        bool ok = false;
        if (!m.known)
            tool_error("%s: the dictionary does not know '%s'; use --as=hex, text, int, uint or type",
                       shown_name(source).c_str(), where.c_str());
        else if (!m.decoded)
            tool_error("%s: '%s' (%s) is not decoded: %s", shown_name(source).c_str(), where.c_str(), m.name, m.why);
        else
            ok = true;
        if (ok) {
            out.put(mode == kWordsOut ? m.words : m.value);
            out.put('\n');
        }
        nr_leaf_meaning_dispose(&m);
        if (!ok) return 1;
        return out.flush() ? 0 : output_failed(out.error());
    }
    const bool want_int = mode == kIntOut || mode == kUintOut;
    // Widths are checked before the switch reads any bytes: a 3-byte leaf with --as=int is
    // refused, as is a 2-byte leaf with --as=type.
    if ((want_int && n != 1 && n != 2 && n != 4 && n != 8) || (mode == kTypeOut && n != 4)) {
        tool_error("%s: '%s' holds %zu bytes; --as=%s reads %s", shown_name(source).c_str(),
                   path_string(steps.p, steps.p.count).c_str(), n, as, want_int ? "1, 2, 4 or 8" : "4");
        return 1;
    }
    switch (mode) {
    case kHexOut: {
        std::string &buf = out.buffer();
        // Each byte becomes its high nibble's digit, then its low one's. After every 65536 bytes
        // (i = 65535, 131071, …) the buffer may be flushed, which bounds its size on large leaves.
        for (size_t i = 0; i < n; ++i) {
            buf.push_back(nr_hex_digits[bytes[i] >> 4]);
            buf.push_back(nr_hex_digits[bytes[i] & 15]);
            if ((i & 0xffff) == 0xffff) out.maybe_flush();
        }
        out.put('\n');
        break;
    }
    case kTextOut:
    case kRawOut:
        // The n > 0 test avoids building a view from a null pointer. `raw` writes the bytes
        // exactly; `text` adds a newline.
        if (n > 0) out.put(std::string_view(reinterpret_cast<const char *>(bytes), n));
        if (mode == kTextOut) out.put('\n');
        break;
    case kIntOut:
    case kUintOut: {
        uint64_t v = 0;
        // Bytes are read big-endian: FF FE gives 0xFFFE, which uint prints as 65534. For int, bits
        // = 16 and bit 15 is set, so the high bits are filled and it prints -2. An 8-byte value
        // needs no fill, and the bits < 64 test keeps the shift in range.
        for (size_t i = 0; i < n; ++i) v = v << 8 | bytes[i];
        char text[32];
        if (mode == kUintOut) {
            std::snprintf(text, sizeof text, "%llu\n", static_cast<unsigned long long>(v));
        } else {
            const unsigned bits = static_cast<unsigned>(n * 8);
            // Sign-extend from the value's own width.
            if (bits < 64 && (v >> (bits - 1)) != 0) v |= ~uint64_t{0} << bits;
            std::snprintf(text, sizeof text, "%lld\n", static_cast<long long>(v));
        }
        out.put(text);
        break;
    }
    case kValueOut:
    case kWordsOut: break;  // printed above
    case kTypeOut:
        // The four bytes form a big-endian type code that nr_type_text writes as text.
        out.put(Text(nr_type_text(static_cast<QTAtomType>(bytes[0]) << 24 | static_cast<QTAtomType>(bytes[1]) << 16 |
                                  static_cast<QTAtomType>(bytes[2]) << 8 | bytes[3]))
                    .c_str());
        out.put('\n');
        break;
    }
    return out.flush() ? 0 : output_failed(out.error());
}
