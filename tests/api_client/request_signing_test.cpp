// Device keys, deterministic signatures (checked against RFC 6979 and by OpenSSL alone),
// the signature headers, the service's verdicts, HTTP dates and the server clock.

#include "tests/api_client/api_test_util.hpp"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <gmock/gmock.h>

namespace qarvo::api_client::testing {
namespace {

// Reads two digits per byte; an odd last digit is dropped, and stoi throws on a pair that does not
// start with a hex digit.
std::vector<std::uint8_t> unhex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Pads to 32 bytes, so the result always has 64 digits and a number with leading zero bytes still
// compares equal as text. Upper case matches the vectors below.
std::string hex_of(const BIGNUM* b) {
  std::vector<std::uint8_t> buf(32);
  BN_bn2binpad(b, buf.data(), 32);
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (auto c : buf) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::pair<std::string, std::string> r_and_s(const std::vector<std::uint8_t>& der) {
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  EXPECT_NE(sig, nullptr);
  // The get0 calls return pointers owned by sig, so both numbers must be turned into text before
  // it is freed.
  auto out = std::make_pair(hex_of(ECDSA_SIG_get0_r(sig)), hex_of(ECDSA_SIG_get0_s(sig)));
  ECDSA_SIG_free(sig);
  return out;
}

const std::string kRfcKey = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";

// The fixed-size span only borrows scalar, which therefore has to stay alive through the call; the
// 64 hex digits give exactly the 32 bytes it claims.
SigningKey rfc_key() {
  auto scalar = unhex(kRfcKey);
  auto key = export_signing_key(std::span<const std::uint8_t, 32>(scalar.data(), 32), "profile-1");
  EXPECT_TRUE(key.has_value());
  return std::move(*key);
}

TEST(Rfc6979, P256Sha256Vectors) {
  SigningKey key = rfc_key();
  auto point = key.public_point();
  // An uncompressed point is the byte 0x04, then X in bytes 1 to 32 and Y in bytes 33 to 64.
  EXPECT_EQ(point[0], 0x04);
  EXPECT_EQ(std::vector<std::uint8_t>(point.begin() + 1, point.begin() + 33),
            unhex("60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"));
  EXPECT_EQ(std::vector<std::uint8_t>(point.begin() + 33, point.end()),
            unhex("7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299"));

  // RFC 6979 derives the per-signature number from the key and the message, so r and s can be
  // compared exactly. With a random number they would differ on each run.
  auto sample = ecdsa_p256_sign(key.scalar(), "sample");
  EXPECT_EQ(r_and_s(sample),
            std::make_pair(std::string("EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716"),
                           std::string("F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8")));
  auto test = ecdsa_p256_sign(key.scalar(), "test");
  EXPECT_EQ(r_and_s(test),
            std::make_pair(std::string("F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367"),
                           std::string("019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083")));
  // Covers what the r and s comparison leaves out: that the encoded public key belongs to the
  // scalar and that OpenSSL accepts the pair.
  EXPECT_TRUE(openssl_verifies(key.public_key, "sample", base64url(sample)));
  EXPECT_TRUE(openssl_verifies(key.public_key, "test", base64url(test)));
  // One changed letter must fail, which shows that the helper does not simply accept everything.
  EXPECT_FALSE(openssl_verifies(key.public_key, "tesT", base64url(test)));
}

TEST(DeviceKeys, GeneratedKeyShapesAndStoredForm) {
  SigningKey key = generate_signing_key("profile-1");
  auto spki = base64url_decode(key.public_key);
  ASSERT_TRUE(spki);
  EXPECT_EQ(spki->size(), 91u);
  // Unpadded base64url: 90 of the 91 bytes give 120 characters and the last byte gives 2. The
  // 32-byte hash behind the key id gives 40 + 3 = 43.
  EXPECT_EQ(key.public_key.size(), 122u);
  EXPECT_EQ(key.key_id.size(), 43u);
  EXPECT_EQ(key.key_id, base64url(sha256(*spki)));
  EXPECT_EQ(key.user_id, "profile-1");

  // The stored form carries the scalar and the user id, so the key id and public key compared
  // below must be derived again on loading.
  auto stored = stored_signing_key(key);
  EXPECT_EQ(stored.key.size(), 43u);
  auto back = signing_key_from_stored(stored);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->key_id, key.key_id);
  EXPECT_EQ(back->public_key, key.public_key);
  EXPECT_EQ(back->user_id, "profile-1");

  // Moving a key out leaves nothing of the scalar behind.
  SigningKey moved = std::move(key);
  // Reads the moved-from key on purpose: the move has to overwrite the source's scalar with zeros,
  // not just copy it.
  for (auto b : key.scalar()) EXPECT_EQ(b, 0);
  EXPECT_EQ(moved.key_id, back->key_id);
}

TEST(DeviceKeys, UnusableStoredKeysAreRefused) {
  // The order n of the P-256 group. A private scalar must lie between 1 and n - 1, so zero and n
  // are the nearest values outside the range.
  auto order = unhex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
  // Besides the two range errors, this holds a length one byte short, one byte long, a padded text
  // and characters outside the alphabet. Each must give an empty result.
  std::vector<std::string> refused = {
      base64url(std::vector<std::uint8_t>(32, 0)),  // zero
      base64url(order),                             // n itself
      base64url(std::vector<std::uint8_t>(31, 7)),
      base64url(std::vector<std::uint8_t>(33, 7)),
      base64url(std::vector<std::uint8_t>(32, 7)) + "=",
      "not base64!",
  };
  for (const auto& text : refused) EXPECT_FALSE(signing_key_from_stored({text, "p"})) << text;
  auto below = order;
  // The last byte goes from 0x51 to 0x50 with no borrow, giving n - 1, the largest scalar allowed.
  below.back() -= 1;
  EXPECT_TRUE(signing_key_from_stored({base64url(below), "p"}));
  // A last character with non-zero unused bits is not the canonical form.
  auto canonical = base64url(std::vector<std::uint8_t>(32, 7));
  std::string tweaked = canonical;
  // 32 bytes leave the last character with 4 data bits and 2 unused ones. For bytes of 7 it is c,
  // binary 011100; the next letter d is 011101, which has the same data bits but a stray unused
  // bit. Accepting it would give one key two spellings.
  tweaked.back() = static_cast<char>(tweaked.back() + 1);
  EXPECT_FALSE(base64url_decode(tweaked));
}

TEST(Signatures, PayloadAndBindingVerifyWithOpenssl) {
  SigningKey key = generate_signing_key("profile-1");
  // The digest of an empty body, which is signed like that of a longer one.
  auto digest = sha256(std::string_view(""));
  std::vector<std::uint8_t> nonce(32, 9);
  auto a = sign_payload_with_nonce(key, "00000000000000ff", digest, 1700000000123, nonce);
  auto b = sign_payload_with_nonce(key, "00000000000000ff", digest, 1700000000123, nonce);
  EXPECT_EQ(a.signature, b.signature);  // deterministic
  // A P-256 signature in DER takes at most 72 bytes, which is 96 characters in base64url.
  EXPECT_LE(a.signature.size(), 96u);
  // The field order is part of the contract with the service: body hash, timestamp in
  // milliseconds, profile, device id, nonce, joined by bars. DeviceKeyService::signature_valid
  // builds the same text.
  std::string text = base64url(digest) + "|1700000000123|profile-1|00000000000000ff|" + base64url(nonce);
  EXPECT_EQ(base64url(digest).size(), 43u);
  EXPECT_TRUE(openssl_verifies(key.public_key, text, a.signature));

  // This variant draws its own 32-byte nonce, so two calls with equal arguments must differ.
  auto c = sign_payload(key, "00000000000000ff", digest, 0);
  auto d = sign_payload(key, "00000000000000ff", digest, 0);
  EXPECT_NE(c.nonce, d.nonce);
  EXPECT_EQ(c.nonce.size(), 43u);
  EXPECT_TRUE(
      openssl_verifies(key.public_key, base64url(digest) + "|0|profile-1|00000000000000ff|" + c.nonce, c.signature));

  // The binding text names the profile, key id, public key, device and challenge, in the order
  // that the service's PUT handler rebuilds it.
  auto proof = sign_binding(key, "00000000000000ff", "ch-1");
  EXPECT_TRUE(openssl_verifies(key.public_key,
                               "profile-1|" + key.key_id + "|" + key.public_key + "|00000000000000ff|ch-1", proof));

  auto headers = sign_request_headers(a);
  ASSERT_TRUE(headers.ok());
  EXPECT_EQ(
      headers.value(),
      (HeaderList{
          {"x-key-id", key.key_id}, {"x-sig", a.signature}, {"x-timestamp", "1700000000123"}, {"x-nonce", a.nonce}}));
}

// A replayed nonce or a drifted clock can be cured by signing again, while an invalid signature
// counts against the key. The code must be a string with exact case; a number, a missing code,
// plain text or an empty body gives None. A JSON array is also read, with the code as its first
// element.
TEST(Signatures, ServiceVerdicts) {
  struct Case {
    std::string body;
    SignatureProblem verdict;
  } cases[] = {
      {R"({"code":"signature_replayed"})", SignatureProblem::Resend},
      {R"({"title":"x","code":"signature_clock_drift","detail":1})", SignatureProblem::Resend},
      {R"(["signature_clock_drift", 1])", SignatureProblem::Resend},
      {R"({"code":"signature_invalid"})", SignatureProblem::KeyRejected},
      {R"({"code":"SIGNATURE_INVALID"})", SignatureProblem::None},
      {R"({"code":5})", SignatureProblem::None},
      {R"({"title":"no code"})", SignatureProblem::None},
      {"signature_invalid", SignatureProblem::None},
      {"", SignatureProblem::None},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_signature_problem(c.body), c.verdict) << c.body;
}

TEST(HttpDate, ThreeFormsAndRefusals) {
  // Fixed, because the meaning of a two-digit year depends on the current date.
  const auto now = std::chrono::system_clock::from_time_t(1765700000);  // December 2025
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT", now), 784111777);
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT", now), 784111777);
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994", now), 784111777);
  EXPECT_EQ(parse_http_date("Thu, 01 Jan 1970 00:00:00 GMT", now), 0);
  // A two-digit year names the nearest year no more than 50 years ahead.
  EXPECT_EQ(parse_http_date("Thursday, 01-Jan-70 00:00:00 GMT", now), 3155760000);
  EXPECT_EQ(parse_http_date("Friday, 01-Jan-99 00:00:00 GMT", now), 915148800);
  EXPECT_EQ(parse_http_date("Tuesday, 29-Feb-28 12:00:00 GMT", now), 1835438400);
  // Refused in turn: a time before 1970, a zone other than GMT, a one-digit day, 31 November, hour
  // 24, an unknown weekday, a trailing space, empty text, ISO format, and the asctime form without
  // its padded day.
  for (std::string bad :
       {"Wed, 31 Dec 1969 23:59:59 GMT", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 6 Nov 1994 08:49:37 GMT",
        "Sun, 31 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:00:00 GMT", "Xyz, 06 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37 GMT ", "", "1994-11-06T08:49:37Z", "Sun Nov 6 08:49:37 1994"})
    EXPECT_EQ(parse_http_date(bad, now), std::nullopt) << bad;
}

class ServerClock : public ApiTest {};

TEST_F(ServerClock, OffsetFollowsEveryDatedAnswer) {
  auto c = client();
  auto& core = *c.core;
  auto set = [&](std::string value) {
    std::vector<net::Header> h = {{"Content-Type", "x"}, {"Date", std::move(value)}};
    update_clock_offset(core, h);
  };
  // The date has whole seconds, so up to one second is cut off; the tolerance of two covers that.
  auto hour_ahead = qarvo::testing::imf_fixdate(std::chrono::system_clock::now() + 1h);
  set(hour_ahead);
  EXPECT_NEAR(static_cast<double>(core.clock_offset_ms.load()), 3'600'000.0, 2'000.0);
  // None of the four updates that follow yields a usable date, so the offset must stay exactly as
  // it is and not fall back to zero.
  const auto kept = core.clock_offset_ms.load();
  set("Sun, 06 Nov 1994 08:49:37 GM\xc3\xa9");
  set("Wed, 31 Dec 1969 23:59:59 GMT");
  set("yesterday");
  update_clock_offset(core, {});
  EXPECT_EQ(core.clock_offset_ms.load(), kept);
  EXPECT_NEAR(static_cast<double>(signing_timestamp_ms(core)),
              static_cast<double>(unix_now_secs()) * 1000 + 3'600'000.0, 3'000.0);
  // Puts the corrected time about ten seconds before 1970. The result is unsigned, so without the
  // clamp to 0 a negative sum would wrap to a huge timestamp.
  core.clock_offset_ms = -(static_cast<std::int64_t>(unix_now_secs()) * 1000 + 10'000);
  EXPECT_EQ(signing_timestamp_ms(core), 0u);
}

TEST_F(ServerClock, SkewedDateMovesTheSignedTimestamp) {
  service.set_clock_skew(std::chrono::hours(1));
  service.route("POST", "/api/v1/upload", [](const RecordedRequest&) { return Reply::json(401, R"({"code":"x"})"); });
  auto c = client();
  install_key(c);

  ApiRequest unsigned_request;
  unsigned_request.method = "POST";
  unsigned_request.path = "/api/v1/upload";
  // Has to run first: its answer carries the skewed Date header from which the second request's
  // timestamp is corrected.
  auto first = run(runtime, execute_request(c, unsigned_request, std::nullopt));
  ASSERT_TRUE(first.ok()) << api_error_display(first.error());
  EXPECT_EQ(first->status, 401);  // a 401 still sets the clock
  EXPECT_NEAR(static_cast<double>(c.core->clock_offset_ms.load()), 3'600'000.0, 2'000.0);

  ApiRequest signed_request;
  signed_request.method = "POST";
  signed_request.path = "/api/v1/upload";
  signed_request.body = body::SignedRaw{std::make_shared<const std::string>(""), "application/octet-stream"};
  auto second = run(runtime, execute_request(c, signed_request, std::string("tok")));
  ASSERT_TRUE(second.ok());
  auto recorded = service.requests();
  // Exactly two, so neither 401 led to a resend; the code x is not one of the signature verdicts.
  ASSERT_EQ(recorded.size(), 2u);
  // A missing header reads as 0 and fails the comparison below instead of making stoull throw.
  auto ts = std::stoull(recorded[1].header("x-timestamp").value_or("0"));
  EXPECT_NEAR(static_cast<double>(ts), static_cast<double>(unix_now_secs()) * 1000 + 3'600'000.0, 3'000.0);
  EXPECT_EQ(recorded[1].body, "");
}

TEST_F(ServerClock, SigningWithoutAKeySendsNothing) {
  auto c = client();
  ApiRequest signed_request;
  signed_request.method = "POST";
  signed_request.path = "/api/v1/upload";
  signed_request.body = body::SignedRaw{std::make_shared<const std::string>("x"), "text/plain"};
  auto answer = run(runtime, execute_request(c, signed_request, std::string("tok")));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), auth_error("device key not registered"));
  // Counts connections, not requests, so the missing key must be noticed before the client even
  // connects.
  EXPECT_EQ(service.accepted_connections(), 0u);
}

}  // namespace
}  // namespace qarvo::api_client::testing
