#include "model/json.h"

#include <gtest/gtest.h>

#include "model/message.h"

namespace mail_core::model::json {
namespace {

struct Sample {
    std::string name;
    std::uint16_t port = 0;
    std::int64_t count = 0;
    std::optional<std::string> note;
    std::vector<std::int64_t> list;
    bool flag = true;
};

}  // namespace

template <>
struct JsonRecord<Sample> {
    static inline const auto fields = std::tuple{
        required("name", &Sample::name),     required("port", &Sample::port),
        required("count", &Sample::count),   omittable("note", &Sample::note),
        with_default("list", &Sample::list), with_default("flag", &Sample::flag, true),
    };
};

namespace {

TEST(JsonTest, WritesCompactInDeclarationOrderWithRawUtf8) {
    Sample s{"日本語 \"q\"\n", 993, -5, std::nullopt, {1, 2}, false};
    EXPECT_EQ(*encode(s),
              "{\"name\":\"日本語 \\\"q\\\"\\n\",\"port\":993,\"count\":-5,\"list\":[1,2],"
              "\"flag\":false}");
    s.note = "";
    EXPECT_EQ(*encode(s),
              "{\"name\":\"日本語 \\\"q\\\"\\n\",\"port\":993,\"count\":-5,"
              "\"note\":\"\",\"list\":[1,2],\"flag\":false}");
}

TEST(JsonTest, InvalidUtf8FailsToEncode) {
    Sample s{"\xff\xfe", 1, 1, {}, {}, true};
    auto r = encode(s);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("序列化失败：")) << r.error();
}

TEST(JsonTest, ReadsAnyOrderSkipsUnknownAndAppliesDefaultsToMissingOnly) {
    auto s = decode<Sample>(
        R"({"count":9223372036854775807,"x":{"deep":[1,{"a":null}]},"port":65535,"name":"n"})");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->count, INT64_MAX);
    EXPECT_EQ(s->port, 65535);
    EXPECT_TRUE(s->flag);
    EXPECT_TRUE(s->list.empty());
    EXPECT_EQ(s->note, std::nullopt);
    auto with_null_note = decode<Sample>(R"({"name":"n","port":1,"count":0,"note":null})");
    ASSERT_TRUE(with_null_note);
    EXPECT_EQ(with_null_note->note, std::nullopt);
}

TEST(JsonTest, RejectsBadInputNamingThePlace) {
    struct Case {
        const char* text;
        const char* error_part;
    };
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
        EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.text << " → " << r.error();
    }
}

TEST(JsonTest, DuplicateKeysAreRejectedOutsideRecordsToo) {
    auto r = parse(R"({"a":{"b":[{"c":1,"c":1}]}})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "duplicate field `c` at $.a.b[0]");
    auto ok = parse(R"({"a":{"c":1},"b":{"c":1}})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*dump(*ok), R"({"a":{"c":1},"b":{"c":1}})");
}

}  // namespace
}  // namespace mail_core::model::json
