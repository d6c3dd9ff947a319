// The corpus is generated, not stored: each letter is built from a small table of
// senders and topics by its index, so a test can name a message by what it knows
// of the corpus (its subject, its sender, its place in time). It is delivered over
// LMTP into each user's INBOX, then doveadm sets the flags and moves letters into
// their folders by the bench headers each letter carries (X-Bench-State,
// X-Bench-Folder), so the server state comes from Dovecot's own operations.
#include "web_host/mail_bench.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>

#include "engine/accounts/accounts.h"
#include "engine/core/blocking.h"
#include "engine/core/wakeups.h"
#include "engine/sync/prefetch.h"
#include "engine/sync/sync_round.h"
#include "mime/headers.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/message_store.h"
#include "text/encoding.h"

namespace orvanta::web_host {

namespace engine = mail_core::engine;
namespace model = mail_core::model;
namespace store = mail_core::store;
namespace json = mail_core::model::json;

using mail_core::fail;
using mail_core::Result;

// Requests gather per account until its loop takes them, so several callers can be answered by one
// round.
void RoundRequests::add(const std::string& account_id, RoundDone done) {
    std::lock_guard lock(mutex_);
    waiting_[account_id].push_back(std::move(done));
}

// The whole entry is removed under the lock, so a callback is handed out once and a later request
// waits for the next round. A wakeup without requests gets an empty list.
std::vector<RoundDone> RoundRequests::take(const std::string& account_id) {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(account_id);
    if (it == waiting_.end()) return {};
    auto out = std::move(it->second);
    waiting_.erase(it);
    return out;
}

namespace {

constexpr std::int64_t kMinute = 60'000;
// The generated letters of alice lie this far apart, newest first.
constexpr std::int64_t kStep = 150 * kMinute;
// At kStep apart, 280 letters reach back 42,000 minutes, a little over 29 days. prepare() looks up
// letters 4, 6, 18 and 20 by index, so the count must stay above 20.
constexpr int kAliceLetters = 280;
constexpr int kBobLetters = 36;

const testing::MailUser kAlice{"alice@example.test", "alice-pw", "alice-token"};
const testing::MailUser kBob{"bob@example.test", "bob-pw", "bob-token"};
// A user with a mailbox but no account: a correspondent of alice, and a login for
// adding an account through the interface.
const testing::MailUser kCarol{"carol@example.test", "carol-pw", "carol-token"};

struct Person {
    const char* name;
    const char* address;
};

// The order matters: letters pick a sender by index, and the fixed letters below use entry 1 for
// the offsite thread, 0 for the Chinese letters and 4 for the Japanese one.
constexpr Person kSenders[] = {
    {"Chen Jing", "chen.jing@example.org"},
    {"Priya Raman", "priya@example.net"},
    {"Tomas Ortega", "tomas@example.com"},
    {"Build Bot", "ci@builds.example.com"},
    {"Yuki Tanaka", "yuki@example.jp"},
    {"Grace Hopper", "grace@example.org"},
    {"Weekly Letter", "news@letters.example.com"},
    {"Omar Haddad", "omar@example.net"},
};
constexpr Person kBobPerson{"Bob Stone", "bob@example.test"};
// Writes from a mailbox of the server that is no account here, so a reply to her
// is a reply to someone else and can be seen arriving.
constexpr Person kCarolPerson{"Carol Reed", "carol@example.test"};
constexpr Person kAlicePerson{"Alice Liddell", "alice@example.test"};

// Runs parallel to kBodies. Both have twelve entries and are read with the same index, so
// "Invoice" at 2 meets the invoice body at 2; a change to one list needs the same change in the
// other.
constexpr const char* kTopics[] = {
    "Weekly status report",
    "Release checklist",
    "Invoice",
    "Build failed on main",
    "Design review notes",
    "Lunch on Thursday?",
    "Quarterly planning",
    "Customer feedback summary",
    "Server maintenance window",
    "Conference travel booking",
    "Hiring update",
    "Security audit findings",
};

constexpr const char* kBodies[] = {
    "Here is where things stand this week. The migration is on track and the backlog shrank.",
    "Please tick off your items before the release goes out on Monday.",
    "The invoice for last month is attached to our records; payment is due in 30 days.",
    "The nightly build broke after the last merge. Logs are on the build server.",
    "Notes from the design review: spacing, colour contrast and the empty states.",
    "Shall we try the new noodle place on Thursday? Around noon works for me.",
    "Planning for the next quarter starts next week; bring your estimates.",
    "Customers like the new search but ask for faster sync on large mailboxes.",
    "The mail servers will be down for maintenance on Sunday from 02:00 to 04:00.",
    "Flights and the hotel for the conference are booked; the itinerary follows.",
    "Two offers went out this week and one candidate accepted.",
    "The audit found two medium issues in the login flow; fixes are planned.",
};

// One letter of the corpus, before delivery.
struct Letter {
    std::string login;   // whose mailbox
    std::string folder;  // where it ends up
    bool seen = false;
    bool flagged = false;
    // The complete message with CRLF line ends. This is what deliver_all sends, so the folder and
    // flags reach the server inside it, as bench headers.
    std::string raw;
};

// A header value, as an encoded word when it is not plain ASCII.
std::string header_text(std::string_view text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass as ASCII without the
    // cast.
    bool ascii = std::all_of(text.begin(), text.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? std::string(text) : "=?UTF-8?B?" + mail_core::text::base64_encode(text) + "?=";
}

std::string address(const Person& p) {
    // The display name is written without quotes, so the tables may hold only names made of plain
    // words.
    return std::string(p.name) + " <" + p.address + ">";
}

// An RFC 5322 date in UTC, without the locale's names.
std::string date_header(std::int64_t ms) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A header date has whole seconds, so the date on the server can lie up to 999 ms before the
    // value computed from the corpus base.
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

struct Draft {
    std::string login;
    std::string folder = "INBOX";
    Person from;
    Person to;
    std::string subject;
    std::string body;
    std::int64_t date = 0;
    // Written here without angle brackets, which build() adds; find_by_message_id looks it up in
    // the same bare form.
    std::string message_id;
    std::vector<std::string> references;  // the thread so far, oldest first
    bool seen = false;
    bool flagged = false;
    std::optional<std::string> attachment;  // a file name
};

Letter build(const Draft& d) {
    std::string h;
    h += "From: " + address(d.from) + "\r\n";
    h += "To: " + address(d.to) + "\r\n";
    h += "Subject: " + header_text(d.subject) + "\r\n";
    h += "Date: " + date_header(d.date) + "\r\n";
    h += "Message-ID: <" + d.message_id + ">\r\n";
    if (!d.references.empty()) {
        // The direct parent is the newest reference. The second reply to letter 2 names
        // alice-2-re1 here and lists alice-2, then alice-2-re1, under References.
        h += "In-Reply-To: <" + d.references.back() + ">\r\n";
        h += "References:";
        for (const auto& r : d.references) h += " <" + r + ">";
        h += "\r\n";
    }
    // arrange() searches this header for a contained word, so "read starred" is found by both of
    // its searches and "-" by neither. A new state word must not contain "read" or "starred".
    std::string state = d.seen && d.flagged ? "read starred"
                        : d.seen            ? "read"
                        : d.flagged         ? "starred"
                                            : "-";
    h += "X-Bench-Folder: " + d.folder + "\r\n";
    h += "X-Bench-State: " + state + "\r\n";
    h += "MIME-Version: 1.0\r\n";
    // The line "-- ", with its trailing space, is the usual mark that a signature follows.
    std::string text = d.body + "\r\n\r\n-- \r\n" + d.from.name + "\r\n";
    std::string raw;
    if (d.attachment) {
        // The boundary contains the "@" of the message id, which MIME allows only in a quoted
        // parameter, hence the quotes in the header below.
        const std::string boundary = "bench-" + d.message_id;
        raw = h + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
        raw += "--" + boundary + "\r\n";
        raw += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
        // This line end belongs to the boundary that follows, not to the text part.
        raw += text + "\r\n";
        raw += "--" + boundary + "\r\n";
        raw += "Content-Type: text/csv; name=\"" + *d.attachment + "\"\r\n";
        raw += "Content-Disposition: attachment; filename=\"" + *d.attachment + "\"\r\n";
        raw += "Content-Transfer-Encoding: base64\r\n\r\n";
        // The 39 bytes of CSV become 52 characters, within the 76 that a base64 line may have, so
        // no wrapping is needed.
        raw += mail_core::text::base64_encode("item,amount\r\nservers,1200\r\ntravel,800\r\n") +
               "\r\n";
        raw += "--" + boundary + "--\r\n";
    } else {
        raw = h +
              "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
              text;
    }
    return {d.login, d.folder, d.seen, d.flagged, std::move(raw)};
}

// Alice's letters: generated ones over INBOX, Projects and Archive (every twelfth
// starting a thread of three), a thread with Bob at the top of the Inbox, and a
// few in Chinese and Japanese.
std::vector<Letter> alice_letters(std::int64_t base) {
    std::vector<Letter> out;
    for (int i = 0; i < kAliceLetters; ++i) {
        Draft d;
        d.login = kAlice.login;
        // The last digit of the index decides: 3 and 7 go to Projects (56 letters), 5 to Archive
        // (28), the rest to INBOX (196). Replies follow their first letter's folder.
        d.folder = i % 10 == 3 || i % 10 == 7 ? "Projects" : i % 10 == 5 ? "Archive" : "INBOX";
        d.from = kSenders[i % std::size(kSenders)];
        d.to = kAlicePerson;
        d.subject = std::string(kTopics[i % std::size(kTopics)]) + " " + std::to_string(i);
        d.body = kBodies[i % std::size(kBodies)];
        // The added 1 puts letter 0 at 150 minutes before the base, which leaves the newest
        // stretch free for the offsite thread and the budget letter.
        d.date = base - (i + 1) * kStep;
        d.message_id = "alice-" + std::to_string(i) + "@bench.example";
        // The cycles of 3 and 11 overlap to give all four states: letter 1 is read and starred, 12
        // unread and starred, 2 only read, 0 neither.
        d.seen = i % 3 != 0;
        d.flagged = i % 11 == 1;
        if (i % 9 == 4) d.attachment = "figures-" + std::to_string(i) + ".csv";
        out.push_back(build(d));
        // Letters 2, 14 and so on up to 278 start a thread: 24 threads, adding 48 replies to the
        // 280 letters. Their topic index is always 2, so these are the "Invoice" letters.
        if (i % 12 == 2) {
            auto reply = d;
            reply.subject = "Re: " + d.subject;
            reply.attachment.reset();
            // The copy would otherwise carry the star along, as with letter 122, which is starred
            // and also starts a thread.
            reply.flagged = false;
            for (int r = 1; r <= 2; ++r) {
                // Must come before the id is replaced: `reply` still holds the id of the letter
                // being answered.
                reply.references.push_back(reply.message_id);
                reply.message_id =
                    "alice-" + std::to_string(i) + "-re" + std::to_string(r) + "@bench.example";
                // Steps of 3 among eight senders give a thread three different writers: for letter
                // 2, entries 2, 5 and 0.
                reply.from = kSenders[(i + r * 3) % std::size(kSenders)];
                // The replies come 25 and 50 minutes after the first letter, well inside the 150
                // minutes to the next newer one, so threads do not overlap.
                reply.date = d.date + r * 25 * kMinute;
                reply.body = "Thanks, noted. Reply " + std::to_string(r) + " on " + d.subject + ".";
                // Only the second reply in the five newest threads (letters 2, 14, 26, 38 and 50)
                // is unread; older threads are read throughout.
                reply.seen = i >= 60 || r == 1;
                out.push_back(build(reply));
            }
        }
    }

    // The newest thread of the Inbox: Carol, Priya, then Carol again, the replies unread.
    struct Turn {
        Person from;
        const char* body;
        std::int64_t age;
    };
    const Turn offsite_turns[] = {
        {kCarolPerson, "Draft agenda: morning roadmap, afternoon hiking. Comments welcome.",
         40 * kMinute},
        {kSenders[1], "Could we move the hiking to the morning? It will be hot after lunch.",
         30 * kMinute},
        {kCarolPerson, "Fine by me. Alice, can you confirm the room?", 20 * kMinute},
    };
    // One draft serves the three turns, so its references grow from turn to turn and the last
    // letter names both earlier ones.
    Draft offsite;
    offsite.login = kAlice.login;
    offsite.to = kAlicePerson;
    int turn = 0;
    for (const auto& t : offsite_turns) {
        if (turn > 0) offsite.references.push_back(offsite.message_id);
        offsite.from = t.from;
        offsite.subject = turn == 0 ? "Offsite agenda for Friday" : "Re: Offsite agenda for Friday";
        offsite.body = t.body;
        offsite.date = base - t.age;
        // `turn` goes up here, in the middle of the pass. The lines above see 0 for the first
        // letter, while the line below sees 1 and marks just that letter as read.
        offsite.message_id = "offsite-" + std::to_string(++turn) + "@bench.example";
        offsite.seen = turn == 1;
        out.push_back(build(offsite));
    }

    struct Cjk {
        const char* folder;
        Person from;
        const char* subject;
        const char* body;
        std::int64_t age;
        bool attachment;
    };
    // At 95 minutes, the budget letter falls between the offsite thread (40 to 20 minutes) and
    // generated letter 0 (150 minutes). The other two lie 26 and 50 hours back, among the
    // generated letters.
    const Cjk cjk[] = {
        {"INBOX", kSenders[0], "季度预算评审会议",
         "各位好，请在周五之前查看预算表，并把意见发给我。谢谢！", 95 * kMinute, true},
        {"Projects", kSenders[0], "会议纪要：产品路线图",
         "今天会议的纪要如下：第一，搜索功能优先；第二，改进同步速度。", 26 * 60 * kMinute, false},
        {"INBOX", kSenders[4], "出張の予定について",
         "来週の出張の予定を共有します。ホテルは駅の近くです。", 50 * 60 * kMinute, false},
    };
    int n = 0;
    for (const auto& c : cjk) {
        Draft d;
        d.login = kAlice.login;
        d.folder = c.folder;
        d.from = c.from;
        d.to = kAlicePerson;
        d.subject = c.subject;
        d.body = c.body;
        d.date = base - c.age;
        d.message_id = "cjk-" + std::to_string(n++) + "@bench.example";
        if (c.attachment) d.attachment = "budget.csv";
        out.push_back(build(d));
    }
    return out;
}

// Bob's smaller mailbox: an Inbox and a Travel folder.
std::vector<Letter> bob_letters(std::int64_t base) {
    std::vector<Letter> out;
    // Seven hours apart, the 36 letters cover ten and a half days. Nine of them go to Travel, and
    // those from Alice are 0, 5, 10 and so on; letter 5 is both, her "Trip itinerary 5".
    for (int i = 0; i < kBobLetters; ++i) {
        Draft d;
        d.login = kBob.login;
        d.folder = i % 4 == 1 ? "Travel" : "INBOX";
        d.from = i % 5 == 0 ? kAlicePerson : kSenders[(i + 2) % std::size(kSenders)];
        d.to = kBobPerson;
        d.subject =
            std::string(i % 4 == 1 ? "Trip itinerary" : kTopics[(i + 5) % std::size(kTopics)]) +
            " " + std::to_string(i);
        d.body = kBodies[(i + 5) % std::size(kBodies)];
        d.date = base - (i + 1) * 7 * 60 * kMinute;
        d.message_id = "bob-" + std::to_string(i) + "@bench.example";
        d.seen = i % 2 == 0;
        d.flagged = i % 7 == 3;
        out.push_back(build(d));
    }
    return out;
}

// Delivers every letter over LMTP, a few connections at a time.
void deliver_all(const testing::MailServer& server, const std::vector<Letter>& letters) {
    constexpr std::size_t kLanes = 4;
    std::vector<std::exception_ptr> errors(kLanes);
    std::vector<std::thread> lanes;
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        // Lane 1 takes letters 1, 5, 9 and so on, so no letter is sent twice and the lanes need no
        // shared counter. Arrival order across lanes is not fixed; a letter's place in time comes
        // from its Date header.
        lanes.emplace_back([&, lane] {
            try {
                for (std::size_t i = lane; i < letters.size(); i += kLanes)
                    server.deliver(letters[i].login, letters[i].raw);
            } catch (...) {
                // An exception leaving a thread would end the program. Each lane has its own slot,
                // created before the threads start, so no lock is needed.
                errors[lane] = std::current_exception();
            }
        });
    }
    // All lanes are joined before an error is rethrown, because destroying a joinable thread
    // terminates the program. If several lanes failed, the lowest one's error is reported.
    for (auto& t : lanes) t.join();
    for (auto& e : errors)
        if (e) std::rethrow_exception(e);
}

// Flags and folders through doveadm, picked by the bench headers.
void arrange(const testing::MailServer& server, const std::string& login,
             const std::vector<std::string>& folders) {
    // The folders must exist before letters can be moved into them. Some names match no letter and
    // are created to stay empty.
    for (const auto& f : folders) server.doveadm({"mailbox", "create", "-u", login, f});
    // Flags are set while the letters are still in INBOX, the mailbox these searches name. After
    // the moves below, letters in other folders would be missed.
    server.doveadm({"flags", "add", "-u", login, "\\Seen", "mailbox", "INBOX", "header",
                    "X-Bench-State", "read"});
    server.doveadm({"flags", "add", "-u", login, "\\Flagged", "mailbox", "INBOX", "header",
                    "X-Bench-State", "starred"});
    for (const auto& f : folders)
        server.doveadm({"move", "-u", login, f, "mailbox", "INBOX", "header", "X-Bench-Folder", f});
}

testing::MailServerOptions server_options() {
    testing::MailServerOptions o;
    o.users = {kAlice, kBob, kCarol};
    return o;
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The parameters are taken by value because the coroutine's frame must own them: references could
// dangle once it is suspended. Rounds run only on a wakeup; the loop has no timer.
mail_core::runtime::awaitable<void> bench_account_loop(std::shared_ptr<engine::Engine> eng,
                                                       std::string account_id,
                                                       std::shared_ptr<RoundRequests> rounds) {
    auto wakeup = engine::account_wakeup(*eng, account_id);
    for (;;) {
        co_await wakeup.wait();
        // Only the requests made before this round began are answered by it.
        auto waiting = rounds->take(account_id);
        // Like the engine's loop: a deleted account ends it, a failed round marks it.
        auto account = co_await engine::run_store_call(
            [&] { return store::load_account(*eng->store, account_id); });
        if (!account || !*account) {
            for (auto& w : waiting) w("the account is gone");
            co_return;
        }
        auto done = co_await engine::sync_account_round(eng, account_id);
        if (!done)
            engine::set_account_status(*eng, account_id, model::AccountStatus::error,
                                       done.error().text);
        // An empty text means success. Callers are answered before the body fill starts, so they
        // wait for the round but not for missing bodies.
        for (auto& w : waiting) w(done ? std::string() : done.error().text);
        // As the engine's own loop does: bodies still missing are fetched in the
        // background.
        co_await engine::start_body_fill(eng, account_id);
    }
}

// The stored message of `account_id`'s folder with this Message-ID, if any.
Result<std::optional<model::StoredMessage>> find_by_message_id(store::Store& db,
                                                               const std::string& folder_id,
                                                               const std::string& message_id) {
    // The index gives message ids but no Message-ID headers, so messages are loaded one by one
    // until one matches. That is a linear search, meant for a few lookups in a small folder.
    auto index = store::load_folder_uid_index(db, folder_id);
    if (!index) return fail(index.error());
    for (const auto& entry : *index) {
        auto m = store::load_message(db, entry.id);
        if (!m) return fail(m.error());
        if (*m && (*m)->extra.message_id_header == message_id) return std::move(*m);
    }
    // Not finding the letter is no error here; prepare() turns it into one that names the letter.
    return std::optional<model::StoredMessage>();
}

}  // namespace

// Delivers 370 letters, 334 for Alice and 36 for Bob, and only then sorts them, since arrange()
// handles what is already in INBOX. By the end the mailboxes have their flags and folders, ready
// for the first sync in prepare().
MailBench::MailBench() : server_(server_options()), corpus_base_(now_ms()) {
    auto letters = alice_letters(corpus_base_);
    auto bob = bob_letters(corpus_base_);
    letters.insert(letters.end(), bob.begin(), bob.end());
    deliver_all(server_, letters);
    arrange(server_, kAlice.login, {"Projects", "Archive", "Sent", "Drafts", "Trash", "Junk"});
    arrange(server_, kBob.login, {"Travel", "Sent", "Trash"});
}

std::function<mail_core::runtime::awaitable<void>(std::shared_ptr<engine::Engine>, std::string)>
MailBench::account_loop() const {
    // The closure shares the request queue instead of holding `this`. It is no coroutine itself:
    // it passes the queue on as an argument, so the running loop does not depend on the closure's
    // lifetime.
    auto rounds = rounds_;
    return [rounds](std::shared_ptr<engine::Engine> eng, std::string account_id) {
        return bench_account_loop(std::move(eng), std::move(account_id), rounds);
    };
}

// Blocks until both accounts are added, synced and filled with bodies, then marks four stored
// letters. That order is needed because the marks go on messages the sync has stored. The first
// failure ends it, and what was added before stays.
Result<void> MailBench::prepare(mail_core::runtime::Runtime& runtime,
                                const std::shared_ptr<engine::Engine>& eng) {
    for (const auto* user : {&kAlice, &kBob}) {
        engine::NewAccount account;
        account.email = user->login;
        account.display_name = user == &kAlice ? kAlicePerson.name : kBobPerson.name;
        account.username = user->login;
        account.imap = {"127.0.0.1", server_.imap_port(), model::Security::none};
        account.smtp = {"127.0.0.1", server_.smtp_plain_port(), model::Security::none};
        auto added = runtime.block_on(engine::add_password_account(eng, account, user->password));
        if (!added)
            return fail(mail_core::ErrorKind::other,
                        "adding " + user->login + ": " + added.error().text);
        // Kept for the Inbox id below and for info(), which reports it to the tests.
        account_ids_[user->login] = added->id;
        // The first round runs here, to its end, before any page is served.
        (void)engine::account_wakeup(*eng, added->id).try_take();
        auto synced = runtime.block_on(engine::sync_account_round(eng, added->id));
        if (!synced)
            return fail(mail_core::ErrorKind::other,
                        "first sync of " + user->login + ": " + synced.error().text);
        // Every body too, so that the first page already searches message text.
        runtime.block_on(engine::fill_missing_bodies(eng, added->id));
    }

    // Two pinned Inbox letters and two snoozed for three days.
    auto& db = *eng->store;
    const auto inbox = account_ids_[kAlice.login] + ":INBOX";
    const std::int64_t until = eng->now_millis() + 3 * 24 * 60 * kMinute;
    // Indexes ending in 4, 8, 6 and 0 are in INBOX by the rule in alice_letters. Each pair has a
    // read and an unread letter: 4 and 18 pinned, 20 and 6 snoozed.
    for (const auto& [index, pin] :
         std::vector<std::pair<int, bool>>{{4, true}, {18, true}, {6, false}, {20, false}}) {
        auto m = find_by_message_id(db, inbox, "alice-" + std::to_string(index) + "@bench.example");
        if (!m) return fail(m.error());
        if (!*m)
            return fail(mail_core::ErrorKind::other,
                        "letter " + std::to_string(index) + " was not synced");
        if (pin)
            (*m)->summary.pinned = true;
        else
            (*m)->summary.snooze_until = until;
        // The whole message is written back with one field changed. This touches the local store
        // only; no mail server call is made.
        if (auto r = store::upsert_message(db, **m); !r) return r;
    }
    return {};
}

Json MailBench::info() const {
    Json users = Json::array();
    for (const auto& u : server_.users()) {
        // A user without an account gets a null accountId: Carol, and the other two as well until
        // prepare() has added them.
        auto it = account_ids_.find(u.login);
        users.push_back({{"login", u.login},
                         {"password", u.password},
                         {"accountId", it == account_ids_.end() ? Json() : Json(it->second)}});
    }
    return {{"imapPort", server_.imap_port()},
            {"imapsPort", server_.imaps_port()},
            {"smtpPort", server_.smtp_plain_port()},
            {"smtpStarttlsPort", server_.smtp_port()},
            {"smtpsPort", server_.smtps_port()},
            {"lmtpPort", server_.lmtp_port()},
            {"corpusBase", corpus_base_},
            {"users", users}};
}

namespace {

// Throws instead of returning a Result because control() catches exceptions and turns them into
// its error. An empty string is accepted, unlike in query_text.
std::string required_text(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        throw std::invalid_argument(std::string("missing text \"") + key + "\"");
    return it->get<std::string>();
}

std::string query_text(const std::map<std::string, std::string>& query, const char* key) {
    auto it = query.find(key);
    if (it == query.end() || it->second.empty())
        throw std::invalid_argument(std::string("missing query value \"") + key + "\"");
    return it->second;
}

// The letters of one mailbox as Dovecot has them: UID, decoded subject, flags.
Json mailbox_messages(const testing::MailServer& server, const std::string& login,
                      const std::string& mailbox) {
    // doveadm fetch reports a missing mailbox without failing; status fails.
    server.doveadm({"mailbox", "status", "-u", login, "messages", mailbox});
    auto out = server.doveadm(
        {"-f", "json", "fetch", "-u", login, "uid flags hdr", "mailbox", mailbox, "all"});
    // Empty output counts as an empty list, so a mailbox without letters gives [] and not a parse
    // error.
    auto rows = json::parse(out.empty() ? "[]" : out);
    if (!rows || !rows->is_array()) throw std::runtime_error("unreadable doveadm output: " + out);
    Json messages = Json::array();
    for (const auto& row : *rows) {
        Json flags = Json::array();
        std::string text = row.value("flags", std::string());
        // Splits at spaces, skipping runs of them: "\Seen \Flagged" gives two entries. At the last
        // word `space` becomes the text's size, so `at` passes the end and the loop stops.
        for (std::size_t at = 0; at < text.size();) {
            auto space = text.find(' ', at);
            if (space == std::string::npos) space = text.size();
            if (space > at) flags.push_back(text.substr(at, space - at));
            at = space + 1;
        }
        auto headers = mail_core::mime::parse_header_fields(row.value("hdr", std::string()));
        // The UID arrives as text. One that is not a number makes stoul throw, which control()
        // reports as an error.
        messages.push_back({{"uid", std::stoul(row.value("uid", std::string("0")))},
                            {"subject", headers.subject},
                            {"messageId", headers.message_id ? Json(*headers.message_id) : Json()},
                            {"flags", flags}});
    }
    return messages;
}

}  // namespace

// Picks the action by name. "messages" reads its arguments from the query; the actions that take
// arguments otherwise read them from the JSON body. Actions with nothing to report answer null.
Result<Json> MailBench::control(const std::string& name, const Json& body,
                                const std::map<std::string, std::string>& query) const {
    try {
        if (name == "deliver") {
            server_.deliver(required_text(body, "login"), required_text(body, "raw"));
            return Json(nullptr);
        }
        if (name == "messages")
            return mailbox_messages(server_, query_text(query, "login"),
                                    query_text(query, "mailbox"));
        if (name == "doveadm") {
            std::vector<std::string> args;
            for (const auto& a : body.value("args", Json::array()))
                args.push_back(a.get<std::string>());
            if (args.empty()) throw std::invalid_argument("missing \"args\"");
            return Json{{"output", server_.doveadm(args)}};
        }
        if (name == "smtp") {
            // "reject" wins when both keys are present. It must name a stage, while code and text
            // keep the defaults of SmtpRejection when absent.
            if (auto it = body.find("reject"); it != body.end() && it->is_object()) {
                testing::SmtpRejection r;
                r.stage = required_text(*it, "stage");
                r.code = it->value("code", r.code);
                r.text = it->value("text", r.text);
                server_.smtp_reject(r);
            } else if (body.value("acceptAll", false)) {
                server_.smtp_accept_all();
            } else {
                throw std::invalid_argument("expected \"reject\" or \"acceptAll\"");
            }
            return Json(nullptr);
        }
        if (name == "smtp_received") {
            Json out = Json::array();
            for (const auto& m : server_.smtp_received())
                out.push_back({{"authLogin", m.auth_login},
                               {"mailFrom", m.mail_from},
                               {"rcptTo", m.rcpt_to},
                               {"data", m.data}});
            return out;
        }
        return fail(mail_core::ErrorKind::other, "no such mail control: " + name);
    } catch (const std::exception& e) {
        // Also catches the JSON library's type errors, such as a number among "args", so a
        // malformed request becomes an error answer.
        return fail(mail_core::ErrorKind::other, e.what());
    }
}

void MailBench::request_round(engine::Engine& eng, const std::string& account_id, RoundDone done) {
    // An account that is gone has no loop left to answer.
    auto account = store::load_account(*eng.store, account_id);
    // Here `done` runs at once, on the caller's thread, with the store's error or the missing id;
    // otherwise the account's loop calls it later.
    if (!account || !*account) {
        done(account ? "no such account: " + account_id : account.error().text);
        return;
    }
    // Must come before the notify: a loop woken first could take an empty list, and this request
    // would wait for some later wakeup.
    rounds_->add(account_id, std::move(done));
    engine::account_wakeup(eng, account_id).notify();
}

}  // namespace orvanta::web_host
