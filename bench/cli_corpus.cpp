// Writes the corpus of the command-line benchmark: N generated messages (default
// 100,000) in two accounts, stored in a data directory as a sync would leave
// them (summaries, details with the plain text, HTML bodies, full-text rows, a
// grant that shares both accounts), and the same messages as a maildir for
// notmuch. Or, with --from-store, a copy of another data directory (bench_store's
// corpus, see ORVANTA_BENCH_CORPUS) with a grant that shares all its accounts,
// and its stored messages written out as a maildir. See bench/README.md.
//
// Or, with --schema, a data directory made of another in the form an earlier
// schema version left it, for timing the upgrade of the first open: the objects
// of the later steps dropped and the version set back (6: before the word index;
// 4: also before the list indexes and the address dictionary).
//
//   bench_cli_corpus DATA_DIR MAILDIR [COUNT]
//   bench_cli_corpus --from-store SOURCE_DATA_DIR DATA_DIR MAILDIR
//   bench_cli_corpus --schema 6|4 SOURCE_DATA_DIR DATA_DIR
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "corpus_words.h"
#include "model/cli_access.h"
#include "model/folder.h"
#include "store/accounts.h"
#include "store/cli_access.h"
#include "store/folders.h"
#include "store/message_store.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "text/encoding.h"

namespace {

using namespace mail_core;
namespace fs = std::filesystem;
using model::FolderRole;

// Milliseconds since the epoch. The LL in the span makes the whole product 64-bit: 1,095 days of
// 86,400,000 ms are 94,608,000,000, past the range of an int.
constexpr std::int64_t kStart = 1'640'995'200'000;  // 2022-01-01
constexpr std::int64_t kSpan = 3LL * 365 * 86'400'000;

struct AccountSpec {
    std::string id;
    std::string email;
    int share;  // percent of the mail
};
// The shares have to add up to 100, because make_message draws a number from 0 to 99 and walks the
// running sum: 0 to 69 gives the first account, 70 to 99 the second.
const std::vector<AccountSpec> kAccounts = {
    {"acc-work", "me@work.example.org", 70},
    {"acc-home", "me@home.example.org", 30},
};
struct FolderSpec {
    std::string path;
    FolderRole role;
    int share;
};
// These shares also add up to 100. A draw of 59 is still INBOX, 60 is Archive, 89 is Sent, 95 is
// Projects and 99 is Trash.
const std::vector<FolderSpec> kFolders = {
    {"INBOX", FolderRole::inbox, 60}, {"Archive", FolderRole::archive, 20},
    {"Sent", FolderRole::sent, 10},   {"Projects", FolderRole::other, 6},
    {"Junk", FolderRole::junk, 3},    {"Trash", FolderRole::trash, 1},
};

using orvanta::bench::kCjkPhrases;
using orvanta::bench::kNames;

// A vocabulary of 600 made-up Latin words; word k is drawn with weight 1/(k+10),
// so that a word in the middle of the list is in a few percent of the messages.
std::vector<std::string> make_vocabulary() {
    static const char* syllables[] = {"ka", "lo", "mi", "ne", "su", "ra", "to", "vi", "de",
                                      "pa", "go", "li", "an", "er", "os", "un", "el", "ti"};
    std::vector<std::string> words;
    // The fixed seed gives the same list on every run, so two corpora of the same count can be
    // compared.
    std::mt19937_64 rng(7);
    while (words.size() < 600) {
        std::string w;
        int n = 2 + static_cast<int>(rng() % 3);
        for (int i = 0; i < n; ++i) w += syllables[rng() % std::size(syllables)];
        // Duplicates are thrown away and drawn again, so the list ends with exactly 600 distinct
        // words of two to four syllables.
        if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
    }
    // Replaced after the loop, so the position is fixed. No syllable begins with "ro", so the word
    // can't also turn up by chance. Its weight is 1/410, against 1/10 for the first word.
    words[400] = "roadmap";  // the word the benchmark searches for
    return words;
}

// Random source of a single message. Every choice draws from the one rng, so the order of the
// calls is part of the result: a draw added or moved changes everything drawn after it. The word
// list is held by reference and must outlive the generator.
struct Generator {
    std::mt19937_64 rng;
    const std::vector<std::string>& words;
    std::discrete_distribution<std::size_t> word_pick;

    Generator(std::uint64_t seed, const std::vector<std::string>& w, const std::vector<double>& wt)
        : rng(seed), words(w), word_pick(wt.begin(), wt.end()) {}

    // A number from 0 to n - 1; n must not be 0.
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng() % n); }
    std::string sentence(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            if (i) s += ' ';
            s += words[word_pick(rng)];
        }
        return s;
    }
    std::string subject(bool cjk) {
        if (cjk) return kCjkPhrases[pick(kCjkPhrases.size())] + " " + std::to_string(pick(1000));
        std::string s = sentence(3 + static_cast<int>(pick(4)));
        // Plain ASCII arithmetic is enough here: the sentence has at least three words, and each
        // starts with a lower-case Latin letter.
        s[0] = static_cast<char>(s[0] - 'a' + 'A');
        return s;
    }
    std::string body(bool cjk) {
        std::string s;
        // The target is 400 to 1,599 bytes, not characters. Lines are added whole until it is
        // reached, so the body can run past it by part of a line.
        const std::size_t target = 400 + pick(1200);
        while (s.size() < target) {
            // About a third of the lines in a CJK message stay Latin, which gives mixed scripts.
            // For other messages the && stops early and pick(3) isn't drawn at all.
            if (cjk && pick(3) != 0) {
                s += kCjkPhrases[pick(kCjkPhrases.size())];
                s += "，请在本周五之前确认。\n";
            } else {
                s += sentence(6 + static_cast<int>(pick(8)));
                s += ".\n";
            }
        }
        return s;
    }
};

// Word list and weights shared by all messages. The words are filled by their member initialiser
// before the constructor body runs, so the weights can be sized from them; entry k of one belongs
// to entry k of the other.
struct Corpus {
    std::vector<std::string> words = make_vocabulary();
    std::vector<double> weights;
    Corpus() {
        for (std::size_t k = 0; k < words.size(); ++k) weights.push_back(1.0 / double(k + 10));
    }
};

// A stored message with what the maildir writer needs besides. An empty in_reply_to means no
// In-Reply-To and no References header; it stays empty for messages that copy_store loads.
struct Message {
    model::StoredMessage stored;
    std::string folder_path;
    std::string account_email;
    std::string in_reply_to;
};

Message make_message(const Corpus& corpus, std::int64_t i, std::int64_t count) {
    // The seed depends on i alone, so a message can be made without those before it. Message 5 has
    // the same text and sender in a corpus of any size; only its date depends on count.
    Generator g(static_cast<std::uint64_t>(i) * 7919 + 17, corpus.words, corpus.weights);
    Message out;
    auto& m = out.stored;
    auto& s = m.summary;
    int roll = static_cast<int>(g.pick(100));
    // Starts at the last account as a fallback, then takes the first one whose running sum exceeds
    // the roll.
    const AccountSpec* account = &kAccounts.back();
    for (int acc = 0; const auto& a : kAccounts) {
        acc += a.share;
        if (roll < acc) {
            account = &a;
            break;
        }
    }
    roll = static_cast<int>(g.pick(100));
    const FolderSpec* folder = &kFolders.back();
    for (int acc = 0; const auto& f : kFolders) {
        acc += f.share;
        if (roll < acc) {
            folder = &f;
            break;
        }
    }
    const bool cjk = g.pick(2) == 0;
    s.id = fmt::format("msg-{}", i);
    s.account_id = account->id;
    s.folder_id = model::folder_id_for(account->id, folder->path);
    // Threads of about three messages.
    const std::int64_t thread = i / 3;
    // Messages 6, 7 and 8 share thread number 2, but the account is drawn for each message and is
    // part of the id, so a group spread over both accounts becomes two threads.
    s.thread_id = fmt::format("{}|thread-{}", account->id, thread);
    s.subject = g.subject(cjk);
    const std::string& name = kNames[g.pick(kNames.size())];
    s.from = model::Address{name, fmt::format("user{}@example{}.com", g.pick(400), g.pick(20))};
    s.to = {model::Address{std::nullopt, account->email}};
    if (g.pick(4) == 0) s.cc = {model::Address{"Team", "team@example.org"}};
    // Dates rise with i across the span, plus up to an hour of noise. With 100,000 messages the
    // step is 946,080 ms, about 16 minutes, so neighbours can be out of date order. Message 50,000
    // starts from kStart + 47,304,000,000.
    s.date = kStart + static_cast<std::int64_t>(double(i) / double(count) * double(kSpan)) +
             static_cast<std::int64_t>(g.pick(3'600'000));
    std::string text = g.body(cjk);
    std::string snippet = text.substr(0, std::min<std::size_t>(text.size(), 120));
    // The cut at 120 bytes can fall inside a UTF-8 character. This loop drops trailing
    // continuation bytes, and the next test drops the leading byte they belonged to. After two
    // lines of 52 bytes, the last 16 bytes are five three-byte characters and one lone leading
    // byte; that byte goes and 119 remain. A multi-byte character that ended exactly at the cut is
    // dropped too.
    while (!snippet.empty() && (static_cast<unsigned char>(snippet.back()) & 0xC0) == 0x80)
        snippet.pop_back();
    if (!snippet.empty() && static_cast<unsigned char>(snippet.back()) >= 0xC0) snippet.pop_back();
    std::replace(snippet.begin(), snippet.end(), '\n', ' ');
    s.snippet = snippet;
    s.seen = g.pick(6) != 0;
    s.flagged = g.pick(30) == 0;
    s.pinned = g.pick(500) == 0;
    // Starts at 1, since 0 is not a valid IMAP UID.
    m.uid = static_cast<std::uint32_t>(i + 1);
    m.extra.message_id_header = fmt::format("{}@mail.example.org", s.id);
    // The first message of each group of three has no parent. Message 7 replies to msg-6; message
    // 8 replies to msg-7 and its References name msg-6, the first of the group.
    if (i % 3 != 0) {
        out.in_reply_to = fmt::format("msg-{}@mail.example.org", i - 1);
        m.extra.in_reply_to = out.in_reply_to;
        m.extra.references = {fmt::format("msg-{}@mail.example.org", thread * 3)};
    }
    m.extra.text = text;
    std::string html = "<div>";
    // Copying byte by byte keeps UTF-8 intact, as no byte of a multi-byte character equals a
    // newline. The generated text has no markup characters, so nothing needs escaping.
    for (char c : text) html += c == '\n' ? std::string("<br>") : std::string(1, c);
    m.body_raw = html + "</div>";
    out.folder_path = folder->path;
    out.account_email = account->email;
    return out;
}

// A header value as RFC 2047 base64 words when it is not plain ASCII.
std::string header_text(const std::string& value) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // the test as ASCII. An empty value counts as ASCII and is returned unchanged.
    bool ascii = std::all_of(value.begin(), value.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return value;
    return "=?UTF-8?B?" + text::base64_encode(value) + "?=";
}

std::string address_text(const model::Address& a) {
    if (!a.name || a.name->empty()) return a.email;
    return header_text(*a.name) + " <" + a.email + ">";
}

// Builds the maildir form of a message from its summary and plain text; the HTML body is left out.
// The caller must supply at least one recipient, a message id and a text, since these are
// dereferenced unchecked. Only the first To and the first Cc address are written.
std::string rfc5322(const Message& msg) {
    const auto& s = msg.stored.summary;
    // The stored date is in milliseconds. It is broken down as UTC, which is what the fixed +0000
    // in the format says.
    const std::time_t t = static_cast<std::time_t>(s.date / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    std::string out;
    out += "From: " + address_text(s.from) + "\n";
    out += "To: " + address_text(s.to.front()) + "\n";
    if (!s.cc.empty()) out += "Cc: " + address_text(s.cc.front()) + "\n";
    out += "Subject: " + header_text(s.subject) + "\n";
    out += std::string("Date: ") + date + "\n";
    out += "Message-ID: <" + *msg.stored.extra.message_id_header + ">\n";
    if (!msg.in_reply_to.empty()) {
        out += "In-Reply-To: <" + msg.in_reply_to + ">\n";
        // Relies on references being non-empty whenever in_reply_to is set; make_message fills
        // both together.
        out += "References: <" + msg.stored.extra.references.front() + ">\n";
    }
    out +=
        "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
        "Content-Transfer-Encoding: 8bit\n\n";
    out += *msg.stored.extra.text;
    return out;
}

template <class T>
T must(Result<T> r) {
    // An error becomes an exception carrying its text, which main prints before it returns 1. This
    // lets the code below chain store calls without checking each one.
    if (!r) throw std::runtime_error(r.error().text);
    return std::move(*r);
}
void must(Result<void> r) {
    if (!r) throw std::runtime_error(r.error().text);
}

// A maildir file name: the message id, and the seen flag as maildir spells it.
fs::path maildir_file(const fs::path& folder_dir, const model::MessageSummary& s) {
    // A seen message 12 becomes msg-12.orvanta:2,S and an unseen one msg-12.orvanta:2, with
    // nothing after the comma. Files go straight to cur, where maildir keeps names with flags.
    return folder_dir / "cur" / fmt::format("{}.orvanta:2,{}", s.id, s.seen ? "S" : "");
}

// SOURCE's mail.db copied (VACUUM INTO, so that its log is folded in) into
// DATA_DIR, every stored account shared with the tool, and every stored message
// written to MAILDIR/<account>/<folder path>/cur with its subject, people, date
// and plain text.
void copy_store(const fs::path& source, const fs::path& data_dir, const fs::path& maildir) {
    fs::create_directories(data_dir);
    const fs::path copy = data_dir / store::kDatabaseFile;
    // Checked before the source is opened. VACUUM INTO does not overwrite an existing database.
    if (fs::exists(copy)) throw std::runtime_error(copy.string() + " exists already");
    std::vector<std::string> ids;
    {
        // The block closes the source store before the copy is opened.
        auto src = must(store::open_store(source));
        src->with_connection([&](store::sql::Connection& conn) {
            // The ids are read to the end before the VACUUM, because SQLite refuses to run one
            // while another statement on the connection is still active.
            auto stmt = must(store::sql::Statement::prepare(conn, "SELECT id FROM messages"));
            while (must(stmt.step())) ids.push_back(must(stmt.column_text(0)));
            auto into = must(store::sql::Statement::prepare(conn, "VACUUM INTO ?1"));
            must(into.bind(1, copy.string()));
            must(into.run());
        });
    }
    auto st = must(store::open_store(data_dir));
    model::CliAccess grant{true, {}, model::CliAccessLevel::read};
    for (const auto& a : must(store::load_accounts(*st))) grant.accounts.push_back(a.id);
    must(store::save_cli_access(*st, grant));
    // Maps a folder id to its maildir directory, since a loaded message carries only the id. The
    // directories are made here because opening an output file doesn't create them.
    std::map<std::string, fs::path> folder_dirs;
    for (const auto& f : must(store::load_folders(*st, std::nullopt))) {
        const fs::path dir = maildir / f.account_id / f.path;
        for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(dir / sub);
        folder_dirs[f.id] = dir;
    }
    // The clock starts after the database copy, so the figure covers only loading the messages and
    // writing the files.
    const auto started = std::chrono::steady_clock::now();
    for (const auto& id : ids) {
        auto stored = must(store::load_message(*st, id));
        // A message that can't be found, or whose folder is unknown, gets no file; its row in the
        // copied database is untouched.
        if (!stored) continue;
        Message msg;
        msg.stored = std::move(*stored);
        auto dir = folder_dirs.find(msg.stored.summary.folder_id);
        if (dir == folder_dirs.end()) continue;
        if (!msg.stored.extra.message_id_header)
            msg.stored.extra.message_id_header = id + "@mail.example.org";
        if (!msg.stored.extra.text) msg.stored.extra.text = msg.stored.summary.snippet;
        if (msg.stored.summary.to.empty())
            msg.stored.summary.to = {model::Address{std::nullopt, "me@example.org"}};
        std::ofstream(maildir_file(dir->second, msg.stored.summary), std::ios::binary)
            << rfc5322(msg);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "%zu messages copied, maildir written in %.1f s\n", ids.size(), seconds);
}

// The objects each later step adds, dropped to go back before it.
constexpr std::string_view kBefore7 =
    "DROP TRIGGER IF EXISTS search_stale_insert; DROP TRIGGER IF EXISTS search_stale_update; "
    "DROP TRIGGER IF EXISTS search_stale_delete; DROP TABLE IF EXISTS search_stale; "
    "DROP TABLE search_word_terms; DROP TABLE search_words; DROP TABLE search_words_partial; "
    "DROP INDEX messages_flagged; DROP INDEX messages_account_folder; "
    "DROP INDEX messages_unread; PRAGMA user_version = 6;";
// Runs on a database that kBefore7 has already taken back to 6. These drops have no IF EXISTS, so
// an object that is absent makes the step fail.
constexpr std::string_view kBefore5 =
    "DROP TRIGGER search_people_delete; DROP TABLE search_message_address; "
    "DROP TABLE search_address; DROP TABLE search_odd_summary; DROP INDEX messages_list; "
    "DROP INDEX messages_thread_list; DROP INDEX messages_missing_body; "
    "PRAGMA user_version = 4;";

void copy_at_schema(int version, const fs::path& source, const fs::path& data_dir) {
    // Checked first, so a wrong version number removes nothing.
    if (version != 6 && version != 4) throw std::runtime_error("--schema takes 6 or 4");
    fs::create_directories(data_dir);
    // An earlier copy is replaced, unlike in copy_store, so the command can be repeated before
    // each timing.
    fs::remove(data_dir / store::kDatabaseFile);
    {
        auto from = must(
            store::sql::Connection::open(source / store::kDatabaseFile, SQLITE_OPEN_READWRITE));
        must(
            from.exec(fmt::format("VACUUM INTO '{}'", (data_dir / store::kDatabaseFile).string())));
    }
    // Opened as a bare connection, because open_store would bring the schema up to date again.
    auto conn =
        must(store::sql::Connection::open(data_dir / store::kDatabaseFile, SQLITE_OPEN_READWRITE));
    must(conn.exec(kBefore7));
    if (version == 4) must(conn.exec(kBefore5));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "--schema") {
        try {
            // Inside the try, so an argument that isn't a number is reported like any other
            // failure.
            copy_at_schema(std::stoi(argv[2]), argv[3], argv[4]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "failed: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    if (argc == 5 && std::string_view(argv[1]) == "--from-store") {
        try {
            copy_store(argv[2], argv[3], argv[4]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "failed: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DATA_DIR MAILDIR [COUNT]\n", argv[0]);
        return 2;
    }
    const fs::path data_dir = argv[1];
    const fs::path maildir = argv[2];
    const std::int64_t count = argc > 3 ? std::stoll(argv[3]) : 100'000;
    try {
        auto st = must(store::open_store(data_dir));
        model::CliAccess grant{true, {}, model::CliAccessLevel::read};
        for (const auto& a : kAccounts) {
            model::Account account;
            account.id = a.id;
            account.email = a.email;
            account.display_name = a.id;
            account.color = "#336699";
            account.imap = {"imap.example.org", 993, model::Security::tls};
            account.smtp = {"smtp.example.org", 465, model::Security::tls};
            account.username = a.email;
            account.last_sync_at = kStart + kSpan;
            must(store::upsert_account(*st, account));
            grant.accounts.push_back(a.id);
            for (const auto& f : kFolders) {
                store::StoredFolder folder;
                // The id comes from the same function, account id and path as in make_message;
                // that is what ties the messages to these folders.
                folder.folder = {
                    model::folder_id_for(a.id, f.path), a.id, f.path, f.path, f.role, 0, 0};
                must(store::upsert_folder(*st, folder));
                for (const char* sub : {"cur", "new", "tmp"})
                    fs::create_directories(maildir / a.id / f.path / sub);
            }
        }
        must(store::save_cli_access(*st, grant));

        const Corpus corpus;
        const auto started = std::chrono::steady_clock::now();
        store::MessageBatch batch;
        for (std::int64_t i = 0; i < count; ++i) {
            Message msg = make_message(corpus, i, count);
            // A reference into msg, so the file has to be written before msg.stored is moved into
            // the batch.
            const auto& s = msg.stored.summary;
            const fs::path file = maildir_file(maildir / s.account_id / msg.folder_path, s);
            std::ofstream(file, std::ios::binary) << rfc5322(msg);
            batch.messages.push_back(std::move(msg.stored));
            // A batch is written when it holds 1,000 messages or the last one has been added:
            // 2,500 messages go in as 1,000, 1,000 and 500.
            if (batch.messages.size() == 1000 || i + 1 == count) {
                must(store::write_message_batch(*st, batch));
                batch.messages.clear();
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr, "%lld messages written in %.1f s\n", static_cast<long long>(count),
                     seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
