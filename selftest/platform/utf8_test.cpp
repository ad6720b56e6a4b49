// UTF-8 validation and lossy decoding.
#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace {

// A row has no flag for validity: input is well formed exactly when decoded equals bytes. The
// strings carry their own length, which lets a row hold a NUL.
struct Utf8Case {
  const char* what;
  std::string bytes;
  std::string decoded;
};

// U+FFFD in UTF-8. It must stay above the table, whose rows are built from it: initialization
// within a file follows the order of definition. How many a row expects depends on how far a
// sequence could still be valid: E2 82 is a good start cut short and gives one, while E0 cannot be
// followed by 80, so E0 80 AF gives three.
const std::string fffd = "\xEF\xBF\xBD";

// Each maximal ill-formed subpart becomes exactly one U+FFFD.
const Utf8Case cases[] = {
    {"empty", "", ""},
    {"ascii", "abc", "abc"},
    {"two, three and four byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"lone continuation",
     "a\x80"
     "b",
     "a" + fffd + "b"},
    {"two lone continuations", "\x80\xBF", fffd + fffd},
    {"truncated two-byte at end", "a\xC3", "a" + fffd},
    {"truncated three-byte is one subpart",
     "\xE2\x82"
     "a",
     fffd + "a"},
    {"truncated four-byte is one subpart", "\xF0\x9F\x98", fffd},
    {"truncated then valid", "\xF0\x9F\xC3\xA9", fffd + "\xC3\xA9"},
    {"overlong C0 and C1 leads", "\xC0\xAF\xC1\xBF", fffd + fffd + fffd + fffd},
    {"overlong three-byte", "\xE0\x80\xAF", fffd + fffd + fffd},
    {"overlong four-byte", "\xF0\x8F\xBF\xBF", fffd + fffd + fffd + fffd},
    {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
    {"last before surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
    {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
    {"bytes above F4", "\xF5\xF8\xFF", fffd + fffd + fffd},
    {"FE FF", "bad \xFF\xFE end", "bad " + fffd + fffd + " end"},
    {"NUL passes", std::string("a\0b", 3), std::string("a\0b", 3)},
};

TEST(Utf8, DecodesEveryCaseAndValidatesOnlyWellFormedInput) {
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::decode_utf8_lossy(c.bytes), c.decoded);
    EXPECT_EQ(platform::is_valid_utf8(c.bytes), c.bytes == c.decoded);
    // Replacement must itself leave valid text, also where it meets kept bytes, as in F0 9F C3 A9,
    // which becomes EF BF BD C3 A9.
    EXPECT_TRUE(platform::is_valid_utf8(platform::decode_utf8_lossy(c.bytes)));
  }
}

}  // namespace
