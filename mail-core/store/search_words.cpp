#include "store/search_words.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace mail_core::store {

namespace {

// The value bits of a UTF-8 lead byte from 0xC0 on, as SQLite's reader takes them.
constexpr unsigned char kLeadBits[64] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};

// The character at `p`, read as FTS5 reads UTF-8 (a lead byte takes every
// continuation byte that follows it, whatever the count), and `p` moved past it:
// the ASCII letter or digit it folds into, or 0 for every other character.
char next_word_char(const unsigned char*& p, const unsigned char* end) {
    std::uint32_t c = *p++;
    if (c < 0x80) {
        if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return static_cast<char>(c);
        return 0;
    }
    if (c < 0xC0) return 0;  // a continuation byte on its own is a character of its own
    c = kLeadBits[c - 0xC0];
    while (p < end && (*p & 0xC0) == 0x80) c = (c << 6) + (0x3F & *p++);
    if (c == 0x212A) return 'k';  // KELVIN SIGN
    if (c == 0x017F) return 's';  // LATIN SMALL LETTER LONG S
    return 0;
}

// Appends the folded words of `text` to `folded`, one after the other, and their
// places in it to `words`.
void collect_words(std::string_view text, std::string& folded,
                   std::vector<std::pair<std::size_t, std::size_t>>& words) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    std::size_t start = folded.size();
    auto close = [&] {
        const std::size_t size = folded.size() - start;
        if (size >= kMinSearchWord) {
            words.emplace_back(start, size);
        } else {
            folded.resize(start);  // too short to be looked for
        }
        start = folded.size();
    };
    while (p < end) {
        const char c = next_word_char(p, end);
        if (c != 0) {
            folded += c;
        } else if (folded.size() > start) {
            close();
        }
    }
    close();
}

}  // namespace

std::optional<std::string> search_word_text(std::string_view subject, std::string_view body) {
    std::string folded;
    folded.reserve(subject.size() + body.size());
    std::vector<std::pair<std::size_t, std::size_t>> places;
    collect_words(subject, folded, places);
    collect_words(body, folded, places);
    std::vector<std::string_view> words;
    words.reserve(places.size());
    for (auto [at, size] : places) words.push_back(std::string_view(folded).substr(at, size));
    // A word said twice adds nothing: each once.
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());

    std::string out;
    for (std::string_view word : words) {
        for (std::size_t k = 0; k + kMinSearchWord <= word.size(); ++k) {
            const std::string_view suffix = word.substr(k, kMaxSearchWord);
            if (out.size() + suffix.size() + 1 > kMaxSearchWordText) return std::nullopt;
            out += suffix;
            out += ' ';
        }
    }
    if (!out.empty()) out.pop_back();
    return out;
}

std::optional<std::string> search_word_key(std::string_view term) {
    std::string key;
    const auto* p = reinterpret_cast<const unsigned char*>(term.data());
    const auto* end = p + term.size();
    while (p < end) {
        const char c = next_word_char(p, end);
        if (c == 0 || key.size() == kMaxSearchWord) return std::nullopt;
        key += c;
    }
    if (key.size() < kMinSearchWord) return std::nullopt;
    return key;
}

bool has_search_words(sql::Connection& conn) {
    return sqlite3_table_column_metadata(conn.raw(), "main", "search_words_partial", nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::vector<std::string> drop_search_words_sql(sql::Connection& conn, std::string_view where) {
    if (!has_search_words(conn)) return {};
    const std::string rows = "(SELECT rowid FROM messages WHERE " + std::string(where) + ")";
    return {"DELETE FROM search_words WHERE rowid IN " + rows,
            "DELETE FROM search_words_partial WHERE message IN " + rows};
}

std::vector<std::string> drop_message_rows_sql(sql::Connection& conn, std::string_view where) {
    auto statements = drop_search_words_sql(conn, where);
    const std::string condition(where);
    statements.push_back("DELETE FROM fts WHERE message_id IN (SELECT id FROM messages WHERE " +
                         condition + ")");
    statements.push_back("DELETE FROM messages WHERE " + condition);
    return statements;
}

Result<SearchWordWriter> SearchWordWriter::prepare(sql::Connection& conn) {
    SearchWordWriter w;
    if (!has_search_words(conn)) return w;
    for (auto [stmt, text] : {
             // REPLACE: a row some other writer left at this rowid goes.
             std::pair{&w.put_, "INSERT OR REPLACE INTO search_words(rowid, words) VALUES(?1, ?2)"},
             std::pair{&w.put_partial_,
                       "INSERT OR IGNORE INTO search_words_partial(message) VALUES(?1)"},
             std::pair{&w.drop_, "DELETE FROM search_words WHERE rowid = ?1"},
             std::pair{&w.drop_partial_, "DELETE FROM search_words_partial WHERE message = ?1"},
         }) {
        *stmt = TRY(sql::Statement::prepare(conn, text));
    }
    w.ready_ = true;
    return w;
}

Result<void> SearchWordWriter::write(std::int64_t rowid, const std::optional<std::string>& words) {
    if (!ready_) return {};
    if (!words) {
        TRY(drop(rowid));
        put_partial_.reset();
        TRY(put_partial_.bind(1, rowid));
        return put_partial_.run();
    }
    drop_partial_.reset();
    TRY(drop_partial_.bind(1, rowid));
    TRY(drop_partial_.run());
    put_.reset();
    TRY(put_.bind_all(rowid, std::string_view(*words)));
    return put_.run();
}

Result<void> SearchWordWriter::drop(std::int64_t rowid) {
    if (!ready_) return {};
    for (sql::Statement* stmt : {&drop_, &drop_partial_}) {
        stmt->reset();
        TRY(stmt->bind(1, rowid));
        TRY(stmt->run());
    }
    return {};
}

Result<void> fill_search_words(sql::Connection& conn,
                               const std::function<void(std::uint64_t)>& rows_done) {
    // No merges while the rows go in: the optimize at the end merges every
    // segment once, where the incremental merges would rewrite the growing
    // index again and again. The table's own setting comes back after.
    for (const char* text : {"DELETE FROM search_words", "DELETE FROM search_words_partial",
                             "INSERT INTO search_words(search_words, rank) VALUES('automerge', 0)"})
        TRY(sql::execute(conn, text));
    auto writer = TRY(SearchWordWriter::prepare(conn));
    auto rows = TRY(sql::Statement::prepare(
        conn,
        "SELECT f.rowid, f.subject, f.body FROM fts f JOIN messages m ON m.rowid = f.rowid AND "
        "m.id = f.message_id"));
    std::uint64_t read = 0;
    for (;;) {
        auto more = TRY(rows.step());
        if (!more) break;
        if (rows_done && ++read % 64 == 0) rows_done(read);
        sqlite3_stmt* raw = rows.raw();
        auto text = [&](int col) {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(raw, col));
            return std::string_view(p ? p : "",
                                    static_cast<std::size_t>(sqlite3_column_bytes(raw, col)));
        };
        const std::int64_t rowid = sqlite3_column_int64(raw, 0);
        TRY(writer.write(rowid, search_word_text(text(1), text(2))));
    }
    // One segment instead of the many a bulk insert leaves: the first searches
    // read one list per term.
    if (rows_done) rows_done(read);
    return conn.exec(
        "INSERT INTO search_words(search_words) VALUES('optimize'); "
        "INSERT INTO search_words(search_words, rank) VALUES('automerge', 4)");
}

}  // namespace mail_core::store
