// The desktop identity, the field sanitiser and the default headers with their order
// and byte checks.

#include "api_client/device.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qarvo::api_client {
namespace {

// Pins all three inputs of the device record: the id, random bytes that are all 0xff, and the
// zone. Passing nullopt plays a system that reports no zone name. The lambdas copy their values,
// so the result may outlive the arguments.
DeviceEntropy fixed_entropy(std::uint64_t id, std::optional<std::string> zone) {
  DeviceEntropy e;
  e.random_u64 = [id] { return id; };
  e.random_bytes = [](std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = 0xff;
  };
  e.time_zone_name = [zone] { return zone; };
  return e;
}

TEST(DeviceIdentity, DesktopRecord) {
  auto info = desktop_device_info(fixed_entropy(255, "America/Argentina/Buenos_Aires"));
  EXPECT_EQ(info.device_type, 2);
  EXPECT_EQ(info.device_id, "00000000000000ff");
  EXPECT_EQ(info.os, "Windows");
  EXPECT_EQ(info.screen_resolution, "00x00");
  EXPECT_EQ(info.total_ram, "0");
  // With all-ones input, the only digits that are not f are those the UUID format fixes: the
  // version digit 4, and the variant digit, where binary 1111 becomes 10xx, giving b.
  EXPECT_EQ(info.advertising_id, "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(info.device_model, "PC");
  EXPECT_EQ(info.manufacturer, "unknown");
  EXPECT_EQ(info.timezone, "America/Argentina/Buenos_Aires");
  EXPECT_EQ(info.locale, "en_US");
  EXPECT_EQ(info.accept_language, "en-US");
  EXPECT_EQ(info.build_id, "");
  // Uses all 64 bits with the highest digit first, so a truncated or byte-swapped id would show.
  EXPECT_EQ(format_device_id(0xfedcba9876543210ull), "fedcba9876543210");
}

TEST(DeviceIdentity, RealRandomnessGivesWellFormedIds) {
  auto a = desktop_device_info();
  auto b = desktop_device_info();
  EXPECT_EQ(a.device_id.size(), 16u);
  EXPECT_NE(a.device_id, b.device_id);
  ASSERT_EQ(a.advertising_id.size(), 36u);
  // Index 14 is the version digit, after groups of 8 and 4 and two hyphens; index 19 is the
  // variant digit, which may be 8, 9, a or b.
  EXPECT_EQ(a.advertising_id[14], '4');
  EXPECT_NE(std::string("89ab").find(a.advertising_id[19]), std::string::npos);
  // The zone comes from the machine running the test, so only its form can be checked.
  EXPECT_TRUE(acceptable_time_zone_name(a.timezone));
}

TEST(DeviceIdentity, TimeZoneNames) {
  for (std::string ok : {"America/Argentina/Buenos_Aires", "Etc/GMT+3", "Etc/GMT-14", "UTC"})
    EXPECT_EQ(desktop_device_info(fixed_entropy(1, ok)).timezone, ok);
  // Empty, a space, a dot, a colon, a non-ASCII letter and no name at all each fall back to UTC
  // instead of failing.
  for (std::optional<std::string> bad : std::initializer_list<std::optional<std::string>>{
           std::string(""), std::string("Europe/New York"), std::string("Etc/GMT.5"), std::string("A:B"),
           std::string("Europe/Z\xc3\xbcrich"), std::nullopt})
    EXPECT_EQ(desktop_device_info(fixed_entropy(1, bad)).timezone, "UTC");
}

TEST(DeviceIdentity, SystemZoneFromTz) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  // The POSIX leading colon and the zoneinfo directory are both stripped, leaving the bare zone
  // name.
  setenv("TZ", ":/usr/share/zoneinfo/Asia/Tokyo", 1);
  EXPECT_EQ(system_time_zone_name(), "Asia/Tokyo");
  setenv("TZ", "Europe/Paris", 1);
  EXPECT_EQ(system_time_zone_name(), "Europe/Paris");
  // TZ belongs to the whole process, so later tests would see the change. Testing the pointer and
  // not the text keeps an unset variable apart from an empty one.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
}

TEST(DeviceIdentity, Sanitiser) {
  // The semicolon separates the fields of l-device-info, so one inside a value becomes a space.
  // Trimming comes after that: \" a;b \" turns into \" a b \" and then \"a b\", and two semicolons
  // end up as nothing.
  EXPECT_EQ(sanitize_device_field(" a;b "), "a b");
  EXPECT_EQ(sanitize_device_field(";;"), "");
  // Trimming covers Unicode spaces as well, here U+00A0 at the end and U+2003 at the start below,
  // while the letter ü is kept.
  EXPECT_EQ(sanitize_device_field("PC;\xc2\xa0"), "PC");
  EXPECT_EQ(sanitize_device_field("\xe2\x80\x83Z\xc3\xbc"), "Z\xc3\xbc");
}

TEST(DefaultHeaders, OrderWithAndWithoutToken) {
  DeviceInfo info = desktop_device_info(fixed_entropy(255, "UTC"));
  auto with = default_headers(info, "ua", "Bearer t", "[FREE]");
  ASSERT_TRUE(with.ok());
  HeaderList expected = {{"authorization", "Bearer t"},
                         {"l-time-zone", "UTC"},
                         {"l-qarvo-roles", "[FREE]"},
                         {"l-device-info", "00000000000000ff;GLOBAL;2;0;00x00;ffffffff-ffff-4fff-bfff-ffffffffffff"},
                         {"accept", "application/json"},
                         {"user-agent", "ua"},
                         {"l-locale", "en_US"},
                         {"accept-language", "en-US"},
                         {"accept-encoding", "gzip"}};
  EXPECT_EQ(with.value(), expected);

  auto without = default_headers(info, "ua", std::nullopt, std::nullopt);
  ASSERT_TRUE(without.ok());
  // The nine headers above less authorization and l-qarvo-roles, which are left out when their
  // values are absent.
  EXPECT_EQ(without->size(), 7u);
  EXPECT_EQ(without->front().name, "l-time-zone");

  // An empty authorization is not an absent one: the header is sent with an empty value. With no
  // roles header, l-device-info moves up to index 2.
  auto empty_auth = default_headers(info, "ua", "", std::nullopt);
  ASSERT_TRUE(empty_auth.ok());
  EXPECT_EQ(empty_auth->front(), (net::Header{"authorization", ""}));
  EXPECT_EQ((*empty_auth)[2].name, "l-device-info");
}

TEST(DefaultHeaders, ControlBytesFailTabAndHighBytesPass) {
  DeviceInfo info = desktop_device_info(fixed_entropy(1, "UTC"));
  const ApiError expected = http_error("invalid header value: failed to parse header value");
  auto bad_locale = info;
  bad_locale.locale = "en\nUS";
  EXPECT_EQ(default_headers(bad_locale, "ua", std::nullopt, std::nullopt).error(), expected);
  EXPECT_EQ(api_error_display(expected), "HTTP error: invalid header value: failed to parse header value");
  EXPECT_FALSE(default_headers(info, "ua\x7f", std::nullopt, std::nullopt).ok());
  // The explicit length carries the zero byte into the view; a plain literal would end at a.
  EXPECT_FALSE(default_headers(info, "ua", std::string_view("a\0b", 3), std::nullopt).ok());
  auto odd_zone = info;
  // Set on the record directly, because desktop_device_info would have replaced this name with
  // UTC. It shows that the header check itself lets tabs and bytes from 0x80 up through.
  odd_zone.timezone = "Europe/Z\xc3\xbcrich\tx";
  auto ok = default_headers(odd_zone, "ua", std::nullopt, std::nullopt);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->front().value, "Europe/Z\xc3\xbcrich\tx");
}

TEST(HeaderSteps, RequirementAndPlacement) {
  HeaderList r;
  device_info_requirement_header(r, DeviceInfoRequirement::NotRequired);
  EXPECT_TRUE(r.empty());
  device_info_requirement_header(r, DeviceInfoRequirement::Real);
  EXPECT_EQ(r, (HeaderList{{"requirerealdeviceinfo", "true"}}));
  HeaderList a;
  device_info_requirement_header(a, DeviceInfoRequirement::Anonymous);
  EXPECT_EQ(a, (HeaderList{{"requireanondeviceinfo", "true"}}));

  // Two names differ only in case, so they count as one header: the later value 2 wins but stays
  // in the first one's place. Accept-encoding is moved from the front to the end.
  HeaderList list = {{"accept-encoding", "gzip"}, {"x-a", "1"}, {"X-A", "2"}, {"x-b", "3"}};
  HeaderList without;
  apply_headers_without_body(without, list);
  EXPECT_EQ(without, (HeaderList{{"x-a", "2"}, {"x-b", "3"}, {"accept-encoding", "gzip"}}));
  HeaderList unchanged = {{"x", "1"}};
  apply_headers_without_body(unchanged, {});
  EXPECT_EQ(unchanged, (HeaderList{{"x", "1"}}));

  HeaderList with;
  // The body's own headers go after the caller's and before accept-encoding, which stays last.
  apply_headers_and_body(with, list, "application/json; charset=utf-8", 17);
  EXPECT_EQ(with, (HeaderList{{"x-a", "2"},
                              {"x-b", "3"},
                              {"content-type", "application/json; charset=utf-8"},
                              {"content-length", "17"},
                              {"accept-encoding", "gzip"}}));
}

}  // namespace
}  // namespace qarvo::api_client
