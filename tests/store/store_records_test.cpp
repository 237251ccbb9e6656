/*
 * Pins the msgpack form of the stored and answered records: the exact bytes the encoders write,
 * the looser forms the decoders accept, and the exact error texts. Inputs are put together from
 * raw markers and short strings by the byte builder helpers, so the expected bytes do not depend
 * on the encoders under test, except where one record is nested in another. Decoders return either
 * a record or a text, and error_of turns both into a string that can be compared. The device,
 * session, restriction and account tests mostly pair a written form with reordered, numbered,
 * positional, shortened and mistyped variants of it.
 */
#include <gtest/gtest.h>

#include <string>

#include "api_client/records/binary_answers.hpp"
#include "api_client/records/device_records.hpp"
#include "api_client/records/session_records.hpp"
#include "tests/codec/byte_builder.hpp"

namespace {

using namespace qarvo::api_client;
using qarvo::testing::BytePiece;
using qarvo::testing::bytes;
using qarvo::testing::fixstr;
using qarvo::testing::hex;

// The advertising id has 36 characters and so needs a longer string header than the others;
// device_entries relies on these lengths.
DeviceInfo desktop_identity() {
  return DeviceInfo{2,    "0123456789abcdef", "Windows",       "00x00", "0",     "123e4567-e89b-12d3-a456-426614174000",
                    "PC", "unknown",          "Europe/Berlin", "en_US", "en-US", ""};
}

// The twelve entries of a DeviceInfo map, each key then value, in field order.
std::vector<std::vector<std::uint8_t>> device_entries(const DeviceInfo& d) {
  // Works for records shaped like desktop_identity: a device_type below 128 is its own msgpack
  // byte, short strings fit the one-byte header that holds lengths up to 31, and the advertising
  // id must have exactly 36 bytes to match the fixed 0xd9 header.
  return {bytes({fixstr("device_type"), d.device_type}),
          bytes({fixstr("device_id"), fixstr(d.device_id)}),
          bytes({fixstr("os"), fixstr(d.os)}),
          bytes({fixstr("screen_resolution"), fixstr(d.screen_resolution)}),
          bytes({fixstr("total_ram"), fixstr(d.total_ram)}),
          bytes({fixstr("advertising_id"), 0xd9, 36, d.advertising_id}),
          bytes({fixstr("device_model"), fixstr(d.device_model)}),
          bytes({fixstr("manufacturer"), fixstr(d.manufacturer)}),
          bytes({fixstr("timezone"), fixstr(d.timezone)}),
          bytes({fixstr("locale"), fixstr(d.locale)}),
          bytes({fixstr("accept_language"), fixstr(d.accept_language)}),
          bytes({fixstr("build_id"), fixstr(d.build_id)})};
}

// The header is taken as given and not worked out from parts, so the caller must keep the two in
// step: 0x8c is a map of 12 entries, 0x9b an array of 11 values.
std::vector<std::uint8_t> join(std::uint8_t header, const std::vector<std::vector<std::uint8_t>>& parts) {
  std::vector<std::uint8_t> out{header};
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

template <class R>
std::string error_of(const R& r) {
  // The placeholder makes an unexpected success show up as a readable mismatch in the text
  // comparisons.
  return r ? std::string("(decoded)") : r.error();
}

TEST(StoreRecordsDeviceInfo, EncodesTheDesktopIdentity) {
  const auto d = desktop_identity();
  auto out = encode_device_info(d);
  ASSERT_TRUE(out);
  // 0x8c is 0x80 plus 12 entries. The string headers are 0xa0 plus the length: 0xab for 11 bytes,
  // 0xa9 for 9, 0xb0 for 16.
  const auto prefix = bytes({0x8c, 0xab, "device_type", 0x02, 0xa9, "device_id", 0xb0, "0123456789abcdef"});
  ASSERT_GE(out->size(), prefix.size());
  EXPECT_EQ(std::vector<std::uint8_t>(out->begin(), out->begin() + prefix.size()), prefix);
  EXPECT_EQ(*out, join(0x8c, device_entries(d)));
  // An empty build_id is still written, as the empty string 0xa0. The reverse iterators compare
  // the two endings.
  const auto tail = bytes({0xa8, "build_id", 0xa0});
  EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), out->rbegin()));
}

TEST(StoreRecordsDeviceInfo, RoundTripsAnyValues) {
  // The values cross the msgpack size steps: 255 is the largest u8, 32 bytes is the first length
  // beyond the one-byte string header, 300 needs a 16-bit length and 70000 a 32-bit one. One value
  // is a two-byte UTF-8 letter.
  DeviceInfo d{255,
               std::string(32, 'i'),
               std::string(300, 'o'),
               "s",
               "t",
               std::string(70000, 'a'),
               "m",
               "\xc3\xa9",
               "tz",
               "l",
               "al",
               "build"};
  auto out = encode_device_info(d);
  ASSERT_TRUE(out);
  auto back = decode_device_info(*out);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, d);
}

TEST(StoreRecordsDeviceInfo, ReaderTolerance) {
  const auto d = desktop_identity();
  auto entries = device_entries(d);

  auto reversed = entries;
  std::reverse(reversed.begin(), reversed.end());
  auto numbered = entries;
  for (std::size_t i = 0; i < numbered.size(); ++i) {
    // The low five bits of a short string header are its length. For device_type 0xab & 0x1f is
    // 11, so 12 bytes go and the field's number takes their place.
    const std::size_t key_len = numbered[i][0] & 0x1f;
    numbered[i].erase(numbered[i].begin(), numbered[i].begin() + 1 + key_len);
    numbered[i].insert(numbered[i].begin(), static_cast<std::uint8_t>(i));
  }
  auto extra = entries;
  // The unknown entry holds a map with an array inside, so the reader has to skip a whole nested
  // value. Stopping early would make it take inner bytes for the next key.
  extra.push_back(bytes({fixstr("future"), 0x81, fixstr("a"), 0x92, 0x80, 0xc0}));
  auto no_build = entries;
  no_build.pop_back();

  for (const auto& form : {join(0x8c, reversed), join(0x8c, numbered), join(0x8d, extra)}) {
    auto got = decode_device_info(form);
    ASSERT_TRUE(got) << hex(form) << ": " << got.error();
    EXPECT_EQ(*got, d);
  }
  // 0x8b announces 11 entries. A missing build_id reads as empty, while other fields are required,
  // as the error texts further down show.
  auto without_build = decode_device_info(join(0x8b, no_build));
  ASSERT_TRUE(without_build);
  EXPECT_EQ(without_build->build_id, "");

  // Positional: 11 values leave build_id empty; 10 or 13 fail.
  std::vector<std::vector<std::uint8_t>> values;
  // Drops header and key from each entry, which leaves the bare values in field order for the
  // array form.
  for (const auto& e : entries) {
    const std::size_t key_len = e[0] & 0x1f;
    values.emplace_back(e.begin() + 1 + key_len, e.end());
  }
  auto first = [&](std::size_t n) {
    return std::vector<std::vector<std::uint8_t>>(values.begin(), values.begin() + n);
  };
  auto eleven = decode_device_info(join(0x9b, first(11)));
  ASSERT_TRUE(eleven) << eleven.error();
  EXPECT_EQ(eleven->build_id, "");
  EXPECT_EQ(eleven->accept_language, "en-US");
  // Too few and too many values fail with different texts: a short array names the length found, a
  // long one the length expected.
  EXPECT_EQ(error_of(decode_device_info(join(0x9a, first(10)))),
            "invalid length 10, expected struct DeviceInfo with 12 elements");
  auto thirteen = first(12);
  thirteen.push_back(bytes({0x01}));
  EXPECT_EQ(error_of(decode_device_info(join(0x9d, thirteen))), "array had incorrect length, expected 12");
}

TEST(StoreRecordsDeviceInfo, NestingDepthLimit) {
  // The record's map is level 1; an unknown entry holds `arrays` nested arrays.
  auto entries = device_entries(desktop_identity());
  auto nested = [&](int arrays) {
    auto e = entries;
    auto deep = bytes({fixstr("future")});
    // 0x91 is an array of one element, so each copy adds one level around the final nil. With the
    // outer map, 1022 arrays make 1023 levels and pass; one more makes 1024 and fails.
    deep.insert(deep.end(), arrays, 0x91);
    deep.push_back(0xc0);
    e.push_back(deep);
    return join(0x8d, e);
  };
  EXPECT_TRUE(decode_device_info(nested(1022)));  // 1023 levels
  EXPECT_EQ(error_of(decode_device_info(nested(1023))), "depth limit exceeded");
}

TEST(StoreRecordsDeviceInfo, ErrorTexts) {
  const auto entries = device_entries(desktop_identity());
  // Drops entries by position and counts the rest into the header, so the map stays well formed
  // and the missing field is the sole fault. Leaving out entry 8 gives 0x8b. The short map header
  // holds up to 15 entries.
  auto without = [&](std::initializer_list<std::size_t> drop) {
    std::vector<std::vector<std::uint8_t>> kept;
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (std::find(drop.begin(), drop.end(), i) == drop.end()) kept.push_back(entries[i]);
    return join(static_cast<std::uint8_t>(0x80 | kept.size()), kept);
  };
  // Swaps the first entry for one with a device_type value of the caller's choice; the other
  // eleven stay valid, so the outcome depends on that value.
  auto with_type = [&](const std::vector<std::uint8_t>& type_value) {
    auto e = entries;
    e[0] = bytes({fixstr("device_type"), BytePiece(type_value)});
    return join(0x8c, e);
  };
  EXPECT_EQ(error_of(decode_device_info(without({8}))), "missing field `timezone`");
  // With two fields gone, the text names the earlier one in field order.
  EXPECT_EQ(error_of(decode_device_info(without({1, 2}))), "missing field `device_id`");
  // 0xcd starts a 16-bit unsigned integer, here 0x0100 or 256, one more than a u8 can hold.
  EXPECT_EQ(error_of(decode_device_info(with_type(bytes({0xcd, 0x01, 0x00})))),
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(error_of(decode_device_info(with_type(bytes({0xff})))), "invalid value: integer `-1`, expected u8");
  EXPECT_EQ(error_of(decode_device_info(with_type(bytes({fixstr("2")})))), "invalid type: string, expected u8");
  // 0xd0 starts a signed 8-bit integer. The reader goes by the value and not by the marker, so a
  // signed 5 is accepted.
  auto signed_five = decode_device_info(with_type(bytes({0xd0, 0x05})));
  ASSERT_TRUE(signed_five);
  EXPECT_EQ(signed_five->device_type, 5);
  // Binary data is read as a list of byte integers: 0x02 is taken as device_type, then 0x41, or
  // 65, stands where the device_id string belongs.
  EXPECT_EQ(error_of(decode_device_info(bytes({0xc4, 0x02, 0x02, 0x41}))),
            "invalid type: integer `65`, expected a string");
  // By the same rule empty binary data is a list of no values, and it gets the length error
  // instead of a type error.
  EXPECT_EQ(error_of(decode_device_info(bytes({0xc4, 0x00}))),
            "invalid length 0, expected struct DeviceInfo with 12 elements");
  EXPECT_EQ(error_of(decode_device_info(bytes({0xc4, 0x01, 0x02}))),
            "invalid length 1, expected struct DeviceInfo with 12 elements");
  EXPECT_EQ(error_of(decode_device_info(bytes({0xc0}))), "invalid type: unit value, expected struct DeviceInfo");
}

TEST(StoreRecordsDeviceSigningKey, BytesAndReaderForms) {
  const std::string key(43, 'K');
  auto out = encode_device_signing_key({key, "p1"});
  ASSERT_TRUE(out);
  // A 43-byte key is past the one-byte string header, so 0xd9 and the length 0x2b come before it.
  EXPECT_EQ(*out, bytes({0x82, 0xa3, 0x6b, 0x65, 0x79, 0xd9, 0x2b, key, 0xa7, 0x75, 0x73, 0x65, 0x72, 0x5f, 0x69, 0x64,
                         fixstr("p1")}));
  auto reordered =
      decode_device_signing_key(bytes({0x82, fixstr("user_id"), fixstr("p1"), fixstr("key"), fixstr("k")}));
  ASSERT_TRUE(reordered);
  EXPECT_EQ(*reordered, (DeviceSigningKey{"k", "p1"}));
  // The array form goes by position, key first and then user id.
  EXPECT_TRUE(decode_device_signing_key(bytes({0x92, fixstr("k"), fixstr("p1")})));
  EXPECT_EQ(error_of(decode_device_signing_key(bytes({0x91, fixstr("k")}))),
            "invalid length 1, expected struct DeviceSigningKey with 2 elements");
  // The surplus third value is rejected even though the first two are complete.
  EXPECT_EQ(error_of(decode_device_signing_key(bytes({0x93, fixstr("k"), fixstr("p"), 0x01}))),
            "array had incorrect length, expected 2");
  EXPECT_EQ(error_of(decode_device_signing_key(bytes({0x81, fixstr("key"), fixstr("k")}))), "missing field `user_id`");
  EXPECT_EQ(error_of(decode_device_signing_key(bytes({0x81, fixstr("user_id"), fixstr("u")}))), "missing field `key`");
  EXPECT_EQ(error_of(decode_device_signing_key(bytes({0xc4, 0x00}))),
            "invalid length 0, expected struct DeviceSigningKey with 2 elements");
}

TEST(StoreRecordsRestriction, PrintedVectors) {
  // The total size is written out beside the bytes, so a slip in the expected bytes would show as
  // well. The first case adds up to 37: 17 for the map header and variant name, 11 for the inner
  // header and region, 9 for the reason.
  struct Case {
    Restriction value;
    std::vector<std::uint8_t> bytes;
    std::size_t size;
  };
  const Case cases[] = {
      {restriction::AgeVerification{VerificationRegion::Uk, "x"},
       bytes({0x81, 0xaf, "AgeVerification", 0x82, 0xa6, "region", 0xa2, "Uk", 0xa6, "reason", 0xa1, "x"}), 37},
      {restriction::TimedBan{BanDetails{1700000000, std::nullopt, std::nullopt, true}},
       bytes({0x81, 0xa8, "TimedBan", 0x84, 0xaa, "expiryTime", 0xce, 0x65, 0x53,          0xf1,
              0x00, 0xa6, "reason",   0xc0, 0xa9, "subReason",  0xc0, 0xab, "isAutomated", 0xc3}),
       59},
      {restriction::TrustVendorRejected{}, bytes({0xb3, "TrustVendorRejected"}), 20},
      {restriction::Other{"x"}, bytes({0x81, 0xa5, "Other", 0xa1, "x"}), 9},
      {restriction::TimedBan{BanDetails{-1, "r", "s", false}},
       bytes({0x81, 0xa8, "TimedBan", 0x84, 0xaa, "expiryTime", 0xff, 0xa6, "reason", 0xa1, "r", 0xa9, "subReason",
              0xa1, "s", 0xab, "isAutomated", 0xc2}),
       57},
  };
  for (const auto& c : cases) {
    auto out = encode_restriction(c.value);
    ASSERT_TRUE(out);
    // Compared as hex text so that a mismatch prints readable bytes.
    EXPECT_EQ(hex(*out), hex(c.bytes));
    EXPECT_EQ(out->size(), c.size);
    auto back = decode_restriction(*out);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.value);
  }
}

TEST(StoreRecordsRestriction, ReaderFormsAndErrors) {
  auto read = [](const std::vector<std::uint8_t>& in) -> std::string {
    auto r = decode_restriction(in);
    if (!r) return r.error();
    // Must follow the order of the alternatives in Restriction, since index() picks the name.
    static const char* names[] = {"AgeVerification", "TimedBan", "TrustVendorRejected", "Other"};
    return names[r->index()];
  };
  // A bare number selects the variant by its index, and this one carries no data, so nothing needs
  // to follow.
  EXPECT_EQ(read(bytes({0x02})), "TrustVendorRejected");
  // The variant without data may also come as a map entry, but then its value has to be nil; a 1
  // there is refused further down.
  EXPECT_EQ(read(bytes({0x81, fixstr("TrustVendorRejected"), 0xc0})), "TrustVendorRejected");
  EXPECT_EQ(read(bytes({0x81, 0x03, fixstr("SHADOW")})), "Other");
  // The variant name may also arrive as binary data, here 5 bytes.
  EXPECT_EQ(read(bytes({0x81, 0xc4, 0x05, "Other", fixstr("x")})), "Other");
  // A variant that carries data cannot stand as a bare name. The text tells a variant that wraps
  // one value from one with named fields, such as AgeVerification below.
  EXPECT_EQ(read(bytes({fixstr("TimedBan")})), "invalid type: unit variant, expected newtype variant");
  EXPECT_EQ(read(bytes({fixstr("Other")})), "invalid type: unit variant, expected newtype variant");
  EXPECT_EQ(read(bytes({0xaf, "AgeVerification"})), "invalid type: unit variant, expected struct variant");
  EXPECT_EQ(read(bytes({fixstr("Banned")})),
            "unknown variant `Banned`, expected one of `AgeVerification`, `TimedBan`, `TrustVendorRejected`, `Other`");
  EXPECT_EQ(read(bytes({0x04})), "invalid value: integer `4`, expected variant index 0 <= i < 4");
  // An empty map names no variant, and the text for it speaks of an array length.
  EXPECT_EQ(read(bytes({0x80})), "array had incorrect length, expected 0");
  EXPECT_EQ(read(bytes({0x81, fixstr("TrustVendorRejected"), 0x01})), "wrong msgpack marker FixPos(1)");
  // The fields of a variant can come as an array too, so an empty array is reported by length and
  // the short map after it by the missing field.
  EXPECT_EQ(read(bytes({0x81, 0xaf, "AgeVerification", 0x90})),
            "invalid length 0, expected struct variant Restriction::AgeVerification with 2 elements");
  EXPECT_EQ(read(bytes({0x81, 0xaf, "AgeVerification", 0x81, fixstr("region"), fixstr("Uk")})),
            "missing field `reason`");

  // Regions: bare name or number, or a one-entry map to nil.
  auto region = [&](const std::vector<std::uint8_t>& value) {
    auto in =
        bytes({0x81, 0xaf, "AgeVerification", 0x82, fixstr("region"), BytePiece(value), fixstr("reason"), fixstr("r")});
    auto r = decode_restriction(in);
    if (!r) return std::string(r.error());
    return std::to_string(static_cast<int>(std::get<restriction::AgeVerification>(*r).region));
  };
  EXPECT_EQ(region(bytes({fixstr("Us")})), "3");
  EXPECT_EQ(region(bytes({0x04})), "4");
  EXPECT_EQ(region(bytes({0x81, fixstr("Br"), 0xc0})), "1");
  EXPECT_EQ(region(bytes({0x81, fixstr("Uk"), 0x01})), "wrong msgpack marker FixPos(1)");
  EXPECT_EQ(region(bytes({fixstr("Fr")})), "unknown variant `Fr`, expected one of `Uk`, `Br`, `Au`, `Us`, `Other`");
  // There are five regions, numbered 0 to 4, so 5 is the first number refused.
  EXPECT_EQ(region(bytes({0x05})), "invalid value: integer `5`, expected variant index 0 <= i < 5");
  EXPECT_EQ(region(bytes({0xc0})), "invalid type: unit value, expected variant identifier");
}

// Fills both optional parts, profile id and token, and nests a restriction with a negative expiry
// and an absent subReason, so a round trip goes through present and absent values at several
// depths.
StoredSession full_session() {
  return StoredSession{
      Credentials{"a@example.com", "p1", "REFRESH-SECRET"},
      StoredToken{"ACCESS-SECRET", 1700000000, restriction::TimedBan{BanDetails{-1, "spam", std::nullopt, true}}}};
}

TEST(StoreRecordsSession, WrittenForm) {
  // Absent optionals are written as nil and not left out, so the maps keep their 2 and 3 entries.
  const StoredSession bare{Credentials{"e", std::nullopt, "t"}, std::nullopt};
  auto out = encode_stored_session(bare);
  ASSERT_TRUE(out);
  EXPECT_EQ(hex(*out), hex(bytes({0x82, 0xab, "credentials", 0x83, fixstr("email"), fixstr("e"), fixstr("profile_id"),
                                  0xc0, fixstr("auth_token"), fixstr("t"), 0xa5, "token", 0xc0})));

  const StoredSession plain_token{Credentials{"e", "p", "t"}, StoredToken{"s", 1700000000, std::nullopt}};
  auto with_token = encode_stored_session(plain_token);
  ASSERT_TRUE(with_token);
  // The expiry 1700000000 is 0x6553f100 and takes the 32-bit unsigned marker 0xce. The restriction
  // key is present although its value is nil.
  EXPECT_EQ(hex(*with_token), hex(bytes({0x82,
                                         0xab,
                                         "credentials",
                                         0x83,
                                         fixstr("email"),
                                         fixstr("e"),
                                         fixstr("profile_id"),
                                         fixstr("p"),
                                         fixstr("auth_token"),
                                         fixstr("t"),
                                         0xa5,
                                         "token",
                                         0x83,
                                         fixstr("session_id"),
                                         fixstr("s"),
                                         fixstr("expires_at"),
                                         0xce,
                                         0x65,
                                         0x53,
                                         0xf1,
                                         0x00,
                                         fixstr("restriction"),
                                         0xc0})));

  // Covers a session without a token, one with a plain token, and one whose token carries a
  // restriction.
  for (const auto& s : {bare, plain_token, full_session()}) {
    auto bytes_of = encode_stored_session(s);
    ASSERT_TRUE(bytes_of);
    auto back = decode_stored_session(*bytes_of);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
  }
}

TEST(StoreRecordsSession, ReaderFormsAndErrors) {
  // Credentials in a loose form: keys out of order, no profile_id, and an unknown entry holding an
  // array with an empty map. The map still counts 3 entries.
  const auto creds =
      bytes({0x83, fixstr("auth_token"), fixstr("t"), fixstr("email"), fixstr("e"), fixstr("extra"), 0x91, 0x80});
  auto read = [](const std::vector<std::uint8_t>& in) { return decode_stored_session(in); };

  auto reordered =
      read(bytes({0x83, fixstr("token"), 0xc0, fixstr("other"), 0x01, 0xab, "credentials", BytePiece(creds)}));
  ASSERT_TRUE(reordered) << reordered.error();
  // The profile_id that was left out reads as nullopt, the same as a written nil.
  EXPECT_EQ(reordered->credentials, (Credentials{"e", std::nullopt, "t"}));
  EXPECT_FALSE(reordered->token);

  // The outer array holds credentials alone. The token comes last and may be missing in the
  // positional form too.
  auto only_credentials = read(bytes({0x91, 0x93, fixstr("e"), 0xc0, fixstr("t")}));
  ASSERT_TRUE(only_credentials) << only_credentials.error();
  EXPECT_FALSE(only_credentials->token);

  // A token of two values, session id and expiry, leaves the restriction empty.
  auto token_pair = read(bytes({0x92, 0x93, fixstr("e"), fixstr("p"), fixstr("t"), 0x92, fixstr("s"), 0x05}));
  ASSERT_TRUE(token_pair) << token_pair.error();
  ASSERT_TRUE(token_pair->token);
  EXPECT_EQ(token_pair->token->expires_at, 5u);
  EXPECT_FALSE(token_pair->token->restriction);

  EXPECT_EQ(error_of(read(bytes({0x91, 0x92, fixstr("e"), 0xc0}))),
            "invalid length 2, expected struct Credentials with 3 elements");
  // One value also reports length 2. The absent profile_id at position 1 is tolerated, and the
  // error comes at position 2, where auth_token is required.
  EXPECT_EQ(error_of(read(bytes({0x91, 0x91, fixstr("e")}))),
            "invalid length 2, expected struct Credentials with 3 elements");
  EXPECT_EQ(error_of(read(bytes({0x90}))), "invalid length 0, expected struct StoredSession with 2 elements");
  EXPECT_EQ(error_of(read(bytes({0x81, fixstr("token"), 0xc0}))), "missing field `credentials`");
  EXPECT_EQ(error_of(read(bytes({0x81, 0xab, "credentials", 0x81, fixstr("email"), fixstr("e")}))),
            "missing field `auth_token`");
  // A repeated known field is an error even with an identical value; the later one does not win.
  EXPECT_EQ(error_of(read(bytes({0x82, 0xab, "credentials", BytePiece(creds), 0xab, "credentials", BytePiece(creds)}))),
            "duplicate field `credentials`");
  EXPECT_EQ(error_of(read(bytes(
                {0x82, 0xab, "credentials", BytePiece(creds), fixstr("token"), 0x81, fixstr("expires_at"), 0x01}))),
            "missing field `session_id`");
  EXPECT_EQ(error_of(read(bytes({0xc0}))), "invalid type: unit value, expected struct StoredSession");
  // The string stands where a whole token record belongs, so the text names its type and not its
  // content.
  EXPECT_EQ(error_of(read(bytes({0x92, BytePiece(creds), fixstr("TimedBan")}))),
            "invalid type: string, expected struct StoredToken");
  // Here the same name sits in the restriction slot of a token array and fails with the
  // restriction reader's own text.
  EXPECT_EQ(error_of(read(bytes({0x92, BytePiece(creds), 0x93, fixstr("s"), 0x01, fixstr("TimedBan")}))),
            "invalid type: unit variant, expected newtype variant");
  EXPECT_EQ(error_of(read(bytes({0x92, BytePiece(creds), 0x93, fixstr("s"), 0x01, 0xaf, "AgeVerification"}))),
            "invalid type: unit variant, expected struct variant");
  // The restriction can be given by number inside a token as well: 2 is TrustVendorRejected.
  auto vendor = read(bytes({0x92, BytePiece(creds), 0x93, fixstr("s"), 0x01, 0x02}));
  ASSERT_TRUE(vendor) << vendor.error();
  EXPECT_EQ(vendor->token->restriction, Restriction{restriction::TrustVendorRejected{}});
}

TEST(StoreRecordsSession, ErrorTextsNeverCarryTokens) {
  // Tokens where numbers belong, and a token where a record belongs.
  const std::vector<std::vector<std::uint8_t>> broken = {
      bytes({0x92, 0x93, fixstr("e"), 0xc0, fixstr("REFRESH-SECRET"), 0x92, fixstr("ACCESS-SECRET"),
             fixstr("ACCESS-SECRET")}),
      bytes({0x92, fixstr("REFRESH-SECRET"), 0xc0}),
      bytes({0x81, fixstr("key"), fixstr("KEY-SECRET")}),
  };
  for (const auto& in : broken) {
    // Both decoders get each input, so a token is also met by a reader that expects a different
    // record.
    auto s = decode_stored_session(in);
    auto k = decode_device_signing_key(in);
    for (const std::string& err : {error_of(s), error_of(k)}) {
      EXPECT_EQ(err.find("SECRET"), std::string::npos) << err;
    }
  }
}

TEST(StoreRecordsBanDetails, DefaultsAndPositions) {
  // Wraps the given details in a TimedBan, because ban details are read here as part of a
  // restriction.
  auto ban = [](const std::vector<std::uint8_t>& details) {
    return decode_restriction(bytes({0x81, 0xa8, "TimedBan", BytePiece(details)}));
  };
  auto automated_only = ban(bytes({0x81, fixstr("isAutomated"), 0xc3}));
  ASSERT_TRUE(automated_only) << automated_only.error();
  EXPECT_EQ(std::get<restriction::TimedBan>(*automated_only).details,
            (BanDetails{std::nullopt, std::nullopt, std::nullopt, true}));
  // In the map form no field is required: an empty map gives absent values and isAutomated false.
  auto empty = ban(bytes({0x80}));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(std::get<restriction::TimedBan>(*empty).details.isAutomated);
  // 0xd0 0x9c is a signed byte, 0x9c - 256 = -100. The missing fourth value leaves isAutomated
  // false.
  auto three = ban(bytes({0x93, 0xd0, 0x9c, 0xc0, fixstr("s")}));
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ(std::get<restriction::TimedBan>(*three).details, (BanDetails{-100, std::nullopt, "s", false}));
  // The array form is stricter than the map form: isAutomated may be missing at the end, but the
  // three values before it must be there, if only as nil.
  EXPECT_EQ(error_of(ban(bytes({0x92, 0x01, 0xc0}))), "invalid length 2, expected struct BanDetails with 4 elements");
  EXPECT_EQ(error_of(ban(bytes({0xc4, 0x01, 0x05}))), "invalid length 1, expected struct BanDetails with 4 elements");
  // 0xcf with eight 0xff bytes is the largest unsigned 64-bit value. It does not fit the signed
  // expiry and must not wrap round to -1.
  EXPECT_EQ(error_of(ban(bytes({0x81, fixstr("expiryTime"), 0xcf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}))),
            "invalid value: integer `18446744073709551615`, expected i64");
}

TEST(StoreRecordsAccounts, IndexAndSavedAccount) {
  const AccountIndex rows{{"A", "a@x", 5}, {"B", "b@x", 300}};
  auto index = encode_account_index(rows);
  ASSERT_TRUE(index);
  // Numbers take their shortest form: 5 is a single byte, while 300 is 0x012c behind the 16-bit
  // marker 0xcd.
  EXPECT_EQ(hex(*index),
            hex(bytes({0x92,    0x83,          0xa9, "profileId",  fixstr("A"), 0xa5,        "email",     fixstr("a@x"),
                       0xaa,    "lastUsedAt",  0x05, 0x83,         0xa9,        "profileId", fixstr("B"), 0xa5,
                       "email", fixstr("b@x"), 0xaa, "lastUsedAt", 0xcd,        0x01,        0x2c})));
  auto back = decode_account_index(*index);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, rows);

  // Binary data of length zero reads as a list without rows, the same as the empty array below.
  auto empty_bin = decode_account_index(bytes({0xc4, 0x00}));
  ASSERT_TRUE(empty_bin);
  EXPECT_TRUE(empty_bin->empty());
  EXPECT_TRUE(decode_account_index(bytes({0x90})));
  // No bytes at all is an error, so a file of length zero is not taken for an empty index.
  EXPECT_EQ(error_of(decode_account_index(bytes({}))), "IO error while reading marker: failed to fill whole buffer");
  EXPECT_EQ(error_of(decode_account_index(
                bytes({0x91, 0x82, fixstr("profileId"), fixstr("A"), fixstr("email"), fixstr("a")}))),
            "missing field `lastUsedAt`");
  EXPECT_EQ(error_of(decode_account_index(bytes({0x91, 0x92, fixstr("A"), fixstr("a")}))),
            "invalid length 2, expected struct SavedAccountMeta with 3 elements");
  // The binary byte becomes the list's first row, the integer 65, which is not a record.
  EXPECT_EQ(error_of(decode_account_index(bytes({0xc4, 0x01, 0x41}))),
            "invalid type: integer `65`, expected struct SavedAccountMeta");

  const SavedAccount account{full_session(), desktop_identity()};
  auto saved = encode_saved_account(account);
  ASSERT_TRUE(saved);
  auto session = encode_stored_session(account.session);
  auto device = encode_device_info(account.device);
  // The session and device encodings are placed inside as they are, with no length or wrapper
  // around them, so their own encoders can supply the expected bytes.
  EXPECT_EQ(*saved, bytes({0x82, 0xa7, 0x73, 0x65, 0x73, 0x73, 0x69, 0x6f, 0x6e, BytePiece(*session), 0xa6, 0x64, 0x65,
                           0x76, 0x69, 0x63, 0x65, BytePiece(*device)}));
  auto loaded = decode_saved_account(*saved);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, account);
  EXPECT_EQ(error_of(decode_saved_account(bytes({0x81, fixstr("session"), BytePiece(*session)}))),
            "missing field `device`");
  EXPECT_EQ(error_of(decode_saved_account(bytes({0x91, BytePiece(*session)}))),
            "invalid length 1, expected struct SavedAccount with 2 elements");

  // A file cut short anywhere fails with an input error, never a partial record.
  for (std::size_t n = 0; n < saved->size(); ++n) {
    const std::vector<std::uint8_t> prefix(saved->begin(), saved->begin() + n);
    const std::string err = error_of(decode_saved_account(prefix));
    EXPECT_TRUE(err == "IO error while reading marker: failed to fill whole buffer" ||
                err == "IO error while reading data: failed to fill whole buffer" ||
                err == "IO error while reading data: unexpected end of file")
        << n << ": " << err;
  }
}

TEST(StoreRecordsBinaryAnswers, StatusBodyAndFriends) {
  // The status 200 needs the marker 0xcc because a single byte holds values up to 127. The body is
  // binary data with an 8-bit length.
  EXPECT_EQ(hex(*encode_status_body({200, {0x6f, 0x6b}})), "82 a6 73 74 61 74 75 73 cc c8 a4 62 6f 64 79 c4 02 6f 6b");
  // 100 fits in one byte, 0x64, and an empty body is still written as binary data of length 0.
  EXPECT_EQ(hex(*encode_status_body({100, {}})), "82 a6 73 74 61 74 75 73 64 a4 62 6f 64 79 c4 00");
  auto big = encode_status_body({404, Bytes(256, 1)});
  // 256 is the first body size that needs a 16-bit length. The 19 bytes are map header 1, status
  // key 7, 404 as cd 01 94 3, body key 5 and binary header 3.
  EXPECT_EQ(hex(Bytes(big->begin(), big->begin() + 19)), "82 a6 73 74 61 74 75 73 cd 01 94 a4 62 6f 64 79 c5 01 00");
  auto huge = encode_status_body({200, Bytes(65536, 1)});
  // The binary header starts at offset 15, after 1 + 7 + 2 + 5 bytes. 65536 no longer fits in 16
  // bits, so c6 carries a 32-bit length.
  EXPECT_EQ(hex(Bytes(huge->begin() + 15, huge->begin() + 20)), "c6 00 01 00 00");

  // An absent window is written as a bare nil, not as an empty map.
  EXPECT_EQ(hex(*encode_decode_window(std::nullopt)), "c0");
  DecodeWindow w{"avc1.64001f", {}, 1920, 1080, 90, -33, 0, {}};
  auto window = encode_decode_window(w);
  ASSERT_TRUE(window);
  // The eight fields are written even when empty or zero. 1920 is 0x0780 and 1080 is 0x0438. A
  // lead of -33 is one below the single-byte range, which ends at -32, so it takes 0xd0 and 0xdf.
  EXPECT_EQ(*window, bytes({0x88,
                            fixstr("codec"),
                            fixstr("avc1.64001f"),
                            fixstr("description"),
                            0xc4,
                            0x00,
                            fixstr("codedWidth"),
                            0xcd,
                            0x07,
                            0x80,
                            fixstr("codedHeight"),
                            0xcd,
                            0x04,
                            0x38,
                            fixstr("rotation"),
                            0x5a,
                            fixstr("leadUs"),
                            0xd0,
                            0xdf,
                            fixstr("total"),
                            0x00,
                            fixstr("samples"),
                            0x90}));
  w.leadUs = 0;
  w.samples = {DecodedSample{{1, 2}, -1, 33366, true}};
  w.total = 1;
  auto with_sample = encode_decode_window(w);
  // A timestamp of -1 still fits one byte, 0xff, and the duration 33366 is 0x8256 behind the
  // 16-bit marker.
  const auto sample = bytes({0x84, fixstr("data"), 0xc4, 0x02, 0x01, 0x02, fixstr("timestampUs"), 0xff,
                             fixstr("durationUs"), 0xcd, 0x82, 0x56, fixstr("key"), 0xc3});
  EXPECT_EQ(*encode_video_sample(w.samples[0]), sample);
  const auto tail = bytes({fixstr("leadUs"), 0x00, fixstr("total"), 0x01, fixstr("samples"), 0x91, BytePiece(sample)});
  // The fields before leadUs are the same as in the window above, so the ending is enough. It
  // shows the sample nested in the list exactly as its own encoder writes it.
  EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), with_sample->rbegin()));

  // The body is binary data while the content type is a string, so the image bytes need not be
  // valid UTF-8.
  EXPECT_EQ(*encode_sanitized_media({{0xff, 0xd8}, "image/jpeg"}),
            bytes({0x82, fixstr("body"), 0xc4, 0x02, 0xff, 0xd8, 0xab, "contentType", 0xaa, "image/jpeg"}));
}

}  // namespace
