// Message-format timings on hostile and ordinary HTML bodies: the display
// sanitiser, the HTML-to-text conversion and the parse of HTML-only mail; and
// the MIME work of a sync's message record (header fields and preview).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mime/headers.h"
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

// What a sync fetches of a message: the header block and the first bytes of
// the text (BODY.PEEK[HEADER] and BODY.PEEK[TEXT]<0.2048>).
struct Fetched {
    std::string header;
    std::string text;
};

const char* kFetchedNames[] = {"plain_1kb", "alternative_html", "html_only"};

Fetched fetched(int kind) {
    std::string header =
        "Return-Path: <news@lists.example.com>\r\n"
        "Received: from mx.example.com (mx.example.com [192.0.2.1])\r\n"
        "\tby mail.example.org with ESMTPS id 4Xy2kT1abcz\r\n"
        "\tfor <bob@example.org>; Tue, 14 Nov 2023 22:13:20 +0000 (UTC)\r\n"
        "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=s1;\r\n"
        "\th=from:to:subject:date:message-id; bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=;\r\n"
        "\tb=dGhpcyBpcyBub3QgYSByZWFsIHNpZ25hdHVyZSBqdXN0IHNvbWUgYnl0ZXM=\r\n"
        "From: =?UTF-8?B?5byg5LiJ?= <zhang@example.com>\r\n"
        "To: Bob <bob@example.org>, team@example.org\r\n"
        "Cc: \"Carol C.\" <carol@example.org>\r\n"
        "Subject: =?UTF-8?Q?Re:_Quarterly_report_=E2=80=94_draft?=\r\n"
        "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
        "Message-ID: <20231114221320.12345@example.com>\r\n"
        "In-Reply-To: <parent.1@example.org>\r\n"
        "References: <root.0@example.org>\r\n <parent.1@example.org>\r\n"
        "MIME-Version: 1.0\r\n";
    const std::string words =
        "Hello Bob, here are the figures for the quarter; the draft is attached to the "
        "shared folder and the numbers in section two still need a second look. ";
    switch (kind) {
        case 0:  // text/plain, quoted-printable, about 1 kB in all
            header +=
                "Content-Type: text/plain; charset=utf-8\r\n"
                "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
            return {header, repeat(words + "=E2=80=94 Zhang\r\n", 2)};
        case 1: {  // multipart/alternative, plain then HTML, cut at 2048 bytes
            header += "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n";
            std::string text = "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
                               repeat(words + "\r\n", 3) +
                               "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                               "<html><body><table><tr><td>" +
                               repeat("<p style=\"color:#333\">" + words + "</p>", 12) +
                               "</td></tr></table></body></html>\r\n--b1--\r\n";
            text.resize(2048);
            return {header, text};
        }
        default: {  // text/html only, cut at 2048 bytes
            header += "Content-Type: text/html; charset=utf-8\r\n\r\n";
            std::string text = "<html><body><table><tr><td>" +
                               repeat("<p style=\"color:#333\"><a href=\"https://example.com/a\">" +
                                          words + "</a></p>",
                                      12);
            text.resize(2048);
            return {header, text};
        }
    }
}

// The MIME work of one message record as it was done before parse_fetched:
// the header block and the joined header and text parsed apart.
void BM_RecordTwoParses(benchmark::State& state) {
    const Fetched f = fetched(static_cast<int>(state.range(0)));
    state.SetLabel(kFetchedNames[state.range(0)]);
    for (auto _ : state) {
        ParsedHeaders headers = parse_header_fields(f.header);
        ParsedMessage parsed = parse_message(f.header + "\r\n\r\n" + f.text);
        std::string preview = parsed.text   ? std::move(*parsed.text)
                              : parsed.html ? html_to_plain_text(*parsed.html)
                                            : std::string();
        benchmark::DoNotOptimize(make_snippet(preview));
        benchmark::DoNotOptimize(thread_key_for(headers));
    }
}

// The same work with one parse of the joined bytes, as build_stored_message does it.
void BM_RecordOneParse(benchmark::State& state) {
    const Fetched f = fetched(static_cast<int>(state.range(0)));
    state.SetLabel(kFetchedNames[state.range(0)]);
    for (auto _ : state) {
        FetchedParse parsed = parse_fetched(f.header, f.text);
        benchmark::DoNotOptimize(make_snippet(parsed.preview));
        benchmark::DoNotOptimize(thread_key_for(parsed.headers));
    }
}

// Records built by 1 to 4 threads at once (the plain message): whether GMime's
// parse scales across threads. Items per second count all threads together.
void BM_RecordOneParseThreads(benchmark::State& state) {
    const Fetched f = fetched(0);
    for (auto _ : state) {
        FetchedParse parsed = parse_fetched(f.header, f.text);
        benchmark::DoNotOptimize(make_snippet(parsed.preview));
        benchmark::DoNotOptimize(thread_key_for(parsed.headers));
    }
    state.SetItemsProcessed(state.iterations());
}

// On a shared machine the fastest of the repetitions is the steadier figure.
double fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

BENCHMARK(BM_RecordTwoParses)
    ->DenseRange(0, 2)
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordOneParse)
    ->DenseRange(0, 2)
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordOneParseThreads)
    ->Threads(1)
    ->Threads(2)
    ->Threads(3)
    ->Threads(4)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
