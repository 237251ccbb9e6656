// The update check: the manifest address, the strict manifest reading, the fetch against
// a real HTTPS server on 127.0.0.1, the decision rules and the whole check with its events
// and pending offer.

#include "ui_updater/check.hpp"
#include "ui_updater/manifest.hpp"
#include "ui_updater/url.hpp"

#include "runtime/runtime.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/ui_updater/log_capture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qarvo::ui_updater {
namespace {

using qarvo::testing::FakeService;
using qarvo::testing::Reply;
using testing::Capture;
using testing::Record;
using namespace std::chrono_literals;

// Defaults that fit the manifest used below: its sequence 5 is newer than 4, and 1.2.3 is above
// its minimum of 1.2.0. The active channel and the endpoint override keep their initial values.
UpdateCheckRequest request_for(std::optional<std::string> channel, std::uint64_t sequence = 4) {
  UpdateCheckRequest r;
  r.binary_version = "1.2.3";
  r.channel = std::move(channel);
  r.current_sequence = sequence;
  return r;
}

// Folds address and error into one string, so a single table column can expect either.
std::string url_or_error(const UpdateUrl& u) { return u.url ? *u.url : u.url.error().text(); }

// An endpoint's own query stays in front, then come the identity fields, then the channel if one
// is set. Without a channel the path gets "main" and the query gets no channel at all. The two
// places encode differently: the space in "my beta" becomes "%20" in the path and "+" in the
// query.
TEST(UpdateUrl, ExpansionQueryAndFailures) {
  const std::string ident = "binary_version=1.2.3&platform=windows&arch=x86_64";
  struct Case {
    std::string endpoint;
    std::optional<std::string> channel;
    std::uint64_t sequence;
    std::string expected;
  } cases[] = {
      {"https://u.example/{{channel}}/m.json?app=1", "beta", 4,
       "https://u.example/beta/m.json?app=1&" + ident + "&channel=beta"},
      {"https://u.example/{{channel}}/m.json?app=1", std::nullopt, 4, "https://u.example/main/m.json?app=1&" + ident},
      // Every occurrence, and 0 written as "0".
      {"https://u.example/{{current_sequence}}/m?s={{current_sequence}}", std::nullopt, 0,
       "https://u.example/0/m?s=0&" + ident},
      // An empty channel is a channel: nothing in the path, an empty value in the query.
      {"https://u.example/{{channel}}/m.json", "", 4, "https://u.example//m.json?" + ident + "&channel="},
      {"https://u.example/{{channel}}/m.json", "my beta", 4,
       "https://u.example/my%20beta/m.json?" + ident + "&channel=my+beta"},
      // The channel goes in after the sequence placeholder was replaced, so it stays as it is.
      {"https://u.example/{{channel}}", "{{current_sequence}}", 4,
       "https://u.example/%7B%7Bcurrent_sequence%7D%7D?" + ident + "&channel=%7B%7Bcurrent_sequence%7D%7D"},
      // Inserted unencoded, "?" and "#" reshape the address; the fragment stays last.
      {"https://u.example/{{channel}}/m.json", "a?b#c", 4,
       "https://u.example/a?b&" + ident + "&channel=a%3Fb%23c#c/m.json"},
      {"https://u.example/m.json?", std::nullopt, 4, "https://u.example/m.json?" + ident},
      {"HTTPS://U.Example:443/m", std::nullopt, 4, "https://u.example/m?" + ident},
      {"u.example/m.json", std::nullopt, 4, "configuration error: invalid endpoint URL: relative URL without a base"},
      {"https://", std::nullopt, 4, "configuration error: invalid endpoint URL: empty host"},
      {"https://u.example:99999/", std::nullopt, 4, "configuration error: invalid endpoint URL: invalid port number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_or_error(build_update_url(c.endpoint, {}, request_for(c.channel, c.sequence))), c.expected)
        << c.endpoint;
  }

  // An override wins over the configured endpoint, also when it does not parse.
  auto overridden = request_for(std::nullopt);
  overridden.endpoint_override = "https://other.example/x";
  EXPECT_EQ(url_or_error(build_update_url("https://u.example/m", {}, overridden)), "https://other.example/x?" + ident);
  // The unusable override ends in an error; the valid endpoint passed beside it is not used as a
  // second try.
  overridden.endpoint_override = "nope";
  EXPECT_EQ(url_or_error(build_update_url("https://u.example/m", {}, overridden)),
            "configuration error: invalid endpoint URL: relative URL without a base");

  // Names compared exactly: the runtime's X-App replaces, its x-app joins.
  auto with_headers = request_for(std::nullopt);
  with_headers.headers = {{"X-App", "b"}, {"x-app", "c"}};
  // The first map is the configured one, the request carries the runtime's. "X-App" goes from "a"
  // to "b", "Keep" survives, and "x-app" is added as a third entry.
  auto merged = build_update_url("https://u.example/m", {{"X-App", "a"}, {"Keep", "k"}}, with_headers).headers;
  EXPECT_EQ(merged, (std::map<std::string, std::string>{{"Keep", "k"}, {"X-App", "b"}, {"x-app", "c"}}));

  // Form encoding: a space becomes "+", while "*", "-", "." and "_" stay. "~" and "/" are escaped,
  // and "é" is escaped as its two UTF-8 bytes.
  EXPECT_EQ(form_urlencode("a b*-._~/é"), "a+b*-._%7E%2F%C3%A9");
  // Signed download addresses carry their signature in the query, so query and fragment are both
  // cut before an address is logged.
  EXPECT_EQ(url_for_log("https://cdn.example/b.tar.gz?X-Amz-Signature=secret#f"), "https://cdn.example/b.tar.gz");
}

// The offer most tests share. Sequence 5 is one above the 4 that requests and the Checker start
// with, and the minimum equals the Checker's binary 1.2.0, so it is accepted at the exact limit.
// Mandatory and bundle size are left out and show up as null in the answers.
constexpr std::string_view kManifest =
    R"({"version":"1.2.0-ota.1","sequence":5,"url":"https://cdn.example/b.tar.gz","signature":"sig",)"
    R"("min_binary_version":"1.2.0","notes":"n"})";

TEST(ManifestReading, AcceptedAndRefusedDocuments) {
  // Unknown members are skipped, nested ones included, and names are matched by case: "Version" is
  // a stranger here, not a second "version". White space around the document is allowed.
  auto full = parse_manifest(
      R"( {"extra":{"deep":[1,{"x":null}]},"version":"v","sequence":18446744073709551615,"url":"u","signature":"s",)"
      R"("min_binary_version":"1.0.0","notes":"a\nb","pub_date":"2025-01-01","mandatory":true,"bundle_size":10,)"
      R"("Version":7} )"
      "\n");
  ASSERT_TRUE(full) << full.error();
  // The largest 64-bit value has to survive exactly. Read through a double it would round up to
  // 2^64, which no longer fits.
  EXPECT_EQ(full->sequence, UINT64_MAX);
  EXPECT_EQ(full->notes, "a\nb");
  EXPECT_EQ(full->mandatory, true);
  EXPECT_EQ(full->bundle_size, 10u);

  // An explicit null in an optional field reads the same as leaving the field out.
  auto nulls = parse_manifest(R"({"version":"v","sequence":1,"url":"u","signature":"s","min_binary_version":"1.0.0",)"
                              R"("mandatory":null,"notes":null})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->mandatory, std::nullopt);
  EXPECT_EQ(nulls->notes, std::nullopt);

  // A manifest may also be a plain array in fixed order: the five required fields, then notes,
  // publication date, mandatory and bundle size. Five to nine elements are accepted; the refused
  // list below has the neighbours, four and ten.
  auto five = parse_manifest(R"(["v",1,"u","s","1.0.0"])");
  ASSERT_TRUE(five);
  EXPECT_EQ(*five, (HotswapManifest{"v", 1, "u", "s", "1.0.0"}));
  auto nine = parse_manifest(R"(["v",1,"u","s","1.0.0",null,"d",false,null])");
  ASSERT_TRUE(nine);
  EXPECT_EQ(nine->pub_date, "d");
  // An explicit false has to stay distinct from the empty value that a missing or null field
  // gives.
  EXPECT_EQ(nine->mandatory, false);

  // Everything required except the sequence, ending in a comma. Each row built on it adds the
  // rest, so what it appends is the sole reason for the refusal.
  const std::string head = R"({"version":"v","url":"u","signature":"s","min_binary_version":"1.0.0",)";
  // Sequences must be written as plain integers: 1.0 and 1e3 are whole numbers in value but
  // refused for their form, and 18446744073709551616 is one past the 64-bit limit. A repeated
  // field is refused even when both values agree, so no reader can pick a different one.
  for (std::string body : {
           std::string(),
           std::string(" \n"),
           head + R"("sequence":1,"sequence":1})",
           head + R"("sequence":1,"notes":"a","notes":"a"})",
           head + R"("sequence":1} x)",
           head + R"("sequence":1}{})",
           head + R"("sequence":1.0})",
           head + R"("sequence":"7"})",
           head + R"("sequence":-1})",
           head + R"("sequence":1e3})",
           head + R"("sequence":18446744073709551616})",
           head + R"("sequence":1,"bundle_size":-1})",
           head + R"("sequence":1,"mandatory":"yes"})",
           head + R"("sequence":null})",
           std::string(R"({"version":"v","sequence":1,"signature":"s","min_binary_version":"1.0.0"})"),
           std::string(R"(["v",1,"u","s"])"),
           std::string(R"(["v",1,"u","s","1.0.0",null,null,null,null,null])"),
           std::string("null"),
           std::string(R"("manifest")"),
           std::string("5"),
           // Fields past their caps: the notes reach the page as they stand.
           head + R"("sequence":1,"notes":")" + std::string(kMaxManifestNotes + 1, 'n') + R"("})",
           R"({"version":"v","sequence":1,"signature":"s","min_binary_version":"1.0.0","url":")" +
               std::string(kMaxManifestUrl + 1, 'u') + R"("})",
           head + R"("sequence":1,"pub_date":")" + std::string(kMaxManifestShortField + 1, 'd') + R"("})",
           // A body past the cap, white space though it is.
           head + R"("sequence":1})" + std::string(kMaxManifestBytes, ' '),
       }) {
    // Some bodies are longer than the one-megabyte cap, so a failure prints just their beginning.
    EXPECT_FALSE(parse_manifest(body)) << body.substr(0, 200);
  }
  // The cap is inclusive: exactly this many characters pass, while one more was refused above.
  auto at_caps = parse_manifest(head + R"("sequence":1,"notes":")" + std::string(kMaxManifestNotes, 'n') + R"("})");
  ASSERT_TRUE(at_caps);
  EXPECT_EQ(at_caps->notes->size(), kMaxManifestNotes);
}

// One client trusting the fake service's authority.
struct Fetcher {
  // Order matters: the client's initializer reads the service's certificate and the runtime's
  // executor, so both must exist before it. Destruction runs the other way, so the client goes
  // before the two it was built from.
  FakeService service;
  rt::Runtime runtime;
  Capture capture;
  net::HttpClient client = [this] {
    net::ClientSettings settings;
    settings.extra_ca_pem = service.ca_pem();
    return *net::HttpClient::create(runtime.blocking_executor(), settings);
  }();

  // Runs one fetch and reduces it to a string: the error text, "none" for a good answer without an
  // offer, or "manifest" and the version. Each call makes a new resolver, so headers and deadline
  // apply to that fetch alone, while client and log are shared.
  std::string outcome(const std::string& path, std::map<std::string, std::string> headers = {},
                      std::chrono::milliseconds deadline = kManifestDeadline,
                      std::optional<std::string> channel = std::nullopt) {
    HttpUpdateResolver resolver(service.base_url() + path, client, std::move(headers), capture.log(), deadline);
    auto got = runtime.block_on(resolver.check_for_update(request_for(std::move(channel))));
    // Two layers to open in order: the outer one says whether the fetch worked, the inner one
    // whether there was a manifest. Reading the inner one first would be invalid after a failure.
    if (!got) return got.error().text();
    if (!*got) return "none";
    return "manifest " + (*got)->version;
  }
};

// A body sent in chunks, without a declared length.
Reply chunked_reply(std::string body) {
  Reply reply = Reply::json(200, "");
  reply.chunked = true;
  // Cuts the body into 65,536-byte pieces, the last one shorter. The oversized manifest used
  // below, a short document and 1,048,576 spaces, becomes 17 pieces, so the limit has to be
  // noticed while reading.
  for (std::size_t at = 0; at < body.size(); at += 65'536)
    reply.pieces.push_back(qarvo::testing::Piece{{}, body.substr(at, 65'536)});
  return reply;
}

// The status decides before the body is looked at: 204 gives no offer although a valid manifest is
// attached, and the HTML of a 404 is not reported as a bad manifest. Other 2xx answers are parsed,
// and the remaining codes are errors even with a valid manifest inside.
TEST(ManifestFetch, AnswersByStatus) {
  Fetcher f;
  ASSERT_TRUE(f.service.ok()) << f.service.error();
  struct Case {
    Reply reply;
    std::string expected;
  } cases[] = {
      {Reply::json(200, std::string(kManifest)), "manifest 1.2.0-ota.1"},
      {Reply::json(201, std::string(kManifest)), "manifest 1.2.0-ota.1"},
      {Reply::json(203, std::string(kManifest)), "manifest 1.2.0-ota.1"},
      {Reply::json(204, std::string(kManifest)), "none"},
      {Reply::text(404, "<html>not here</html>", "text/html"), "none"},
      {Reply::json(304, ""), "HTTP 304: update check failed"},
      {Reply::json(401, std::string(kManifest)), "HTTP 401: update check failed"},
      {Reply::json(500, "{}"), "HTTP 500: update check failed"},
      {Reply::json(503, ""), "HTTP 503: update check failed"},
      {Reply::json(200, ""), "invalid manifest: error decoding response body"},
      {Reply::json(200, R"({"sequence":5,"sequence":5})"), "invalid manifest: error decoding response body"},
      {Reply::json(200, std::string(kManifest) + "]"), "invalid manifest: error decoding response body"},
      // A redirect to itself is not followed round; it is the answer.
      {Reply::redirect(302, "/m/12"), "HTTP 302: update check failed"},
      // Never read past the cap, whatever follows; said as a size refusal, with the
      // declared size when there is one.
      {Reply::json(200, std::string(kManifest) + std::string(kMaxManifestBytes, ' ')),
       "invalid manifest: manifest too large: " + std::to_string(kManifest.size() + kMaxManifestBytes) +
           " bytes exceeds limit of 1048576 bytes"},
      {chunked_reply(std::string(kManifest) + std::string(kMaxManifestBytes, ' ')),
       "invalid manifest: manifest too large: exceeds limit of 1048576 bytes"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each row is served at its own index. The redirect row relies on this: it is number 12 and
    // points to "/m/12", so adding or removing a row above it means changing that path too.
    f.service.route("GET", "/m/" + std::to_string(i), [reply = cases[i].reply](const auto&) { return reply; });
    EXPECT_EQ(f.outcome("/m/" + std::to_string(i)), cases[i].expected) << i;
  }
  // A redirect elsewhere is followed.
  f.service.route("GET", "/moved", [](const auto&) { return Reply::redirect(301, "/m/0"); });
  // Ends at row 0's route, which is still in place, so the manifest proves the second address was
  // really asked.
  EXPECT_EQ(f.outcome("/moved"), "manifest 1.2.0-ota.1");

  // 204 and 404 leave their records; the request record shows the address without its query.
  auto records = f.capture.take();
  // Counts exact matches of level and text, so a record written twice fails as surely as a missing
  // one.
  auto has = [&](const std::string& text) {
    return std::count(records.begin(), records.end(), Record{LogLevel::info, text});
  };
  EXPECT_EQ(has("[hotswap] No update available (204)"), 1);
  EXPECT_EQ(has("[hotswap] No manifest published for this channel (404)"), 1);
  // One, although "/m/0" was fetched twice: the second visit came through the redirect, and the
  // record names the address the check began with.
  EXPECT_EQ(has("[hotswap] Checking for update at: " + f.service.base_url() + "/m/0"), 1);
}

TEST(ManifestFetch, QueryAndHeadersOnTheWire) {
  Fetcher f;
  // The route exists under "/beta" and nowhere else, so getting the manifest shows that the
  // placeholder was filled in before sending.
  f.service.route("GET", "/beta/latest.json", [](const auto&) { return Reply::json(200, std::string(kManifest)); });
  // Two names differing just in case must both go out. The third value holds a tab and a byte
  // above ASCII, which are allowed, unlike the line break and the DEL byte in the next test.
  EXPECT_EQ(f.outcome("/{{channel}}/latest.json", {{"X-Token", "a"}, {"x-token", "b"}, {"X-Tab", "a\tb\xff"}},
                      kManifestDeadline, "beta"),
            "manifest 1.2.0-ota.1");
  auto requests = f.service.requests();
  // Stops the test here if nothing arrived, since the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "binary_version=1.2.3&platform=windows&arch=x86_64&channel=beta");
  std::vector<std::string> tokens;
  // Walks the raw list and compares names exactly. The lookup by name used further down finds
  // "X-Tab" as "x-tab", so it could not tell these two headers apart.
  for (const auto& h : requests[0].headers)
    if (h.name == "X-Token" || h.name == "x-token") tokens.push_back(h.name + ":" + h.value);
  EXPECT_EQ(tokens, (std::vector<std::string>{"X-Token:a", "x-token:b"}));
  EXPECT_EQ(requests[0].header("x-tab"), "a\tb\xff");
}

TEST(ManifestFetch, RefusedHeadersAndDeadlines) {
  Fetcher f;
  f.service.route("GET", "/m", [](const auto&) { return Reply::json(200, std::string(kManifest)); });
  // One bad header per round: a line break in the value, a DEL byte in the value, a space in the
  // name, an empty name.
  for (auto headers : std::vector<std::map<std::string, std::string>>{
           {{"X-Line", "a\nb"}}, {{"X-Del", "a\x7f"}}, {{"bad name", "v"}}, {{"", "v"}}}) {
    // The refusal happens while the request is being built, which is why the service has seen
    // nothing at the end of the loop.
    EXPECT_EQ(f.outcome("/m", headers), "network error: builder error");
  }
  EXPECT_TRUE(f.service.requests().empty());

  // The deadline covers the whole exchange: a stalled body is an unreadable manifest, a
  // missing head a failed exchange (named without the query).
  f.service.route("GET", "/stall", [](const auto&) { return Reply::head_then_stall(500); });
  f.service.route("GET", "/silent", [](const auto&) { return Reply::black_hole(); });
  // The status line and headers arrive in time here, so running out of time counts as a body that
  // could not be read. The 300 ms replace the normal deadline to keep the wait short.
  EXPECT_EQ(f.outcome("/stall", {}, 300ms), "invalid manifest: error decoding response body");
  EXPECT_EQ(f.outcome("/silent", {}, 300ms),
            "network error: error sending request for url (" + f.service.base_url() + "/silent)");

  // A URL error comes back as it was made, with nothing logged or sent.
  f.capture.take();
  // Forgets the earlier requests, as the line before does with the log records, so the two empty
  // checks below speak for the next call alone.
  f.service.clear();
  // The path is joined straight onto the base address, so ":x" lands where the port belongs and
  // the address cannot be parsed.
  EXPECT_EQ(f.outcome(":x/{{channel}}"), "configuration error: invalid endpoint URL: invalid port number");
  EXPECT_TRUE(f.capture.take().empty());
  EXPECT_TRUE(f.service.requests().empty());
}

// One row of the rule table: what runs now, what is offered, and what should come out.
struct Decision {
  std::string binary;
  std::string min;
  std::string version;
  std::uint64_t sequence;
  std::uint64_t current;
  // The channel the running UI came from, set against the channel being asked. If they differ, the
  // sequence comparison does not hold the offer back.
  std::optional<std::string> active;
  std::optional<std::string> channel;
  std::string expected;  // "offer", "none", or the start of the error text
  std::string record;    // the rule's record, "" for none
};

// Two version rules with different readings. The minimum uses full precedence: 1.2.0-beta.1 is
// below 1.2.0, and 1.2.0 is below 1.2.0+b5. The age rule ignores the pre-release: 1.2.0-ota.1 is
// offered to binary 1.2.0, while 1.1.9-ota.5 is too old. A UI version that does not parse, such as
// "build-7", skips the age rule, but an unusable minimum or binary version is an error.
TEST(UpdateDecision, Rules) {
  const std::string avail = "[hotswap] Update available: seq ";
  Decision cases[] = {
      {"1.2.0",
       "1.2.0",
       "1.2.0-ota.1",
       5,
       4,
       {},
       {},
       "offer",
       avail + "4 -> 5 (v1.2.0-ota.1, requires binary >= 1.2.0)"},
      {"1.2.0",
       "1.2.0",
       "1.2.0-ota.1",
       4,
       4,
       {},
       {},
       "none",
       "[hotswap] Manifest sequence 4 is not newer than current 4"},
      {"1.2.0", "1.2.0", "1.2.0-ota.1", 3, 4, "beta", "beta", "none",
       "[hotswap] Manifest sequence 3 is not newer than current 4"},
      // A channel switch takes the other feed's offer whatever its number; absent and ""
      // are different channels.
      {"1.2.0",
       "1.2.0",
       "1.2.0-ota.1",
       0,
       0,
       {},
       "main",
       "offer",
       avail + "0 -> 0 (v1.2.0-ota.1, requires binary >= 1.2.0)"},
      {"1.2.0", "1.2.0", "1.2.0", 1, 9, {}, "", "offer", avail + "9 -> 1 (v1.2.0, requires binary >= 1.2.0)"},
      {"1.2.0", "1.2.0", "1.2.0", 1, 9, "beta", {}, "offer", avail + "9 -> 1 (v1.2.0, requires binary >= 1.2.0)"},
      // The pre-release and the build metadata take part in the minimum.
      {"1.2.0-beta.1",
       "1.2.0",
       "1.2.0-ota.1",
       5,
       4,
       {},
       {},
       "none",
       "[hotswap] Seq 5 requires binary >= 1.2.0, current binary is 1.2.0-beta.1. Skipping."},
      {"1.2.0",
       "1.2.0+b5",
       "1.2.0-ota.1",
       5,
       4,
       {},
       {},
       "none",
       "[hotswap] Seq 5 requires binary >= 1.2.0+b5, current binary is 1.2.0. Skipping."},
      {"1.2.0",
       "1.0.0",
       "1.1.9-ota.5",
       5,
       4,
       {},
       {},
       "none",
       "[hotswap] Seq 5 (1.1.9-ota.5) is older than binary 1.2.0. Skipping."},
      {"1.2.0",
       "1.0.0",
       "1.1.9",
       5,
       4,
       {},
       {},
       "none",
       "[hotswap] Seq 5 (1.1.9) is older than binary 1.2.0. Skipping."},
      {"1.2.0", "1.0.0", "build-7", 5, 4, {}, {}, "offer", avail + "4 -> 5 (vbuild-7, requires binary >= 1.0.0)"},
      {"1.2.0", "1.2", "1.2.0", 5, 4, {}, {}, "version error: invalid min_binary_version: ", ""},
      {"", "1.2.0", "1.2.0", 5, 4, {}, {}, "version error: invalid binary version: ", ""},
  };
  for (const auto& c : cases) {
    // A new capture for each row, so the count of one record below cannot include a neighbour's.
    Capture capture;
    UpdateCheckRequest request = request_for(c.channel, c.current);
    request.binary_version = c.binary;
    request.active_channel = c.active;
    HotswapManifest manifest{c.version, c.sequence, "https://cdn.example/b.tar.gz", "sig", c.min};
    auto decided = decide_update(request, manifest, capture.log());
    // The error is tested first, because the optional inside may be opened only after a successful
    // decision.
    const std::string got = !decided ? decided.error().text() : *decided ? "offer" : "none";
    // Compares the beginning only: the version errors end in a detail from the parser that the
    // table leaves open.
    EXPECT_TRUE(got.starts_with(c.expected)) << got << " for " << c.binary << " " << c.min << " " << c.version;
    auto records = capture.take();
    if (c.record.empty()) {
      EXPECT_TRUE(records.empty());
    } else {
      // A decision explains itself with exactly one record, whether the offer is taken or not; the
      // error rows above leave none.
      ASSERT_EQ(records.size(), 1u) << c.version;
      EXPECT_EQ(records[0].text, c.record);
      // Works out the level from the text. Only the record for a too old binary contains both
      // phrases and is a warning. An offer has "requires binary" without "Skipping", an outdated
      // UI has "Skipping" without the other, and both are plain information.
      EXPECT_EQ(records[0].level, c.record.find("requires binary >= ") != std::string::npos &&
                                          c.record.find("Skipping") != std::string::npos
                                      ? LogLevel::warn
                                      : LogLevel::info);
    }
  }
}

// The check as the command runs it, against the manifest endpoint.
struct Checker {
  FakeService service;
  rt::Runtime runtime;
  // Shared with each check and kept between them, so a pending offer from one call is still there
  // for the next.
  std::shared_ptr<HotswapState> state = std::make_shared<HotswapState>();
  std::vector<std::string> events;
  Reply reply = Reply::json(200, std::string(kManifest));

  // Sets up a binary 1.2.0 at sequence 4 with no channel. The endpoint therefore expands to
  // "/main/latest.json", the one path that is routed.
  Checker() {
    net::ClientSettings settings;
    settings.extra_ca_pem = service.ca_pem();
    state->http = std::make_shared<HotswapHttp>(settings);
    state->endpoint = service.base_url() + "/{{channel}}/latest.json";
    state->binary_version = "1.2.0";
    (void)state->current_sequence.set(4);
    // The handler holds a pointer to this object and reads the reply when a request arrives, so a
    // test changes the next answer just by assigning to it.
    service.route("GET", "/main/latest.json", [this](const auto&) { return reply; });
  }
  // Blocks until the command has finished, so its events are complete on return. Answers and
  // events are compared as text, which works because the JSON keeps its fields in the order they
  // were added.
  std::string check() {
    auto sink = [this](const shell::OrderedJson& payload) { events.push_back(payload.dump()); };
    auto got = runtime.block_on(hotswap_check(state, runtime.blocking_executor(), sink));
    return got ? got->dump() : "error: " + got.error().text();
  }
  // Gives the sequence of the stored offer. A lock that cannot be read and an empty slot both come
  // back as no value.
  std::optional<std::uint64_t> pending() {
    auto p = state->pending_manifest.get();
    return p && *p ? std::optional((*p)->sequence) : std::nullopt;
  }
  // Returns the events and leaves the list empty, so each comparison covers what happened since
  // the last one.
  std::vector<std::string> take_events() { return std::exchange(events, {}); }
};

// One state goes through all the steps, so their order counts: each expects the pending offer and
// the sequence the step before it left behind.
TEST(UpdateCheck, AnswersEventsAndPendingOffer) {
  Checker c;
  const std::string start = R"({"event":"check-start"})";
  // With no offer the answer still carries all its fields, as null, so the page can read them
  // without checking that they exist.
  const std::string none =
      R"({"available":false,"version":null,"sequence":null,"notes":null,"mandatory":null,"bundle_size":null})";

  EXPECT_EQ(
      c.check(),
      R"({"available":true,"version":"1.2.0-ota.1","sequence":5,"notes":"n","mandatory":null,"bundle_size":null})");
  EXPECT_EQ(c.take_events(),
            (std::vector<std::string>{start, R"({"event":"check-complete","version":"1.2.0-ota.1","sequence":5})"}));
  // The offer is also kept on the native side after the page was told, and the next steps show
  // what removes it.
  EXPECT_EQ(c.pending(), 5u);

  // A failed fetch tells the page and keeps the earlier offer.
  c.reply = Reply::json(500, "");
  EXPECT_EQ(c.check(), "error: HTTP 500: update check failed");
  EXPECT_EQ(c.take_events(),
            (std::vector<std::string>{start, R"({"event":"check-error","error":"HTTP 500: update check failed"})"}));
  EXPECT_EQ(c.pending(), 5u);

  // A version error sends nothing after the start and keeps it too.
  c.reply = Reply::json(200, R"(["1.3.0",6,"https://x/b.tar.gz","sig","1.3"])");
  // Sequence 6 is newer than 4, so the decision gets as far as the minimum, and "1.3" fails there
  // for lack of a third number. The manifest itself was readable, so this is not a fetch error.
  EXPECT_TRUE(c.check().starts_with("error: version error: invalid min_binary_version: "));
  EXPECT_EQ(c.take_events(), std::vector<std::string>{start});
  // Still 5: the refused manifest with sequence 6 has not replaced the earlier offer.
  EXPECT_EQ(c.pending(), 5u);

  // Nothing offered clears it, and so does an offer that is not newer.
  c.reply = Reply::text(404, "<html></html>", "text/html");
  // A missing manifest is a finished check, not a failed one: the page gets a completion event
  // without a version.
  EXPECT_EQ(c.check(), none);
  EXPECT_EQ(c.take_events(), (std::vector<std::string>{start, R"({"event":"check-complete"})"}));
  EXPECT_EQ(c.pending(), std::nullopt);
  // Puts an offer back first. Without it the slot would already be empty, and the clearing below
  // would prove nothing.
  c.reply = Reply::json(200, std::string(kManifest));
  EXPECT_EQ(
      c.check(),
      R"({"available":true,"version":"1.2.0-ota.1","sequence":5,"notes":"n","mandatory":null,"bundle_size":null})");
  (void)c.state->current_sequence.set(5);
  // The manifest is the same as a moment ago; only the current sequence moved from 4 to 5, and 5
  // is not newer than 5.
  EXPECT_EQ(c.check(), none);
  EXPECT_EQ(c.pending(), std::nullopt);
  c.take_events();

  // With no offer the version rules never run: an unusable binary version still checks.
  c.state->binary_version = "";
  // With a manifest in the reply, the empty binary version would end in a version error, as in the
  // last row of the decision table.
  c.reply = Reply::json(204, "");
  EXPECT_EQ(c.check(), none);
  // Restored so that the next failure can come from nothing but the override.
  c.state->binary_version = "1.2.0";

  // An override that is no URL fails after the start, before any request.
  c.service.clear();
  c.take_events();
  (void)c.state->endpoint_override.set("not a url");
  // The fetch step covers building the address too, so a bad address is reported to the page as a
  // check error, unlike the version error above.
  EXPECT_EQ(c.check(), "error: configuration error: invalid endpoint URL: relative URL without a base");
  EXPECT_EQ(
      c.take_events(),
      (std::vector<std::string>{
          start,
          R"({"event":"check-error","error":"configuration error: invalid endpoint URL: relative URL without a base"})"}));
  EXPECT_TRUE(c.service.requests().empty());
}

// A lock whose holder threw is treated as unusable from then on, and the check must answer with an
// error instead of using half-changed state. The two halves show how the moment of failure decides
// what the page has already heard.
TEST(UpdateCheck, PoisonedLocks) {
  Checker c;
  auto poison = [](auto& guarded) {
    // The exception has to come back out of the guarded call; that it was thrown while the lock
    // was held is what marks the lock.
    EXPECT_THROW((void)guarded.with([](auto&) { throw std::runtime_error("midway"); }), std::runtime_error);
  };
  // The offer's lock: the page has heard of the offer, the call fails.
  poison(c.state->pending_manifest);
  // Fetch and decision succeed, and the failure comes when the offer is to be stored. The
  // completion event is sent before that, so the page sees it although the command fails.
  EXPECT_EQ(c.check(), "error: internal state error: lock poisoned");
  EXPECT_EQ(c.take_events(),
            (std::vector<std::string>{R"({"event":"check-start"})",
                                      R"({"event":"check-complete","version":"1.2.0-ota.1","sequence":5})"}));
  // A snapshot lock: nothing is sent at all.
  poison(c.state->headers);
  c.service.clear();
  // The offer's lock is still poisoned from the first half, so the text alone would not show which
  // lock failed. The missing start event does: the headers are read before the page is told
  // anything.
  EXPECT_EQ(c.check(), "error: internal state error: lock poisoned");
  EXPECT_TRUE(c.take_events().empty());
  EXPECT_TRUE(c.service.requests().empty());
}

}  // namespace
}  // namespace qarvo::ui_updater
