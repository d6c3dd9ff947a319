// What the page posts and where it may go: invocation messages, upload addresses,
// and the navigation rules of the windows.
#include <gtest/gtest.h>

#include "shell/ipc_request.h"
#include "shell/navigation.h"

namespace orvanta::shell {
namespace {

// Only the command is required: missing arguments become an empty object, and a missing upload
// leaves the flag false.
TEST(IpcRequest, MessagesAndTheirFaults) {
    auto plain = parse_ipc_request(R"({"cmd":"list_accounts"})");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->command, "list_accounts");
    EXPECT_EQ(plain->args_json, "{}");
    EXPECT_FALSE(plain->upload);
    // The arguments stay the page's text, for the command layer's strict reader.
    auto args = parse_ipc_request(R"({"cmd":"set_seen","args":"{\"seen\":true,\"seen\":false}"})");
    ASSERT_TRUE(args);
    // Both "seen" keys survive because the outer parse sees just a string. Parsing and rewriting
    // the arguments here would merge the duplicates and hide them from the later reader.
    EXPECT_EQ(args->args_json, R"({"seen":true,"seen":false})");
    auto upload = parse_ipc_request(
        R"({"cmd":"save_pasted_file","upload":{"headers":{"X-Filename":"a%20b.png"}}})");
    ASSERT_TRUE(upload);
    EXPECT_TRUE(upload->upload);
    // Header names are lowercased for lookup; values stay as sent, with the percent escape not
    // decoded.
    EXPECT_EQ(upload->headers, (std::map<std::string, std::string>{{"x-filename", "a%20b.png"}}));
    // Arguments must be a string holding JSON, so a plain object is refused, as are an empty
    // command and a header value that is not a string.
    for (const char* bad :
         {"", "[]", R"({"cmd":""})", R"({"cmd":5})", R"({"args":"{}"})", R"({"cmd":"x","args":{}})",
          R"({"cmd":"x","upload":1})", R"({"cmd":"x","upload":{"headers":{"a":1}}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_ipc_request(bad));
    }
}

TEST(UploadTickets, OneUseSameViewWithinItsLife) {
    using namespace std::chrono_literals;
    UploadTickets tickets(1000ms);
    // The time is passed into each call, so expiry is tested without waiting.
    const auto t0 = std::chrono::steady_clock::now();
    // Only the addresses matter: they tell one view from another.
    int view = 0, other = 0;
    auto issue = [&] { return tickets.issue({"save_pasted_file", {}, "main", "main", &view}, t0); };
    auto a = issue();
    EXPECT_EQ(a.size(), 32u);
    auto taken = tickets.take(a, &view, t0 + 999ms);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->command, "save_pasted_file");
    EXPECT_FALSE(tickets.take(a, &view, t0 + 1ms));  // spent
    auto b = issue();
    EXPECT_NE(a, b);
    EXPECT_FALSE(tickets.take(b, &other, t0));  // another view
    // A try from the wrong view uses the ticket up, so the right view cannot redeem it afterwards.
    EXPECT_FALSE(tickets.take(b, &view, t0));   // and spent by that attempt
    auto c = issue();
    // The life excludes its end: 999 ms still passes, 1000 ms does not.
    EXPECT_FALSE(tickets.take(c, &view, t0 + 1000ms));  // expired
    EXPECT_FALSE(tickets.take("", &view, t0));
}

TEST(Navigation, StaysInTheAppOrGoesToTheSystem) {
    for (const char* in : {"orvanta://localhost/index.html", "orvanta://localhost",
                           "orvanta://localhost/?x", "about:blank", "about:srcdoc"})
        EXPECT_TRUE(navigation_stays_in_app(in)) << in;
    // The host must match as a whole, so a longer name starting with "localhost" is outside, and
    // "about:srcdocx" shows the same for the about pages.
    for (const char* out :
         {"https://example.com/", "orvanta://localhost.evil/", "orvanta://other/",
          "file:///etc/passwd", "data:text/html,x", "about:srcdocx", "javascript:alert(1)"})
        EXPECT_FALSE(navigation_stays_in_app(out)) << out;
    for (const char* open :
         {"https://example.com/a", "http://example.com", "mailto:a@b.c", "HTTPS://EXAMPLE.COM/"})
        EXPECT_EQ(outside_request(open), OutsideRequest::open_in_system) << open;
    // A web address needs its "//", while mailto does not. The app's own address is refused too,
    // as it is nothing for the system to open.
    for (const char* refuse : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x/",
                               "https:example.com", "tel:123", "", "orvanta://localhost/x"})
        EXPECT_EQ(outside_request(refuse), OutsideRequest::refuse) << refuse;
    config::WindowConfig main;
    main.url = "index.html";
    EXPECT_EQ(page_uri(main), "orvanta://localhost/index.html");
}

}  // namespace
}  // namespace orvanta::shell
