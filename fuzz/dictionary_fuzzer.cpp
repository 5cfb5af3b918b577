// dictionary_fuzzer - the dictionary's decoders and encoders over arbitrary
// input. The first two bytes pick a row of the table, the third what to do
// with the rest: decode it as the leaf's bytes (through the library call and
// the JSON writer too), or read it as a value's text and encode it. Every
// decoded value of an exact row must encode back to the very same bytes,
// and whatever a value's text encodes to must decode and encode again to
// those bytes. The value appended straight to a buffer (the JSON writer's
// way) must be the decoder's text and JSON, and nr_describe_leaf's value, as
// nr_describe_leaf_text's must.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pellorkit.h"
#include "pellorkit/meaning/dictionary.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &detail) {
    std::fprintf(stderr, "dictionary_fuzzer: %s: %s\n", what, detail.c_str());
    std::abort();
}

std::string hex(const std::string &b) {
    std::string s;
    char two[3];
    for (const unsigned char c : b) {
        std::snprintf(two, sizeof two, "%02x", c);
        s += two;
    }
    return s;
}

// Decodes `bytes` under the row; when the row is exact, the value text must
// encode back to them. Returns whether the bytes decoded.
bool decode_round_trip(const nr::dict::Row &row, const std::string &bytes) {
    std::vector<nr::dict::Field> fields;
    std::string why;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const bool decoded = nr::dict::decode(row, p, bytes.size(), &fields, &why);
    std::string json, fast_text;
    if (nr::dict::append_value(row, p, bytes.size(), nr::dict::Form::Json, json) != decoded)
        fail("the JSON writer and the decoder disagree on", hex(bytes));
    std::string fast_why;
    if (nr::dict::append_value(row, p, bytes.size(), nr::dict::Form::Text, fast_text, &fast_why) != decoded)
        fail("the value appended as text and the decoder disagree on", hex(bytes));
    if (!decoded) {
        if (why.empty()) fail("refused without a reason", hex(bytes));
        if (fast_why != why) fail("two reasons for", hex(bytes) + ": " + why + " / " + fast_why);
        if (!json.empty() || !fast_text.empty()) fail("a value written for refused bytes", hex(bytes));
        return false;
    }
    if (json.empty()) fail("no JSON for decoded bytes", hex(bytes));
    const std::string text = nr::dict::value_text(row, fields);
    std::string fields_json;
    nr::dict::put_json_fields(row, fields, fields_json);
    if (json != fields_json) fail(nr::dict::row_name(row), hex(bytes) + ": JSON " + json + ", from the fields " + fields_json);
    if (fast_text != text) fail(nr::dict::row_name(row), hex(bytes) + ": text " + fast_text + ", from the fields " + text);
    (void)nr::dict::value_text_with_units(row, fields);
    if (!nr::dict::row_exact(row)) return true;
    std::string again, error;
    if (!nr::dict::encode_text(row, text, &again, &error))
        fail(nr::dict::row_name(row), "'" + text + "' from " + hex(bytes) + " does not encode: " + error);
    if (again != bytes)
        fail(nr::dict::row_name(row), "'" + text + "' from " + hex(bytes) + " encodes to " + hex(again));
    return true;
}

// The public calls at the row's place must agree with the row.
void public_calls(const nr::dict::Row &row, const std::string &bytes, const std::string &text) {
    const NRAtomPlace place = nr::dict::row_place(row);
    const QTAtomType type = nr::dict::row_type(row);
    NRLeafMeaning m;
    if (nr_describe_leaf(&place, type, bytes.data(), static_cast<int32_t>(bytes.size()), &m) != 0)
        fail("nr_describe_leaf failed on", hex(bytes));
    if (!m.known) fail("the row's own place is not known", nr::dict::row_name(row));
    if (m.decoded == (m.why != nullptr)) fail("decoded and a reason both, or neither", hex(bytes));
    if (m.decoded && (m.value == nullptr || (m.field_count > 0 && m.fields == nullptr))) fail("no value", hex(bytes));
    // The JSON writer's way to the same leaf: the row it finds, its name and
    // its value appended straight into a buffer.
    const nr::dict::Row *found = nr::dict::find(place, type);
    if (found == nullptr || std::strcmp(nr::dict::row_name(*found), m.name) != 0)
        fail("find and nr_describe_leaf name different rows at", nr::dict::row_name(row));
    std::string fast;
    const bool fast_ok = nr::dict::append_value(*found, reinterpret_cast<const unsigned char *>(bytes.data()),
                                                bytes.size(), nr::dict::Form::Text, fast);
    if (fast_ok != (m.decoded != 0)) fail("nr_describe_leaf and the value appended disagree on", hex(bytes));
    if (fast_ok && fast != m.value) fail(m.name, hex(bytes) + ": appended " + fast + ", described " + m.value);
    for (int32_t i = 0; m.decoded && i < m.field_count; ++i)
        if (m.fields[i].text == nullptr || m.fields[i].name == nullptr) fail("a field without text", hex(bytes));
    // The text-only description (the page's) tells the same.
    NRLeafMeaning brief;
    if (nr_describe_leaf_text(&place, type, bytes.data(), static_cast<int32_t>(bytes.size()), &brief) != 0)
        fail("nr_describe_leaf_text failed on", hex(bytes));
    if (brief.name != m.name || brief.decoded != m.decoded || brief.fields != nullptr ||
        (m.decoded && std::strcmp(brief.value, m.value) != 0) || (!m.decoded && std::strcmp(brief.why, m.why) != 0))
        fail("nr_describe_leaf_text and nr_describe_leaf disagree on", hex(bytes));
    nr_leaf_meaning_dispose(&brief);
    nr_leaf_meaning_dispose(&m);
    void *out = nullptr;
    int32_t size = 0;
    char *reason = nullptr;
    const int status = nr_encode_leaf(&place, type, text.c_str(), &out, &size, &reason);
    if (status == 0 && reason != nullptr) fail("encoded with a reason", reason);
    if (status != 0 && (reason == nullptr || out != nullptr)) fail("refused without a reason", text);
    std::free(out);
    std::free(reason);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || size > 1 << 16) return 0;
    const size_t count = nr::dict::row_count();
    const nr::dict::Row &row = nr::dict::row_at((static_cast<size_t>(data[0]) << 8 | data[1]) % count);
    const int mode = data[2] % 3;
    const std::string rest(reinterpret_cast<const char *>(data + 3), size - 3);
    if (mode == 0) {
        decode_round_trip(row, rest);
        public_calls(row, rest, "");
        return 0;
    }
    if (mode == 1) {
        // The rest as a value's text: what encodes must decode, and the
        // decoded value encodes to the same bytes again.
        const std::string text(rest.c_str());
        std::string bytes, error;
        if (nr::dict::encode_text(row, text, &bytes, &error)) {
            if (!error.empty()) fail("encoded with an error", error);
            if (nr::dict::row_has_value(row) && !decode_round_trip(row, bytes))
                fail(nr::dict::row_name(row), "'" + text + "' encodes to bytes that do not decode: " + hex(bytes));
        } else if (error.empty()) {
            fail("refused without a reason", text);
        }
        public_calls(row, rest.substr(0, 64), text);
        return 0;
    }
    // The command line's simple kinds: what encodes must be what the
    // dictionary's own rows of those layouts decode.
    static const char *const kinds[] = {"fixed", "ufixed", "bool", "pstring", "hex"};
    const std::string_view kind = kinds[data[1] % 5];
    const std::string text(rest.c_str());
    std::string bytes, error;
    const bool known = nr::dict::encode_simple(kind, text, &bytes, &error);
    if (kind == "hex" && (known || !error.empty())) fail("an unknown kind was taken", text);
    if (kind != "hex" && !known && error.empty()) fail("refused without a reason", text);
    if (known && kind != "pstring" && bytes.size() != (kind == "bool" ? 1u : 4u))
        fail("a simple kind of the wrong width", hex(bytes));
    if (known && kind == "pstring" && (bytes.empty() || static_cast<unsigned char>(bytes[0]) != bytes.size() - 1))
        fail("a length byte that does not count", hex(bytes));
    return 0;
}
