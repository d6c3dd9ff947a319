// Exporting a stored message to a file: what is written and the text of a
// write that fails.
#include "engine/messages/reading.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "engine_fixture.h"
#include "fixture/temp_dir.h"
#include "store/accounts.h"

namespace mail_core::engine::testing {
namespace {

class ExportTest : public EngineTest {
  protected:
    void SetUp() override {
        engine = open_or_die();
        ok(store::upsert_account(*engine->store, account("a")));
        ok(store::upsert_folder(*engine->store, folder("a", "INBOX", model::FolderRole::inbox)));
        auto m = message("a:INBOX", "a", 1);
        m.summary.subject = "Quarterly report";
        m.body_raw = "<p>The numbers</p>";
        m.extra.text = "The numbers";
        ok(store::upsert_message(*engine->store, m));
        id = m.summary.id;
    }

    Result<void> export_to(const std::filesystem::path& path) {
        return runtime.block_on(export_message(engine, id, ExportFormat::html, path));
    }

    std::shared_ptr<Engine> engine;
    std::string id;
};

// The page of a stored body is written without the server; a file that cannot
// be written fails with "保存失败：" and the system's text alone.
TEST_F(ExportTest, WritesThePageAndNamesTheBareCauseOfAFailure) {
    const auto page = dir.path() / "out.html";
    ok(export_to(page));
    const auto text = orvanta::testing::read_file(page);
    EXPECT_NE(text.find("The numbers"), std::string::npos);
    EXPECT_NE(text.find("Quarterly report"), std::string::npos);

    const std::string missing_dir = std::system_category().message(ENOENT);
    auto r = export_to(dir.path() / "no-such-dir" / "x.html");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error(ErrorKind::file, "保存失败：" + missing_dir));
}

}  // namespace
}  // namespace mail_core::engine::testing
