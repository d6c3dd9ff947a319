/*
 * Turns a draft into the two things a send needs: an envelope of bare addresses and the serialized
 * MIME message. build_outgoing_message first validates every address through address_to_mailbox,
 * and only then creates GMime objects, so a bad address ends the work early. It then writes the
 * headers, derives whichever of the plain and HTML bodies is absent, moves pasted images out of
 * the HTML, and nests the parts from the inside out. The part helpers return references the caller
 * owns, and container takes over those it is given. Encoding comes last before serialization, when
 * the whole tree is in place.
 */
#include "mime/outgoing.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstring>

#include "mime/gmime_env.h"
#include "mime/html_text.h"
#include "mime/text_util.h"
#include "model/uuid.h"
#include "text/encoding.h"

namespace mail_core::mime {

using detail::GPtr;

namespace {

// Header fields stay 7-bit: without SMTPUTF8 a local part is ASCII only.
bool is_atext(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating NUL of its list, so a zero byte has to be ruled out
    // separately.
    return std::strchr("!#$%&'*+/=?^_`{|}~-", c) != nullptr && c != '\0';
}

// Accepts either a quoted string or a dot-atom. The quotes stay part of the value, and an empty
// quoted string passes.
bool valid_local_part(std::string_view local) {
    if (local.empty()) return false;
    if (local.front() == '"') {
        if (local.size() < 2 || local.back() != '"') return false;
        for (std::size_t i = 1; i + 1 < local.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(local[i]);
            if (c == '\\') {
                // The escaped character must lie before the closing quote. In a value whose last
                // two characters are a backslash and a quote, the backslash would escape the quote
                // and leave the string open.
                if (i + 2 >= local.size()) return false;
                unsigned char next = static_cast<unsigned char>(local[++i]);
                if (next < 0x20 && next != '\t') return false;
                continue;
            }
            if (c == '"' || (c < 0x20 && c != '\t') || c >= 0x7F) return false;
        }
        return true;
    }
    // dot-atom: atoms separated by single dots
    bool at_start = true;
    for (unsigned char c : local) {
        if (c == '.') {
            // A dot is refused wherever an atom should begin, which rules out ".a" and "a..b"; the
            // final test on at_start rules out "a.".
            if (at_start) return false;
            at_start = true;
            continue;
        }
        if (!is_atext(c)) return false;
        at_start = false;
    }
    return !at_start;
}

// Accepts a bracketed literal, whose content is checked only for its characters and not as an IP
// address, or a list of dot-separated labels.
bool valid_domain(std::string_view domain) {
    if (domain.empty()) return false;
    if (domain.front() == '[') {
        if (domain.back() != ']' || domain.size() < 3) return false;
        for (char c : domain.substr(1, domain.size() - 2)) {
            unsigned char u = static_cast<unsigned char>(c);
            if (u <= 0x20 || u >= 0x7F || c == '[' || c == ']' || c == '\\') return false;
        }
        return true;
    }
    std::size_t start = 0;
    // The bound includes the end of the string on purpose: after a trailing dot, as in "a.", start
    // equals the size, the label comes out empty and the domain is refused.
    while (start <= domain.size()) {
        std::size_t dot = domain.find('.', start);
        std::string_view label = domain.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label) {
            unsigned char u = static_cast<unsigned char>(c);
            // Bytes of non-ASCII characters pass here because address_to_mailbox calls this on the
            // name as typed, converts it to punycode, and then calls it again on the result.
            bool ok = u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '-';
            if (!ok) return false;
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return true;
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// An internationalised domain name in its ASCII form (UTS #46, punycode);
// none when ICU finds it invalid.
std::optional<std::string> ascii_domain(std::string_view domain) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // 255 bytes is the limit for the converted name. A longer one makes ICU report a buffer
    // overflow, which the failure test below turns into none.
    std::string out(255, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    uidna_close(idna);
    // ICU reports faults in the name itself through info.errors while status can still be a
    // success, so both have to be checked.
    if (U_FAILURE(status) || info.errors != 0 || length <= 0 ||
        length > static_cast<int32_t>(out.size()))
        return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// A message id from received mail, cleaned of surrounding brackets; none when
// it holds a control character (which could end the header or start another)
// or a byte outside ASCII (header fields stay 7-bit). A space is kept: the id
// is written as "<a b>", which GMime and our own reader both read back as
// "a b"; RFC 5322 has no msg-id form with a space that reads back unchanged
// (a quoted local part keeps its quotes).
std::optional<std::string> header_safe_id(std::string_view value) {
    // Brackets are stripped because set_id_header puts its own pair around each id.
    std::size_t b = 0, e = value.size();
    while (b < e && (value[b] == '<' || value[b] == '>')) ++b;
    while (e > b && (value[e - 1] == '<' || value[e - 1] == '>')) --e;
    std::string_view id = value.substr(b, e - b);
    for (char c : id) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F) return std::nullopt;
    }
    return std::string(id);
}

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        // The range test runs first, so strchr is not given a zero byte, which it would match at
        // the end of its list.
        if (u <= 0x20 || u >= 0x7F || std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr) return false;
    }
    return true;
}

// "type/subtype" (parameters after ';' allowed) made of RFC 2045 tokens.
bool is_media_type(std::string_view s) {
    std::string_view head = s.substr(0, s.find(';'));
    head = detail::trim_ascii(head);
    std::size_t slash = head.find('/');
    if (slash == std::string_view::npos) return false;
    if (!is_token(head.substr(0, slash)) || !is_token(head.substr(slash + 1))) return false;
    // Only the part before ';' went through the token test. The scan over the whole string keeps
    // line ends and NULs out of the parameters too, since the type is later written into a header.
    for (char c : s)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

// One to ten lower-case letters or digits. "png" passes; "x-icon" does not, because of its hyphen.
bool is_extension(std::string_view s) {
    if (s.empty() || s.size() > 10) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// One picture taken out of the HTML, already decoded. content_id has no angle brackets, since the
// same string follows "cid:" in the HTML and is set as the part's Content-ID; the two must match
// for the picture to show.
struct InlineImage {
    std::string content_id;
    std::string filename;
    std::string mime_type;
    std::string bytes;
};

// A random UUID as 32 lower-case hex digits, for Content-IDs.
std::string new_uuid_hex() {
    std::string id = model::new_uuid();
    std::erase(id, '-');
    return id;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Replaces pasted data:image URLs in src attributes by cid: references.
std::string extract_pasted_images(std::string_view html, std::vector<InlineImage>& images) {
    // One UUID per call keeps the ids distinct between messages, and the counter keeps them
    // distinct within one.
    const std::string uuid = new_uuid_hex();
    const std::string lower = detail::ascii_lower(html);
    std::string out;
    std::size_t pos = 0;
    int counter = 0;
    for (;;) {
        // Matches are sought in the lowered copy but text is copied from html, so this relies on
        // both having the same byte offsets. pos marks the first byte of html not yet copied to
        // out.
        const std::size_t match = lower.find("src=", pos);
        if (match == std::string::npos) {
            out.append(html.substr(pos));
            return out;
        }
        const std::size_t quote_at = match + 4;
        const bool candidate = quote_at < html.size() &&
                               (html[quote_at] == '"' || html[quote_at] == '\'') &&
                               lower.compare(quote_at + 1, 11, "data:image/") == 0;
        // Ordinary and unquoted sources are left as they are: the text up to and including "src="
        // is copied and the search goes on from there.
        if (!candidate) {
            out.append(html.substr(pos, quote_at - pos));
            pos = quote_at;
            continue;
        }
        const char quote = html[quote_at];
        const std::size_t close = html.find(quote, quote_at + 1);
        // Without a closing quote the end of the value is unknown, so the rest of the HTML is kept
        // unchanged.
        if (close == std::string::npos) {
            out.append(html.substr(pos));
            return out;
        }
        out.append(html.substr(pos, quote_at + 1 - pos));
        const std::string_view value = html.substr(quote_at + 1, close - quote_at - 1);
        pos = close;  // the closing quote is copied with the rest
        const std::size_t comma = value.find(',');
        if (comma == std::string_view::npos) {
            out.append(value);
            continue;
        }
        // Skips the five characters of "data:". For "data:image/png;base64,AAAA" the comma is at
        // 21, so 16 characters are taken and give "image/png;base64", which splits into the type
        // and the base64 mark.
        const std::string_view header = value.substr(5, comma - 5);
        std::vector<std::string> pieces;
        for (std::size_t s = 0;;) {
            std::size_t semi = header.find(';', s);
            pieces.push_back(detail::ascii_lower(detail::trim_ascii(header.substr(
                s, semi == std::string_view::npos ? std::string_view::npos : semi - s))));
            if (semi == std::string_view::npos) break;
            s = semi + 1;
        }
        const std::string& mime_type = pieces.front();
        const bool base64_marked =
            std::find(pieces.begin(), pieces.end(), "base64") != pieces.end();
        // A URL that is not marked as base64 stays in the HTML as it was, as does one that fails
        // to decode or decodes to nothing. The counter moves only for images actually taken out.
        if (!mime_type.starts_with("image/") || !base64_marked) {
            out.append(value);
            continue;
        }
        std::string data;
        // Encoded data may be wrapped over several lines, so white space is removed before
        // decoding.
        for (char c : value.substr(comma + 1))
            if (!is_space(c)) data.push_back(c);
        std::optional<std::string> bytes = text::base64_decode(data);
        if (!bytes || bytes->empty()) {
            out.append(value);
            continue;
        }
        ++counter;
        InlineImage image;
        image.content_id = "img" + std::to_string(counter) + "." + uuid + "@orvanta";
        // Takes the subtype up to any '+'. In "image/svg+xml" the '+' is at 9, so 9 - 6 = 3
        // characters are kept and give "svg".
        std::string extension =
            mime_type.substr(6, mime_type.find('+') == std::string::npos ? std::string::npos
                                                                         : mime_type.find('+') - 6);
        if (extension == "jpeg") extension = "jpg";
        // The type and extension reach part headers: only plain tokens may pass.
        if (!is_extension(extension)) extension = "bin";
        image.filename = "image" + std::to_string(counter) + "." + extension;
        image.mime_type = is_media_type(mime_type) ? mime_type : "image/png";
        image.bytes = std::move(*bytes);
        // Has to happen before the image is moved into the list, which gives up its content_id.
        out += "cid:" + image.content_id;
        images.push_back(std::move(image));
    }
}

// A type that fails is_media_type is replaced by the fallback instead of failing the send. The
// caller owns the returned object; binary_part takes it over.
GMimeContentType* parse_type(std::string_view type, const char* fallback) {
    std::string text = is_media_type(type) ? std::string(type) : std::string(fallback);
    return g_mime_content_type_parse(detail::parser_options(), text.c_str());
}

// A text part holding the UTF-8 bytes of the text. (GMime's own text setter
// picks the "best" charset, ISO-8859-1 for Latin text, and writes those bytes.)
GMimeObject* text_part(const char* subtype, const std::string& text) {
    GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
    g_mime_text_part_set_charset(part, "utf-8");
    // The memory stream copies the bytes, so text need not outlive the call. Stream and wrapper
    // are released on return, and the part keeps its own reference to the content.
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
    GPtr<GMimeDataWrapper> content(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(GMIME_PART(part), content.get());
    return GMIME_OBJECT(part);
}

GMimeObject* binary_part(GMimeContentType* type, const std::string& bytes) {
    GMimePart* part = g_mime_part_new();
    g_mime_object_set_content_type(GMIME_OBJECT(part), type);
    // Gives up the caller's reference; the part holds its own from here on, so the caller must not
    // use or release the type again.
    g_object_unref(type);
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    GPtr<GMimeDataWrapper> content(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, content.get());
    return GMIME_OBJECT(part);
}

// The name goes into both the Content-Disposition and the Content-Type, since some mail readers
// look only at the latter. Call it after the part has its final content type: the name is stored
// on that type object and would be lost if it were replaced.
void set_disposition(GMimeObject* part, const char* kind, const std::string& filename) {
    GMimeContentDisposition* disposition = g_mime_content_disposition_new();
    g_mime_content_disposition_set_disposition(disposition, kind);
    g_mime_content_disposition_set_parameter(disposition, "filename", filename.c_str());
    g_mime_object_set_content_disposition(part, disposition);
    g_object_unref(disposition);
    g_mime_content_type_set_parameter(g_mime_object_get_content_type(part), "name",
                                      filename.c_str());
}

// Takes over one reference to each part: the multipart adds its own and the passed one is dropped.
// The parts keep the order given, which carries meaning in "alternative" and "related".
GMimeMultipart* container(const char* subtype, std::vector<GMimeObject*> parts) {
    GMimeMultipart* multipart = g_mime_multipart_new_with_subtype(subtype);
    for (GMimeObject* part : parts) {
        g_mime_multipart_add(multipart, part);
        g_object_unref(part);
    }
    return multipart;
}

// Writes an id-list header as given: GMime's own formatter re-parses the value
// and drops ids without an '@'. Long lists are folded between ids.
void set_id_header(GMimeObject* object, const char* name, const std::vector<std::string>& ids) {
    // The placeholder only makes the header exist, so that its raw value can be set below. Raw
    // text bypasses GMime's encoding, so the ids must have gone through header_safe_id.
    g_mime_object_set_header(object, name, "<>", nullptr);
    GMimeHeader* header =
        g_mime_header_list_get_header(g_mime_object_get_header_list(object), name);
    if (header == nullptr) return;
    std::string raw;
    std::size_t line = std::strlen(name) + 1;
    for (const std::string& id : ids) {
        const std::string token = "<" + id + ">";
        // line starts as the length of the name and its colon. For "References" that is 11; a
        // 40-character token brings it to 52, and a second would reach 93, over 76, so it goes to
        // a new line. The space written before each token is also what marks a continuation line.
        // The first id stays on the header's line however long it is.
        if (!raw.empty() && line + 1 + token.size() > 76) {
            raw += "\n";
            line = 0;
        }
        raw += ' ';
        raw += token;
        line += 1 + token.size();
    }
    // A raw value is written out as it stands, so it has to carry its own line end.
    raw += '\n';
    g_mime_header_set_raw_value(header, raw.c_str());
}

void add_mailbox(GMimeMessage* message, GMimeAddressType type, const Mailbox& mailbox) {
    g_mime_message_add_mailbox(message, type, mailbox.name ? mailbox.name->c_str() : nullptr,
                               mailbox.email.c_str());
}

}  // namespace

Result<Mailbox> address_to_mailbox(const model::Address& address) {
    std::string email = detail::trim_unicode(address.email);
    // The last '@' is the separator, because a quoted local part may hold one itself, as in
    // "a@b"@example.org with its quotes.
    const std::size_t at = email.rfind('@');
    if (at == std::string::npos || !valid_local_part(std::string_view(email).substr(0, at)) ||
        !valid_domain(std::string_view(email).substr(at + 1)))
        return fail(ErrorKind::other, "收件地址格式不正确：" + address.email);
    const std::string domain = email.substr(at + 1);
    if (!is_ascii(domain)) {
        // Written as punycode, in the header and the envelope alike.
        std::optional<std::string> ascii = ascii_domain(domain);
        // The converted name is checked again because punycode changes the label lengths, and the
        // 63-character limit applies to the form that is sent.
        if (!ascii || !is_ascii(*ascii) || !valid_domain(*ascii))
            return fail(ErrorKind::other, "收件地址格式不正确：" + address.email);
        email = email.substr(0, at + 1) + *ascii;
    }
    Mailbox mailbox;
    mailbox.email = email;
    // An empty display name counts as no name, so the header carries the bare address.
    if (address.name && !address.name->empty()) mailbox.name = address.name;
    return mailbox;
}

Result<model::OutgoingMessage> build_outgoing_message(
    const model::Address& sender, const OutgoingDraft& draft,
    const std::vector<OutgoingAttachment>& attachments, std::string_view message_id) {
    Result<Mailbox> from = address_to_mailbox(sender);
    if (!from) return fail(from.error());
    model::OutgoingMessage result;
    result.envelope.from = from->email;
    std::vector<Mailbox> to, cc;
    // All three lists feed the envelope, but only To and Cc are kept for the headers. Bcc
    // addresses thus receive the message without being named in it. An address listed twice is
    // added twice.
    for (const auto* list : {&draft.to, &draft.cc, &draft.bcc}) {
        for (const model::Address& address : *list) {
            Result<Mailbox> mailbox = address_to_mailbox(address);
            if (!mailbox) return fail(mailbox.error());
            result.envelope.recipients.push_back(mailbox->email);
            if (list == &draft.to)
                to.push_back(*mailbox);
            else if (list == &draft.cc)
                cc.push_back(*mailbox);
        }
    }
    // Tested on the envelope, so a message with only Bcc recipients is accepted.
    if (result.envelope.recipients.empty()) return fail(ErrorKind::other, "请至少填写一个收件人");

    detail::ensure_gmime();
    GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    GMimeObject* object = GMIME_OBJECT(message.get());
    add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, *from);
    for (const Mailbox& m : to) add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, m);
    for (const Mailbox& m : cc) add_mailbox(message.get(), GMIME_ADDRESS_TYPE_CC, m);
    g_mime_message_set_subject(message.get(), draft.subject.c_str(), "utf-8");
    GDateTime* now = g_date_time_new_now_local();
    g_mime_message_set_date(message.get(), now);
    g_date_time_unref(now);
    // The copy supplies the terminating NUL that a string_view does not guarantee.
    g_mime_message_set_message_id(message.get(), std::string(message_id).c_str());
    if (draft.in_reply_to) {
        // An id that cannot be written is left out, here and in the references below, and the
        // message is still built.
        if (std::optional<std::string> id = header_safe_id(*draft.in_reply_to))
            set_id_header(object, "In-Reply-To", {*id});
    }
    std::vector<std::string> references;
    for (const std::string& entry : draft.references)
        if (std::optional<std::string> id = header_safe_id(entry)) references.push_back(*id);
    if (!references.empty()) set_id_header(object, "References", references);

    // A text that is set is used even when empty; only an absent one is derived from the HTML.
    const std::string plain = draft.text ? *draft.text : html_to_plain_text(draft.html);
    std::vector<InlineImage> images;
    // HTML that is empty or only white space is replaced by a rendering of the plain text, so the
    // message has both forms either way. Only HTML from the draft is searched for pasted images.
    const std::string html = detail::trim_unicode(draft.html).empty()
                                 ? plain_text_to_html(plain)
                                 : extract_pasted_images(draft.html, images);

    // Plain text goes first, because "alternative" lists its parts from the simplest to the
    // preferred one, and readers show the last they support.
    GMimeObject* body = GMIME_OBJECT(
        container("alternative", {text_part("plain", plain), text_part("html", html)}));
    // Each wrapping step puts the body so far first. With images and attachments the result is
    // mixed(related(alternative(plain, html), images), attachments); a layer with nothing to add
    // is left out.
    if (!images.empty()) {
        std::vector<GMimeObject*> parts = {body};
        for (const InlineImage& image : images) {
            GMimeObject* part = binary_part(parse_type(image.mime_type, "image/png"), image.bytes);
            g_mime_object_set_content_id(part, image.content_id.c_str());
            set_disposition(part, "inline", image.filename);
            parts.push_back(part);
        }
        body = GMIME_OBJECT(container("related", parts));
        // RFC 2387: the type of the root part.
        g_mime_content_type_set_parameter(g_mime_object_get_content_type(body), "type",
                                          "multipart/alternative");
    }
    if (!attachments.empty()) {
        std::vector<GMimeObject*> parts = {body};
        for (const OutgoingAttachment& attachment : attachments) {
            GMimeObject* part = binary_part(
                parse_type(attachment.mime_type, "text/plain; charset=utf-8"), attachment.content);
            // The disposition is set after binary_part has given the part its type, since the name
            // is also stored there.
            set_disposition(part, "attachment", attachment.filename);
            parts.push_back(part);
        }
        body = GMIME_OBJECT(container("mixed", parts));
    }
    g_mime_message_set_mime_part(message.get(), body);
    // The message holds its own reference to the body, so ours is released.
    g_object_unref(body);
    g_mime_object_set_header(object, "MIME-Version", "1.0", nullptr);
    // Every part in a form that 7-bit transports carry unchanged.
    g_mime_object_encode(object, GMIME_ENCODING_CONSTRAINT_7BIT);

    GMimeFormatOptions* format = g_mime_format_options_new();
    // Mail transport requires CRLF line ends.
    g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
    char* text = g_mime_object_to_string(object, format);
    g_mime_format_options_free(format);
    if (text == nullptr) return fail(ErrorKind::other, "邮件构建失败：无法序列化邮件");
    // The text is read as a C string, up to its first NUL, so the 7-bit encoding step has to come
    // before serialization. The buffer belongs to GLib and is released with g_free once copied.
    result.bytes = text;
    g_free(text);
    return result;
}

}  // namespace mail_core::mime
