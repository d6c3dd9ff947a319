// Structure-first download of a message body: read its BODYSTRUCTURE, fetch only
// the text parts, small inline images and every part's MIME header, and rebuild a
// skeleton message that parses like the whole one without its attachments.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "imap/session.h"

namespace mail_core::imap {

struct PartNode {
    bool multipart = false;
    // Multipart node.
    std::string subtype;
    std::vector<PartNode> children;
    // Leaf.
    std::string section;
    std::string mime_type;
    std::optional<std::string> content_id;
    std::uint32_t size = 0;
    bool attachment = false;
};

// Section key ("1", "1.MIME", "2.1") to the bytes the server returned for it.
using PartMap = std::map<std::string, std::string>;

struct SkeletonMessage {
    std::string message;
    std::vector<std::uint64_t> left_out_sizes;  // estimated decoded sizes, document order
};
struct WholeMessage {
    std::string message;
};
using StructuredBody = std::variant<WholeMessage, SkeletonMessage>;

inline constexpr std::string_view kNoStructureText =
    "服务器没有返回邮件结构（可能已被其他客户端删除）";

runtime::awaitable<Result<StructuredBody>> fetch_body_by_structure(ImapSession& session,
                                                                   std::uint32_t uid);

struct MessageStructure {
    PartNode tree;
    std::uint32_t size = 0;
};
runtime::awaitable<Result<MessageStructure>> fetch_structure(ImapSession& session,
                                                             std::uint32_t uid);
runtime::awaitable<Result<PartMap>> fetch_parts(ImapSession& session, std::uint32_t uid,
                                                std::vector<std::string> keys);

PartNode build_part_tree(const Value& bodystructure, const std::string& prefix);
std::vector<PartNode> collect_leaf_parts(const PartNode& node);
// The numbers of a section key ("2.1" -> 2, 1); nothing when a piece does not read.
std::optional<std::vector<std::uint32_t>> next_section_number(std::string_view key);

// Appends the skeleton of `node`. Boundaries are "=_orvanta_skel_{n}" with the
// counter, followed by "_{token}" when a token is given, so that text inside a
// fetched part cannot forge a boundary.
void build_skeleton_message(const PartNode& node, const PartMap& parts, unsigned& counter,
                            std::string& out, std::string_view token = {});

// The parts a structure-first download asks for, and the sizes it leaves out.
struct PartPlan {
    std::vector<std::string> keys;
    std::vector<std::uint64_t> left_out_sizes;
};
PartPlan plan_parts(const PartNode& tree);

}  // namespace mail_core::imap
