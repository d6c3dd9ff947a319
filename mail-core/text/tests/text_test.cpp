/*
 * Checks the text helpers mostly through tables of input and expected output: UTF-8 and UTF-16
 * conversion, case and trimming, Base64, secret masking and random bytes. The UTF-8 tables pin
 * down how many replacement characters each kind of damage yields, which all the decoding
 * functions must agree on. Inputs are spelled as byte escapes where the exact bytes matter, and
 * each failing row prints its input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/case.h"
#include "text/encoding.h"
#include "text/redact.h"
#include "text/utf8.h"

namespace mail_core::text {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

// One U+FFFD per maximal ill-formed subpart.
TEST(Utf8Test, LossyTable) {
    struct Case {
        std::string in;
        std::string out;
        bool valid;
    };
    const std::string r = kFffd;
    // Literals such as "\xE2\x82" "A" are split because a \x escape takes every hexadecimal digit
    // that follows, and "A" is one. A truncated sequence gives one replacement, since its bytes
    // begin a valid form, while an overlong form or a surrogate gives one per byte, since its
    // second byte already rules the first one out.
    const Case cases[] = {
        {"", "", true},
        {"abc", "abc", true},
        {"\xE4\xBD\xA0\xE5\xA5\xBD", "\xE4\xBD\xA0\xE5\xA5\xBD", true},  // 你好
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},                  // U+1F600
        {"\xE2\x82"
         "A",
         r + "A", false},                            // truncated three-byte sequence
        {"\xF0\x9F\x98", r, false},                  // truncated four-byte sequence at the end
        {"\x80", r, false},                          // lone continuation byte
        {"\x80\x80", r + r, false},                  // two of them
        {"\xC0\xAF", r + r, false},                  // overlong "/"
        {"\xE0\x80\xAF", r + r + r, false},          // overlong, three bytes
        {"\xED\xA0\x80", r + r + r, false},          // surrogate U+D800
        {"\xF4\x90\x80\x80", r + r + r + r, false},  // above U+10FFFF
        {"\xFF"
         "a",
         r + "a", false},
        {"a\xC3", "a" + r, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << testing::PrintToString(c.in);
        // Decoding and encoding again must match the lossy form, so the two separate loops cannot
        // drift apart.
        EXPECT_EQ(utf8_encode(utf8_decode(c.in)), c.out) << testing::PrintToString(c.in);
    }
    EXPECT_EQ(utf8_decode("\xE2\x82"
                          "A"),
              std::u32string(U"\uFFFDA"));
    EXPECT_EQ(utf8_decode("a\xE4\xBD\xA0\xF0\x9F\x98\x80"), std::u32string(U"a你\U0001F600"));
}

// UTF-16: surrogate pairs above U+FFFF both ways; ill-formed UTF-8 reads as
// U+FFFD, and an unpaired surrogate has no UTF-8 form.
TEST(Utf8Test, Utf16BothWays) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    // The last row joins the highest three-byte character, U+FFFF, to the highest code point,
    // U+10FFFF, so both sides of the surrogate-pair boundary and the top of the range are covered.
    const Case cases[] = {
        {"", u""},
        {"A&b", u"A&b"},
        {"Caf\xC3\xA9", u"Caf\u00E9"},
        {"\xE5\xBD\x92\xE6\xA1\xA3", u"\u5F52\u6863"},  // 归档
        {"\xF0\x9F\x93\xA7", u"\xD83D\xDCE7"},          // U+1F4E7
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", u"\xFFFF\xDBFF\xDFFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << testing::PrintToString(c.utf8);
        EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << testing::PrintToString(c.utf8);
    }
    // One direction only: the replacement characters cannot lead back to the original bytes, so
    // these inputs are kept out of the table above.
    EXPECT_EQ(utf8_to_utf16("a\xE2\x82"
                            "b\xFF"),
              std::u16string(u"a\uFFFDb\uFFFD"));
    // A high surrogate at the end, a low one alone, a high one followed by an ordinary letter, and
    // a pair in the wrong order.
    for (std::u16string bad : {std::u16string(u"\xD83D"), std::u16string(u"x\xDCE7"),
                               std::u16string(u"\xD83Dx"), std::u16string(u"\xDCE7\xD83D")})
        EXPECT_EQ(utf16_to_utf8(bad), std::nullopt);
}

// Well-formed UTF-8 without U+FFFE and U+FFFF, which SQLite reads as U+FFFD.
TEST(Utf8Test, ValidWithoutFffeAndFfff) {
    struct Case {
        std::string in;
        bool valid;
    };
    // The rows around EF BF BD hold the refusal to exactly two values: the neighbours U+FFFC and
    // U+FFFD pass, and so does U+1FFFE, whose form has four bytes.
    const Case cases[] = {
        {"", true},
        {"abc", true},
        {"\xE4\xBD\xA0\xE5\xA5\xBD", true},  // 你好
        {"\xEF\xBF\xBD", true},              // U+FFFD itself
        {"\xEF\xBF\xBC", true},              // U+FFFC
        {"\xEF\xBF\xBE", false},             // U+FFFE
        {"a\xEF\xBF\xBF"
         "b",
         false},                             // U+FFFF inside a text
        {"\xF0\x9F\xBF\xBE", true},          // U+1FFFE: a noncharacter SQLite reads as itself
        {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF
        {"\xED\x9F\xBF\xEE\x80\x80", true},  // U+D7FF and U+E000 around the surrogates
        {"\xED\xA0\x80", false},             // surrogate U+D800
        {"\xC0\xAF", false},                 // overlong
        {"\xEF\xBF", false},                 // truncated
        {"\x80", false},                     // lone continuation byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_utf8_without_fffe_ffff(c.in), c.valid) << testing::PrintToString(c.in);
}

TEST(CaseTest, RootLocaleCaseAndTrim) {
    // Lower case of "İ" is "i" plus the combining dot U+0307, so the text grows by a code point;
    // under Turkish rules it would be a plain "i".
    EXPECT_EQ(to_lower_root("ÄBC İ"), "äbc i̇");
    // Upper case can lengthen a text too: "ß" becomes "SS", so callers cannot assume equal
    // lengths.
    EXPECT_EQ(to_upper_root("straße"), "STRASSE");
    EXPECT_EQ(trim_unicode("\u3000 \u00A0名字\t\u3000"), "名字");
    EXPECT_EQ(trim_unicode(" \u3000 "), "");
    EXPECT_TRUE(is_unicode_space(U'\u3000'));
    EXPECT_FALSE(is_unicode_space(U'x'));
    // The ASCII form leaves "Ä" alone, unlike the root-locale form above.
    EXPECT_EQ(ascii_lower("ÄBC-Xy"), "Äbc-xy");
    EXPECT_TRUE(ascii_iequals("INBOX", "inbox"));
    EXPECT_FALSE(ascii_iequals("INBOX", "inbox2"));
    EXPECT_EQ(trim_ascii(" \t a b\r\n"), "a b");
    // The vertical tab counts as white space here, and a text of nothing else trims to empty.
    EXPECT_EQ(trim_ascii(" \v "), "");
}

// The view form keeps ill-formed bytes as they are and stops at them.
TEST(CaseTest, TrimUnicodeWhiteSpaceView) {
    EXPECT_EQ(trim_unicode_white_space("\u00A0\u3000abc\u2028 \u0085"), "abc");
    EXPECT_EQ(trim_unicode_white_space("\u205F\u3000"), "");
    EXPECT_EQ(trim_unicode_white_space(""), "");
    // E3 80 is the start of U+3000 (E3 80 80) but incomplete, so it stays, and only the plain
    // spaces outside the bad bytes go.
    EXPECT_EQ(trim_unicode_white_space(" \xFF a\xE3\x80 "), "\xFF a\xE3\x80");
    // U+200B (zero width space) is not white space.
    EXPECT_EQ(trim_unicode_white_space("a\u200B"), "a\u200B");
}

TEST(Base64Test, RoundTripsAndUrlForm) {
    struct Case {
        std::string bytes;
        std::string standard;
        std::string url;
    };
    // Lengths 1, 2 and 3 cover both amounts of padding and none. FB FF BF splits into the six-bit
    // values 62, 63, 62, 63, the two places where the alphabets differ. The last row starts with a
    // NUL byte, which must not end the input.
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {std::string("\xFB\xFF\xBF", 3), "+/+/", "-_-_"},
        {std::string("\0\x01\x02", 3), "AAEC", "AAEC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.standard);
        EXPECT_EQ(base64url_encode(c.bytes), c.url);
        EXPECT_EQ(base64_decode(c.standard), std::optional<std::string>(c.bytes)) << c.standard;
    }
    // All 256 byte values, so that a sign mistake in the upper half would show. 256 leaves a
    // remainder of 1 when divided by 3, so this text ends in "==".
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_EQ(base64_decode(base64_encode(all)), std::optional<std::string>(all));
}

TEST(Base64Test, MalformedInputDecodesToNothing) {
    // These fail for different reasons: a length that is no multiple of four ("Zg", "Zm9v\n"), "="
    // before the final two places ("Z===", "Zg==Zg==", "Z=g=", "Zm9v===="), or a character outside
    // the standard alphabet ("Zm-_", "Zm9*").
    for (const char* bad :
         {"Zg=", "Zg", "Z===", "Zg==Zg==", "Z=g=", "Zm9v\n", " Zm9v", "Zm-_", "Zm9v====", "Zm9*"}) {
        EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
    }
}

TEST(Redaction, OnlyWholeSecrets) {
    const std::vector<std::string> secrets = {"2024", "echo-secret-42", "pass"};
    struct Case {
        std::string in;
        std::string out;
    };
    // Full-width brackets, spaces and colons end a word, while an adjoining ASCII letter or digit
    // on either side prevents a match: "echo-secret-4242" contains a secret but goes on with "4".
    const Case cases[] = {
        {"NO [AUTHENTICATIONFAILED] echo-secret-42 is wrong",
         "NO [AUTHENTICATIONFAILED] ****** is wrong"},
        {"登录失败（2024）", "登录失败（******）"},
        {"2024 2024", "****** ******"},
        {"password 20245 x2024", "password 20245 x2024"},  // within longer words
        {"pass:pass", "******:******"},
        {"echo-secret-4242", "echo-secret-4242"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in, secrets), c.out) << c.in;
    // An empty secret would match at every position, so it has to be passed over.
    EXPECT_EQ(redact_secrets("x", {""}), "x");
}

TEST(RandomTest, BytesAndHexHaveTheAskedLength) {
    EXPECT_EQ(random_bytes(32).size(), 32u);
    EXPECT_EQ(random_bytes(0), "");
    auto hex = random_hex(12);
    EXPECT_EQ(hex.size(), 24u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two equal draws of 16 bytes have a chance of 1 in 2^128, so a failure here means that the
    // source repeats itself.
    EXPECT_NE(random_hex(16), random_hex(16));
}

}  // namespace
}  // namespace mail_core::text
