// Cost of storing messages and of the message list and search queries, on a
// generated corpus of mail in several accounts and folders with Chinese,
// Japanese, Korean and Latin subjects and bodies. See bench/README.md.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "corpus_words.h"
#include "log_watch.h"
#include "model/folder.h"
#include "model/message.h"
#include "search/queries.h"
#include "store/accounts.h"
#include "store/contacts.h"
#include "store/folders.h"
#include "store/message_store.h"

namespace {

using namespace mail_core;
using model::FolderRole;
using model::StoredMessage;

// Generates repeatable mail from sequence numbers, writes it to SQLite stores, and times writes,
// list pages and searches. The bulk write benchmarks open a new store per iteration, with the
// timer paused around opening and closing. The read benchmarks share one large store that corpus()
// builds on first use, so a benchmark that writes to it has to put it back afterwards. A failed
// store call becomes an exception through must(), which stops the run instead of timing failed
// work. List and search benchmarks also keep their own per-query times, from which they report
// percentiles.
constexpr std::int64_t kCorpusSize = 100'000;
// Milliseconds since the Unix epoch, the unit of the message dates.
constexpr std::int64_t kStart = 1'640'995'200'000;  // 2022-01-01
// Three years of 365 days in milliseconds. As 2024 is a leap year, the span ends on 2024-12-31,
// not on New Year's Day.
constexpr std::int64_t kSpan = 3LL * 365 * 86'400'000;
// The queries get this as their present time, so results don't change with the day the benchmark
// is run.
constexpr std::int64_t kNow = kStart + kSpan;

// Message i goes to account i % 3, so the corpus is spread evenly. BenchStore creates an account
// row for each entry.
const std::vector<std::string> kAccounts = {"acc-work", "acc-home", "acc-lists"};
// kFolderShare is matched to this list by index, so a folder added, removed or moved here needs
// the same change there.
const std::vector<std::pair<std::string, FolderRole>> kFolders = {
    {"INBOX", FolderRole::inbox}, {"Sent", FolderRole::sent},      {"Archive", FolderRole::archive},
    {"Junk", FolderRole::junk},   {"Projects", FolderRole::other}, {"Trash", FolderRole::trash}};
// Share of the mail each folder holds, in kFolders order (in percent).
const std::vector<int> kFolderShare = {55, 10, 20, 5, 7, 3};

// Entries must start with a lowercase ASCII letter, because subject() capitalises the first one by
// arithmetic. The word "roadmap" is also what the Latin search benchmarks look for.
const std::vector<std::string> kLatinWords = {
    "quarterly", "report",   "invoice", "meeting", "notes",    "schedule",  "update",
    "project",   "release",  "budget",  "review",  "proposal", "contract",  "deadline",
    "customer",  "feedback", "lunch",   "travel",  "approval", "migration", "server",
    "weekly",    "summary",  "agenda",  "draft",   "design",   "roadmap",   "onboarding"};
using orvanta::bench::kCjkPhrases;
using orvanta::bench::kNames;

// The random draws of one message form a single sequence. Adding, removing or reordering a pick()
// shifts what follows it, and so changes the corpus; a kept corpus directory would still hold the
// old text.
struct Generator {
    // corpus_message and synced_message both reseed before the first draw, so this starting value
    // doesn't affect the mail they build.
    std::mt19937_64 rng{20261215};

    // n must not be zero. The standard fixes the output of mt19937_64 but not that of its
    // distributions, so a plain remainder gives the same corpus with any standard library.
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng() % n); }

    std::string latin_sentence(int words) {
        std::string s;
        for (int i = 0; i < words; ++i) {
            if (i) s += ' ';
            s += kLatinWords[pick(kLatinWords.size())];
        }
        return s;
    }

    std::string subject(bool cjk) {
        // A number from 0 to 999 follows the phrase, which keeps subjects built from the same
        // phrase from being mostly identical.
        if (cjk) return kCjkPhrases[pick(kCjkPhrases.size())] + " " + std::to_string(pick(1000));
        // Three to six words, so the string is never empty when its first character is changed
        // below.
        std::string s = latin_sentence(3 + static_cast<int>(pick(4)));
        s[0] = static_cast<char>(s[0] - 'a' + 'A');
        return s;
    }

    // About 0.5 to 1.5 kB of plain text, mixing the subject's script with some Latin.
    std::string body(bool cjk) {
        std::string s;
        // Counted in bytes, from 500 to 1499. Whole pieces are appended until the target is
        // reached, so the result can run past it by part of a piece.
        std::size_t target = 500 + pick(1000);
        while (s.size() < target) {
            // In a CJK body about two pieces in three are phrases and the rest Latin sentences.
            // For a Latin body the test stops at the first operand and takes no draw.
            if (cjk && pick(3) != 0) {
                s += kCjkPhrases[pick(kCjkPhrases.size())];
                s += "，请在本周五之前确认。";
            } else {
                s += latin_sentence(6 + static_cast<int>(pick(8)));
                s += ". ";
            }
        }
        return s;
    }
};

// The message with sequence number `i`: deterministic, so that every benchmark
// sees the same corpus.
StoredMessage corpus_message(std::int64_t i) {
    Generator g;
    // Seeding from i alone lets any message be built without building those before it: 0 seeds
    // with 17, 1 with 7936. BM_UpsertAtSize relies on this to regenerate stored messages exactly.
    g.rng.seed(static_cast<std::uint64_t>(i) * 7919 + 17);
    StoredMessage m;
    // Consecutive numbers rotate through the three accounts, so the nine that share i / 9 in the
    // thread id below split into three per account: 0, 3 and 6 form one acc-work thread.
    const std::string& account = kAccounts[static_cast<std::size_t>(i) % kAccounts.size()];
    int roll = static_cast<int>(g.pick(100));
    std::size_t f = 0;
    // Adds up the shares until the total passes the roll. A roll of 60 is not below 55 but is
    // below 55 + 10, so it picks Sent; rolls 0 to 54 pick INBOX.
    for (int acc = 0; f < kFolders.size(); ++f) {
        acc += kFolderShare[f];
        if (roll < acc) break;
    }
    // The shares add up to 100, so the loop breaks for each roll from 0 to 99. If they added up to
    // less, this would put the remaining rolls in the last folder instead of indexing past the
    // end.
    f = std::min(f, kFolders.size() - 1);
    bool cjk = g.pick(2) == 0;
    auto& s = m.summary;
    s.id = "msg-" + std::to_string(i);
    s.account_id = account;
    // Must be the same derivation as in the BenchStore constructor, so that the message refers to
    // a folder row that exists there.
    s.folder_id = model::folder_id_for(account, kFolders[f].first);
    // Threads of about three messages.
    s.thread_id = account + "|thread-" + std::to_string(i / 9);
    s.subject = g.subject(cjk);
    const std::string& name = kNames[g.pick(kNames.size())];
    // 400 user names and 20 domains are drawn independently, giving 8000 possible addresses. The
    // display name is a separate draw, so one address can appear with several names.
    s.from = model::Address{name, "user" + std::to_string(g.pick(400)) + "@example" +
                                      std::to_string(g.pick(20)) + ".com"};
    s.to = {model::Address{std::nullopt, "me@" + account + ".example.org"}};
    if (g.pick(4) == 0) s.cc = {model::Address{"Team", "team@example.org"}};
    // Spreads the corpus over kSpan, about 946 seconds per message, plus up to an hour of jitter,
    // so dates rise with i only roughly. The division is done in double; in integers it would give
    // 0 for each i below kCorpusSize. Numbers beyond kCorpusSize get dates beyond kNow.
    s.date = kStart + static_cast<std::int64_t>(static_cast<double>(i) / kCorpusSize * kSpan) +
             static_cast<std::int64_t>(g.pick(3'600'000));
    std::string text = g.body(cjk);
    // A cut at 120 bytes can fall inside a UTF-8 character, so the two steps below trim the end.
    s.snippet = text.substr(0, std::min<std::size_t>(text.size(), 120));
    // Drops the trailing continuation bytes (10xxxxxx), which leaves either ASCII or a lead byte
    // at the end.
    while (!s.snippet.empty() && (static_cast<unsigned char>(s.snippet.back()) & 0xC0) == 0x80)
        s.snippet.pop_back();
    // Drops the lead byte left over. A multi-byte character that was complete goes too: 40
    // three-byte characters fill the 120 bytes exactly and leave 39, or 117 bytes. A snippet
    // ending in ASCII keeps its full length.
    if (!s.snippet.empty() && static_cast<unsigned char>(s.snippet.back()) >= 0xC0)
        s.snippet.pop_back();
    // About four messages in five are read, one in 30 flagged, one in 200 pinned, and one in eight
    // has attachments.
    s.seen = g.pick(5) != 0;
    s.flagged = g.pick(30) == 0;
    s.pinned = g.pick(200) == 0;
    s.has_attachments = g.pick(8) == 0;
    // Starts at 1 and is unique over the whole corpus, hence also within each folder.
    m.uid = static_cast<std::uint32_t>(i + 1);
    m.extra.message_id_header = s.id + "@mail.example.org";
    m.extra.text = std::move(text);
    // Reads the text back from m.extra, because the local string was moved from on the line above.
    m.body_raw = "<div>" + *m.extra.text + "</div>";
    return m;
}

// mkdtemp replaces the six X characters in the string's own buffer and creates the directory, so
// the returned path is unique and already exists. Removing it is up to the caller.
std::filesystem::path make_temp_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvanta-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

// Unwraps a result by moving the value out, or throws the error's text. It suits setup code and
// timed loops alike, where carrying on after a failure would make the figures meaningless.
template <class T>
T must(Result<T> r) {
    if (!r) throw std::runtime_error(r.error().text);
    return std::move(*r);
}
// The overload for calls that return no value; without it their errors would have to be checked by
// hand.
void must(Result<void> r) {
    if (!r) throw std::runtime_error(r.error().text);
}

// A store in a temporary directory, removed at the end; or in `keep_dir`, kept.
struct BenchStore {
    // Has to stay declared before store: members are initialised in declaration order, and
    // open_store reads this path.
    std::filesystem::path dir;
    bool keep = false;
    std::unique_ptr<store::Store> store;
    // Both the number of messages stored and the sequence number of the next one, which holds as
    // long as the store contains exactly messages 0 to size - 1.
    std::int64_t size = 0;

    explicit BenchStore(const char* keep_dir = nullptr)
        : dir(keep_dir ? std::filesystem::path(keep_dir) : make_temp_dir()),
          keep(keep_dir != nullptr),
          store(must(store::open_store(dir))) {
        size = stored_messages();
        // Messages are written only after the accounts and folders, so a store that has some
        // already has those rows. A kept directory whose filling was interrupted is picked up here
        // and continued by fill_to.
        if (size > 0) return;
        for (const auto& account : kAccounts) {
            auto a = model::Account{};
            a.id = account;
            a.email = "me@" + account + ".example.org";
            a.display_name = account;
            a.color = "#123456";
            a.imap = {"imap.example.org", 993, model::Security::tls};
            a.smtp = {"smtp.example.org", 465, model::Security::tls};
            a.username = a.email;
            must(store::upsert_account(*store, a));
            for (const auto& [path, role] : kFolders) {
                store::StoredFolder f;
                // The id comes from the same folder_id_for call that corpus_message uses, which
                // ties generated messages to these rows.
                f.folder = {model::folder_id_for(account, path), account, path, path, role, 0, 0};
                must(store::upsert_folder(*store, f));
            }
        }
    }
    ~BenchStore() {
        // Closes the database before its directory is removed. Left to itself, the member would be
        // destroyed only after this body had run.
        store.reset();
        if (keep) return;
        // With an error code, remove_all reports failure without throwing; an exception leaving a
        // destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Counts rows in the table, not calls made, so the number is right for a reused directory as
    // well. A query without a row counts as 0.
    std::int64_t stored_messages() {
        return store->with_connection([](store::sql::Connection& conn) {
            auto stmt = must(store::sql::Statement::prepare(conn, "SELECT count(*) FROM messages"));
            return must(store::sql::first_row(
                            stmt, [](store::sql::Statement& st) { return st.column_int64(0); }))
                .value_or(0);
        });
    }
    void fill_to(std::int64_t n) {
        // size moves on only after the write succeeded, so it still matches the table if must()
        // throws. Nothing happens when n is not above size.
        for (; size < n; ++size) must(store::upsert_message(*store, corpus_message(size)));
    }
};

// The 100,000-message corpus, built once per run by upsert_message; with
// ORVANTA_BENCH_CORPUS naming a directory, built there once and reused by later
// runs (the benchmarks leave it as they found it).
BenchStore& corpus() {
    // The initialiser runs once, on the first call, and later calls return the same store. Callers
    // fetch it before their timing loop, so the build isn't counted in any benchmark.
    static BenchStore* s = [] {
        auto* b = new BenchStore(std::getenv("ORVANTA_BENCH_CORPUS"));
        orvanta::bench::LogWatch log(b->dir / store::kDatabaseFile);
        // Taken before filling, so the message below reports only what this run added: 0 for a
        // complete kept corpus, 100,000 for a new one.
        const auto before = b->size;
        auto t0 = std::chrono::steady_clock::now();
        b->fill_to(kCorpusSize);
        auto t1 = std::chrono::steady_clock::now();
        std::fprintf(stderr, "corpus: %lld messages stored in %.1f s, largest log %.1f MiB\n",
                     static_cast<long long>(kCorpusSize - before),
                     std::chrono::duration<double>(t1 - t0).count(), log.largest_mib());
        return b;
    }();
    return *s;
}

// --- (a) storing messages ------------------------------------------------------

constexpr std::int64_t kWriteBatch = 5'000;

// upsert_message into an empty store, one transaction per message.
void BM_UpsertMessage(benchmark::State& state) {
    std::vector<StoredMessage> rows;
    // Generated once, ahead of the loop, so that making the text is not part of the timing.
    for (std::int64_t i = 0; i < kWriteBatch; ++i) rows.push_back(corpus_message(i));
    for (auto _ : state) {
        state.PauseTiming();
        {
            // The inner block makes the store close and delete its directory at the closing brace,
            // after the timer has been paused again.
            BenchStore s;
            state.ResumeTiming();
            for (const auto& m : rows) must(store::upsert_message(*s.store, m));
            state.PauseTiming();
        }
        // The library stops the timer itself when the loop ends, so each pass has to leave it
        // running.
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kWriteBatch);
}
// A fixed count keeps the library from repeating a slow benchmark until it reaches its minimum
// time.
BENCHMARK(BM_UpsertMessage)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same rows through statements prepared once, JSON encoded beforehand, in the
// same transaction mode: the floor of what storing costs.
void BM_RawPreparedInsert(benchmark::State& state) {
    struct Row {
        StoredMessage m;
        std::string sum_json;
        std::string extra_json;
    };
    std::vector<Row> rows;
    for (std::int64_t i = 0; i < kWriteBatch; ++i) {
        Row r{corpus_message(i), {}, {}};
        // Encoding happens here, outside the timed loop, so the difference from BM_UpsertMessage
        // includes the cost of encoding.
        r.sum_json = must(model::encode_message_summary(r.m.summary));
        r.extra_json = must(model::encode_detail_extra(r.m.extra));
        rows.push_back(std::move(r));
    }
    for (auto _ : state) {
        state.PauseTiming();
        {
            BenchStore s;
            s.store->with_connection([&](store::sql::Connection& conn) {
                // Prepared while the timer is paused, once per store. There are 17 columns but 16
                // parameters, because deleted is a literal 0; the bind_all call below must list
                // its values in parameter order.
                auto msg = must(store::sql::Statement::prepare(
                    conn,
                    "INSERT INTO messages(id, account_id, folder_id, uid, thread_id, date, "
                    "subject, seen, "
                    "flagged, answered, pinned, has_attachments, snooze_until, deleted, sum_json, "
                    "extra_json, body_raw) "
                    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,0,?14,?15,?16)"));
                auto fts = must(store::sql::Statement::prepare(
                    conn, "INSERT INTO fts(message_id, subject, body) VALUES(?1, ?2, ?3)"));
                state.ResumeTiming();
                for (const auto& r : rows) {
                    const auto& m = r.m.summary;
                    // One transaction per row, as BM_UpsertMessage has one per message. A larger
                    // transaction would spread the commit cost and make the two incomparable.
                    auto tx =
                        must(store::sql::Transaction::begin(conn, store::sql::TxMode::deferred));
                    // SQLite refuses new bindings on a statement that has been stepped and not
                    // reset, so the reset comes before the bind on each pass.
                    msg.reset();
                    must(msg.bind_all(m.id, m.account_id, m.folder_id, r.m.uid, m.thread_id, m.date,
                                      m.subject, m.seen, m.flagged, m.answered, m.pinned,
                                      m.has_attachments, m.snooze_until, r.sum_json, r.extra_json,
                                      r.m.body_raw));
                    must(msg.run());
                    fts.reset();
                    must(fts.bind_all(m.id, m.subject, *r.m.extra.text));
                    must(fts.run());
                    must(tx.commit());
                }
                // Paused inside the lambda, so that finalising the statements and closing the
                // store are left out.
                state.PauseTiming();
            });
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kWriteBatch);
}
BENCHMARK(BM_RawPreparedInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

// Per-message cost of upsert_message with 10,000 or 100,000 messages stored:
// new messages, then rewriting stored ones (the body arriving, a flag change).
void BM_UpsertAtSize(benchmark::State& state) {
    const std::int64_t stored = state.range(0);
    const bool rewrite = state.range(1) != 0;
    // Static, so that the smaller store is filled once and shared by the runs with and without
    // rewriting.
    static std::map<std::int64_t, std::unique_ptr<BenchStore>> stores;
    BenchStore* s = nullptr;
    if (stored == kCorpusSize) {
        s = &corpus();
    } else {
        // Indexing creates an empty slot for a new size, which the test below then fills.
        auto& slot = stores[stored];
        if (!slot) {
            slot = std::make_unique<BenchStore>();
            slot->fill_to(stored);
        }
        s = slot.get();
    }
    std::int64_t next = 0;
    std::vector<StoredMessage> batch;
    // With 10,000 stored, a rewrite takes the last 1000 messages, 9000 to 9999. New messages start
    // at number 10,010,000, well outside the corpus, so their content is not a copy of a stored
    // message.
    for (std::int64_t i = 0; i < 1000; ++i)
        batch.push_back(corpus_message(rewrite ? stored - 1000 + i : 10'000'000 + stored + i));
    for (auto _ : state) {
        // Cycles through the batch; at 3000 iterations each entry is used three times.
        StoredMessage& m = batch[static_cast<std::size_t>(next % 1000)];
        if (!rewrite) {
            // A fresh id and uid each time.
            m.summary.id = "new-" + std::to_string(stored) + "-" + std::to_string(next);
            // Corpus uids end at 100,000, so these can't collide with a stored message in the same
            // folder.
            m.uid = static_cast<std::uint32_t>(20'000'000 + next);
        } else {
            // Flipping the flag makes each write differ from the row stored before it, so it can't
            // pass as an unchanged message.
            m.summary.seen = !m.summary.seen;
        }
        must(store::upsert_message(*s->store, m));
        ++next;
    }
    // The timer stopped when the loop ended, so none of this clean-up is measured.
    if (!rewrite) {
        // Leave the store as it was for the benchmarks that follow.
        std::vector<std::string> ids;
        // Rebuilds the ids from the counter instead of collecting them in the loop, which would
        // add to the timing. The format must match the one used there.
        for (std::int64_t i = 0; i < next; ++i)
            ids.push_back("new-" + std::to_string(stored) + "-" + std::to_string(i));
        must(store::delete_message_row(*s->store, ids));
    } else {
        // Three flips per message leave each seen flag inverted, so the generated originals are
        // written back.
        for (std::int64_t i = 0; i < 1000; ++i)
            must(store::upsert_message(*s->store, corpus_message(stored - 1000 + i)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpsertAtSize)
    ->ArgsProduct({{10'000, kCorpusSize}, {0, 1}})
    ->ArgNames({"stored", "rewrite"})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3000);

// The CPU time of the calling thread, in microseconds.
double thread_cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Time spent waiting, for the disk for example, is not in this clock; comparing it with
    // wall_us() shows how much of a write is waiting.
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// --- storing synced mail in batches -------------------------------------------

// A message as the folder sync builds it from a fetched header: subject, sender,
// one recipient, a 200-character preview, Message-ID and references, no body
// and no plain text yet.
StoredMessage synced_message(const std::string& account, const std::string& folder,
                             std::uint32_t uid) {
    Generator g;
    // Only the uid enters the seed, so the same uid in another folder or account gets the same
    // subject, sender and preview.
    g.rng.seed(uid * 104729ULL + 3);
    StoredMessage m;
    auto& s = m.summary;
    const bool cjk = g.pick(2) == 0;
    // Prefixing the folder keeps ids distinct where two folders use the same uid.
    s.id = folder + ":" + std::to_string(uid);
    s.account_id = account;
    s.folder_id = folder;
    s.thread_id = account + "|<thread-" + std::to_string(uid / 3) + "@mail.example.org>";
    s.subject = g.subject(cjk);
    s.from = model::Address{kNames[g.pick(kNames.size())],
                            "user" + std::to_string(g.pick(400)) + "@example.com"};
    s.to = {model::Address{std::nullopt, "me@" + account + ".example.org"}};
    // One minute per uid, so within a folder the dates rise strictly with the uid.
    s.date = kStart + static_cast<std::int64_t>(uid) * 60'000;
    // 200 characters (code points) of preview text.
    std::string text = g.body(cjk);
    // Each step takes one lead byte and then its continuation bytes, so end is always on a
    // character boundary. A body of 500 bytes in three-byte characters has only about 167 of them;
    // the size check then ends the loop and the preview is the whole text.
    std::size_t end = 0;
    for (int chars = 0; chars < 200 && end < text.size(); ++chars) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    s.snippet = text.substr(0, end);
    s.seen = g.pick(3) != 0;
    s.flagged = g.pick(30) == 0;
    s.thread_count = 0;
    m.uid = uid;
    m.extra.from_all = {s.from};
    m.extra.message_id_header = "m" + std::to_string(uid) + "." + account + "@mail.example.org";
    // A uid divisible by 3 starts a thread. Others reply to the uid before them and refer to the
    // whole chain since the start: 5 replies to 4 and refers to 3 and 4, in the thread numbered 5
    // / 3 = 1.
    if (uid % 3 != 0) {
        m.extra.in_reply_to = "m" + std::to_string(uid - 1) + "." + account + "@mail.example.org";
        for (std::uint32_t r = uid - uid % 3; r < uid; ++r)
            m.extra.references.push_back("m" + std::to_string(r) + "." + account +
                                         "@mail.example.org");
    }
    return m;
}

constexpr std::int64_t kSyncedMessages = 10'000;

// The batches a sync of kSyncedMessages new messages writes, `per_batch`
// messages each, with the sender counted and the sync state moved as the sync
// does.
std::vector<store::MessageBatch> synced_batches(std::int64_t per_batch) {
    const std::string account = kAccounts[0];
    const std::string folder = model::folder_id_for(account, "INBOX");
    std::vector<store::MessageBatch> batches;
    // per_batch must be positive, or the loop would not advance. 200 gives 50 batches and 25 gives
    // 400.
    for (std::int64_t first = 0; first < kSyncedMessages; first += per_batch) {
        store::MessageBatch b;
        // The upper bound shortens the last batch when per_batch doesn't divide the total evenly.
        for (std::int64_t i = first; i < std::min(first + per_batch, kSyncedMessages); ++i) {
            auto m = synced_message(account, folder, static_cast<std::uint32_t>(i + 1));
            // Copies the sender before the message is moved into the batch on the next line; the
            // other order would read a moved-from message.
            b.contacts.push_back({m.summary.from.email, m.summary.from.name});
            b.messages.push_back(std::move(m));
        }
        // The state moves to the uid of the batch's last message, which is its highest because
        // uids ascend. A batch is never empty here, so back() is valid.
        b.sync_state =
            store::FolderSyncState{folder, 1, static_cast<std::uint32_t>(b.messages.back().uid)};
        batches.push_back(std::move(b));
    }
    return batches;
}

// Reports the thread's CPU time and the wall time per message of the timed part.
struct PerMessageClock {
    // Totals over all iterations, not averages. Benchmarks add to the three fields together, and
    // report() divides once at the end, so it needs at least one measured pass.
    double cpu_us = 0;
    double wall_us = 0;
    std::int64_t messages = 0;
    void report(benchmark::State& state) const {
        state.counters["cpu_us_per_msg"] = cpu_us / static_cast<double>(messages);
        state.counters["wall_us_per_msg"] = wall_us / static_cast<double>(messages);
        state.SetItemsProcessed(messages);
    }
};

// A steady clock never jumps back, but its origin is arbitrary, so only differences between two
// readings mean anything.
double wall_us() {
    return std::chrono::duration<double, std::micro>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// write_message_batch of kSyncedMessages fresh synced messages into an empty
// store (a real file with the store's settings), `per_batch` messages per call.
void BM_WriteMessageBatch(benchmark::State& state) {
    const auto batches = synced_batches(state.range(0));
    PerMessageClock clock;
    int cache_bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            BenchStore s;
            state.ResumeTiming();
            // Both clocks start after the store is open and are read before the timer is paused,
            // so they cover just the batch writes.
            const double c0 = thread_cpu_us();
            const double w0 = wall_us();
            for (const auto& b : batches) must(store::write_message_batch(*s.store, b));
            clock.cpu_us += thread_cpu_us() - c0;
            clock.wall_us += wall_us() - w0;
            clock.messages += kSyncedMessages;
            state.PauseTiming();
            // Heap held by the connection's page cache after the last batch: it
            // must stay flat, not grow with the folder.
            cache_bytes = std::max(cache_bytes, s.store->with_connection([](auto& conn) {
                int used = 0;
                int high = 0;
                // The final 0 leaves SQLite's high-water mark alone; only the current use is
                // returned.
                sqlite3_db_status(conn.raw(), SQLITE_DBSTATUS_CACHE_USED, &used, &high, 0);
                return used;
            }));
        }
        state.ResumeTiming();
    }
    clock.report(state);
    state.counters["cache_KiB"] = cache_bytes / 1024.0;
}
BENCHMARK(BM_WriteMessageBatch)
    ->ArgName("per_batch")
    ->Arg(200)
    ->Arg(25)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The floor under BM_WriteMessageBatch: the same finished rows (JSON encoded
// beforehand, contact keys lower-cased) written by bare prepared INSERTs, one
// transaction per batch, with the contact upserts and the sync state.
void BM_WriteMessageBatchFloor(benchmark::State& state) {
    const auto batches = synced_batches(state.range(0));
    struct Row {
        // Points into batches, which therefore has to stay unchanged for as long as the rows are
        // used.
        const StoredMessage* m;
        std::string sum_json;
        std::string extra_json;
    };
    // rows[i] holds the rows of batches[i], in the same order; the timed loop walks both by one
    // index.
    std::vector<std::vector<Row>> rows;
    for (const auto& b : batches) {
        auto& out = rows.emplace_back();
        for (const auto& m : b.messages)
            out.push_back({&m, must(model::encode_message_summary(m.summary)),
                           must(model::encode_detail_extra(m.extra))});
    }
    PerMessageClock clock;
    for (auto _ : state) {
        state.PauseTiming();
        {
            BenchStore s;
            s.store->with_connection([&](store::sql::Connection& conn) {
                using store::sql::Statement;
                auto msg = must(Statement::prepare(
                    conn,
                    "INSERT INTO messages(id, account_id, folder_id, uid, thread_id, date, "
                    "subject, seen, flagged, answered, pinned, has_attachments, snooze_until, "
                    "deleted, sum_json, extra_json, body_raw) "
                    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,0,?14,?15,?16)"));
                auto fts = must(Statement::prepare(
                    conn,
                    "INSERT INTO fts(rowid, message_id, subject, body) VALUES(?1, ?2, ?3, ?4)"));
                // These two statements use the store's own SQL, so a change to it there also
                // reaches this floor.
                auto contact = must(Statement::prepare(conn, store::kBumpContactSql));
                auto sync = must(Statement::prepare(conn, store::kSetFolderSyncStateSql));
                // keys[i][c] belongs to batches[i].contacts[c]. Lower-casing is done here, while
                // the timer is paused.
                std::vector<std::vector<std::string>> keys;
                for (const auto& b : batches) {
                    auto& k = keys.emplace_back();
                    for (const auto& c : b.contacts) k.push_back(store::lowercase_full(c.email));
                }
                state.ResumeTiming();
                const double c0 = thread_cpu_us();
                const double w0 = wall_us();
                for (std::size_t i = 0; i < batches.size(); ++i) {
                    // One transaction covers the messages, contacts and sync state of a batch, so
                    // 10,000 messages take 50 commits at 200 per batch and 400 at 25.
                    auto tx =
                        must(store::sql::Transaction::begin(conn, store::sql::TxMode::deferred));
                    for (const auto& r : rows[i]) {
                        const auto& m = r.m->summary;
                        msg.reset();
                        must(msg.bind_all(m.id, m.account_id, m.folder_id, r.m->uid, m.thread_id,
                                          m.date, m.subject, m.seen, m.flagged, m.answered,
                                          m.pinned, m.has_attachments, m.snooze_until, r.sum_json,
                                          r.extra_json, r.m->body_raw));
                        must(msg.run());
                        fts.reset();
                        // Gives the text index entry the rowid of the message just inserted. It
                        // has to be read before another insert on this connection replaces it. The
                        // body is empty because synced messages have no plain text yet.
                        must(fts.bind_all(std::int64_t{sqlite3_last_insert_rowid(conn.raw())}, m.id,
                                          m.subject, ""));
                        must(fts.run());
                    }
                    for (std::size_t c = 0; c < keys[i].size(); ++c) {
                        contact.reset();
                        must(contact.bind_all(keys[i][c], batches[i].contacts[c].name));
                        must(contact.run());
                    }
                    // synced_batches sets the state on each batch, so the optional can be
                    // dereferenced without a test.
                    const auto& st = *batches[i].sync_state;
                    sync.reset();
                    must(sync.bind_all(st.folder_id, st.uidvalidity, st.last_uid));
                    must(sync.run());
                    must(tx.commit());
                }
                clock.cpu_us += thread_cpu_us() - c0;
                clock.wall_us += wall_us() - w0;
                clock.messages += kSyncedMessages;
                state.PauseTiming();
            });
        }
        state.ResumeTiming();
    }
    clock.report(state);
}
BENCHMARK(BM_WriteMessageBatchFloor)
    ->ArgName("per_batch")
    ->Arg(200)
    ->Arg(25)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// --- (b) and (c) reading ----------------------------------------------------------

void report_latencies(benchmark::State& state, std::vector<double>& millis) {
    // Sorts the caller's vector in place, so the order of the iterations is lost. It must not be
    // empty, as size() - 1 would wrap around.
    std::sort(millis.begin(), millis.end());
    auto at = [&](double q) {
        // Takes the sample at q times the count, rounded down and capped at the last one. Of 100
        // samples the 95th percentile is index 95; of 10 it is index 9, the slowest.
        return millis[std::min(millis.size() - 1,
                               static_cast<std::size_t>(q * static_cast<double>(millis.size())))];
    };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p95_ms"] = at(0.95);
}

// Shared by the plain list and search benchmarks. It times each query separately for the
// percentiles, while the rows and total counters show the last iteration, a check that the query
// found what it was meant to.
void run_list(benchmark::State& state, const search::ListQuery& query) {
    auto& s = corpus();
    std::vector<double> millis;
    std::int64_t rows = 0;
    std::int64_t total = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto page = must(search::list_message_page(*s.store, query, kNow));
        auto t1 = std::chrono::steady_clock::now();
        millis.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        rows = static_cast<std::int64_t>(page.items.size());
        total = page.total;
        benchmark::DoNotOptimize(page);
    }
    report_latencies(state, millis);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["total"] = static_cast<double>(total);
}

// No account is named, so the role alone selects the folders and the Inboxes of all three accounts
// are listed together.
const search::MailboxRef kUnifiedInbox = search::RoleMailbox{std::nullopt, FolderRole::inbox};

// Resident set size of the process in bytes (Linux).
double resident_bytes() {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        // The second number in statm is the resident size, in pages; the first is read only to get
        // past it. If the file can't be opened or parsed, the result is 0.
        long size = 0;
        if (std::fscanf(f, "%ld %ld", &size, &pages) != 2) pages = 0;
        std::fclose(f);
    }
    return static_cast<double>(pages) * 4096.0;
}

void BM_UnifiedInboxFirstPage(benchmark::State& state) {
    // Asks for the first 50 entries without a search text. The final true asks for threads;
    // BM_FolderFirstPage passes false there.
    run_list(state, search::ListQuery{kUnifiedInbox, std::nullopt, false, 0, 50, true});
    state.counters["rss_MB"] = resident_bytes() / 1e6;
}
BENCHMARK(BM_UnifiedInboxFirstPage)->Unit(benchmark::kMillisecond)->Iterations(100);

// The first page after a write: by this program (one message rewritten) or by
// the other program (any commit on another connection); either way the kept
// thread count is counted again.
void BM_FirstPageAfterWrite(benchmark::State& state) {
    const bool other = state.range(0) != 0;
    auto& s = corpus();
    // A second connection to the same file plays the part of the other program, as its commits
    // don't go through the store object.
    auto conn =
        must(store::sql::Connection::open(s.dir / store::kDatabaseFile, SQLITE_OPEN_READWRITE));
    // Waits up to five seconds for a lock held by the store's own connection instead of failing at
    // once.
    must(conn.set_busy_timeout(5000));
    auto m = corpus_message(kCorpusSize / 2);
    const search::ListQuery query{kUnifiedInbox, std::nullopt, false, 0, 50, true};
    std::vector<double> millis;
    for (auto _ : state) {
        state.PauseTiming();
        // The flag flips each time, so each rewrite is a real change. Twenty iterations are an
        // even number, so the last write stores the generated value again and the shared corpus
        // ends unchanged.
        m.summary.seen = !m.summary.seen;
        if (other) {
            // Replacing the row commits a write even when the value is the same, and touches no
            // message.
            must(
                conn.exec("UPDATE kv SET value = value WHERE key = 'none'; "
                          "INSERT OR REPLACE INTO kv(key, value) VALUES('bench', 'x')"));
        } else {
            must(store::upsert_message(*s.store, m));
        }
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        auto page = must(search::list_message_page(*s.store, query, kNow));
        auto t1 = std::chrono::steady_clock::now();
        millis.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        benchmark::DoNotOptimize(page);
    }
    // Takes the helper row out of the shared store; without it, as in the run that rewrites a
    // message, nothing is deleted.
    must(conn.exec("DELETE FROM kv WHERE key = 'bench'"));
    report_latencies(state, millis);
}
BENCHMARK(BM_FirstPageAfterWrite)
    ->ArgName("other")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// While a list runs after the other program's commit, another store operation
// (a one-row statement, run every 0.2 ms on a second thread) waits for the
// store's lock: the longest wait per list.
void BM_StoreWaitDuringFullRead(benchmark::State& state) {
    auto& s = corpus();
    auto conn =
        must(store::sql::Connection::open(s.dir / store::kDatabaseFile, SQLITE_OPEN_READWRITE));
    must(conn.set_busy_timeout(5000));
    const search::ListQuery query{kUnifiedInbox, std::nullopt, false, 0, 50, true};
    std::vector<double> millis;
    std::vector<double> waits;
    for (auto _ : state) {
        state.PauseTiming();
        // A commit from outside before each list, so that each timed list has to count again.
        must(conn.exec("INSERT OR REPLACE INTO kv(key, value) VALUES('bench', 'x')"));
        // The only variable both threads use at the same time, hence atomic.
        std::atomic<bool> done{false};
        // A plain double is enough: the probe alone touches it while running, and this thread
        // reads it only after join().
        double longest = 0;
        std::thread probe([&] {
            while (!done.load()) {
                // Measures the whole call, so a wait includes the short statement itself as well
                // as the time to get the lock.
                auto t0 = std::chrono::steady_clock::now();
                s.store->with_connection([](store::sql::Connection& c) {
                    must(c.exec("SELECT 1 FROM kv LIMIT 1"));
                    return 0;
                });
                auto t1 = std::chrono::steady_clock::now();
                longest =
                    std::max(longest, std::chrono::duration<double, std::milli>(t1 - t0).count());
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        auto page = must(search::list_message_page(*s.store, query, kNow));
        auto t1 = std::chrono::steady_clock::now();
        // Paused before the probe is stopped, because joining can take a further sleep and
        // statement of the probe.
        state.PauseTiming();
        // Has to come before join(), which would otherwise wait forever on the probe's loop.
        done.store(true);
        probe.join();
        millis.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        waits.push_back(longest);
        benchmark::DoNotOptimize(page);
        state.ResumeTiming();
    }
    must(conn.exec("DELETE FROM kv WHERE key = 'bench'"));
    // Deleting the row was one more outside commit. Listing once here takes the recount it causes,
    // so the next benchmark's first sample doesn't.
    must(search::list_message_page(*s.store, query, kNow));
    report_latencies(state, millis);
    std::sort(waits.begin(), waits.end());
    // Of ten sorted waits this is index 5, the sixth shortest.
    state.counters["wait_p50_ms"] = waits[waits.size() / 2];
    state.counters["wait_max_ms"] = waits.back();
}
BENCHMARK(BM_StoreWaitDuringFullRead)->Unit(benchmark::kMillisecond)->Iterations(10);

// One account's Inbox, unthreaded, first page.
void BM_FolderFirstPage(benchmark::State& state) {
    run_list(state,
             search::ListQuery{search::FolderMailbox{model::folder_id_for(kAccounts[0], "INBOX")},
                               std::nullopt, false, 0, 50, false});
}
BENCHMARK(BM_FolderFirstPage)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_Search(benchmark::State& state, const char* text, bool everything) {
    search::MailboxRef mailbox = kUnifiedInbox;
    // Widens the search from the Inboxes to mail in any folder, with the text and page size
    // unchanged, so the two sets of captures compare directly.
    if (everything) mailbox = search::EverythingMailbox{};
    run_list(state, search::ListQuery{mailbox, std::string(text), false, 0, 50, true});
}
BENCHMARK_CAPTURE(BM_Search, cjk_inbox, "财务报", false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
BENCHMARK_CAPTURE(BM_Search, latin_inbox, "roadmap", false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
// Senders are drawn from 400 user names, so user42 wrote about 250 of the 100,000 messages, in all
// folders together.
BENCHMARK_CAPTURE(BM_Search, from_inbox, "from:user42@", false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
BENCHMARK_CAPTURE(BM_Search, dates_inbox, "since:2023-03-01 before:2023-04-01", false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
BENCHMARK_CAPTURE(BM_Search, cjk_everything, "财务报", true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
BENCHMARK_CAPTURE(BM_Search, latin_everything, "roadmap", true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
BENCHMARK_CAPTURE(BM_Search, from_everything, "from:user42@", true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
// March 2023 has 31 of the corpus's 1095 days, about 2,800 messages over all folders.
BENCHMARK_CAPTURE(BM_Search, dates_everything, "since:2023-03-01 before:2023-04-01", true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

// The command-line tool's search: a store that lists once (Store::set_one_shot),
// one flat query of 20 per account as `orvanta search` asks them.
// Each timing is the three queries of one search, on a store opened afresh
// (as each run of the tool opens one, so nothing a connection keeps between
// queries is carried over from the previous timing); the opening is not timed.
void BM_SearchOneShot(benchmark::State& state, const char* text) {
    auto& s = corpus();
    std::vector<double> millis;
    std::int64_t total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The store lives for one iteration. It closes after t1 has been read, so closing stays
        // out of the percentiles too.
        auto tool = must(store::open_store(s.dir));
        tool->set_one_shot(true);
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        // Cleared for each pass, so the counter is the sum over the accounts for one search, not
        // for all iterations.
        total = 0;
        for (const auto& account : kAccounts) {
            auto page = must(
                search::list_message_page(*tool,
                                          search::ListQuery{search::EverythingMailbox{account},
                                                            std::string(text), false, 0, 20, false},
                                          kNow));
            total += page.total;
            benchmark::DoNotOptimize(page);
        }
        auto t1 = std::chrono::steady_clock::now();
        millis.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    report_latencies(state, millis);
    state.counters["total"] = static_cast<double>(total);
}
BENCHMARK_CAPTURE(BM_SearchOneShot, cjk, "财务报")->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_SearchOneShot, latin, "roadmap")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
// A full address, unlike the plain search's user name: with 8000 possible senders it fits about a
// dozen messages.
BENCHMARK_CAPTURE(BM_SearchOneShot, from, "from:user42@example7.com")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace
