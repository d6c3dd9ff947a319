/*
 * Checks the parsing and building steps behind a FETCH on fixed text, with no server involved. Raw
 * answer lines go through parse() to a Response, from which flags and items are read, alone or
 * merged per UID. structure_of() takes the BODYSTRUCTURE value out of such an answer and
 * build_part_tree() turns it into a PartNode. That tree then feeds both the plan of sections to
 * fetch and the skeleton message assembled from fetched parts.
 */
#include "imap/fetch.h"

#include <gtest/gtest.h>

#include "imap/structure.h"

namespace mail_core::imap {
namespace {

Response parse(std::string_view frame) {
    auto out = parse_response(frame);
    // EXPECT and not ASSERT, which cannot return from a function that has a result. After a failed
    // parse the caller still gets out.response and runs on.
    EXPECT_TRUE(out.ok()) << out.error;
    return out.response;
}

TEST(FetchTest, InternalDate) {
    // The result is UTC milliseconds since 1970: 02:44:25 at -0700 is 09:44:25 UTC. The next line
    // names that same UTC time ten days earlier, hence exactly 864000000 less.
    EXPECT_EQ(parse_internaldate("17-Jul-1996 02:44:25 -0700"), 837596665000);
    EXPECT_EQ(parse_internaldate(" 7-jul-1996 09:44:25 +0000"), 836732665000);
    // Midnight UTC, so 0 is a valid date and a failure must show as an empty result instead.
    EXPECT_EQ(parse_internaldate("01-Jan-1970 08:00:00 +0800"), 0);
    for (auto bad : {"", "17-Jxx-1996 02:44:25 -0700", "31-Feb-2020 00:00:00 +0000",
                     "17-Jul-1996 02:44:25", "17-Jul-96 02:44:25 -0700"})
        EXPECT_FALSE(parse_internaldate(bad)) << bad;
}

TEST(FetchTest, FlagsOfFetch) {
    auto f = message_flags_of_fetch(parse("* 1 FETCH (UID 3 FLAGS (\\Seen \\Deleted))\r\n"));
    EXPECT_EQ(f, (MessageFlags{true, false, false, true}));
    f = message_flags_of_fetch(parse("* 1 FETCH (UID 3 FLAGS ($Label1))\r\n"));
    EXPECT_EQ(f, MessageFlags{});
    // A missing FLAGS item reads the same as one without known flags; callers cannot tell the two
    // apart.
    f = message_flags_of_fetch(parse("* 1 FETCH (UID 3)\r\n"));
    EXPECT_EQ(f, MessageFlags{});
}

TEST(FetchTest, HeaderSearchCriterion) {
    // For a message ID, outer blanks go and the angle brackets end up as exactly one pair, whether
    // the input had too many or, as below, none.
    EXPECT_EQ(header_search_criterion("Message-ID", " <<id.123> "),
              "HEADER Message-ID \"<id.123>\"");
    EXPECT_EQ(header_search_criterion("MESSAGE-ID", "id.123"), "HEADER MESSAGE-ID \"<id.123>\"");
    EXPECT_EQ(header_search_criterion("Subject", "a \"b\" \\"),
              "HEADER Subject \"a \\\"b\\\" \\\\\"");
}

TEST(FetchTest, MergesAnswersPerUid) {
    FetchMerger merger;
    auto a = parse("* 4 FETCH (UID 9 FLAGS (\\Seen) RFC822.SIZE 10)\r\n");
    auto b = parse("* 2 FETCH (UID 5 FLAGS ())\r\n");
    auto c = parse("* 4 FETCH (FLAGS (\\Flagged) UID 9 BODY[HEADER] {3}\r\nabc)\r\n");
    auto d = parse("* 7 FETCH (FLAGS (\\Seen))\r\n");  // no UID: cannot be placed
    // The UID decides where an answer goes, not the sequence number. Slots keep the order of first
    // arrival: 9 takes slot 0, 5 takes slot 1, and the second answer for 9 is folded into slot 0.
    merger.add(a);
    merger.add(b);
    merger.add(c);
    merger.add(d);
    auto& merged = merger.answers();
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].uid, 9u);
    EXPECT_EQ(merged[1].uid, 5u);
    EXPECT_TRUE(message_flags_of_fetch(merged[0].response).flagged);
    EXPECT_EQ(fetch_item(merged[0].response, "RFC822.SIZE")->as_number(), 10u);
    EXPECT_EQ(fetch_item(merged[0].response, "BODY[HEADER]")->text, "abc");
}

Value structure_of(std::string_view text) {
    auto r = parse("* 1 FETCH (UID 1 BODYSTRUCTURE " + std::string(text) + ")\r\n");
    // Returns a copy, since r ends here. The item must be present: the result is dereferenced
    // unchecked.
    return *fetch_item(r, "BODYSTRUCTURE");
}

TEST(StructureTest, TreeSectionsAndPlan) {
    auto bs = structure_of(
        R"(((("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 100 3 NIL NIL NIL NIL))"
        R"(("TEXT" "HTML" ("CHARSET" "utf-8") NIL NIL "7BIT" 200 5 NIL NIL NIL NIL) "ALTERNATIVE" ("BOUNDARY" "x") NIL NIL NIL))"
        R"(("IMAGE" "PNG" NIL "<img1.part>" NIL "BASE64" 100000 NIL ("INLINE" NIL) NIL NIL))"
        R"(("IMAGE" "PNG" NIL "<big>" NIL "BASE64" 600000 NIL NIL NIL NIL))"
        R"(("IMAGE" "JPEG" NIL NIL NIL "BASE64" 1000 NIL NIL NIL NIL))"
        R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 40 1 NIL ("attachment" ("FILENAME" "a.txt")) NIL NIL))"
        R"(("APPLICATION" "PDF" ("NAME" "a.pdf") NIL NIL "BASE64" 400 NIL ("ATTACHMENT" NIL) NIL NIL) "MIXED" ("BOUNDARY" "y") NIL NIL NIL))");
    // The empty section marks the root, so its children are numbered "1", "2" and so on without a
    // prefix.
    PartNode tree = build_part_tree(bs, "");
    ASSERT_TRUE(tree.multipart);
    EXPECT_EQ(tree.subtype, "mixed");
    auto leaves = collect_leaf_parts(tree);
    ASSERT_EQ(leaves.size(), 7u);
    EXPECT_EQ(leaves[0].section, "1.1");
    EXPECT_EQ(leaves[1].section, "1.2");
    EXPECT_EQ(leaves[1].mime_type, "text/html");
    EXPECT_EQ(leaves[2].content_id, "img1.part");
    EXPECT_TRUE(leaves[5].attachment);
    EXPECT_TRUE(leaves[6].attachment);
    EXPECT_EQ(leaves[6].size, 400u);

    auto plan = plan_parts(tree);
    EXPECT_EQ(plan.keys, (std::vector<std::string>{"1.1.MIME", "1.1", "1.2.MIME", "1.2", "2.MIME",
                                                   "2", "3.MIME", "4.MIME", "5.MIME", "6.MIME"}));
    // Left-out sizes are three quarters of the encoded size: 600000 gives 450000 and 1000 gives
    // 750. The 7BIT part is scaled too, 40 to 30.
    EXPECT_EQ(plan.left_out_sizes, (std::vector<std::uint64_t>{450000, 750, 30, 300}));
}

TEST(StructureTest, SkeletonText) {
    auto bs = structure_of(
        R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 5 1 NIL NIL NIL NIL)("APPLICATION" "PDF" NIL NIL NIL "BASE64" 4 NIL NIL NIL NIL) "MIXED"))");
    PartNode tree = build_part_tree(bs, "");
    // Part 2 is absent on purpose: its header is then made from the structure and its body stays
    // empty.
    PartMap parts{{"1.MIME", "Content-Type: text/plain\r\n\r\n"}, {"1", "hello"}};
    std::string out;
    unsigned counter = 0;
    build_skeleton_message(tree, parts, counter, out);
    EXPECT_EQ(out,
              "Content-Type: multipart/mixed; boundary=\"=_orvanta_skel_1\"\r\n\r\n"
              "--=_orvanta_skel_1\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
              "--=_orvanta_skel_1\r\nContent-Type: application/pdf\r\n\r\n\r\n"
              "--=_orvanta_skel_1--\r\n");
    std::string with_token;
    // The counter numbers the boundaries and is changed by the call, so it goes back to 0 to get
    // "_1" again.
    counter = 0;
    build_skeleton_message(tree, parts, counter, with_token, "abc123");
    EXPECT_NE(with_token.find("boundary=\"=_orvanta_skel_1_abc123\""), std::string::npos);

    // A single-part message: its header and text, no boundary.
    PartNode single = build_part_tree(
        structure_of(R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 5 1 NIL NIL NIL NIL))"), "");
    EXPECT_EQ(single.section, "1");
    out.clear();
    build_skeleton_message(single, {{"1.MIME", "Content-Type: text/plain"}, {"1", "x"}}, counter,
                           out);
    EXPECT_EQ(out, "Content-Type: text/plain\r\nx");
}

TEST(StructureTest, SectionNumbers) {
    // Despite the name nothing is incremented: the numbers come back as written.
    EXPECT_EQ(next_section_number("2.1"), (std::vector<std::uint32_t>{2, 1}));
    EXPECT_EQ(next_section_number("+3"), (std::vector<std::uint32_t>{3}));
    EXPECT_FALSE(next_section_number("1.MIME"));
    // Does not fit 32 bits, whose largest value is 4294967295.
    EXPECT_FALSE(next_section_number("99999999999"));
    EXPECT_FALSE(next_section_number(""));
}

}  // namespace
}  // namespace mail_core::imap
