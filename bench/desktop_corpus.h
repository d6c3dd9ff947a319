// The large store of the desktop benchmarks: three accounts (no passwords, so no
// sync connects), six folders each and N messages with mixed-script subjects,
// senders and bodies. Built once into a folder and reused while it is complete.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "model/folder.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/message_store.h"
#include "store/store.h"

namespace orvanta::bench {

namespace corpus_detail {

namespace model = mail_core::model;
namespace store = mail_core::store;

inline constexpr std::int64_t kStart = 1'640'995'200'000;  // 2022-01-01
inline constexpr std::int64_t kSpan = 3LL * 365 * 86'400'000;

// message picks from this list with i % 3, so that divisor has to change with the number of
// accounts.
inline const char* const kAccounts[] = {"acc-work", "acc-home", "acc-lists"};
inline const std::pair<const char*, model::FolderRole> kFolders[] = {
    {"INBOX", model::FolderRole::inbox},     {"Sent", model::FolderRole::sent},
    {"Archive", model::FolderRole::archive}, {"Junk", model::FolderRole::junk},
    {"Projects", model::FolderRole::other},  {"Trash", model::FolderRole::trash}};
// Percentages matched to kFolders by position, adding up to 100: a draw of 0 to 54 is INBOX, 55 to
// 64 Sent, 65 to 84 Archive, 85 to 89 Junk, 90 to 96 Projects and 97 to 99 Trash.
inline const int kFolderShare[] = {55, 10, 20, 5, 7, 3};
inline const char* const kPhrases[] = {"季度财务报告",     "项目进度更新",       "会议纪要",
                                       "出差申请审批",     "お見積もりのご依頼", "회의 일정 안내",
                                       "Quarterly report", "Release schedule",   "Budget review",
                                       "Design notes",     "Weekly summary",     "Travel approval"};
inline const char* const kNames[] = {"张伟",      "王芳",         "李娜",     "佐藤健",
                                     "김민준",    "Alice Martin", "Bob Chen", "Carol Diaz",
                                     "Emma Wang", "Frank Müller"};

template <class T>
T must(mail_core::Result<T> r) {
    // Throws the error's text, so a failed store call leaves build_corpus before it can mark the
    // folder as complete.
    if (!r) throw std::runtime_error(r.error().text);
    return std::move(*r);
}
inline void must(mail_core::Result<void> r) {
    if (!r) throw std::runtime_error(r.error().text);
}

// Makes message i from a seed that depends on i alone, so a rebuild with the same count gives the
// same mail. count must not be 0, as the date step divides by it.
inline model::StoredMessage message(std::int64_t i, std::int64_t count) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(i) * 7919 + 17);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    model::StoredMessage m;
    const std::string account = kAccounts[i % 3];
    int roll = static_cast<int>(pick(100)), acc = 0;
    std::size_t f = 0;
    // Stops at 5 without testing the last share, so a draw that passes the first five lands on
    // Trash.
    for (; f < 5; ++f) {
        acc += kFolderShare[f];
        if (roll < acc) break;
    }
    auto& s = m.summary;
    s.id = "msg-" + std::to_string(i);
    s.account_id = account;
    s.folder_id = model::folder_id_for(account, kFolders[f].first);
    // Nine messages in a row share a number while the accounts take turns, so each account gets a
    // thread of three: messages 9, 12 and 15 are thread 1 of acc-work.
    s.thread_id = account + "|thread-" + std::to_string(i / 9);
    s.subject = std::string(kPhrases[pick(std::size(kPhrases))]) + " " + std::to_string(pick(1000));
    s.from = {std::string(kNames[pick(std::size(kNames))]),
              "user" + std::to_string(pick(400)) + "@example" + std::to_string(pick(20)) + ".com"};
    s.to = {{std::nullopt, "me@" + account + ".example.org"}};
    s.date = kStart + i * (kSpan / count) + static_cast<std::int64_t>(pick(3'600'000));
    std::string text;
    // The bound is drawn again on every pass. The text is at least 500 bytes long, and the loop is
    // sure to end once it reaches 1,499.
    while (text.size() < 500 + pick(1000))
        text += std::string(kPhrases[pick(std::size(kPhrases))]) + "，请在本周五之前确认。 ";
    s.snippet = text.substr(0, 60);
    // Removes a character split by the cut at 60 bytes. If the first sentence takes 52 bytes, the
    // other 8 hold two three-byte characters and two bytes of a third; those two go and 58 remain.
    while (!s.snippet.empty() && (static_cast<unsigned char>(s.snippet.back()) & 0xC0) == 0x80)
        s.snippet.pop_back();
    if (!s.snippet.empty() && static_cast<unsigned char>(s.snippet.back()) >= 0xC0)
        s.snippet.pop_back();
    s.seen = pick(5) != 0;
    s.flagged = pick(30) == 0;
    // Only the flag of the summary is set; no attachment is added to the message.
    s.has_attachments = pick(8) == 0;
    m.uid = static_cast<std::uint32_t>(i + 1);
    m.extra.message_id_header = s.id + "@mail.example.org";
    m.extra.text = text;
    m.body_raw = "<div>" + text + "</div>";
    return m;
}

}  // namespace corpus_detail

// A data directory with three accounts (no passwords, so no sync connects) and
// `count` messages; reused when it is already complete.
inline void build_corpus(const std::filesystem::path& dir, std::int64_t count) {
    namespace fs = std::filesystem;
    using namespace corpus_detail;
    // Only the marker is tested, not the number of messages, so a different count needs a
    // different folder.
    if (fs::exists(dir / "complete")) return;
    // Without the marker everything in the folder is deleted, including a half-built store, so dir
    // must be used for nothing else.
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto t0 = std::chrono::steady_clock::now();
    auto st = must(store::open_store(dir));
    for (const char* account : kAccounts) {
        model::Account a;
        a.id = account;
        a.email = std::string("me@") + account + ".example.org";
        a.display_name = account;
        a.color = "#0090ff";
        a.imap = {"127.0.0.1", 9, model::Security::none};
        a.smtp = {"127.0.0.1", 9, model::Security::none};
        a.username = a.email;
        must(store::upsert_account(*st, a));
        for (const auto& [path, role] : kFolders) {
            store::StoredFolder folder;
            folder.folder = {model::folder_id_for(account, path), account, path, path, role, 0, 0};
            must(store::upsert_folder(*st, folder));
        }
    }
    // The inner loop advances i, in batches of up to 2,000: 5,000 messages are written as 2,000,
    // 2,000 and 1,000.
    for (std::int64_t i = 0; i < count;) {
        store::MessageBatch batch;
        for (int n = 0; n < 2000 && i < count; ++n, ++i)
            batch.messages.push_back(message(i, count));
        must(store::write_message_batch(*st, batch));
    }
    // The store is released first and the marker written last, so a build that fails earlier
    // leaves no marker and the next run starts over.
    st.reset();
    std::ofstream(dir / "complete") << "1";
    std::fprintf(stderr, "corpus: %lld messages in %.1f s\n", static_cast<long long>(count),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

}  // namespace orvanta::bench
