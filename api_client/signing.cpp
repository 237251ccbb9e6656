/*
 * Turns 32-byte scalars into device keys, signs pipe-joined text with them, and interprets two
 * kinds of server text: a signature verdict and an HTTP date. A fresh or stored scalar goes
 * through export_signing_key, which checks its range and derives the point, public key and key id.
 * sign_payload and sign_binding differ in the text they assemble; both reach ecdsa_p256_sign
 * through sign_text. An empty optional means refused input, while a detected OpenSSL failure
 * aborts the process. The curve group from p256() is the one object the key and signing functions
 * share.
 */
#include "api_client/signing.hpp"
#include "codec/json_document.hpp"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "api_client/text_util.hpp"
#include "codec/text.hpp"

namespace qarvo::api_client {

namespace {

// Aborts when the generator fails, so no caller can go on with a predictable key or nonce.
void random_fill(std::span<std::uint8_t> out) {
  if (RAND_priv_bytes(out.data(), static_cast<int>(out.size())) != 1) std::abort();
}

// The group never changes after creation and is only read, from any thread.
const EC_GROUP* p256() {
  static const EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  return group;
}

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnClearFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnClearFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

// Reads the bytes as a big-endian number. The constant-time flag is set before the value takes
// part in any arithmetic, because OpenSSL picks its code path by that flag. The returned handle
// zeroes the number when it is freed.
Bn secret_bn(std::span<const std::uint8_t> bytes) {
  Bn b(BN_secure_new());
  if (!b) std::abort();
  BN_set_flags(b.get(), BN_FLG_CONSTTIME);
  if (!BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), b.get())) std::abort();
  return b;
}

// Accepts 1 to n-1, where n is the group order. Zero would give the point at infinity, and a value
// of n or more would duplicate a smaller scalar.
bool valid_scalar(std::span<const std::uint8_t, 32> scalar) {
  Bn k = secret_bn(scalar);
  return !BN_is_zero(k.get()) && BN_cmp(k.get(), EC_GROUP_get0_order(p256())) < 0;
}

// k·G as an uncompressed point.
std::array<std::uint8_t, 65> public_point_of(std::span<const std::uint8_t, 32> scalar) {
  BnCtx ctx(BN_CTX_new());
  Bn k = secret_bn(scalar);
  Point p(EC_POINT_new(p256()));
  // One format byte followed by two 32-byte coordinates makes 65, so any other length from the
  // conversion counts as failure.
  std::array<std::uint8_t, 65> out{};
  if (!ctx || !p || EC_POINT_mul(p256(), p.get(), k.get(), nullptr, nullptr, ctx.get()) != 1 ||
      EC_POINT_point2oct(p256(), p.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx.get()) != 65)
    std::abort();
  return out;
}

// HMAC-SHA-256 over the parts joined in order. The parts are copied into one buffer before
// anything is written to out, so out may be the same array as the key or a part; ecdsa_p256_sign
// relies on this when it updates K and V in place.
void hmac(std::span<const std::uint8_t, 32> key, std::initializer_list<std::span<const std::uint8_t>> parts,
          std::span<std::uint8_t, 32> out) {
  std::vector<std::uint8_t> data;
  for (auto p : parts) data.insert(data.end(), p.begin(), p.end());
  unsigned len = 32;
  if (!HMAC(EVP_sha256(), key.data(), 32, data.data(), data.size(), out.data(), &len)) std::abort();
  OPENSSL_cleanse(data.data(), data.size());
}

// The DER form varies in length from one signature to the next, so the text returned has no fixed
// length either.
std::string sign_text(const SigningKey& key, std::string_view text) {
  auto der = ecdsa_p256_sign(key.scalar(), text);
  return base64url(der);
}

}  // namespace

std::string base64url(std::span<const std::uint8_t> bytes) {
  return codec::text::base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  auto bytes = codec::text::base64url_decode(text);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

Digest sha256(std::span<const std::uint8_t> bytes) {
  Digest d{};
  SHA256(bytes.data(), bytes.size(), d.data());
  return d;
}

Digest sha256(std::string_view bytes) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Arrays have no cheap move: the scalar is copied, and the source must then be wiped or the secret
// would exist twice.
SigningKey::SigningKey(SigningKey&& other) noexcept
    : key_id(std::move(other.key_id)),
      public_key(std::move(other.public_key)),
      user_id(std::move(other.user_id)),
      scalar_(other.scalar_),
      point_(other.point_) {
  other.wipe();
}

SigningKey& SigningKey::operator=(SigningKey&& other) noexcept {
  // Without this test a self-move would wipe the key's own scalar before copying it.
  if (this != &other) {
    wipe();
    key_id = std::move(other.key_id);
    public_key = std::move(other.public_key);
    user_id = std::move(other.user_id);
    scalar_ = other.scalar_;
    point_ = other.point_;
    other.wipe();
  }
  return *this;
}

SigningKey::~SigningKey() { wipe(); }

// Clears only the scalar, as the point is public. OPENSSL_cleanse is used because a plain memset
// before destruction may be optimised away.
void SigningKey::wipe() { OPENSSL_cleanse(scalar_.data(), scalar_.size()); }

std::vector<std::uint8_t> spki_der(std::span<const std::uint8_t, 65> point) {
  // SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (0 unused) point }
  static constexpr std::uint8_t prefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                            0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                            0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
  // 26 prefix bytes plus the 65-byte point give 91. The lengths inside the prefix are fixed for
  // that size, so it fits no other point form.
  std::vector<std::uint8_t> out(sizeof prefix + point.size());
  std::memcpy(out.data(), prefix, sizeof prefix);
  std::memcpy(out.data() + sizeof prefix, point.data(), point.size());
  return out;
}

// A SigningKey gets its contents here or by a move, since the default constructor is private and
// this function is the friend. That keeps scalar, point, public_key and key_id consistent with
// each other.
std::optional<SigningKey> export_signing_key(std::span<const std::uint8_t, 32> scalar, std::string user_id) {
  if (!valid_scalar(scalar)) return std::nullopt;
  SigningKey key;
  std::copy(scalar.begin(), scalar.end(), key.scalar_.begin());
  key.point_ = public_point_of(scalar);
  auto spki = spki_der(key.point_);
  key.public_key = base64url(spki);
  key.key_id = base64url(sha256(spki));
  key.user_id = std::move(user_id);
  return key;
}

// Draws until the scalar is in range instead of reducing it modulo n, which would favour some
// values. user_id is copied on each pass because a refused draw needs it again.
SigningKey generate_signing_key(std::string user_id) {
  std::array<std::uint8_t, 32> bytes{};
  for (;;) {
    random_fill(bytes);
    auto key = export_signing_key(bytes, user_id);
    if (key) {
      // The key now holds its own copy of the scalar, so the stack copy is cleared before
      // returning.
      OPENSSL_cleanse(bytes.data(), bytes.size());
      return std::move(*key);
    }
  }
}

// Stores the scalar and user id alone; signing_key_from_stored derives the point, public key and
// key id again.
DeviceSigningKey stored_signing_key(const SigningKey& key) {
  return DeviceSigningKey{base64url(key.scalar()), key.user_id};
}

std::optional<SigningKey> signing_key_from_stored(const DeviceSigningKey& stored) {
  auto bytes = base64url_decode(stored.key);
  if (!bytes) return std::nullopt;
  std::optional<SigningKey> key;
  // The fixed-size span requires exactly 32 bytes, so the length is tested first. A wrong length
  // leaves key empty but still reaches the cleanse below.
  if (bytes->size() == 32)
    key = export_signing_key(std::span<const std::uint8_t, 32>(bytes->data(), 32), stored.user_id);
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return key;
}

// The nonce k comes from an HMAC generator seeded with the scalar and the message hash, so the
// same key and message give the same signature and no randomness is needed while signing. Reusing
// one k for two messages would reveal the scalar.
std::vector<std::uint8_t> ecdsa_p256_sign(std::span<const std::uint8_t, 32> scalar, std::string_view message) {
  const BIGNUM* n = EC_GROUP_get0_order(p256());
  BnCtx ctx(BN_CTX_new());
  if (!ctx) std::abort();
  Digest h1 = sha256(message);
  Bn e(BN_bin2bn(h1.data(), 32, nullptr));
  if (BN_cmp(e.get(), n) >= 0) BN_sub(e.get(), e.get(), n);  // h1 < 2^256 < 2n
  // The reduced hash is padded back to 32 bytes, because the seed below needs a fixed width even
  // when the number has leading zeros.
  std::array<std::uint8_t, 32> h1_reduced{};
  BN_bn2binpad(e.get(), h1_reduced.data(), 32);

  Bn d = secret_bn(scalar);
  std::array<std::uint8_t, 32> V, K;
  V.fill(0x01);
  K.fill(0x00);
  const std::uint8_t zero = 0x00, one = 0x01;
  // Seeds K and V in two rounds told apart by the 0x00 and 0x01 bytes. The order of the parts and
  // of the K and V updates is fixed by the RFC; any change yields other nonces and therefore other
  // signatures.
  hmac(K, {V, {&zero, 1}, scalar, h1_reduced}, K);
  hmac(K, {V}, V);
  hmac(K, {V, {&one, 1}, scalar, h1_reduced}, K);
  hmac(K, {V}, V);

  // k, kinv and tmp live in secure memory since each could expose the scalar: tmp holds e + d r,
  // from which d follows once r and e are known. r and s are published anyway.
  Bn k(BN_secure_new()), kinv(BN_secure_new()), r(BN_new()), s(BN_new()), x(BN_new()), tmp(BN_secure_new());
  Point R(EC_POINT_new(p256()));
  if (!k || !kinv || !r || !s || !x || !tmp || !R) std::abort();
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);
  BN_set_flags(kinv.get(), BN_FLG_CONSTTIME);
  BN_set_flags(tmp.get(), BN_FLG_CONSTTIME);
  // Each pass tries one candidate k. A k of 0 or at least n, or a resulting r or s of 0, falls
  // through to the update at the bottom and a new try.
  for (;;) {
    hmac(K, {V}, V);
    BN_bin2bn(V.data(), 32, k.get());
    if (!BN_is_zero(k.get()) && BN_cmp(k.get(), n) < 0) {
      if (EC_POINT_mul(p256(), R.get(), k.get(), nullptr, nullptr, ctx.get()) != 1 ||
          EC_POINT_get_affine_coordinates(p256(), R.get(), x.get(), nullptr, ctx.get()) != 1 ||
          BN_nnmod(r.get(), x.get(), n, ctx.get()) != 1)
        std::abort();
      // With r = 0 the term d r vanishes and the signature would not depend on the key.
      if (!BN_is_zero(r.get())) {
        // s = k^-1 (e + d r) mod n
        if (!BN_mod_inverse(kinv.get(), k.get(), n, ctx.get()) ||
            BN_mod_mul(tmp.get(), d.get(), r.get(), n, ctx.get()) != 1 ||
            BN_mod_add(tmp.get(), tmp.get(), e.get(), n, ctx.get()) != 1 ||
            BN_mod_mul(s.get(), kinv.get(), tmp.get(), n, ctx.get()) != 1)
          std::abort();
        if (!BN_is_zero(s.get())) break;
      }
    }
    // Moves the generator on after a refused candidate; K must change before V, as V is computed
    // with the new K.
    hmac(K, {V, {&zero, 1}}, K);
    hmac(K, {V}, V);
  }
  OPENSSL_cleanse(V.data(), V.size());
  OPENSSL_cleanse(K.data(), K.size());

  ECDSA_SIG* sig = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes ownership of both numbers, hence release(); ECDSA_SIG_free below then
  // frees them along with sig.
  if (!sig || ECDSA_SIG_set0(sig, r.release(), s.release()) != 1) std::abort();
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_ECDSA_SIG allocates the output itself, which is why it is copied and
  // returned with OPENSSL_free.
  int len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (len <= 0) std::abort();
  std::vector<std::uint8_t> out(der, der + len);
  OPENSSL_free(der);
  return out;
}

RequestSignature sign_payload_with_nonce(const SigningKey& key, std::string_view device_id,
                                         std::span<const std::uint8_t> digest, std::uint64_t timestamp,
                                         std::span<const std::uint8_t> nonce) {
  RequestSignature out;
  out.key_id = key.key_id;
  out.nonce = base64url(nonce);
  out.timestamp = timestamp;
  // Signs digest|timestamp|user id|device id|nonce, for example
  // "<digest>|1700000000|u1|d1|<nonce>". Digest and nonce enter as base64url text, the nonce
  // exactly as it is later sent. A verifier has to rebuild this string byte for byte, so order and
  // separators must stay.
  std::string text = base64url(digest) + "|" + std::to_string(timestamp) + "|" + key.user_id + "|" +
                     std::string(device_id) + "|" + out.nonce;
  out.signature = sign_text(key, text);
  return out;
}

RequestSignature sign_payload(const SigningKey& key, std::string_view device_id, std::span<const std::uint8_t> digest,
                              std::uint64_t timestamp) {
  // A fresh nonce makes two signatures differ even for the same digest and timestamp.
  std::array<std::uint8_t, 32> nonce{};
  random_fill(nonce);
  return sign_payload_with_nonce(key, device_id, digest, timestamp, nonce);
}

// The signed text includes the key id and public key themselves, so the signature ties them to the
// user, device and challenge.
std::string sign_binding(const SigningKey& key, std::string_view device_id, std::string_view challenge) {
  std::string text = key.user_id + "|" + key.key_id + "|" + key.public_key + "|" + std::string(device_id) + "|" +
                     std::string(challenge);
  return sign_text(key, text);
}

codec::Result<HeaderList, ApiError> sign_request_headers(const RequestSignature& signature) {
  HeaderList out{{"x-key-id", signature.key_id},
                 {"x-sig", signature.signature},
                 {"x-timestamp", std::to_string(signature.timestamp)},
                 {"x-nonce", signature.nonce}};
  // One unusable value refuses the whole list, so a partly signed request cannot result.
  for (const auto& h : out)
    if (!text::valid_header_value(h.value)) return codec::fail(invalid_request("failed to parse header value"));
  return out;
}

// Reads the code from an object's "code" member or an array's first element, so
// ["signature_invalid", "x"] gives KeyRejected. Malformed JSON, a non-string code or an unknown
// one gives None; parsing is told not to throw.
SignatureProblem classify_signature_problem(std::string_view body) {
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) return SignatureProblem::None;
  // Points into doc and is valid only while doc lives.
  const nlohmann::json* code = nullptr;
  if (doc.is_object()) {
    auto it = doc.find("code");
    if (it != doc.end()) code = &*it;
  } else if (doc.is_array() && !doc.empty()) {
    code = &doc[0];
  }
  if (!code || !code->is_string()) return SignatureProblem::None;
  const auto& c = code->get_ref<const std::string&>();
  if (c == "signature_replayed" || c == "signature_clock_drift") return SignatureProblem::Resend;
  if (c == "signature_invalid") return SignatureProblem::KeyRejected;
  return SignatureProblem::None;
}

// ---- HTTP-date ---------------------------------------------------------------

namespace {

constexpr const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* kLongDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
// The position is the zero-based month that to_unix expects. For the weekday tables only a match
// counts, not the position.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01. The year is taken to start in March, which puts the leap day last, and
// years are grouped in 400-year eras of 146097 days. 1970-01-01 becomes year 1969, era 4, yoe 369,
// doy 306, doe 135080; 584388 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Reads fixed-format text from left to right. A failed lit or digits does not advance, but a chain
// of calls that fails midway has already consumed its first parts, so each date form starts with a
// new Cursor.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool lit(std::string_view t) {
    if (s_.substr(i_, t.size()) != t) return false;
    i_ += t.size();
    return true;
  }
  // Takes exactly n digits, without sign or spaces. On failure out may hold a partial number and
  // must not be used.
  bool digits(std::size_t n, int& out) {
    if (i_ + n > s_.size()) return false;
    out = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = s_[i_ + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i_ += n;
    return true;
  }
  int one_of(const char* const* names, int count) {
    for (int k = 0; k < count; ++k)
      if (lit(names[k])) return k;
    return -1;
  }
  bool time(int& h, int& m, int& s) { return digits(2, h) && lit(":") && digits(2, m) && lit(":") && digits(2, s); }
  bool done() const { return i_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// Checks the ranges the parser leaves open; month counts from 0. Second 60 is allowed for leap
// seconds and lands on the next minute. 06 Nov 1994 08:49:37 is day 9075, so 9075 * 86400 + 31777
// = 784111777.
std::optional<std::int64_t> to_unix(std::int64_t year, int month, int day, int h, int m, int s) {
  static constexpr int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 0 || month > 11 || day < 1) return std::nullopt;
  int max = mdays[month] + (month == 1 && leap(year) ? 1 : 0);
  if (day > max || h > 23 || m > 59 || s > 60) return std::nullopt;
  std::int64_t t = days_from_civil(year, static_cast<unsigned>(month + 1), static_cast<unsigned>(day)) * 86400 +
                   h * 3600 + m * 60 + s;
  if (t < 0) return std::nullopt;
  return t;
}

}  // namespace

// Tries the three forms in turn. Once a form matches in full its result is final, even when
// to_unix refuses the values. "Sunday, ..." passes the short name "Sun" in the first form, fails
// at the comma and goes on to the second.
std::optional<std::int64_t> parse_http_date(std::string_view text, std::chrono::system_clock::time_point now) {
  int day, year, h, m, s;
  {  // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
    Cursor c(text);
    int month;
    if (c.one_of(kDays, 7) >= 0 && c.lit(", ") && c.digits(2, day) && c.lit(" ") &&
        (month = c.one_of(kMonths, 12)) >= 0 && c.lit(" ") && c.digits(4, year) && c.lit(" ") && c.time(h, m, s) &&
        c.lit(" GMT") && c.done())
      return to_unix(year, month, day, h, m, s);
  }
  {  // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
    Cursor c(text);
    int month, yy;
    if (c.one_of(kLongDays, 7) >= 0 && c.lit(", ") && c.digits(2, day) && c.lit("-") &&
        (month = c.one_of(kMonths, 12)) >= 0 && c.lit("-") && c.digits(2, yy) && c.lit(" ") && c.time(h, m, s) &&
        c.lit(" GMT") && c.done()) {
      // A year more than 50 years ahead is the latest past year with those two digits.
      auto days = std::chrono::floor<std::chrono::days>(now);
      std::int64_t current = static_cast<int>(std::chrono::year_month_day(days).year());
      // With 2024 as the current year, 74 gives 2074 and stays, being exactly 50 ahead, while 94
      // gives 2094 and becomes 1994.
      std::int64_t full = current - current % 100 + yy;
      if (full > current + 50) full -= 100;
      return to_unix(full, month, day, h, m, s);
    }
  }
  {  // asctime: Sun Nov  6 08:49:37 1994
    Cursor c(text);
    int month;
    if (c.one_of(kDays, 7) >= 0 && c.lit(" ") && (month = c.one_of(kMonths, 12)) >= 0 && c.lit(" ")) {
      // The separator is already consumed, so another space means a padded one-digit day: "Nov  6"
      // reads one digit, "Nov 16" two.
      bool ok = c.lit(" ") ? c.digits(1, day) : c.digits(2, day);
      if (ok && c.lit(" ") && c.time(h, m, s) && c.lit(" ") && c.digits(4, year) && c.done())
        return to_unix(year, month, day, h, m, s);
    }
  }
  return std::nullopt;
}

}  // namespace qarvo::api_client
