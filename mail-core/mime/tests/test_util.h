// Helpers shared by the tests of the message-format module.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace mime_test {

inline std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(MIME_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Test messages are written with LF; mail on the wire uses CRLF.
inline std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\r\n";
        else
            out.push_back(c);
    }
    return out;
}

}  // namespace mime_test
