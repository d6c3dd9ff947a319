// Message-format timings on hostile and ordinary HTML bodies: the display
// sanitiser, the HTML-to-text conversion and the parse of HTML-only mail.
#include <benchmark/benchmark.h>

#include <string>

#include "mime/html_text.h"
#include "mime/parse.h"
#include "mime/sanitize.h"

namespace {

using namespace mail_core::mime;

std::string repeat(const std::string& piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Bodies by index: what they hold and how they are built.
std::string body(int kind) {
    switch (kind) {
        case 0:  // 40,000 unclosed <div>, 200 KB
            return repeat("<div>", 40000) + "x";
        case 1:  // 200,000 unclosed <div>, 1 MB
            return repeat("<div>", 200000) + "x";
        case 2:  // 100,000 nested and closed <span>, 1.3 MB
            return repeat("<span>", 100000) + "x" + repeat("</span>", 100000);
        case 3:  // 200,000 unclosed <b>, 600 KB
            return repeat("<b>", 200000) + "x";
        default:  // an ordinary newsletter: 1 MB of tables, paragraphs and links
            return repeat(
                "<table><tr><td style=\"padding:8px;color:#333\"><p>Weekly news, "
                "<a href=\"https://example.com/a\">read more</a> &amp; more</p>"
                "<img src=\"https://example.com/i.png\" width=\"10\"></td></tr></table>\n",
                1000000 / 200);
    }
}

const char* kNames[] = {"div_40k_unclosed", "div_200k_unclosed", "span_100k_closed",
                        "b_200k_unclosed", "newsletter_1mb"};

void BM_Sanitize(benchmark::State& state) {
    const std::string html = body(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(sanitize_html_for_display("m", {}, html, "/nonexistent", false));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_HtmlToPlainText(benchmark::State& state) {
    const std::string html = body(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) benchmark::DoNotOptimize(html_to_plain_text(html));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_ParseHtmlOnlyMail(benchmark::State& state) {
    const std::string raw =
        "From: a@example.com\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
        body(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) benchmark::DoNotOptimize(parse_message(raw));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}

BENCHMARK(BM_Sanitize)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlToPlainText)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseHtmlOnlyMail)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
