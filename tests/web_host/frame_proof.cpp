/*
 * Issues random frame tokens, writes them into served pages and checks the ones that come back.
 * FrameProofs keeps the recent tokens in a queue under a mutex, so requests on several threads can
 * share it.
 */
#include "web_host/frame_proof.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace orvanta::web_host {

bool is_top_level_navigation(std::string_view sec_fetch_dest) {
    return sec_fetch_dest == "document";
}

std::string with_frame_token(std::string_view html, std::string_view token) {
    std::string meta = "<meta name=\"" + std::string(kFrameMetaName) + "\" content=\"" +
                       std::string(token) + "\">";
    auto head = html.find("<head>");
    std::string out(html);
    if (head == std::string_view::npos) return meta + out;
    out.insert(head + std::string_view("<head>").size(), meta);
    return out;
}

std::string FrameProofs::issue() {
    // 24 random bytes become 48 hex digits, which need no escaping inside the meta element's
    // attribute.
    std::array<unsigned char, 24> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("no random bytes for a frame token");
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    for (auto b : bytes) {
        token.push_back(hex[b >> 4]);
        token.push_back(hex[b & 15]);
    }
    std::lock_guard lock(mutex_);
    tokens_.push_back(token);
    // The queue is in order of issue, so the 33rd token pushes out the oldest, whose page is then
    // no longer recognised.
    if (tokens_.size() > keep) tokens_.pop_front();
    return token;
}

bool FrameProofs::valid(std::string_view token) const {
    if (token.empty()) return false;
    std::lock_guard lock(mutex_);
    return std::ranges::find(tokens_, token) != tokens_.end();
}

}  // namespace orvanta::web_host
