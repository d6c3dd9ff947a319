/*
 * Checks the order in which data_dir_from picks its base folder, passing the values directly so
 * that the test does not depend on the process environment.
 */
#include "platform/data_dir.h"

#include <gtest/gtest.h>

namespace mail_core::platform {
namespace {

TEST(DataDirTest, XdgDataHomeThenHome) {
    EXPECT_EQ(data_dir_from("/x/data", "/home/u").value(), "/x/data/com.vortaplex.orvanta");
    // An empty path is not absolute, so it falls through to HOME just as an unset one does.
    EXPECT_EQ(data_dir_from("", "/home/u").value(), "/home/u/.local/share/com.vortaplex.orvanta");
    EXPECT_EQ(data_dir_from(std::nullopt, "/home/u").value(),
              "/home/u/.local/share/com.vortaplex.orvanta");
    EXPECT_EQ(data_dir_from(std::nullopt, "").error(), "unknown path: no home directory");
    EXPECT_FALSE(data_dir_from(std::nullopt, std::nullopt));
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules say.
    EXPECT_EQ(data_dir_from("rel/data", "/home/u").value(),
              "/home/u/.local/share/com.vortaplex.orvanta");
    EXPECT_EQ(data_dir_from(".", "/home/u").value(), "/home/u/.local/share/com.vortaplex.orvanta");
    // A relative value is no last resort either: without HOME the call fails.
    EXPECT_FALSE(data_dir_from("rel", std::nullopt));
}

}  // namespace
}  // namespace mail_core::platform
