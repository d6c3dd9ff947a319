// Test helper for the browser check: sanitises the HTML on standard input and
// writes the display HTML to standard output. "--allow-remote" loads remote
// images; the blocked flag is written to standard error as "blocked=0|1".
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "mime/sanitize.h"

int main(int argc, char** argv) {
    const bool allow_remote = argc > 1 && std::strcmp(argv[1], "--allow-remote") == 0;
    std::string html((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    mail_core::mime::DisplayHtml out = mail_core::mime::sanitize_html_for_display(
        "browser-check", {}, html, "/nonexistent", allow_remote);
    std::cout << out.html.value_or("");
    std::cerr << "blocked=" << (out.has_remote_images ? 1 : 0) << "\n";
    return 0;
}
