/*
 * Checks, from tables of inputs and results, the modified UTF-7 coding of mailbox names, the
 * choice of a folder's role and the parsing helpers beside it. The coding table runs in both
 * directions, so a text and its encoded form must map to each other exactly. Role cases give paths
 * as encoded on the wire and attributes in the normalised spelling that the last test expects from
 * the normaliser.
 */
#include "imap/mailboxes.h"

#include <gtest/gtest.h>

namespace mail_core::imap {
namespace {

TEST(MailboxUtf7Test, RoundTripTable) {
    struct Case {
        std::string text, encoded;
    } cases[] = {
        {"", ""},
        {"INBOX", "INBOX"},
        {"A&B", "A&-B"},
        {"Café", "Caf&AOk-"},
        {"归档", "&X1JoYw-"},
        {"所有邮件", "&YkBnCZCuTvY-"},
        {"已发送", "&XfJT0ZAB-"},
        {"日本 語", "&ZeVnLA- &ip4-"},
        {"\xF0\x9F\x93\xA7", "&2D3c5w-"},  // U+1F4E7 as a surrogate pair
        {"orvanta归档/2024", "orvanta&X1JoYw-/2024"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_mailbox_utf7(c.text), c.encoded) << c.text;
        EXPECT_EQ(decode_mailbox_utf7(c.encoded), c.text) << c.encoded;
    }
}

TEST(MailboxUtf7Test, InvalidInputComesBackUnchanged) {
    // The defects in turn: nothing after the &, no closing -, a / where this base64 alphabet has a
    // comma, half a surrogate pair (2D0 decodes to D83D alone), and = padding.
    for (std::string bad : {"abc&", "&AOk", "&AO/-", "&2D0-", "x&AO=-"}) {
        EXPECT_EQ(decode_mailbox_utf7(bad), bad);
    }
    EXPECT_EQ(decode_mailbox_utf7("Réunion"), "Réunion");
}

TEST(FolderRoleTest, AttributesThenNames) {
    using R = FolderRole;
    // Attributes win over names, so Archive marked sent is sent. Without a delimiter a/Junk is one
    // whole name and matches no role.
    struct Case {
        std::string path;
        std::optional<std::string> delim;
        std::vector<std::string> attrs;
        R role;
    } cases[] = {
        {"INBOX", "/", {}, R::inbox},
        {"inbox", "/", {}, R::inbox},
        {"INBOX/Sent", "/", {}, R::sent},
        {"INBOX.Sent", ".", {}, R::sent},
        {"Archive", "/", {"sent"}, R::sent},
        {"Stuff", "/", {"extensionhasnochildren", "trash"}, R::trash},
        {"Stuff", "/", {"flagged"}, R::other},
        {"Mail/All Mail", "/", {}, R::all},
        {"&YkBnCZCuTvY-", "/", {}, R::all},
        {" Sent Items ", "/", {}, R::sent},
        {"SENT ITEMS", "/", {}, R::sent},
        {"Sent-Items", "/", {}, R::other},
        {"&XfJT0ZAB-", "/", {}, R::sent},
        {"Folder/", "/", {}, R::other},
        {"a/Junk", std::nullopt, {}, R::other},
        {"&X1JoYw-", ".", {}, R::archive},
        {"orvanta&X1JoYw-", ".", {}, R::archive},
        {"Deleted Messages", "/", {}, R::trash},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> d;
        // The view points into the table entry, which outlives the call because c is a reference.
        if (c.delim) d = *c.delim;
        EXPECT_EQ(detect_folder_role(c.path, d, c.attrs), c.role) << c.path;
    }
}

TEST(FolderRoleTest, AttributeWords) {
    EXPECT_EQ(normalize_mailbox_attribute("\\Noselect"), "noselect");
    EXPECT_EQ(normalize_mailbox_attribute("\\SENT"), "sent");
    EXPECT_EQ(normalize_mailbox_attribute("\\HasChildren"), "extensionhaschildren");
    // Unknown attributes get a prefix and keep only their letters: the hyphen and the 2 disappear.
    EXPECT_EQ(normalize_mailbox_attribute("\\X-Foo2"), "extensionxfoo");
    EXPECT_EQ(last_path_component("a/b/c", "/"), "c");
    EXPECT_EQ(last_path_component("a/b/", "/"), "");
    EXPECT_EQ(last_path_component("a/b", std::nullopt), "a/b");
    EXPECT_EQ(last_path_component("a/b", ""), "a/b");
}

}  // namespace
}  // namespace mail_core::imap
