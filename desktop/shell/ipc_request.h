// What the page's transport posts to the native side for one invocation, and the
// one-time upload addresses through which a command's raw bytes follow.
//
// A message is a JSON object: {"cmd": NAME, "args": TEXT} with the arguments as
// one JSON text (absent: none), or {"cmd": NAME, "upload": {"headers": {...}}} to
// ask for an upload address. The arguments stay text so that the command layer
// reads them with its own strict reader (a repeated key fails there).
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace orvanta::shell {

struct IpcRequest {
    std::string command;
    std::string args_json = "{}";
    bool upload = false;
    // Request header names in lower case (uploads only).
    std::map<std::string, std::string> headers;
};

mail_core::Result<IpcRequest> parse_ipc_request(std::string_view text);

// The path prefix of upload addresses on the application's scheme.
inline constexpr std::string_view kUploadPathPrefix = "/__upload/";

// Uploads allowed by the permission check and waiting for their bytes. A ticket
// is 128 random bits, good for one POST from the same web view within `life`.
class UploadTickets {
  public:
    struct Upload {
        std::string command;
        std::map<std::string, std::string> headers;
        std::optional<std::string> window_label;
        std::string webview_label;
        const void* view = nullptr;  // the web view the ticket was issued to
    };

    explicit UploadTickets(std::chrono::milliseconds life) : life_(life) {}

    std::string issue(Upload upload, std::chrono::steady_clock::time_point now);
    // The upload of `ticket` when it was issued to `view` and has not expired; a
    // ticket is spent by its first use, whatever the outcome.
    std::optional<Upload> take(std::string_view ticket, const void* view,
                               std::chrono::steady_clock::time_point now);

  private:
    struct Entry {
        Upload upload;
        std::chrono::steady_clock::time_point expires;
    };
    std::chrono::milliseconds life_;
    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace orvanta::shell
