// Test helper for the browser check: sanitises HTML and writes the display HTML.
// Standard input is a JSON array of {"html": text, "allowRemote": bool}; standard
// output is the JSON array of the display HTML texts, in the same order. One
// process for every page keeps the check's cost in the browser, not in start-ups.
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "mime/sanitize.h"

int main() {
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    nlohmann::json out = nlohmann::json::array();
    for (const auto& page : nlohmann::json::parse(input)) {
        mail_core::mime::DisplayHtml display = mail_core::mime::sanitize_html_for_display(
            "browser-check", {}, page.at("html").get<std::string>(), "/nonexistent",
            page.at("allowRemote").get<bool>());
        out.push_back(display.html.value_or(""));
    }
    std::cout << out.dump();
    return 0;
}
