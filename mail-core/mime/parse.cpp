#include "mime/parse.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mime/gmime_env.h"
#include "mime/html_text.h"
#include "mime/text_util.h"

namespace mail_core::mime {

using detail::GPtr;

namespace {

std::string stream_bytes(GMimeStream* mem) {
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    if (array == nullptr || array->len == 0) return {};
    return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

// The part's body with its transfer encoding undone, without charset conversion.
// An attached message is re-serialised here; the walker takes its bytes from
// the raw message where it can.
std::string part_content(GMimeObject* object) {
    GPtr<GMimeStream> mem(g_mime_stream_mem_new());
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* embedded = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (embedded == nullptr) return {};
        g_mime_object_write_to_stream(GMIME_OBJECT(embedded), nullptr, mem.get());
        return stream_bytes(mem.get());
    }
    if (!GMIME_IS_PART(object)) return {};
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    if (content == nullptr) return {};
    g_mime_data_wrapper_write_to_stream(content, mem.get());
    return stream_bytes(mem.get());
}

std::optional<std::string> content_id_of(GMimeObject* object) {
    const char* value = g_mime_object_get_header(object, "Content-ID");
    if (value == nullptr) return std::nullopt;
    return detail::utf8_lossy(detail::strip_angles(detail::trim_ascii(value)));
}

GMimeContentDisposition* disposition_of(GMimeObject* object) {
    if (g_mime_object_get_header(object, "Content-Disposition") == nullptr) return nullptr;
    return g_mime_object_get_content_disposition(object);
}

bool has_content_type(GMimeObject* object) {
    return g_mime_object_get_header(object, "Content-Type") != nullptr;
}

std::string media_type(GMimeObject* object) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (type == nullptr) return {};
    const char* t = g_mime_content_type_get_media_type(type);
    return detail::ascii_lower(t ? t : "");
}

std::string media_subtype(GMimeObject* object) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (type == nullptr) return {};
    const char* s = g_mime_content_type_get_media_subtype(type);
    return detail::ascii_lower(s ? s : "");
}

// Name: the disposition's filename parameter, else the type's name parameter.
std::string given_name(GMimeObject* object) {
    if (GMimeContentDisposition* disposition = disposition_of(object)) {
        if (const char* name = g_mime_content_disposition_get_parameter(disposition, "filename"))
            return name;
    }
    if (has_content_type(object)) {
        if (const char* name =
                g_mime_content_type_get_parameter(g_mime_object_get_content_type(object), "name"))
            return name;
    }
    return {};
}

// "text" without a subtype is text/plain (RFC 2045 section 5.2); the parser
// library reads it as application/octet-stream and drops its parameters.
void read_bare_text_type(GMimeObject* object) {
    const char* raw = g_mime_object_get_header(object, "Content-Type");
    if (raw == nullptr) return;
    std::string_view value = detail::trim_ascii(raw);
    if (value.size() < 4 || detail::ascii_lower(value.substr(0, 4)) != "text") return;
    std::string_view rest = value.substr(4);
    if (!rest.empty() && rest.front() != ';' && rest.front() != ' ' && rest.front() != '\t') return;
    if (!detail::trim_ascii(rest).empty() && detail::trim_ascii(rest).front() != ';') return;
    const std::string full = "text/plain" + std::string(rest);
    GMimeContentType* type = g_mime_content_type_parse(detail::parser_options(), full.c_str());
    if (type == nullptr) return;
    g_mime_object_set_content_type(object, type);
    g_object_unref(type);
}

bool is_attachment_disposition(GMimeObject* object) {
    GMimeContentDisposition* disposition = disposition_of(object);
    if (disposition == nullptr) return false;
    const char* kind = g_mime_content_disposition_get_disposition(disposition);
    return kind != nullptr && g_ascii_strcasecmp(kind, "attachment") == 0;
}

// Decoded body text of a text part: charset fallbacks, line ends made LF.
std::string part_text(GMimeObject* object) {
    std::string bytes = part_content(object);
    const char* charset =
        has_content_type(object)
            ? g_mime_content_type_get_parameter(g_mime_object_get_content_type(object), "charset")
            : nullptr;
    std::string text = detail::decode_charset(bytes, charset);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

// Where an embedded message's bytes end in the raw message: before the line
// break that precedes the next boundary line of an enclosing multipart.
std::size_t embedded_end(std::string_view raw, std::size_t start,
                         const std::vector<std::string>& boundaries) {
    for (std::size_t line = start; line < raw.size();) {
        if (raw.compare(line, 2, "--") == 0) {
            for (const std::string& b : boundaries) {
                if (raw.compare(line + 2, b.size(), b) != 0) continue;
                std::size_t end = line;
                if (end > start && raw[end - 1] == '\n') --end;
                if (end > start && raw[end - 1] == '\r') --end;
                return end;
            }
        }
        const std::size_t eol = raw.find('\n', line);
        if (eol == std::string_view::npos) break;
        line = eol + 1;
    }
    return raw.size();
}

class Walker {
  public:
    // With `text_only`, only the text is wanted: attachments are not collected,
    // a plain-text body is not rendered as HTML, and the HTML body is decoded
    // only when the text is taken from it. None of these changes the text.
    Walker(ParsedMessage& out, std::string_view raw, bool text_only)
        : out_(out), raw_(raw), text_only_(text_only) {}

    void visit(GMimeObject* object, bool in_alternative) {
        if (GMIME_IS_MULTIPART(object)) {
            visit_multipart(GMIME_MULTIPART(object), in_alternative);
        } else if (GMIME_IS_MESSAGE_PART(object)) {
            add_attachment(object);
        } else if (GMIME_IS_PART(object)) {
            visit_leaf(object, in_alternative);
        }
    }

    void finish() {
        if (!out_.text && out_.html) {
            if (html_part_ != nullptr) out_.html = part_text(html_part_);
            out_.text = detail::render_html_as_text(*out_.html);
        }
        if (!out_.html && out_.text && !text_only_)
            out_.html = detail::render_text_as_html(*out_.text);
    }

  private:
    void visit_multipart(GMimeMultipart* multipart, bool in_alternative) {
        const int count = g_mime_multipart_get_count(multipart);
        if (count == 0) {
            // The boundary never occurs: everything after the header is the
            // prologue, which is the only text the sender wrote.
            visit_missing_parts(multipart, in_alternative);
            return;
        }
        const char* boundary = g_mime_multipart_get_boundary(multipart);
        boundaries_.emplace_back(boundary ? boundary : "");
        visit_parts(multipart, in_alternative, count);
        boundaries_.pop_back();
    }

    void visit_missing_parts(GMimeMultipart* multipart, bool in_alternative) {
        const char* prologue = g_mime_multipart_get_prologue(multipart);
        if (prologue == nullptr || detail::trim_ascii(prologue).empty()) return;
        std::string text = detail::decode_charset(prologue, nullptr);
        std::erase(text, '\r');
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (!out_.text && (in_alternative || !out_.html)) {
            out_.text = std::move(text);
            return;
        }
        if (text_only_) return;
        ParsedAttachment a;
        a.index = out_.attachments.size();
        a.mime_type = "text/plain";
        a.filename = sanitize_attachment_name("", a.index);
        a.content = prologue;
        out_.attachments.push_back(std::move(a));
    }

    void visit_parts(GMimeMultipart* multipart, bool in_alternative, int count) {
        GMimeObject* object = GMIME_OBJECT(multipart);
        const std::string subtype = media_subtype(object);
        if (subtype == "alternative") {
            for (int i = 0; i < count; ++i) visit(g_mime_multipart_get_part(multipart, i), true);
            return;
        }
        if (subtype == "related") {
            // The root is the part named by the start parameter, else the first part;
            // the others are resources the root refers to.
            int root = 0;
            if (const char* start = g_mime_content_type_get_parameter(
                    g_mime_object_get_content_type(object), "start")) {
                std::string wanted = detail::strip_angles(detail::trim_ascii(start));
                for (int i = 0; i < count; ++i) {
                    auto id = content_id_of(g_mime_multipart_get_part(multipart, i));
                    if (id && *id == wanted) {
                        root = i;
                        break;
                    }
                }
            }
            for (int i = 0; i < count; ++i) {
                GMimeObject* child = g_mime_multipart_get_part(multipart, i);
                if (i == root)
                    visit(child, in_alternative);
                else
                    add_attachment(child);
            }
            return;
        }
        for (int i = 0; i < count; ++i)
            visit(g_mime_multipart_get_part(multipart, i), in_alternative);
    }

    void visit_leaf(GMimeObject* object, bool in_alternative) {
        read_bare_text_type(object);
        const std::string type = media_type(object);
        const std::string subtype = media_subtype(object);
        const bool plain = type == "text" && subtype == "plain";
        const bool html = type == "text" && subtype == "html";
        // A named plain-text part that is not marked as an attachment is still
        // the body when it is the first text; later ones become attachments below.
        const bool candidate = (plain || html) && !is_attachment_disposition(object) &&
                               (plain || given_name(object).empty());
        if (!candidate) {
            add_attachment(object);
            return;
        }
        if (in_alternative) {
            // Each alternative fills its own slot; further renderings of a filled
            // slot are the same content and are not kept.
            if (plain && !out_.text) out_.text = part_text(object);
            if (html && !out_.html) take_html(object);
            return;
        }
        if (out_.text || out_.html) {
            add_attachment(object);
            return;
        }
        if (plain)
            out_.text = part_text(object);
        else
            take_html(object);
    }

    // In text-only mode the slot is only marked as filled (what the walk
    // decides by), and finish() decodes the part if the text comes from it.
    void take_html(GMimeObject* object) {
        if (text_only_) {
            html_part_ = object;
            out_.html.emplace();
            return;
        }
        out_.html = part_text(object);
    }

    void add_attachment(GMimeObject* object) {
        if (text_only_) return;
        ParsedAttachment a;
        a.index = out_.attachments.size();
        if (has_content_type(object)) {
            GMimeContentType* type = g_mime_object_get_content_type(object);
            const char* t = g_mime_content_type_get_media_type(type);
            const char* s = g_mime_content_type_get_media_subtype(type);
            a.mime_type = detail::utf8_lossy((s && *s) ? std::string(t ? t : "") + "/" + s
                                                       : std::string(t ? t : ""));
        }
        if (a.mime_type.empty() || a.mime_type == "/") a.mime_type = "application/octet-stream";
        a.content_id = content_id_of(object);
        if (GMimeContentDisposition* disposition = disposition_of(object)) {
            const char* kind = g_mime_content_disposition_get_disposition(disposition);
            a.is_inline = kind != nullptr && g_ascii_strcasecmp(kind, "inline") == 0;
        } else {
            a.is_inline = a.content_id.has_value();
        }
        a.filename = sanitize_attachment_name(given_name(object), a.index);
        a.content = GMIME_IS_MESSAGE_PART(object) ? embedded_message(object) : part_content(object);
        out_.attachments.push_back(std::move(a));
    }

    // The embedded message's bytes exactly as they stand in the raw message (a
    // re-serialised copy would change line ends and break signatures).
    std::string embedded_message(GMimeObject* object) {
        GMimeMessage* embedded = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        GMimeHeaderList* headers =
            embedded ? g_mime_object_get_header_list(GMIME_OBJECT(embedded)) : nullptr;
        const char* encoding = g_mime_object_get_header(object, "Content-Transfer-Encoding");
        const bool identity = encoding == nullptr || g_ascii_strcasecmp(encoding, "7bit") == 0 ||
                              g_ascii_strcasecmp(encoding, "8bit") == 0 ||
                              g_ascii_strcasecmp(encoding, "binary") == 0;
        if (identity && headers != nullptr && g_mime_header_list_get_count(headers) > 0) {
            const gint64 offset =
                g_mime_header_get_offset(g_mime_header_list_get_header_at(headers, 0));
            if (offset >= 0 && static_cast<std::uint64_t>(offset) < raw_.size()) {
                const auto start = static_cast<std::size_t>(offset);
                return std::string(
                    raw_.substr(start, embedded_end(raw_, start, boundaries_) - start));
            }
        }
        return part_content(object);
    }

    ParsedMessage& out_;
    std::string_view raw_;
    const bool text_only_;
    GMimeObject* html_part_ = nullptr;     // text-only mode: the HTML body, not yet decoded
    std::vector<std::string> boundaries_;  // of the enclosing multiparts
};

int header_count(GMimeObject* object) {
    GMimeHeaderList* headers = object ? g_mime_object_get_header_list(object) : nullptr;
    return headers ? g_mime_header_list_get_count(headers) : 0;
}

// The walk from the message's body part, split up. With `text_only` (see Walker)
// only the text of the result is meant to be read.
ParsedMessage read_body(GMimeObject* body, std::string_view raw, bool text_only) {
    ParsedMessage result;
    if (body == nullptr) return result;
    Walker walker(result, raw, text_only);
    walker.visit(body, false);
    walker.finish();
    return result;
}

// The message the parser built from `raw`, split up.
ParsedMessage read_message(GMimeMessage* message, std::string_view raw, bool text_only) {
    // A block without a single header field is not a message. The parser keeps
    // the Content-* fields on the body part, so they count here too.
    GMimeObject* body = g_mime_message_get_mime_part(message);
    if (header_count(GMIME_OBJECT(message)) + header_count(body) == 0) return {};
    return read_body(body, raw, text_only);
}

}  // namespace

ParsedMessage parse_message(std::string_view raw) {
    GPtr<GMimeParser> parser = detail::message_parser(raw);
    GPtr<GMimeMessage> message(
        g_mime_parser_construct_message(parser.get(), detail::parser_options()));
    if (!message) return {};
    return read_message(message.get(), raw, false);
}

std::optional<std::string> detail::body_text(GMimeObject* top, std::string_view raw) {
    if (header_count(top) == 0) return std::nullopt;
    return read_body(top, raw, true).text;
}

std::optional<std::uint64_t> openssl_siphash13(std::string_view bytes) {
    std::optional<std::uint64_t> value;
    // The provider's SipHash is looked up once and kept for the process; a call
    // makes only its own context.
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    if (ctx) {
        std::size_t size = 8;
        unsigned int c_rounds = 1, d_rounds = 3;
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
            OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
            OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
            OSSL_PARAM_construct_end(),
        };
        const unsigned char key[16] = {};
        unsigned char digest[8] = {};
        std::size_t written = 0;
        if (EVP_MAC_init(ctx, key, sizeof key, params) == 1 &&
            EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(bytes.data()),
                           bytes.size()) == 1 &&
            EVP_MAC_final(ctx, digest, &written, sizeof digest) == 1 && written == 8) {
            // SipHash yields its 64-bit result as little-endian bytes.
            std::uint64_t v = 0;
            for (int i = 7; i >= 0; --i) v = (v << 8) | digest[i];
            value = v;
        }
    }
    EVP_MAC_CTX_free(ctx);
    return value;
}

Result<std::string> attachment_dir_name(std::string_view message_id, const SipHash13& siphash) {
    std::string bytes(message_id);
    bytes.push_back('\xFF');
    const auto value = siphash ? siphash(bytes) : std::nullopt;
    if (!value) return fail(ErrorKind::other, std::string(kNoAttachmentDirText));
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(*value));
    return std::string(hex);
}

bool is_attachment_file_id(std::string_view id) {
    return !id.empty() && id.size() <= 20 &&
           std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::filesystem::path> attachment_file_path(const std::filesystem::path& dir,
                                                          std::string_view id) {
    if (!is_attachment_file_id(id)) return std::nullopt;
    return dir / id;
}

namespace {

constexpr std::size_t kMaxNameChars = 120;
// Leaves room within the usual 255-byte file-name limit for suffixes such as
// " (1)" that callers add to avoid collisions.
constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxExtensionBytes = 32;

bool is_dropped_char(char32_t c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    // Format characters (bidirectional overrides, zero-width characters, BOM) can
    // make "gpj.exe" look like "exe.jpg".
    return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string cut_utf8(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) return std::string(s);
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return std::string(s.substr(0, end));
}

}  // namespace

std::string sanitize_attachment_name(std::string_view name, std::uint64_t position) {
    std::size_t slash = name.find_last_of("/\\");
    std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    std::u32string chars;
    for (char32_t c : detail::utf8_decode(base)) {
        if (c == U':')
            chars.push_back(U'_');
        else if (!is_dropped_char(c))
            chars.push_back(c);
    }
    auto trim = [](std::u32string& s) {
        std::size_t b = 0, e = s.size();
        while (b < e && detail::is_unicode_space(s[b])) ++b;
        while (e > b && detail::is_unicode_space(s[e - 1])) --e;
        s = s.substr(b, e - b);
    };
    trim(chars);
    std::size_t dots = 0;
    while (dots < chars.size() && chars[dots] == U'.') ++dots;
    chars.erase(0, dots);
    trim(chars);
    if (chars.size() > kMaxNameChars) chars.resize(kMaxNameChars);
    std::string kept = detail::utf8_encode(chars);
    if (kept.size() > kMaxNameBytes) {
        std::size_t dot = kept.rfind('.');
        std::string extension;
        if (dot != std::string::npos && dot > 0 && kept.size() - dot <= kMaxExtensionBytes)
            extension = kept.substr(dot);
        std::string stem =
            cut_utf8(std::string_view(kept).substr(0, kept.size() - extension.size()),
                     kMaxNameBytes - extension.size());
        kept = stem + extension;
    }
    if (kept.empty()) return "附件" + std::to_string(position + 1);
    return kept;
}

}  // namespace mail_core::mime
