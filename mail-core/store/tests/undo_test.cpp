/*
 * Checks the life of undo records on a real database: inserted under a token, loaded through a
 * time cutoff, then deleted by message, by token or by age. Times are small made-up numbers passed
 * in by the tests, so the edges can be hit exactly without waiting on a clock.
 */
#include "store/undo.h"

#include <gtest/gtest.h>

#include "store/tests/test_util.h"

namespace mail_core::store {
namespace {

using testing::TempDir;

UndoMove move_of(std::string message_id, std::optional<std::string> header = std::nullopt) {
    return UndoMove{std::move(message_id), "acc", "acc:INBOX", "acc:Archive", std::move(header)};
}

std::vector<std::string> ids(const std::vector<UndoMove>& moves) {
    std::vector<std::string> out;
    for (const auto& m : moves) out.push_back(m.message_id);
    return out;
}

TEST(UndoTest, InsertLoadInOrderAndCutoffBoundaries) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    // The ids are deliberately out of alphabetical order, so the comparison with the loaded list
    // fails if rows come back sorted by id. One move has a header and two have none, which covers
    // both states of the optional column.
    const std::vector<UndoMove> moves = {move_of("m3", "h3@x"), move_of("m1"), move_of("m2")};
    ASSERT_TRUE(insert_undo_moves(*store, "tok", moves, 1000));
    ASSERT_TRUE(insert_undo_moves(*store, "other", {move_of("m9")}, 5000));
    ASSERT_TRUE(insert_undo_moves(*store, "empty", {}, 5000));

    struct Case {
        std::int64_t cutoff;
        std::size_t rows;
    };
    // The window includes its cutoff: rows created at or after it are found.
    for (auto c : {Case{0, 3}, Case{999, 3}, Case{1000, 3}, Case{1001, 0}}) {
        auto loaded = load_undo_moves(*store, "tok", c.cutoff);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->size(), c.rows) << c.cutoff;
    }
    EXPECT_EQ(*load_undo_moves(*store, "tok", 0), moves);
    EXPECT_TRUE(load_undo_moves(*store, "never", 0)->empty());

    // A 60 s undo window as the engine computes it, at both edges.
    EXPECT_EQ(load_undo_moves(*store, "tok", 1000 + kUndoWindowMillis - kUndoWindowMillis)->size(),
              3u);
    // With now at 61001 and a window of 60000 the cutoff is 1001, one past the creation time of
    // 1000, so the moves have just expired.
    EXPECT_TRUE(
        load_undo_moves(*store, "tok", 1001 + kUndoWindowMillis - kUndoWindowMillis)->empty());

    // An id without a row is skipped without an error, and the ids after it are still deleted.
    ASSERT_TRUE(delete_undo_move(*store, "tok", {"m1", "nothing", "m3"}));
    EXPECT_EQ(ids(*load_undo_moves(*store, "tok", 0)), (std::vector<std::string>{"m2"}));
    ASSERT_TRUE(delete_undo_token(*store, "tok"));
    // Deleting a token that has no rows left succeeds, so a repeated clean-up does no harm.
    ASSERT_TRUE(delete_undo_token(*store, "tok"));
    EXPECT_TRUE(load_undo_moves(*store, "tok", 0)->empty());
    EXPECT_EQ(load_undo_moves(*store, "other", 0)->size(), 1u);
}

TEST(UndoTest, PurgeKeepsRowsAtTheCutoff) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    ASSERT_TRUE(insert_undo_moves(*store, "a", {move_of("m1")}, 999));
    ASSERT_TRUE(insert_undo_moves(*store, "b", {move_of("m2")}, 1000));
    ASSERT_TRUE(purge_undo_moves(*store, 1000));
    EXPECT_TRUE(load_undo_moves(*store, "a", 0)->empty());
    EXPECT_EQ(load_undo_moves(*store, "b", 0)->size(), 1u);
}

// The trigger is temporary and so exists only on the connection that creates it, which is why it
// goes through the store's own one. m1 is inserted before m2 is refused, so a count of 0 shows
// that m1 was rolled back.
TEST(UndoTest, FailedInsertLeavesNoRowOfTheToken) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    // A trigger makes the second insert fail, as a constraint would.
    testing::store_exec(*store,
                        "CREATE TEMP TRIGGER no_m2 BEFORE INSERT ON undo_moves WHEN "
                        "NEW.message_id = 'm2' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto r = insert_undo_moves(*store, "tok", {move_of("m1"), move_of("m2"), move_of("m3")}, 1);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("本地数据库错误：")) << r.error();
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM undo_moves"), 0);
}

}  // namespace
}  // namespace mail_core::store
