// The tray icon's image as the program carries it: a PNG of a black envelope
// outline, 44 × 44 pixels.
#pragma once

#include <span>

namespace orvanta::shell {

std::span<const unsigned char> tray_icon_png();

}  // namespace orvanta::shell
