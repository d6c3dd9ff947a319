// Proof that a request comes from the top frame of a page the bench served.
//
// Browsers let every same-origin frame make the same requests, so the host cannot
// tell frames apart by what they send on their own. Instead each top-level load of
// the page gets a fresh random token: the host writes it into that one document as
// <meta name="orvanta-frame">, and only when the browser marks the request as a
// top-level navigation (Sec-Fetch-Dest: document, a header that page script cannot
// set). Frames (Sec-Fetch-Dest: iframe), about:srcdoc documents (no request at
// all) and script fetches (Sec-Fetch-Dest: empty) never receive one. The bridge
// takes the token out of the document before the interface builds any frame and
// keeps it in a closure; every command and the event stream carry it, and the host
// treats a request without a token it issued as a subframe's.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace orvanta::web_host {

inline constexpr std::string_view kFrameMetaName = "orvanta-frame";
// The request header (commands) and query key (event stream) that carry the token.
inline constexpr std::string_view kFrameHeader = "x-orvanta-frame";
inline constexpr std::string_view kFrameQueryKey = "frame";

// Whether a page request is a top-level navigation, by its Sec-Fetch-Dest header.
bool is_top_level_navigation(std::string_view sec_fetch_dest);

// `html` with the token's meta element inserted right after <head>, or at the start
// when the page has no head element.
std::string with_frame_token(std::string_view html, std::string_view token);

class FrameProofs {
  public:
    // A new token for one top-level load. The last `keep` tokens stay valid, so a
    // few tabs or reloads may overlap.
    std::string issue();
    bool valid(std::string_view token) const;

  private:
    static constexpr std::size_t keep = 32;
    mutable std::mutex mutex_;
    std::deque<std::string> tokens_;
};

}  // namespace orvanta::web_host
