// Media addresses: the four path forms, strict unpadded base64url, the folder and file
// name rules, content types, cache keys, hosts and the path of a whole address.

#include "src/features/media_proxy/addresses.hpp"
#include "codec/text.hpp"

#include <gtest/gtest.h>

namespace mp = qarvo::app::media_proxy;

namespace {

std::string b64(std::string_view s) { return qarvo::codec::text::base64url_encode(s); }
// 32 lowercase hex digits, the form a media file name must have; tests derive bad names from it by
// small changes.
const std::string kFile = "0123456789abcdef0123456789abcdef";

TEST(MediaAddresses, RemoteForms) {
  struct Case {
    std::string path;
    std::optional<mp::RemoteTarget> want;
  };
  const std::string url = "https://media.example/a.png?x=1";
  const std::vector<Case> cases = {
      {"/i" + b64(url), mp::RemoteTarget{url, false}},
      {"/v" + b64(url), mp::RemoteTarget{url, true}},
      {"/i" + b64("https://"), mp::RemoteTarget{"https://", false}},
      {"/i", std::nullopt},                   // empty text is no https URL
      {"/i" + b64(url) + "=", std::nullopt},  // padding
      {"/i" + b64("https://a/?>>>"), mp::RemoteTarget{"https://a/?>>>", false}},
      {"/I" + b64(url), std::nullopt},
      {"/x" + b64(url), std::nullopt},
      {"/l" + b64(url), std::nullopt},
      {"/i" + b64("http://media.example/a.png"), std::nullopt},
      {"/i" + b64("HTTPS://media.example/a.png"), std::nullopt},
      {"/i" + b64("\xff\xfe https://x"), std::nullopt},  // not UTF-8
      {"i" + b64(url), std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mp::parse_remote_target(c.path), c.want) << c.path;

  // The alphabet is base64url's: "+" and "/" in their place refuse the address, and
  // so do a single leftover character and non-zero trailing bits.
  auto encoded = b64("https://a/?>>>");
  // Guards the test itself: the bytes "/?>" encode to "Lz8-", which gives the swap below something
  // to change. A sample without "-" or "_" would stay valid and prove nothing.
  ASSERT_NE(encoded.find_first_of("-_"), std::string::npos);
  auto standard = encoded;
  for (auto& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  EXPECT_FALSE(mp::parse_remote_target("/i" + standard));
  // "QUJD" decodes to "ABC", but the single "R" left over carries 6 bits, too few for a byte.
  EXPECT_FALSE(qarvo::codec::text::base64url_decode("QUJDR"));
  EXPECT_FALSE(qarvo::codec::text::base64url_decode("QR"));  // "Q" then bits left over that are not zero
  // "QQ" holds the 8 bits of "A" followed by four zero bits, so unlike "QR" it is the one accepted
  // spelling.
  EXPECT_EQ(qarvo::codec::text::base64url_decode("QQ"), "A");
  EXPECT_EQ(qarvo::codec::text::base64url_decode(""), "");
}

TEST(MediaAddresses, LocalForms) {
  struct Case {
    std::string text;
    char kind;
    std::optional<mp::LocalTarget> want;
  };
  // "image/" plus 58 letters makes 64 characters, the longest content type kept; the case with one
  // more "a" loses its type.
  const std::string mime64 = "image/" + std::string(58, 'a');
  // Faults are treated in two ways. A bad folder, separator or file name refuses the whole
  // address, while a content type that is empty, too long, has parameters or lacks a slash is only
  // dropped, and the target stays usable. The flag at the end of a target is true for the "m" form
  // and false for "l".
  const std::vector<Case> cases = {
      {"media-p1/" + kFile, 'l', mp::LocalTarget{"media-p1", kFile, std::nullopt, false}},
      {"media-p1/" + kFile + "|image/jpeg", 'm', mp::LocalTarget{"media-p1", kFile, "image/jpeg", true}},
      {"media-p1/" + kFile + "|image/jpeg; q=1", 'l', mp::LocalTarget{"media-p1", kFile, std::nullopt, false}},
      {"media-p1/" + kFile + "|imagejpeg", 'l', mp::LocalTarget{"media-p1", kFile, std::nullopt, false}},
      {"media-p1/" + kFile + "|", 'l', mp::LocalTarget{"media-p1", kFile, std::nullopt, false}},
      {"media-p1/" + kFile + "|" + mime64, 'l', mp::LocalTarget{"media-p1", kFile, mime64, false}},
      {"media-p1/" + kFile + "|" + mime64 + "a", 'l', mp::LocalTarget{"media-p1", kFile, std::nullopt, false}},
      {"media-p1/x/" + kFile, 'l', std::nullopt},
      {"Media-p1/" + kFile, 'l', std::nullopt},
      {"media-p1" + kFile, 'l', std::nullopt},
      {"media-p1/0123456789ABCDEF0123456789abcdef", 'l', std::nullopt},
      {"media-p1/" + kFile, 'i', std::nullopt},
  };
  // The form letter stays outside the encoding; only the folder, file and type text is base64url.
  for (const auto& c : cases)
    EXPECT_EQ(mp::parse_local_target(std::string("/") + c.kind + b64(c.text)), c.want) << c.text;
}

TEST(MediaAddresses, FolderAndFileNames) {
  for (std::string_view ok : {"media", "media-abc_DEF-09", "mediaX"}) EXPECT_TRUE(mp::is_media_folder_name(ok)) << ok;
  for (std::string_view bad :
       {"", "medi", "Media-1", "MEDIA", "xmedia", "media.x", "media/x", "media\\x", "media x", "media-\xc3\xa9"})
    EXPECT_FALSE(mp::is_media_folder_name(bad)) << bad;
  // "media" plus 75 letters is 80 characters, the longest folder name allowed; 81 is refused.
  EXPECT_TRUE(mp::is_media_folder_name("media" + std::string(75, 'a')));
  EXPECT_FALSE(mp::is_media_folder_name("media" + std::string(76, 'a')));

  EXPECT_TRUE(mp::is_media_file_name(kFile));
  // One character short, one too many, an uppercase digit, a letter beyond "f" and an added
  // extension: the whole name must match, not just a part of it.
  for (const std::string& bad :
       std::vector<std::string>{kFile.substr(1), kFile + "0", "0123456789Abcdef0123456789abcdef",
                                "0123456789abcdeg0123456789abcdef", kFile + ".part"})
    EXPECT_FALSE(mp::is_media_file_name(bad)) << bad;
}

TEST(MediaAddresses, KeysHostsAndPaths) {
  // These two differ only in Expires and Signature, as when one file is signed twice, and must
  // share a cache key.
  const std::string signed1 = "https://d1.cloudfront.net/a/b.jpg?Expires=1&Signature=abc&Key-Pair-Id=k";
  const std::string signed2 = "https://d1.cloudfront.net/a/b.jpg?Expires=2&Signature=xyz&Key-Pair-Id=k";
  EXPECT_EQ(mp::media_cache_key(signed1), "https://d1.cloudfront.net/a/b.jpg");
  EXPECT_EQ(mp::media_cache_key(signed1), mp::media_cache_key(signed2));
  // The query is dropped only when the host is a CloudFront one and a parameter named exactly
  // "Signature" is present. Otherwise it may select different content, such as a width, and stays
  // in the key.
  EXPECT_EQ(mp::media_cache_key("https://d1.cloudfront.net/a.jpg?w=10"), "https://d1.cloudfront.net/a.jpg?w=10");
  EXPECT_EQ(mp::media_cache_key("https://other.example/a.jpg?Signature=1"), "https://other.example/a.jpg?Signature=1");
  EXPECT_EQ(mp::media_cache_key("https://d1.cloudfront.net/a.jpg?signature=1"),
            "https://d1.cloudfront.net/a.jpg?signature=1");

  // The port is part of the host text. An address with a scheme but no host gives an empty string,
  // while text without a scheme gives "unknown".
  EXPECT_EQ(mp::media_url_host("https://media.example:8443/a/b/c.png"), "media.example:8443");
  EXPECT_EQ(mp::media_url_host("https://"), "");
  EXPECT_EQ(mp::media_url_host("no scheme"), "unknown");

  // The path ends before the query or fragment. An address without a path, or a bare path without
  // a scheme and host, gives no result.
  EXPECT_EQ(mp::proxied_path("http://tzmedia.localhost/iAbC?x=1#f"), "/iAbC");
  EXPECT_EQ(mp::proxied_path("tzmedia://localhost/vQQ"), "/vQQ");
  EXPECT_EQ(mp::proxied_path("http://tzmedia.localhost"), std::nullopt);
  EXPECT_EQ(mp::proxied_path("/iAbC"), std::nullopt);
}

}  // namespace
