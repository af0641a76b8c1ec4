// Naming the redefinition in documents the TOML parser refuses.

#include <gtest/gtest.h>

#include "core/config/toml_structure.hpp"

namespace harlune {
namespace {

// One document paired with the byte offset and message expected for its first redefinition; a null
// message means no conflict is expected, and the offset is then unused.
struct Case {
    const char* doc;
    std::size_t offset;
    const char* message;  // null: no redefinition
};

// Offsets count bytes from the start of the document. In "[a]\n[a.b]\n[a]" the first two lines
// take 4 and 6 bytes, so the second [a] is at 10; in "[[a.b]]\n[a]\nb = 1" the key b is at 8 + 4 =
// 12. Header conflicts carry an "invalid table header" first line, and [a] inside a string or [2]
// inside an array is not read as a header.
TEST(ConfigTomlStructure, FirstRedefinitionIsNamed) {
    const Case cases[] = {
        {"[a]\n[a.b]\n[a]", 10, "invalid table header\nduplicate key `a` in document root"},
        {"[a.b]\n[a]\n[a.b]", 10, "invalid table header\nduplicate key `b` in table `a`"},
        {"[[a.b]]\n[a]\nb = 1", 12, "duplicate key `b` in table `a`"},
        {"a = {b = 1}\n[a.c]", 12,
         "invalid table header\ndotted key `a` attempted to extend non-table type (inline table)"},
        {"a = [1]\n[[a]]", 8, "invalid table header\nduplicate key `a` in document root"},
        {"[a]\n[[a]]", 4, "invalid table header\nduplicate key `a` in document root"},
        {"a.b = 1\n[a]", 8, "invalid table header\nduplicate key `a` in document root"},
        {"[x]\na.b = 1\na.b.c = 2", 12, "dotted key `a.b` attempted to extend non-table type (integer)"},
        {"[x . \"y z\"]\nk = 1\nk = 2", 18, "duplicate key `k` in table `x.\"y z\"`"},
        {"x = {a.b = 1, a = 2}", 5, "duplicate key `a`"},
        {"x = {a = {}, a.b = 1}", 5, "duplicate key `a`"},
        {"x = {a = 1, a.b = 1}", 5, "dotted key `a` attempted to extend non-table type (integer)"},
        {"x = [{}, {a = 1, a = 2}]", 10, "duplicate key `a`"},
        {"s = \"\"\"\n[a]\n\"\"\"\"\"\nt = '''x'''\nu = [\n 1, # c\n [2],\n]\nd = 1979-05-27 "
         "07:32:00\n[a]\n[a]\n",
         80, "invalid table header\nduplicate key `a` in document root"},
        {"[a]\nb.c = 1\n[a.b.d]\nx = 1", 0, nullptr},
        {"[[a]]\n[[a.b]]\n[a.b.c]\nd = 1\n[[a.b]]\n[[a]]", 0, nullptr},
        {"[a.b]\n[a]\nc = 1", 0, nullptr},
        {"a = \"unterminated\n[a]\n[a]", 0, nullptr},
    };
    for (const Case& c : cases) {
        const auto found = first_toml_conflict(c.doc);
        if (c.message == nullptr) {
            // GoogleTest evaluates the streamed text only when the check fails, so found->message
            // is read only when found holds a value.
            EXPECT_FALSE(found) << c.doc << "\n" << found->message;
            continue;
        }
        ASSERT_TRUE(found) << c.doc;
        EXPECT_EQ(found->message, c.message) << c.doc;
        EXPECT_EQ(found->offset, c.offset) << c.doc;
    }
}

// Counts the dotted keys of the header that starts at the given offset: quoted 'b.c' is one key
// and spaces around dots are allowed. Text that is not a header, or a header left unclosed, gives
// 0.
TEST(ConfigTomlStructure, HeaderKeysAreCounted) {
    EXPECT_EQ(header_key_count("[a]", 0), 1u);
    EXPECT_EQ(header_key_count("x\n[[ a . 'b.c' . \"d\" ]]", 2), 3u);
    EXPECT_EQ(header_key_count("a = 1", 0), 0u);
    EXPECT_EQ(header_key_count("[a", 0), 0u);
}

}  // namespace
}  // namespace harlune
