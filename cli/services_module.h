// The services module: a shared library of the project's own that holds the
// whole tool (cli_main) with the mail core's network, MIME and keychain code and
// the libraries they need (libcurl, OpenSSL, GMime, gumbo, libsecret, GLib).
// The program orvanta itself runs the commands that only read stored mail and
// loads the module for every other command, so that a list or a search does
// not pay for loading and relocating those libraries at every start.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::cli {

// The module's file name, and the one symbol it exports:
//     [[noreturn]] void orvanta_cli_services_main(int argc, const char* const* argv);
// which runs cli_main over argv (the command line without the program's name).
inline constexpr std::string_view kServicesModuleFile = "liborvanta-cli-services.so";
inline constexpr const char* kServicesEntry = "orvanta_cli_services_main";

// Loads the module from beside the program (the build tree) or, only when the
// program is the installed one in <prefix>/share/orvanta-desktop/bin, from
// <prefix>/lib/orvanta-desktop, and runs `args` in it; the module ends the
// process. The module is loaded only when it and every folder down to it from
// the program's folder (or the prefix) belong to the user or to root and nobody
// else may write them, decided on the opened file, which is then what is
// loaded. Returns only when the module is missing, refused or cannot be
// loaded, with one line that says so.
std::string run_in_services_module(const std::vector<std::string>& args);

}  // namespace orvanta::cli
