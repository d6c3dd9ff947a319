// The native side of the invoke bridge: an invocation from a page (sent by the
// web-process module with its frame facts) goes through the permission check
// with the calling window's label, whether it came from the main frame and the
// frame's address; a refused call never reaches the dispatcher. Allowed calls run
// as the framework's own facilities (dialogs, opener, window dragging) or through
// dispatch_command; raw uploads get a one-time address on the asset scheme, where
// their bytes are posted.
#pragma once

#include <webkit2/webkit2.h>

namespace orvanta::shell {

class Shell;
class WebWindow;

inline constexpr const char* kInvokeMessage = "orvanta-invoke";
inline constexpr const char* kReplyMessage = "orvanta-reply";

// Handles one message of the view's "user-message-received" signal; false for a
// message that is not an invocation.
gboolean handle_user_message(Shell& shell, WebWindow& window, WebKitUserMessage* message);

// Answers a request of the asset scheme: a page or file of the embedded assets, or
// the POST of an upload's bytes.
void handle_scheme_request(Shell& shell, WebKitURISchemeRequest* request);

}  // namespace orvanta::shell
