# Script mode: writes OUTPUT, a C++ file that defines SYMBOL as the bytes of INPUT.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
string(REGEX MATCH "^(.*)::([^:]+)$" _ ${SYMBOL})
set(ns ${CMAKE_MATCH_1})
set(name ${CMAKE_MATCH_2})
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include <string_view>\nnamespace ${ns} {\nnamespace {\nconst unsigned char data[] = {\n${bytes}0};\n}\nextern const std::string_view ${name};\nconst std::string_view ${name}(reinterpret_cast<const char*>(data), sizeof(data) - 1);\n}\n")
