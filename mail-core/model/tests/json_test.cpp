/*
 * Tests the JSON layer from typed records down to the raw parser. A small record, Sample, with one
 * field list exercises encode and decode; further tests call parse, dump and read_document
 * directly for repeated keys, fault positions and the read options. Expected texts are compared
 * exactly where the wording or the order is part of the contract, and by a contained piece
 * elsewhere.
 */
#include "model/json.h"

#include <gtest/gtest.h>

#include "model/message.h"

namespace mail_core::model::json {
namespace {

// One field for each behaviour under test: a required string, two integer widths for the range
// checks, an optional that is left out when absent, and a list and a flag with defaults.
struct Sample {
    std::string name;
    std::uint16_t port = 0;
    std::int64_t count = 0;
    std::optional<std::string> note;
    std::vector<std::int64_t> list;
    bool flag = true;
};

}  // namespace

// The unnamed namespace is closed around this specialisation because it must be declared in a
// namespace that encloses the primary template; Sample itself stays reachable from here.
template <>
struct JsonRecord<Sample> {
    // list is given no default value and comes out empty when its key is missing; flag comes out
    // true.
    static inline const auto fields = std::tuple{
        required("name", &Sample::name),     required("port", &Sample::port),
        required("count", &Sample::count),   omittable("note", &Sample::note),
        with_default("list", &Sample::list), with_default("flag", &Sample::flag, true),
    };
};

namespace {

// Non-ASCII characters go out as they are, while the quote and the line feed are escaped.
TEST(JsonTest, WritesCompactInDeclarationOrderWithRawUtf8) {
    Sample s{"日本語 \"q\"\n", 993, -5, std::nullopt, {1, 2}, false};
    EXPECT_EQ(*encode(s),
              "{\"name\":\"日本語 \\\"q\\\"\\n\",\"port\":993,\"count\":-5,\"list\":[1,2],"
              "\"flag\":false}");
    // An empty string is a value and is written; only nullopt drops the key.
    s.note = "";
    EXPECT_EQ(*encode(s),
              "{\"name\":\"日本語 \\\"q\\\"\\n\",\"port\":993,\"count\":-5,"
              "\"note\":\"\",\"list\":[1,2],\"flag\":false}");
}

TEST(JsonTest, InvalidUtf8FailsToEncode) {
    // The byte 0xff cannot occur in UTF-8, so the encoder has to return an error instead of
    // writing the name.
    Sample s{"\xff\xfe", 1, 1, {}, {}, true};
    auto r = encode(s);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("序列化失败：")) << r.error();
}

TEST(JsonTest, ReadsAnyOrderSkipsUnknownAndAppliesDefaultsToMissingOnly) {
    // Both numbers are the largest their fields hold, 2^63 - 1 and 65535. The unknown x is skipped
    // with all it contains, including its nested null, and the keys come in another order than the
    // field list.
    auto s = decode<Sample>(
        R"({"count":9223372036854775807,"x":{"deep":[1,{"a":null}]},"port":65535,"name":"n"})");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->count, INT64_MAX);
    EXPECT_EQ(s->port, 65535);
    EXPECT_TRUE(s->flag);
    EXPECT_TRUE(s->list.empty());
    EXPECT_EQ(s->note, std::nullopt);
    // For an omittable field null reads the same as a missing key, unlike the required and
    // defaulted fields in the next test.
    auto with_null_note = decode<Sample>(R"({"name":"n","port":1,"count":0,"note":null})");
    ASSERT_TRUE(with_null_note);
    EXPECT_EQ(with_null_note->note, std::nullopt);
}

TEST(JsonTest, RejectsBadInputNamingThePlace) {
    struct Case {
        const char* text;
        const char* error_part;
    };
    // The numeric rows sit just past the limits: 65536 for the 16-bit port and 2^63 for count. 1.0
    // and 1e3 are whole numbers but are written as floating point, so an integer field refuses
    // them. Repeated keys are found even inside the unknown member x, and null for flag is an
    // error because its default applies only to a missing key.
    const Case cases[] = {
        {R"({"name":"a","name":"b","port":1,"count":0})", "duplicate field `name` at $"},
        {R"({"name":"a","port":1,"count":0,"x":{"k":1,"k":2}})", "duplicate field `k` at $.x"},
        {R"({"name":"a","port":1,"count":0,"x":[{},{"k":1,"k":2}]})",
         "duplicate field `k` at $.x[1]"},
        {R"({"port":1,"count":0})", "missing field `name` at $"},
        {R"({"name":"a","port":65536,"count":0})",
         "invalid value at $.port: 65536 is out of range"},
        {R"({"name":"a","port":-1,"count":0})", "invalid value at $.port: -1 is out of range"},
        {R"({"name":"a","port":1,"count":9223372036854775808})", "at $.count"},
        {R"({"name":"a","port":1,"count":1.0})", "invalid type at $.count: expected an integer"},
        {R"({"name":"a","port":1,"count":1e3})", "invalid type at $.count: expected an integer"},
        {R"({"name":"a","port":1,"count":"1"})", "invalid type at $.count"},
        {R"({"name":null,"port":1,"count":0})",
         "invalid type at $.name: expected a string, found null"},
        {R"({"name":"a","port":1,"count":0,"flag":null})", "invalid type at $.flag"},
        {R"({"name":"a","port":1,"count":0,"list":[1,"2"]})", "invalid type at $.list[1]"},
        {R"({"name":"a","port":1,"count":0} x)", "parse error"},
        {R"([])", "invalid type at $: expected an object"},
        {"{\"name\":\"\xff\",\"port\":1,\"count\":0}", "parse error"},
    };
    for (const auto& c : cases) {
        auto r = decode<Sample>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_NE(r.error().text.find(c.error_part), std::string::npos)
            << c.text << " → " << r.error();
    }
}

// Parsing without a record type still tracks the path: the repeated c lies in element 0 of b
// inside a.
TEST(JsonTest, DuplicateKeysAreRejectedOutsideRecordsToo) {
    auto r = parse(R"({"a":{"b":[{"c":1,"c":1}]}})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "duplicate field `c` at $.a.b[0]");
    // The same key in two sibling objects is no repeat, since keys are compared only within one
    // object.
    auto ok = parse(R"({"a":{"c":1},"b":{"c":1}})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*dump(*ok), R"({"a":{"c":1},"b":{"c":1}})");
}

// Faults are told by kind and position in both wordings; the bytes that were read
// never appear (the text may hold secrets).
TEST(JsonTest, ParseFaultsGivePositionNotContent) {
    using Kind = ParseFault::Kind;
    struct Case {
        const char* text;
        Kind kind;
        std::size_t line, column;
        const char* store_text;
        const char* credentials_text;
    };
    const Case cases[] = {
        {R"({"a":SECRET})", Kind::syntax, 1, 6,
         "parse error at line 1, column 6: invalid JSON syntax", "JSON 语法错误（第 1 行第 6 列）"},
        {"{\"a\":\"\xffSECRET\"}", Kind::syntax, 1, 7,
         "parse error at line 1, column 7: invalid JSON syntax", "JSON 语法错误（第 1 行第 7 列）"},
        {"{\"a\":1,\n\"b\":\"SECRET", Kind::incomplete, 2, 12,
         "parse error at line 2, column 12: unexpected end of the text",
         "JSON 文本不完整（第 2 行第 12 列）"},
        {"", Kind::incomplete, 1, 1, "parse error at line 1, column 1: unexpected end of the text",
         "JSON 文本不完整（第 1 行第 1 列）"},
        {R"({"a":"x"} SECRET)", Kind::trailing, 1, 11,
         "parse error at line 1, column 11: trailing characters after the value",
         "对象之后还有多余的内容（第 1 行第 11 列）"},
        {"{\"a\":{\"SECRET\":1,\n\"SECRET\":2}}", Kind::repeated_key, 2, 8,
         "duplicate field `SECRET` at $.a", "成员名重复（第 2 行第 8 列）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = read_document(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().line, c.line);
        EXPECT_EQ(r.error().column, c.column);
        EXPECT_EQ(describe_fault(r.error()), c.store_text);
        EXPECT_EQ(describe_fault_zh(r.error()), c.credentials_text);
        // Only this wording is searched for the marker, because for a repeated key the other one
        // names the key, which here is SECRET itself.
        EXPECT_EQ(describe_fault_zh(r.error()).find("SECRET"), std::string::npos);
        // parse must report the same fault in the same words as read_document followed by
        // describe_fault.
        EXPECT_EQ(parse(c.text).error(), c.store_text);
    }
}

TEST(JsonTest, ReadOptionsForSecretMaps) {
    // Top-level repeats allowed: the later value wins, every member is listed in
    // text order with the position of its value.
    auto r = read_document(R"({"a":"1","b":[2],"a":"3"})", {.top_level_repeats = true});
    ASSERT_TRUE(r) << describe_fault(r.error());
    EXPECT_EQ(dump(r->root).value(), R"({"a":"3","b":[2]})");
    // Stops the test on a wrong count, since the lines below index the list.
    ASSERT_EQ(r->members.size(), 3u);
    EXPECT_EQ(r->members[0].key, "a");
    // Offsets count bytes from 0 and point at the last character of a scalar but the first of a
    // container.
    EXPECT_EQ(r->members[0].offset, 7u);  // the closing quote of "1"
    EXPECT_EQ(r->members[1].type, Json::value_t::array);
    EXPECT_EQ(r->members[1].offset, 13u);  // the opening bracket
    // The closing quote of "3", the value that won.
    EXPECT_EQ(r->members[2].offset, 23u);
    // Nested repeats still fail.
    auto nested = read_document(R"({"a":{"b":1,"b":2}})", {.top_level_repeats = true});
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().kind, ParseFault::Kind::repeated_key);
    // Without the option a top-level repeat fails too.
    EXPECT_FALSE(read_document(R"({"a":"1","a":"3"})"));

    // An object is required: another document fails where it starts (a container)
    // or ends (a scalar).
    for (auto [text, column] : {std::pair{"[1]", 1u}, {" \"x\"", 4u}, {"12", 2u}}) {
        auto not_object = read_document(text, {.require_object = true});
        ASSERT_FALSE(not_object) << text;
        EXPECT_EQ(describe_fault_zh(not_object.error()),
                  fmt::format("顶层不是 JSON 对象（第 1 行第 {} 列）", column));
    }
    // Without require_object an array is an acceptable document.
    EXPECT_TRUE(read_document("[1]"));
}

}  // namespace
}  // namespace mail_core::model::json
