// How the tool writes a time: always at the fixed offset UTC+08:00, whatever the
// machine's time zone, from milliseconds since the Unix epoch.
#pragma once

#include <cstdint>
#include <string>

namespace orvanta::cli {

// "2024-03-05 09:07"; the empty text for a time outside the years 0000 to 9999.
std::string format_display_time(std::int64_t millis);
// RFC 3339 with whole seconds, "2024-03-05T09:07:30+08:00"; empty as above.
std::string format_iso_time(std::int64_t millis);

}  // namespace orvanta::cli
