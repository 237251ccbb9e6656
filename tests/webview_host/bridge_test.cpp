// The page bridge on a real headless Chromium: init scripts before page scripts and
// in every frame, command calls over the command binding, the ipc scheme and
// window.ipc, the origin and frame check, batched deliveries, scheme answers from other
// threads, and the CSP hash rule.

#include "tests/webview_host/harness.hpp"
#include "webview_host/detail/browser_process.hpp"

#include <openssl/evp.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qarvo::webview_host::testing {
namespace {

using shell::Json;

// The first script to run in each document records what it found.
const char* kProbe =
    "<script>window.__seen = {ipc: typeof window.ipc, shell: typeof window.__QARVO_SHELL__, "
    "binding: typeof window.__qarvo_ipc};</script>";

std::string sha256_base64(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char out[128];
  int n = EVP_EncodeBlock(out, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

struct Calls {
  std::mutex mu;
  std::vector<std::string> commands;
  void clear() {
    std::lock_guard lock(mu);
    commands.clear();
  }
  void add(std::string c) {
    std::lock_guard lock(mu);
    commands.push_back(std::move(c));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return commands;
  }
};

// One browser for the whole suite: each test starts on a freshly loaded index page.
class BridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!chromium_available()) return;
    const std::string inline_ok = "window.__hashed = 1;";
    const std::string csp =
        "default-src 'self'; script-src 'sha256-" + sha256_base64(inline_ok) + "'; connect-src http://ipc.localhost";
    std::map<std::string, TestPage> pages = {
        {"/index.html",
         {"text/html", std::string("<!doctype html><title>Index</title>") + kProbe +
                           "<script>window.__msgs = []; addEventListener('message', e => __msgs.push(e.data));</script>"
                           "<iframe id=same src='/frame.html'></iframe>"
                           "<iframe id=other src='http://other.localhost/frame.html'></iframe>"}},
        {"/frame.html",
         {"text/html", std::string("<!doctype html>") + kProbe +
                           "<script>parent.postMessage({from: location.origin, seen: window.__seen}, '*');</script>"}},
        {"/csp.html",
         {"text/html",
          "<!doctype html><script>window.__hashed = 1;</script><script>window.__unhashed = 1;</script>"
          "<script>addEventListener('securitypolicyviolation', () => {});</script>",
          {{"content-security-policy", csp}}}},
        {"/fallback.html",
         {"text/html", "<!doctype html><title>Fallback</title>", {{"content-security-policy", "connect-src 'none'"}}}},
    };
    auto calls = calls_;
    h_ = std::make_unique<Harness>(std::move(pages), [calls](shell::AppBuilder& b) {
      b.invoke_handler([calls](shell::Invoke& inv) {
        calls->add(inv.command);
        if (inv.command == "echo") {
          if (inv.payload.is_raw()) inv.responder.resolve_raw(*inv.payload.bytes());
          else inv.responder.resolve(*inv.payload.json());
          return true;
        }
        if (inv.command == "bytes") {
          // {n}: n bytes 0, 7, 14, … as a raw answer.
          shell::Bytes out((*inv.payload.json())["n"].get<std::size_t>());
          for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7);
          inv.responder.resolve_raw(std::move(out));
          return true;
        }
        if (inv.command == "later") {
          // Answered from another thread after a while.
          std::thread([r = std::make_shared<shell::Responder>(std::move(inv.responder))] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            r->resolve("late");
          }).detach();
          return true;
        }
        return false;
      });
      // Another site's pages, for the frame checks.
      b.register_async_scheme("other", [](shell::App&, shell::SchemeRequest, shell::SchemeResponder r) {
        r.respond(shell::SchemeResponse{
            200,
            {{"content-type", "text/html"}},
            bytes_of(std::string("<!doctype html>") + kProbe +
                     "<script>const post = s => parent.postMessage(s, '*');"
                     "window.__QARVO_SHELL__.invoke('from-frame-invoke', {x: 1}).then(() => post({invoke: 'ok'}), "
                     "e => post({invoke: String(e)}));"
                     "window.ipc.postMessage(JSON.stringify({cmd: 'from-frame', callback: 1, payload: {}}));"
                     "post({invoke: 'sent'});"
                     // Refused after the invoke's own request, so by then it has fallen back to window.ipc.
                     "fetch('http://ipc.localhost/from-frame-fetch', {method: 'POST', body: '{}'})"
                     ".then(r => post({fetch: r.status}), () => post({fetch: 'failed'}));"
                     "parent.postMessage({from: location.origin, seen: window.__seen}, '*');</script>")});
      });
      // Answers on a worker thread of its own; "drop" lets the responder go unanswered.
      b.register_async_scheme("slow", [](shell::App&, shell::SchemeRequest req, shell::SchemeResponder r) {
        std::thread([req = std::move(req), r = std::make_shared<shell::SchemeResponder>(std::move(r))] {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          if (req.uri.ends_with("/drop")) {
            *r = shell::SchemeResponder();
            return;
          }
          // Echo the body's size and a checksum so the page can check what arrived.
          std::uint32_t sum = 0;
          for (auto b : req.body) sum = sum * 31 + b;
          r->respond(shell::SchemeResponse{
              200,
              {{"content-type", "application/json"}, {"access-control-allow-origin", "*"}},
              bytes_of(Json{{"method", req.method}, {"size", req.body.size()}, {"sum", sum}}.dump())});
        }).detach();
      });
    });
  }
  static void TearDownTestSuite() { h_.reset(); }

  void SetUp() override {
    QARVO_NEED_CHROMIUM();
    ASSERT_TRUE(h_->error.empty()) << h_->error;
    if (h_->eval("location.pathname") != "/index.html") h_->page()->navigate("http://app.localhost/index.html");
    ASSERT_TRUE(
        h_->wait_for("location.pathname === '/index.html' && document.readyState === 'complete' && "
                     "window.__msgs.length >= 2"));
    calls_->clear();
  }

  static inline std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
  static inline std::unique_ptr<Harness> h_;
};

TEST_F(BridgeTest, PreloadRunsFirstInEveryFrameAndCannotBeReplaced) {
  EXPECT_EQ(h_->eval("window.__seen"), (Json{{"ipc", "object"}, {"shell", "object"}, {"binding", "undefined"}}));
  auto msgs = h_->eval("window.__msgs.filter(m => m.seen)");
  ASSERT_EQ(msgs.size(), 2u) << msgs.dump();
  for (const auto& m : msgs) EXPECT_EQ(m["seen"]["ipc"], "object") << m.dump();
  // Both the same-site frame and the other site's (out-of-process) frame got the scripts.
  std::set<std::string> origins;
  for (const auto& m : msgs) origins.insert(m["from"].get<std::string>());
  EXPECT_EQ(origins, (std::set<std::string>{"http://app.localhost", "http://other.localhost"}));
  EXPECT_EQ(h_->eval("(() => { try { window.ipc = 1; } catch (e) {} try { window.ipc.postMessage = 2; } catch (e) {}"
                     " return typeof window.ipc.postMessage; })()"),
            "function");
}

TEST_F(BridgeTest, CommandRoundTripsOverTheSchemeIncludingRawBytesAndLateAnswers) {
  EXPECT_EQ(h_->eval("window.__QARVO_SHELL__.invoke('echo', {a: [1, 'ü']})"), (Json{{"a", {1, "ü"}}}));
  EXPECT_EQ(h_->eval("window.__QARVO_SHELL__.invoke('echo', new Uint8Array([0, 255, 7]))"
                     ".then(b => Array.from(new Uint8Array(b)))"),
            (Json{0, 255, 7}));
  EXPECT_EQ(h_->eval("window.__QARVO_SHELL__.invoke('echo', new Uint8Array([9, 0, 255, 7, 9]).subarray(1, 4))"
                     ".then(b => Array.from(new Uint8Array(b)))"),
            (Json{0, 255, 7}));
  // Bytes Chromium writes into the paused request's text as lone surrogates (0xED 0xB2 0x80
  // is U+DC80 in UTF-8's form) still reach the command whole.
  EXPECT_EQ(
      h_->eval("window.__QARVO_SHELL__.invoke('echo', new Uint8Array([255, 216, 237, 178, 128, 237, 160, 189, 65]))"
               ".then(b => Array.from(new Uint8Array(b)))"),
      (Json{255, 216, 237, 178, 128, 237, 160, 189, 65}));
  EXPECT_EQ(h_->eval("window.__QARVO_SHELL__.invoke('later')"), "late");
  EXPECT_EQ(h_->eval("window.__QARVO_SHELL__.invoke('nope').catch(e => 'err:' + e)"), "err:Command nope not found");
  // Events reach the page through evaluated deliveries.
  ASSERT_EQ(h_->eval("window.__QARVO_SHELL__.listen('tick', e => { window.__tick = e.payload; }).then(() => true)"),
            true);
  h_->app->emit("tick", Json{{"n", 5}});
  EXPECT_TRUE(h_->wait_for("window.__tick && window.__tick.n === 5"));
}

// Checks an answer of the "bytes" command in the page: [length, every byte right].
const char* kBytesCheck =
    "(b => { const a = new Uint8Array(b); let ok = b instanceof ArrayBuffer;"
    " for (let i = 0; i < a.length; i++) ok = ok && a[i] === ((i * 7) & 255); return [a.length, ok]; })";

TEST_F(BridgeTest, LargeByteAnswersAreFetchedOnceAndStillArriveWhereFetchingFails) {
  EXPECT_EQ(h_->eval(std::string("window.__QARVO_SHELL__.invoke('bytes', {n: 700000}).then(") + kBytesCheck + ")"),
            (Json{700000, true}));
  ASSERT_EQ(h_->eval("(() => { window.__fetch = window.fetch;"
                     " window.fetch = () => Promise.reject(new TypeError('blocked')); return true; })()"),
            true);
  EXPECT_EQ(h_->eval(std::string("window.__QARVO_SHELL__.invoke('bytes', {n: 500000}).then(") + kBytesCheck + ")"),
            (Json{500000, true}));
  // Each call ran its command once, whichever way its bytes came back.
  EXPECT_EQ(calls_->get(), (std::vector<std::string>{"bytes", "bytes"}));
  h_->eval("window.fetch = window.__fetch");
}

TEST_F(BridgeTest, CommandsNeedNoFetchAndAnswerAsTheSchemeWould) {
  // With fetch gone, only the binding can carry the calls.
  ASSERT_EQ(h_->eval("(() => { window.__fetch = window.fetch;"
                     " window.fetch = () => Promise.reject(new Error('fetch used')); return true; })()"),
            true);
  EXPECT_EQ(h_->eval("window.__QARVO_SHELL__.invoke('echo', {s: 'ü\\u2028\"\\n', n: [1.5, null, true]})"),
            (Json{{"s", "ü\u2028\"\n"}, {"n", {1.5, nullptr, true}}}));
  EXPECT_EQ(h_->eval("window.__QARVO_SHELL__.invoke('nope').catch(e => 'err:' + e)"), "err:Command nope not found");
  // Raw answers arrive as ArrayBuffers, an empty one included.
  EXPECT_EQ(h_->eval(std::string("Promise.all([0, 1, 200000].map(n => window.__QARVO_SHELL__.invoke('bytes', {n})))"
                                 ".then(all => all.map(") +
                     kBytesCheck + "))"),
            (Json{{0, true}, {1, true}, {200000, true}}));
  // Many calls in flight: every answer reaches its own call.
  EXPECT_EQ(h_->eval("Promise.all(Array.from({length: 300}, (_, i) => window.__QARVO_SHELL__.invoke('echo', i)))"
                     ".then(a => a.every((v, i) => v === i))"),
            true);
  EXPECT_EQ(h_->eval("window.__QARVO_SHELL__.invoke('later')"), "late");
  // The same-site frame is refused on this path too, before any handler.
  EXPECT_EQ(h_->eval("(() => { const w = document.getElementById('same').contentWindow;"
                     " w.__fetch = w.fetch; w.fetch = () => Promise.reject(new TypeError('no fetch'));"
                     " w.__QARVO_SHELL__.invoke('frame-echo', {}).then(() => { window.__frame = 'ok'; }, "
                     " e => { window.__frame = String(e); }); return true; })()"),
            true);
  EXPECT_EQ(h_->eval("window.__QARVO_SHELL__.invoke('echo', 'after-frame')"), "after-frame");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(h_->eval("window.__frame || ''"), "ok");
  for (const auto& c : calls_->get()) EXPECT_TRUE(c.find("frame") == std::string::npos) << c;
  h_->eval(
      "window.fetch = window.__fetch; document.getElementById('same').contentWindow.fetch ="
      " document.getElementById('same').contentWindow.__fetch");
}

TEST_F(BridgeTest, DeliveriesSentTogetherArriveAllAndInOrder) {
  ASSERT_EQ(h_->eval("(() => { window.__seq = []; return window.__QARVO_SHELL__.listen('seq', e => "
                     "window.__seq.push(e.payload)).then(() => true); })()"),
            true);
  for (int i = 0; i < 500; ++i) h_->app->emit("seq", Json(i));
  ASSERT_TRUE(h_->wait_for("window.__seq.length >= 500"));
  EXPECT_EQ(h_->eval("window.__seq.every((v, i) => v === i) && window.__seq.length === 500"), true);
}

TEST_F(BridgeTest, OnlyTheMainFrameOfTheAppOriginMayCall) {
  // The other site's frame tried both transports, and its request to the ipc scheme was refused.
  ASSERT_TRUE(h_->wait_for("window.__msgs.some(m => m.invoke === 'sent') && window.__msgs.some(m => 'fetch' in m)"));
  EXPECT_EQ(h_->eval("window.__msgs.find(m => 'fetch' in m).fetch"), "failed");
  // The same-site frame is not the main frame either: refused before any handler.
  EXPECT_EQ(h_->eval("document.getElementById('same').contentWindow.fetch('http://ipc.localhost/frame-echo', "
                     "{method: 'POST', body: '{}', headers: {'content-type': 'text/plain;charset=UTF-8'}})"
                     ".then(r => r.status, e => 'failed')"),
            "failed");
  // A message of the main frame right after the same-site frame's: page messages reach the
  // app in order, so once it is in, the frame's would have been too.
  EXPECT_EQ(h_->eval("(() => { document.getElementById('same').contentWindow.ipc.postMessage("
                     "JSON.stringify({cmd: 'from-same-frame', callback: 1, payload: {}}));"
                     " window.ipc.postMessage(JSON.stringify({cmd: 'after-same', callback: 1, payload: {}}));"
                     " return true; })()"),
            true);
  auto called = [](const std::string& command) {
    auto all = calls_->get();
    return std::find(all.begin(), all.end(), command) != all.end();
  };
  ASSERT_TRUE(eventually([&] { return called("after-same"); }));
  // The main frame itself may call, then and afterwards.
  EXPECT_EQ(h_->eval("window.__QARVO_SHELL__.invoke('echo', 1)"), 1);
  // The other site's frame is another process, with no order against the main frame: give
  // a message it got through time to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(h_->eval("window.__msgs.some(m => m.invoke === 'ok')").get<bool>());
  for (const auto& c : calls_->get()) EXPECT_TRUE(c.find("frame") == std::string::npos) << c;
}

TEST_F(BridgeTest, FallsBackToWindowIpcWhenTheSchemeIsBlocked) {
  auto page = h_->page();
  page->navigate("http://app.localhost/fallback.html");
  ASSERT_TRUE(h_->wait_for("document.title === 'Fallback' && document.readyState === 'complete'"));
  // connect-src 'none' makes the scheme fetch fail; the bridge posts through window.ipc
  // and the answer comes back as a delivery.
  EXPECT_EQ(h_->eval("window.__QARVO_SHELL__.invoke('echo', {via: 'message'})"), (Json{{"via", "message"}}));
  EXPECT_EQ(h_->eval("window.__QARVO_SHELL__.invoke('echo', new Uint8Array([1, 2]))"
                     ".then(b => Array.from(new Uint8Array(b)))"),
            (Json{1, 2}));
  // A view into a larger buffer sends its own bytes only.
  EXPECT_EQ(h_->eval("window.__QARVO_SHELL__.invoke('echo', new Uint8Array([9, 1, 2, 3, 9]).subarray(1, 4))"
                     ".then(b => Array.from(new Uint8Array(b)))"),
            (Json{1, 2, 3}));
  // A non-text post is dropped rather than delivered: the text one after it, which comes in
  // order behind it, is the last call.
  EXPECT_EQ(h_->eval("(() => { window.ipc.postMessage({cmd: 'object-post'});"
                     " return window.__QARVO_SHELL__.invoke('echo', 'after'); })()"),
            "after");
  EXPECT_EQ(calls_->get(), (std::vector<std::string>{"echo", "echo", "echo", "echo"}));
}

TEST_F(BridgeTest, SchemeAnsweredFromAWorkerThreadWithTheWholeBody) {
  auto r = h_->eval(
      "(async () => { const body = new Uint8Array(300000); for (let i = 0; i < body.length; i++) body[i] = i * 7;"
      " let sum = 0; for (const b of body) sum = (Math.imul(sum, 31) + b) >>> 0;"
      " const res = await fetch('http://slow.localhost/echo', {method: 'POST', body});"
      " const j = await res.json(); return {ok: j.size === body.length && j.sum === sum, method: j.method}; })()");
  EXPECT_EQ(r, (Json{{"ok", true}, {"method", "POST"}}));
  // A handler that drops its responder still answers: 500, never a hung request.
  // (Its 500 carries no CORS header, so the page sees a failed fetch.)
  EXPECT_EQ(h_->eval("fetch('http://slow.localhost/drop').then(r => r.status, e => 'failed')"), "failed");
  EXPECT_EQ(h_->eval("fetch('http://slow.localhost/drop', {mode: 'no-cors'}).then(r => r.type)"), "opaque");
  // Several at once, each answered on its own thread.
  EXPECT_EQ(h_->eval("Promise.all([1,2,3,4,5,6].map(i => fetch('http://slow.localhost/x' + i).then(r => r.json())))"
                     ".then(a => a.length)"),
            6);
}

TEST_F(BridgeTest, CspHashLetsTheHashedInlineScriptRunOnly) {
  auto page = h_->page();
  page->navigate("http://app.localhost/csp.html");
  ASSERT_TRUE(h_->wait_for("location.pathname === '/csp.html' && document.readyState === 'complete'"));
  EXPECT_EQ(h_->eval("[window.__hashed === 1, window.__unhashed === undefined]"), (Json{true, true}));
  // The bridge still runs under this CSP.
  EXPECT_EQ(h_->eval("typeof window.__QARVO_SHELL__.invoke"), "function");
}

TEST_F(BridgeTest, LargeBodiesAndAnswersGoStraightToTheListenerUnderAPageCsp) {
  // The page's CSP names the ipc scheme only; the engine lets it reach the listener's port.
  auto page = h_->page();
  page->navigate("http://app.localhost/csp.html");
  ASSERT_TRUE(h_->wait_for("location.pathname === '/csp.html' && document.readyState === 'complete'"));
  auto r = h_->eval(
      "(async () => { const body = new Uint8Array(3 << 20); for (let i = 0; i < body.length; i++) body[i] = i * 13;"
      " const back = new Uint8Array(await window.__QARVO_SHELL__.invoke('echo', body.subarray(5)));"
      " const whole = back.length === body.length - 5 && back.every((b, i) => b === body[i + 5]);"
      " const answer = await window.__QARVO_SHELL__.invoke('bytes', {n: 700000});"
      " const passes = performance.getEntriesByType('resource').filter(e => e.name.includes('/.pass/')).length;"
      " return [whole, " +
      std::string(kBytesCheck) + "(answer), passes]; })()");
  // The body's pass brings the echo back as its own answer; the large answer takes a pass of its own.
  EXPECT_EQ(r, (Json{true, {700000, true}, 2}));
  EXPECT_EQ(calls_->get(), (std::vector<std::string>{"echo", "bytes"}));
}

TEST(DevToolsText, OnlyUnpairedSurrogateEscapesAreReplaced) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":"x\udc80y"})", R"({"a":"x\ufffdy"})"},
      {R"({"a":"\ud83d\ude00"})", R"({"a":"\ud83d\ude00"})"},
      {R"({"a":"\ud83dz"})", R"({"a":"\ufffdz"})"},
      {R"({"a":"\ud83d\u0041"})", R"({"a":"\ufffd\u0041"})"},
      {R"({"a":"\ud83d"})", R"({"a":"\ufffd"})"},
      // An escaped backslash before "udc80" is text, not an escape.
      {R"({"a":"\\udc80"})", R"({"a":"\\udc80"})"},
      {R"({"a":"\"\n\u00e9"})", R"({"a":"\"\n\u00e9"})"},
  };
  for (const auto& [in, want] : cases) {
    const std::string got = detail::without_lone_surrogates(in);
    EXPECT_EQ(got, want) << in;
    EXPECT_FALSE(Json::parse(got, nullptr, false).is_discarded()) << in;
  }
}

// A binding call's payload is read in one pass; whatever it holds, the message comes out
// as the general reader reads it, and anything that reader would refuse or repair is left
// to it.
TEST(DevToolsText, ABindingCallReadsAsTheGeneralReaderReadsIt) {
  auto call = [](std::string_view payload) {
    return std::string(R"({"method":"Runtime.bindingCalled","params":{"name":"__qarvo_invoke","payload":")") +
           std::string(payload) + R"(","executionContextId":3},"sessionId":"S1"})";
  };
  const std::string same[] = {
      call(""),
      call(R"(7\nplugin%3Asql%7Cbatch\n{\"db\":\"sqlite:chat-1.sqlite3\",\"statements\":[]})"),
      call(R"(\"\\\/\b\f\n\r\t \u0041\u00e9\u20ac \ud83d\ude00 caf\u00e9 é €)"),
      call(R"(payload\":\"not the key)"),
  };
  for (const auto& text : same) {
    auto fast = detail::read_binding_call(text);
    ASSERT_TRUE(fast) << text;
    EXPECT_EQ(*fast, Json::parse(text)) << text;
  }
  const std::string left[] = {
      call(R"(x\udc80y)"),  // a lone surrogate: the general reader's repair decides
      call(R"(\ud83dz)"),   // a high surrogate without its pair
      call("tab\there"),    // a raw control character
      call(R"(\x41)"),      // no such escape
      call("\xff\xfe"),     // not UTF-8
      call("unended").substr(0, 86),
      R"({"method":"Runtime.consoleAPICalled","params":{"payload":"x"}})",
      R"({"id":4,"result":{}})",
      // Keys the general reader takes the last of: a second payload, or the first not in "params".
      call(R"(x","payload":")"),
      R"({"method":"Runtime.bindingCalled","payload":"x","params":{"payload":""}})",
      R"({"method":"Runtime.bindingCalled","params":{"payload":"x","payload" : ""}})",
  };
  for (const auto& text : left) EXPECT_FALSE(detail::read_binding_call(text)) << text;
}

}  // namespace
}  // namespace qarvo::webview_host::testing
