#include "cli/times.h"

#include <fmt/format.h>

#include <optional>

namespace orvanta::cli {

namespace {

constexpr std::int64_t kOffsetSeconds = 8 * 3600;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct CivilTime {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
};

// The calendar date and time at UTC+08:00 (proleptic Gregorian), or none
// outside the four-digit years. Seconds by floor division, so a time before the
// epoch falls to the earlier whole second.
std::optional<CivilTime> civil_at_offset(std::int64_t millis) {
    std::int64_t seconds = floor_div(millis, 1000) + kOffsetSeconds;
    std::int64_t days = floor_div(seconds, 86400);
    std::int64_t in_day = seconds - days * 86400;
    // Days since 1970-01-01 to a date (H. Hinnant's civil_from_days).
    days += 719468;
    const std::int64_t era = floor_div(days, 146097);
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 0 || year > 9999) return std::nullopt;
    return CivilTime{year,
                     month,
                     day,
                     static_cast<unsigned>(in_day / 3600),
                     static_cast<unsigned>(in_day / 60 % 60),
                     static_cast<unsigned>(in_day % 60)};
}

}  // namespace

std::string format_display_time(std::int64_t millis) {
    auto t = civil_at_offset(millis);
    if (!t) return {};
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", t->year, t->month, t->day, t->hour,
                       t->minute);
}

std::string format_iso_time(std::int64_t millis) {
    auto t = civil_at_offset(millis);
    if (!t) return {};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+08:00", t->year, t->month, t->day,
                       t->hour, t->minute, t->second);
}

}  // namespace orvanta::cli
