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

// Loads the module from beside the program (the build tree) or, for the
// installed layout (the tool in <prefix>/share/orvanta-desktop/bin), from
// <prefix>/lib/orvanta-desktop, and runs `args` in it; the module ends the
// process. Returns only when the module cannot be loaded, with the reason.
std::string run_in_services_module(const std::vector<std::string>& args);

}  // namespace orvanta::cli
