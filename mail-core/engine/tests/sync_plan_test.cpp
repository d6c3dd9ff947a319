// The decisions of a folder sync that need no server and no store: where a call
// resumes, which UIDs it asks for in which batches and turns, what the backfill
// looks for, the cursor after failed Inbox actions, and where caught Inbox mail
// goes. Tables of cases over plain data.
#include <gtest/gtest.h>

#include <limits>

#include "engine/sync/fetch_plan.h"
#include "engine/sync/inbox_actions.h"

using namespace mail_core;
using namespace mail_core::engine;

namespace {

using Uids = std::vector<std::uint32_t>;

// UIDs mean something only under the UIDVALIDITY they were read with, so a changed value drops the
// cursor to 0 and sets the last flag. A missing stored value proves no change and keeps cursor
// 1000, whereas a stored 0 is a value like others: 0 to 5 is a change, 0 to 0 is not. The middle
// flag is set whenever the resulting cursor is 0.
TEST(FetchPlanTest, ResumePointFollowsTheStoredRowAndUidValidity) {
    struct Case {
        const char* what;
        std::optional<StoredSyncState> stored;
        std::uint32_t server_uidvalidity;
        ResumePoint want;
    } cases[] = {
        {"never seen", std::nullopt, 8, {0, true, false}},
        {"stored cursor 0", StoredSyncState{8, 0}, 8, {0, true, false}},
        {"stored cursor", StoredSyncState{8, 1000}, 8, {1000, false, false}},
        {"new UIDVALIDITY", StoredSyncState{7, 1000}, 8, {0, true, true}},
        {"no stored UIDVALIDITY", StoredSyncState{std::nullopt, 1000}, 8, {1000, false, false}},
        {"server reported none before, a value now", StoredSyncState{0, 1000}, 5, {0, true, true}},
        {"server reports none again", StoredSyncState{0, 1000}, 0, {1000, false, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resume_point(c.stored, c.server_uidvalidity), c.want) << c.what;
}

// With cursor 0 the start is UIDNEXT - 300, but never below 1: 302 gives 2, while 301, 1 and 0 all
// give 1 without unsigned wrap-around. A cursor above 0 gives cursor + 1 whatever UIDNEXT says, so
// 1000 starts at 1001 for both 1001 and 5000.
TEST(FetchPlanTest, NewMailStartsPastTheCursorOrAtTheNewestWindow) {
    const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> cases[] = {
        // cursor, UIDNEXT, start
        {0, 301, 1},     {0, 302, 2},        {0, 1, 1},          {0, 0, 1},
        {0, 5000, 4700}, {1000, 1001, 1001}, {1000, 5000, 1001},
    };
    for (const auto& [cursor, uidnext, want] : cases)
        EXPECT_EQ(new_mail_start(cursor, uidnext), want) << cursor << " " << uidnext;
    // The cursor itself, 500, is already handled and drops out; the rest comes back in ascending
    // order.
    EXPECT_EQ(uids_above_cursor({503, 499, 501, 500, 502}, 500), (Uids{501, 502, 503}));
}

TEST(FetchPlanTest, FirstSyncChoosesRangeListOrResume) {
    Uids high;  // the newest 300 by position, the smallest first received last
    // Counting down puts the lowest UID, 4850, at the end, so the start must come from the minimum
    // and not from the first element.
    for (std::uint32_t uid = 4999; uid >= 4850; --uid) high.push_back(uid);
    Uids spread;
    for (std::uint32_t uid = 1200; uid < 1500; ++uid) spread.push_back(uid);
    // The list now begins with 1499 and ends with 1200, which would expose a choice that sorted
    // it.
    std::swap(spread.front(), spread.back());  // the order received is kept

    struct Case {
        const char* what;
        std::optional<Uids> newest;
        std::optional<std::uint32_t> lowest_stored;
        std::uint32_t start;
        bool listed;
        bool search;
    } cases[] = {
        {"small span from the newest window: by ranges", high, std::nullopt, 4850, false, false},
        {"large span: the newest window is the list", spread, std::nullopt, 1200, true, false},
        {"position fetch failed: ranges from UIDNEXT - 300", std::nullopt, std::nullopt, 4700,
         false, false},
        {"empty answer: ranges from UIDNEXT - 300", Uids{}, std::nullopt, 4700, false, false},
        {"rows of a cut first sync below the window: resume, search", high, 100, 100, false, true},
        {"rows below the window, small span: resume by ranges", Uids{4995}, 4990, 4990, false,
         false},
        {"rows within the window do not move the start", high, 4860, 4850, false, false},
        {"a placeholder row is no resume point", spread, model::kPlaceholderUidBase + 3, 1200, true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cursor 0 and UIDNEXT 5000 make 4700 the start to fall back on. The window from 4850
        // spans 150 UIDs and goes by ranges; the one from 1200 spans 3800 and is listed. A stored
        // row at 100 pulls the start down, and the 4900 UIDs from there are searched, because the
        // window's list would miss those between.
        auto choice = first_sync_choice(new_mail_start(0, 5000), 5000, c.newest, c.lowest_stored);
        EXPECT_EQ(choice.start_uid, c.start);
        EXPECT_EQ(choice.listed.has_value(), c.listed);
        if (c.listed) {
            EXPECT_EQ(*choice.listed, *c.newest);
        }
        EXPECT_EQ(choice.search, c.search);
    }
}

// The span is UIDNEXT minus the start: 1201 - 1001 = 200 still goes by ranges, and 201 is the
// first to be searched. UIDNEXT 900 lies below the start, where a plain unsigned subtraction would
// wrap to a huge span and ask for a search.
TEST(FetchPlanTest, LaterSyncSearchesFromALargeSpanOn) {
    const std::pair<std::uint32_t, bool> cases[] = {
        {1001, false}, {1201, false}, {1202, true}, {1300, true}, {900, false}};
    for (const auto& [uidnext, search] : cases) {
        auto choice = later_sync_choice(1001, uidnext);
        EXPECT_EQ(choice.start_uid, 1001u);
        EXPECT_FALSE(choice.listed);
        EXPECT_EQ(choice.search, search) << uidnext;
    }
    // "1001:*" may answer the highest UID below it.
    EXPECT_EQ(searched_uids({1000, 1001, 1005}, 1001), (Uids{1001, 1005}));
    // With nothing new, the star stands for 1000 and the range matches that message in either
    // direction, so the answer has to be filtered down to nothing.
    EXPECT_EQ(searched_uids({1000}, 1001), Uids{});
}

// Every batch of a plan, turn by turn, as "set>min".
std::vector<std::vector<std::string>> turns_of(BatchPlan plan) {
    std::vector<std::vector<std::string>> out;
    // The guard makes a plan that never reports done() end in a failed comparison instead of a
    // hang.
    for (int guard = 0; guard < 1000 && !plan.done(); ++guard) {
        std::vector<std::string> turn;
        for (const auto& r : plan.next_turn())
            turn.push_back(r.set + ">" + std::to_string(r.min_uid));
        out.push_back(std::move(turn));
    }
    EXPECT_TRUE(plan.next_turn().empty()) << "nothing after the open batch";
    return out;
}

Uids uid_run(std::uint32_t first, std::uint32_t count) {
    Uids out;
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(first + i);
    return out;
}

TEST(FetchPlanTest, BatchesAndTurns) {
    using Turns = std::vector<std::vector<std::string>>;
    // UIDs are 32 bits wide, so near this value adding a batch of 25, or 1 to the last listed UID,
    // would wrap to small numbers. The plan for a list ending here therefore asks for this UID
    // again in its open range.
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    std::string list_a, list_b;
    // The 30 listed UIDs split into 1200 to 1224 and 1225 to 1229; the open range then starts at
    // 1230.
    for (auto uid : uid_run(1200, 25)) list_a += (list_a.empty() ? "" : ",") + std::to_string(uid);
    for (auto uid : uid_run(1225, 5)) list_b += (list_b.empty() ? "" : ",") + std::to_string(uid);
    struct Case {
        const char* what;
        // These older UIDs go ahead of the new mail, in the same lists as the listed UIDs if there
        // are any.
        Uids backfill;
        std::optional<Uids> listed;
        std::uint32_t start;
        std::uint32_t uidnext;
        // Each inner vector is one turn. A range carries its first UID as the minimum, since an
        // open range may answer a lower one; a list names its UIDs exactly and has minimum 0. For
        // 4850 to 4999, six batches of 25 fall into turns of 1, 2 and the remaining 3, the last
        // left open for mail that arrives meanwhile.
        Turns want;
    } cases[] = {
        {"ranges of 25 up to UIDNEXT, then the open one",
         {},
         std::nullopt,
         4850,
         5000,
         {{"4850:4874>4850"},
          {"4875:4899>4875", "4900:4924>4900"},
          {"4925:4949>4925", "4950:4974>4950", "4975:*>4975"}}},
        {"UIDNEXT right past the cursor: only the open range",
         {},
         std::nullopt,
         1001,
         1001,
         {{"1001:*>1001"}}},
        {"backfill first, each answer kept, then the range",
         {3, 5},
         std::nullopt,
         1001,
         1001,
         {{"3,5>0"}, {"1001:*>1001"}}},
        {"a list in lists of 25, then open from past its last UID",
         {},
         uid_run(1200, 30),
         1200,
         5000,
         {{list_a + ">0"}, {list_b + ">0", "1230:*>1230"}}},
        {"an empty list: open from the start", {}, Uids{}, 1001, 5000, {{"1001:*>1001"}}},
        {"backfill and list share the lists",
         {7},
         Uids{1001, 1002},
         1001,
         5000,
         {{"7,1001,1002>0"}, {"1003:*>1003"}}},
        {"near the largest UID nothing wraps",
         {},
         std::nullopt,
         kMax - 5,
         kMax,
         {{std::to_string(kMax - 5) + ":*>" + std::to_string(kMax - 5)}}},
        {"a list ending at the largest UID",
         {},
         Uids{kMax},
         kMax,
         kMax,
         {{std::to_string(kMax) + ">0"}, {std::to_string(kMax) + ":*>" + std::to_string(kMax)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(turns_of(BatchPlan(c.backfill, c.listed, c.start, c.uidnext)), c.want);
    }

    // Turns double up to eight batches.
    BatchPlan long_range({}, std::nullopt, 1, 100'000);
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 6; ++i) sizes.push_back(long_range.next_turn().size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2, 4, 8, 8, 8}));
}

// The window counts as covered once the first number reaches 300 or the second number, whichever
// is smaller: 150 of 150 is enough, 120 of 150 is not, and an empty folder needs nothing.
TEST(FetchPlanTest, BackfillLooksForMissingOlderMailOnly) {
    EXPECT_TRUE(backfill_window_covered(300, 1000));
    EXPECT_TRUE(backfill_window_covered(150, 150));
    EXPECT_FALSE(backfill_window_covered(120, 150));
    EXPECT_TRUE(backfill_window_covered(0, 0));
    // At or above the start, stored, or queued for a move: not looked for.
    EXPECT_EQ(backfill_candidates({10, 3, 7, 3, 12, 11, 5}, 11, {5}, {7}), (Uids{3, 10}));
}

// The cursor drops to one below the failed UID, so a failure at 50 gives 49 and the next sync
// fetches 50 again. Floor 0 stays at 0 instead of wrapping, and a floor above the cursor never
// raises it: 30 with floor 50 stays 30.
TEST(FetchPlanTest, FailedActionsLowerTheCursor) {
    const std::tuple<std::uint32_t, std::optional<std::uint32_t>, std::uint32_t> cases[] = {
        {100, std::nullopt, 100}, {100, 50, 49}, {100, 1, 0}, {100, 0, 0}, {30, 50, 30},
    };
    for (const auto& [cursor, floor, want] : cases)
        EXPECT_EQ(cursor_after_actions(cursor, floor), want) << cursor;
}

TEST(InboxActionPlanTest, RuleGroupsAndTargets) {
    using A = model::RuleAction;
    using model::FolderRole;
    const FolderPathSet paths{"INBOX", "Receipts", "Archive", "All Mail", "Bin"};
    const FolderRoleMap full{{FolderRole::inbox, "INBOX"},
                             {FolderRole::archive, "Archive"},
                             {FolderRole::all, "All Mail"},
                             {FolderRole::trash, "Bin"}};
    // With no archive role, archiving falls back to the folder that holds all mail before a
    // default name is considered.
    const FolderRoleMap all_only{{FolderRole::inbox, "INBOX"}, {FolderRole::all, "All Mail"}};
    const FolderRoleMap bare{{FolderRole::inbox, "INBOX"}};
    struct Case {
        A action;
        const FolderRoleMap* roles;
        std::string key;
        // The first flag is set for a path absent from the known ones, and for NewFolder even
        // though Receipts is among them. The second goes with the default name used when no folder
        // has the role. Marking read moves nothing and has no target.
        std::optional<ActionTarget> target;
    } cases[] = {
        {{A::Folder{"Receipts"}}, &bare, "folder:Receipts", ActionTarget{"Receipts", false}},
        {{A::Folder{"Gone"}}, &bare, "folder:Gone", ActionTarget{"Gone", true}},
        {{A::NewFolder{"Receipts"}}, &bare, "new:Receipts", ActionTarget{"Receipts", true}},
        {{A::Archive{}}, &full, "archive", ActionTarget{"Archive", false}},
        {{A::Archive{}}, &all_only, "archive", ActionTarget{"All Mail", false}},
        {{A::Archive{}}, &bare, "archive", ActionTarget{"&X1JoYw-", true, true}},
        {{A::Trash{}}, &full, "trash", ActionTarget{"Bin", false}},
        {{A::Trash{}}, &bare, "trash", ActionTarget{"Trash", true, true}},
        {{A::MarkRead{}}, &full, "read", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(rule_group_key(c.action), c.key);
        EXPECT_EQ(rule_target(c.action, paths, *c.roles), c.target);
    }
    // Groups run in byte order: a move to a folder before marking read.
    EXPECT_LT(rule_group_key({A::Folder{"Zzz"}}), rule_group_key({A::MarkRead{}}));

    // Only the roles are passed here, no set of paths: a role missing from the map gives the
    // default name with both flags set, and a mapped one gives its folder with neither.
    EXPECT_EQ(block_target(model::BlockAction::junk, bare), (ActionTarget{"Junk", true, true}));
    EXPECT_EQ(block_target(model::BlockAction::trash, full), (ActionTarget{"Bin", false}));
    EXPECT_EQ(block_target(model::BlockAction::trash, bare), (ActionTarget{"Trash", true, true}));
}

}  // namespace
