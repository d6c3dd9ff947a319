/*
 * Downloads one message body by UID, either whole or as a skeleton whose large parts are left
 * empty. fetch_body_by_structure drives the steps: fetch_structure parses the server's description
 * into a PartNode tree, plan_parts turns the leaves into section keys, fetch_parts fills a PartMap
 * under those keys, and build_skeleton_message walks the same tree to put the bytes together. The
 * section strings given out while the tree is built link these steps, serving both as request
 * names and as map keys, so a change to their form must be made in all of them.
 */
#include "imap/structure.h"

#include <charconv>

#include "imap/exchange.h"
#include "imap/fetch.h"
#include "imap/text.h"
#include "runtime/log.h"
#include "text/encoding.h"

namespace mail_core::imap {

namespace {

// Inclusive: a multipart message of exactly 1048576 octets is still fetched whole.
constexpr std::uint32_t kWholeMessageLimit = 1024 * 1024;
// Compared with the encoded size from the structure. At the limit, 524288 octets of base64 decode
// to about 393216 bytes.
constexpr std::uint32_t kInlineImageLimit = 512 * 1024;

std::string text_of(const Value& v) {
    if (auto t = v.as_text()) return std::string(*t);
    return {};
}

}  // namespace

// Recurses over nested lists and numbers children from 1: with an empty prefix they are "1" and
// "2", and the children of "2" are "2.1" and "2.2". A message/rfc822 part begins with a string, so
// it stays a leaf and its inner structure is not entered.
PartNode build_part_tree(const Value& bs, const std::string& prefix) {
    PartNode node;
    const auto& items = bs.items;
    // A multipart starts with a child list, a leaf with its type string. An empty or non-list
    // value therefore ends up as a leaf, with "/" as its type if it has no items.
    if (bs.is_list() && !items.empty() && items[0].is_list()) {
        node.multipart = true;
        std::size_t i = 0;
        for (; i < items.size() && items[i].is_list(); ++i) {
            std::string child =
                prefix.empty() ? std::to_string(i + 1) : prefix + "." + std::to_string(i + 1);
            node.children.push_back(build_part_tree(items[i], child));
        }
        if (i < items.size()) node.subtype = ascii_lower(text_of(items[i]));
        return node;
    }
    // The body of a message that is not multipart is addressed as section 1.
    node.section = prefix.empty() ? "1" : prefix;
    std::string type = items.size() > 0 ? ascii_lower(text_of(items[0])) : "";
    std::string subtype = items.size() > 1 ? ascii_lower(text_of(items[1])) : "";
    node.mime_type = type + "/" + subtype;
    if (items.size() > 3) {
        if (auto id = items[3].as_text()) {
            // Brackets go from both ends however many there are: "<<a@x>>" becomes "a@x", and "<>"
            // leaves an id that is present but empty.
            std::string_view v = *id;
            while (!v.empty() && (v.front() == '<' || v.front() == '>')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == '<' || v.back() == '>')) v.remove_suffix(1);
            node.content_id = std::string(v);
        }
    }
    if (items.size() > 6) node.size = items[6].as_number().value_or(0);
    // Position of the disposition: after the extension data of the body type.
    std::size_t disposition = 8;
    // Items 0 to 6 are common to leaves, then come the MD5 at 7 and the disposition at 8. Text has
    // a line count before the MD5, which shifts it by one; message/rfc822 has an envelope, a body
    // and a line count, which shift it by three.
    if (type == "text") disposition = 9;
    if (type == "message" && subtype == "rfc822") disposition = 11;
    if (items.size() > disposition && items[disposition].is_list() &&
        !items[disposition].items.empty()) {
        node.attachment = ascii_lower(text_of(items[disposition].items[0])) == "attachment";
    }
    return node;
}

// Depth first, so the leaves come out in document order, which the keys and left-out sizes of
// plan_parts inherit.
std::vector<PartNode> collect_leaf_parts(const PartNode& node) {
    std::vector<PartNode> out;
    if (!node.multipart) {
        out.push_back(node);
        return out;
    }
    for (const auto& c : node.children) {
        auto sub = collect_leaf_parts(c);
        out.insert(out.end(), std::make_move_iterator(sub.begin()),
                   std::make_move_iterator(sub.end()));
    }
    return out;
}

std::optional<std::vector<std::uint32_t>> next_section_number(std::string_view key) {
    std::vector<std::uint32_t> out;
    std::size_t start = 0;
    while (true) {
        auto dot = key.find('.', start);
        std::string_view piece =
            key.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // from_chars takes no plus sign, so one is removed first: "+2" reads as 2, "++2" fails.
        if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
        std::uint32_t n = 0;
        auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
        // Rejects empty pieces ("1..2", "2."), trailing characters ("1a") and numbers beyond 32
        // bits.
        if (piece.empty() || ec != std::errc() || p != piece.data() + piece.size())
            return std::nullopt;
        out.push_back(n);
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

void build_skeleton_message(const PartNode& node, const PartMap& parts, unsigned& counter,
                            std::string& out, std::string_view token) {
    if (node.multipart) {
        // The counter is shared by reference through the recursion, so nested multiparts get
        // different boundaries: the outer one 1, the first inner one 2.
        ++counter;
        std::string boundary = "=_orvanta_skel_" + std::to_string(counter);
        if (!token.empty()) boundary += "_" + std::string(token);
        out +=
            "Content-Type: multipart/" + node.subtype + "; boundary=\"" + boundary + "\"\r\n\r\n";
        for (const auto& child : node.children) {
            out += "--" + boundary + "\r\n";
            build_skeleton_message(child, parts, counter, out, token);
            out += "\r\n";
        }
        out += "--" + boundary + "--\r\n";
        return;
    }
    if (auto it = parts.find(node.section + ".MIME"); it != parts.end()) {
        out += it->second;
        // A block that already ends in an empty line is left alone; another line end would become
        // part of the body.
        if (!(it->second.ends_with("\r\n\r\n") || it->second.ends_with("\n\n"))) out += "\r\n";
    } else {
        out += "Content-Type: " + node.mime_type + "\r\n\r\n";
    }
    // A part left out of the plan has no entry here and keeps its header with an empty body.
    if (auto it = parts.find(node.section); it != parts.end()) out += it->second;
}

// Every leaf's MIME header is requested, so left-out parts still show in the skeleton. Each leaf
// then adds either its body key or one left-out size, never both.
PartPlan plan_parts(const PartNode& tree) {
    PartPlan plan;
    for (const auto& leaf : collect_leaf_parts(tree)) {
        plan.keys.push_back(leaf.section + ".MIME");
        bool needed;
        if (leaf.attachment || leaf.mime_type.size() < 5) {
            needed = false;
        } else if (leaf.mime_type.starts_with("text/")) {
            needed = true;
        } else {
            // An image without a Content-ID is left out whatever its size.
            needed = leaf.content_id && leaf.mime_type.starts_with("image/") &&
                     leaf.size <= kInlineImageLimit;
        }
        // Base64 carries 3 bytes in 4 characters, so 2000000 octets give 1500000. The cast comes
        // first because size * 3 would overflow 32 bits above 1431655765.
        if (needed)
            plan.keys.push_back(leaf.section);
        else
            plan.left_out_sizes.push_back(static_cast<std::uint64_t>(leaf.size) * 3 / 4);
    }
    return plan;
}

runtime::awaitable<Result<MessageStructure>> fetch_structure(ImapSession& session,
                                                             std::uint32_t uid) {
    std::optional<MessageStructure> found;
    UntaggedHandler read = [&found, uid](Response& r) {
        if (found || r.name != "FETCH" || fetch_uid(r) != uid) return;
        const Value* bs = fetch_item(r, "BODYSTRUCTURE");
        // An answer for this UID without a structure, such as a flag update, is passed over and a
        // later one can still match.
        if (!bs || !bs->is_list()) return;
        MessageStructure s;
        s.tree = build_part_tree(*bs, "");
        if (const Value* size = fetch_item(r, "RFC822.SIZE"))
            s.size = size->as_number().value_or(0);
        found = std::move(s);
    };
    Command cmd("UID FETCH");
    cmd.raw(std::to_string(uid)).raw("(UID RFC822.SIZE BODYSTRUCTURE)");
    CO_TRY_VOID(
        co_await exchange(session, cmd, session.timings.command, session.timings.answers, read));
    if (!found) co_return fail(ErrorKind::other, std::string(kNoStructureText));
    co_return std::move(*found);
}

runtime::awaitable<Result<PartMap>> fetch_parts(ImapSession& session, std::uint32_t uid,
                                                std::vector<std::string> keys) {
    std::vector<Response> answers;
    UntaggedHandler read = [&answers, uid](Response& r) {
        // Only answers about the message asked for; unsolicited ones are dropped.
        if (r.name == "FETCH" && fetch_uid(r) == uid) answers.push_back(std::move(r));
    };
    std::string query;
    for (const auto& k : keys) {
        if (!query.empty()) query += ' ';
        // PEEK keeps the server from setting \Seen on the message.
        query += "BODY.PEEK[" + k + "]";
    }
    Command cmd("UID FETCH");
    cmd.raw(std::to_string(uid)).raw("(" + query + ")");
    CO_TRY_VOID(co_await exchange(session, cmd, session.timings.message_send,
                                  session.timings.message_answers, read));
    // No answer at all: the message went away between the structure and this fetch
    // (Dovecot then answers OK with nothing). An empty skeleton would pass for a body.
    if (answers.empty()) co_return fail(ErrorKind::other, std::string(kNoBodyText));
    std::vector<FetchItemIndex> indexes;
    indexes.reserve(answers.size());
    for (const auto& a : answers) indexes.push_back(index_fetch_items(a));
    PartMap parts;
    for (const auto& key : keys) {
        std::string_view number = key;
        // The suffix has to go before the check, which accepts numbers only; keys such as "TEXT"
        // are skipped.
        if (number.ends_with(".MIME")) number.remove_suffix(5);
        if (!next_section_number(number)) continue;
        std::string name = ascii_lower("BODY[" + key + "]");
        for (std::size_t i = 0; i < answers.size(); ++i) {
            auto at = indexes[i].find(name);
            if (at == indexes[i].end()) continue;
            // NIL is a section the server does not have: absent, so that a missing
            // MIME header falls back to the type from the structure.
            Value& v = answers[i].data[0].items[at->second];
            // The text is moved out of the answer, so a key must not occur twice in the list.
            if (!v.is_nil()) parts[key] = std::move(v.text);
            break;
        }
    }
    co_return parts;
}

runtime::awaitable<Result<StructuredBody>> fetch_body_by_structure(ImapSession& session,
                                                                   std::uint32_t uid) {
    auto structure = co_await fetch_structure(session, uid);
    if (!structure) {
        log::logger("mail_core::engine")
            ->warn("读取邮件结构失败，改为整封下载：{}", structure.error());
    }
    // A single-part message has nothing to leave out: fetch it whole.
    if (!structure || !structure->tree.multipart || structure->size <= kWholeMessageLimit) {
        CO_TRY(auto whole, co_await fetch_full_message(session, uid));
        co_return StructuredBody{WholeMessage{std::move(whole)}};
    }
    PartPlan plan = plan_parts(structure->tree);
    CO_TRY(auto parts, co_await fetch_parts(session, uid, plan.keys));
    SkeletonMessage skeleton;
    // The root's Content-Type follows directly. The skeleton carries none of the message's own
    // fields such as Subject or From.
    skeleton.message = "MIME-Version: 1.0\r\n";
    unsigned counter = 0;
    build_skeleton_message(structure->tree, parts, counter, skeleton.message, text::random_hex(12));
    skeleton.left_out_sizes = std::move(plan.left_out_sizes);
    co_return StructuredBody{std::move(skeleton)};
}

}  // namespace mail_core::imap
