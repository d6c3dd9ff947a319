// The search's word index (the table search_words): a text term made only of
// letters and digits is found inside any word by a prefix query over the suffixes
// of the words of each message, instead of by the trigram index, whose phrase
// match reads a position list per trigram and per message.
//
// A word is a run of characters that the full-text table's trigram tokenizer
// folds into an ASCII letter or digit (ASCII letters and digits, and the two
// other characters SQLite folds into them: KELVIN SIGN to k, LATIN SMALL LETTER
// LONG S to s), read as SQLite reads UTF-8. A term of such characters alone, of
// kMinSearchWord to kMaxSearchWord characters, occurs in a text exactly when,
// folded, it starts one of the suffixes of one of the text's words: the index
// holds every suffix of at least kMinSearchWord characters, each cut to
// kMaxSearchWord, of the subject's and the plain text's words (the same texts as
// the message's full-text row).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "store/sqlite.h"

namespace mail_core::store {

inline constexpr std::size_t kMinSearchWord = 3;
inline constexpr std::size_t kMaxSearchWord = 24;

// A message's text for the index would be longer than this: the message is
// listed in search_words_partial instead, and searches test it through the
// full-text table (a text of megabytes in one run of letters would give a word
// text of many times its size).
inline constexpr std::size_t kMaxSearchWordText = 1 << 20;

// The index's text for a message: its distinct suffixes separated by spaces
// (folded, so that FTS5's "ascii" tokenizer takes each as one token). None when
// it would exceed kMaxSearchWordText.
std::optional<std::string> search_word_text(std::string_view subject, std::string_view body);

// The term folded as the index holds it, when the index answers a substring
// search of it exactly: every character folds into an ASCII letter or digit and
// there are kMinSearchWord to kMaxSearchWord of them. None otherwise.
std::optional<std::string> search_word_key(std::string_view term);

// Keeps the word rows of messages rows (search_words at the messages rowid, or a
// row of search_words_partial), inside the caller's transaction. On a file whose
// schema has no word index yet (used as it is while another program holds the
// lock for its migration) it writes nothing: the migration fills the index from
// every full-text row.
class SearchWordWriter {
  public:
    static Result<SearchWordWriter> prepare(sql::Connection& conn);

    // The words of the messages row `rowid`, as search_word_text gave them,
    // in place of what it held.
    Result<void> write(std::int64_t rowid, const std::optional<std::string>& words);
    // Removes what the row held.
    Result<void> drop(std::int64_t rowid);

  private:
    bool ready_ = false;
    sql::Statement put_;
    sql::Statement put_partial_;
    sql::Statement drop_;
    sql::Statement drop_partial_;
};

// Whether the file's schema has the word index.
bool has_search_words(sql::Connection& conn);

// The statements that remove the word rows of the messages rows that `where` (a
// condition over messages, its one value as ?1) selects, to run before those rows
// go; none on a file without the index.
std::vector<std::string> drop_search_words_sql(sql::Connection& conn, std::string_view where);

// The statements that delete the messages rows that `where` (as above) selects
// with their word and full-text rows, in the order they must run: each while the
// message rows that name its rows exist. The full-text rows are found by their
// message ids, so they go also where another program keyed them otherwise.
std::vector<std::string> drop_message_rows_sql(sql::Connection& conn, std::string_view where);

// Fills the word index from the full-text rows at their messages' rowids (part
// of the migration step that creates it; also after full-text rows are rekeyed).
// `rows_done(n)`, when set, is called as the rows are read, with the number read
// so far.
Result<void> fill_search_words(sql::Connection& conn,
                               const std::function<void(std::uint64_t)>& rows_done = {});

}  // namespace mail_core::store
