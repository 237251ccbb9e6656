// The request entry and local files: refusals in their order, the sandbox header on
// every answer, and real files in a media folder served whole and in windows.

#include "codec/text.hpp"
#include "tests/media_proxy/fake_upstream.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace mp = qarvo::app::media_proxy;
using namespace qarvo::testing;

namespace {

// Thirty-two lowercase hex characters, a form of name the proxy accepts. The entry test also asks
// for media-p1/x, whose short name is answered 400.
const std::string kName = "0123456789abcdef0123456789abcdef";

// Builds the address of a local file: a slash, the kind letter, then base64url of "dir/name", with
// "|mime" added only when a type is given. For example media-p1, kName and image/jpeg encode
// "media-p1/0123456789abcdef0123456789abcdef|image/jpeg". An empty mime leaves the bar out as
// well.
std::string local(char kind, const std::string& dir, const std::string& name, const std::string& mime = "") {
  return std::string("/") + kind +
         qarvo::codec::text::base64url_encode(dir + "/" + name + (mime.empty() ? "" : "|" + mime));
}

// Byte i holds i * 7 modulo 256, so a served window shows which offset it began at: byte 100 is
// 700 mod 256 = 188. The pattern repeats every 256 bytes. The temporary stream closes at the end
// of its statement, so the file is complete before a request can read it.
void write_sized_file(const std::filesystem::path& p, std::size_t n) {
  std::filesystem::create_directories(p.parent_path());
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7);
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(n));
}

TEST(MediaLocal, EntryRefusesAndAlwaysSandboxes) {
  ProxyRig rig;
  const auto file = local('l', "media-p1", kName);
  write_sized_file(rig.data / "media-p1" / kName, 10);
  // The file exists and its address is valid, so the 403 comes from the label alone. The near
  // misses show that the comparison is exact: a capital letter, a trailing digit or an empty label
  // is enough to be refused.
  for (std::string label : {"Main", "main2", ""}) {
    auto a = rig.get(file, std::nullopt, "GET", label);
    EXPECT_EQ(a.status, 403) << label;
    EXPECT_EQ(header(a, "cache-control"), "no-store");
    EXPECT_EQ(header(a, "content-security-policy"), "sandbox");
  }
  // Lowercase "get" is refused too, so the method is compared with its case.
  for (std::string method : {"POST", "OPTIONS", "get"}) EXPECT_EQ(rig.get(file, std::nullopt, method).status, 405);
  // The last address is proper base64url. It is the decoded name, x, that gets it refused, not the
  // encoding.
  for (std::string path :
       std::vector<std::string>{"/", "/x", "/i", "/l" + qarvo::codec::text::base64url_encode("media-p1/x")})
    EXPECT_EQ(rig.get(path).status, 400) << path;
  // A query does not change the address; HEAD is served without a body.
  EXPECT_EQ(rig.get(file + "?v=2").status, 200);
  // The same range on a GET gives 206 further down, but here HEAD ignores it: the status is 200
  // and the length is that of the whole ten-byte file.
  auto head = rig.get(file, "bytes=0-1", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(header(head, "content-length"), "10");
  EXPECT_EQ(header(head, "content-range"), "<none>");
  EXPECT_TRUE(head.body.empty());
  // A Range with a byte outside visible ASCII counts as none; a tab is passed on (and
  // then makes the range unreadable, which is a whole answer too).
  EXPECT_EQ(rig.get(file, std::string("bytes=0-1\x7f")).status, 200);
  // The odd byte stands last in its literal because a hex escape takes in all the hex digits that
  // follow it.
  EXPECT_EQ(rig.get(file, std::string("bytes=0-1\x80")).status, 200);
  // The same text without the extra byte gives 206, so that byte alone turned the answers above
  // into whole ones.
  EXPECT_EQ(rig.get(file, std::string("bytes=0-1")).status, 206);
  // Looking a header up by name would not show a duplicate, so the entries are counted, once for a
  // served file and once for a refused address.
  for (const auto& a : {rig.get(file), rig.get("/nothing")})
    EXPECT_EQ(std::count_if(a.headers.begin(), a.headers.end(),
                            [](const auto& h) { return h.first == "content-security-policy"; }),
              1);
}

TEST(MediaLocal, WholeFileAnswers) {
  ProxyRig rig;
  write_sized_file(rig.data / "media-p1" / kName, 5000);
  const auto file = local('l', "media-p1", kName, "image/jpeg");
  auto whole = rig.get(file);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), 5000u);
  EXPECT_EQ(header(whole, "content-type"), "image/jpeg");
  auto tail = rig.get(file, "bytes=4000-");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(header(tail, "content-range"), "bytes 4000-4999/5000");
  // The last byte of 5000 has offset 4999, so a start of 5000 is one past the end and cannot be
  // satisfied. The 416 still names the size so that the client can ask again.
  auto past = rig.get(file, "bytes=5000-");
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(header(past, "content-range"), "bytes */5000");
  EXPECT_EQ(header(past, "accept-ranges"), "bytes");
  // With no type in the address the answer falls back to the generic one.
  EXPECT_EQ(header(rig.get(local('l', "media-p1", kName)), "content-type"), "application/octet-stream");
}

TEST(MediaLocal, WindowedAnswers) {
  ProxyRig rig;
  write_sized_file(rig.data / "media-p1" / kName, 10'000'000);
  // Replacing the first character with f keeps the name at 32 hex characters, so this empty file
  // has an address as valid as the other one.
  write_sized_file(rig.data / "media-p1" / ("f" + kName.substr(1)), 0);
  const auto file = local('m', "media-p1", kName, "video/mp4");
  struct Case {
    std::optional<std::string> range;
    int status;
    std::string content_range;
    std::size_t length;
  };
  // A window ends at the smallest of the asked end, start + 2097151 and the last byte. From
  // 9000000 only 1000000 bytes remain, and the suffix -10 starts at 10000000 - 10 = 9999990.
  // Several ranges at once count as no range and give the first window. The end
  // 18446744073709551615 is the largest 64-bit value, so adding one to it before clamping would
  // wrap to zero.
  const std::vector<Case> cases = {
      {std::nullopt, 206, "bytes 0-2097151/10000000", 2097152},
      {"bytes=9000000-", 206, "bytes 9000000-9999999/10000000", 1000000},
      {"bytes=100-199", 206, "bytes 100-199/10000000", 100},
      {"bytes=-10", 206, "bytes 9999990-9999999/10000000", 10},
      {"bytes=0-9,20-29", 206, "bytes 0-2097151/10000000", 2097152},
      {"bytes=0-18446744073709551615", 206, "bytes 0-2097151/10000000", 2097152},
      {"bytes=10000000-", 416, "bytes */10000000", 0},
  };
  for (const auto& c : cases) {
    auto a = rig.get(file, c.range);
    SCOPED_TRACE(c.range.value_or("none"));
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(header(a, "content-range"), c.content_range);
    EXPECT_EQ(a.body.size(), c.length);
    // Unlike the 416 of a file served whole, this one carries no accept-ranges header.
    if (c.status == 416) {
      EXPECT_EQ(header(a, "accept-ranges"), "<none>");
    }
  }
  auto first = rig.get(file, "bytes=100-199");
  // The lengths above would also match a window cut from the wrong place; the first byte ties it
  // to offset 100.
  EXPECT_EQ(first.body[0], static_cast<std::uint8_t>(100 * 7));
  // A windowed answer needs at least one byte to name in content-range, so an empty file gives 416
  // even when no range was asked for.
  auto empty = rig.get(local('m', "media-p1", "f" + kName.substr(1)));
  EXPECT_EQ(empty.status, 416);
  EXPECT_EQ(header(empty, "content-range"), "bytes */0");
}

TEST(MediaLocal, MissingLinkedAndOddFiles) {
  ProxyRig rig;
  EXPECT_EQ(rig.get(local('l', "media-none", kName)).status, 404);
  // The folder now exists and holds a file, but not the one asked for, so the 404 below is about
  // the name and not the folder.
  write_sized_file(rig.data / "media-p1" / "secret", 20);
  std::filesystem::create_directories(rig.data / "media-p1");
  EXPECT_EQ(rig.get(local('l', "media-p1", kName)).status, 404);
  // A link in a media folder, to a file or as the folder itself, never reaches its target.
  std::filesystem::create_symlink(rig.data / "media-p1" / "secret", rig.data / "media-p1" / kName);
  // Either status will do; what matters is that the body is empty and none of the target's 20
  // bytes come out.
  auto linked = rig.get(local('l', "media-p1", kName));
  EXPECT_TRUE(linked.status == 404 || linked.status == 500) << linked.status;
  EXPECT_TRUE(linked.body.empty());
  // Removing the link leaves its target in place and frees the name for the directory made next.
  std::filesystem::remove(rig.data / "media-p1" / kName);
  std::filesystem::create_directory(rig.data / "media-p1" / kName);
  // Something does exist under the name but cannot be read as a file, which is told apart from a
  // missing file's 404.
  EXPECT_EQ(rig.get(local('m', "media-p1", kName)).status, 500);
  write_sized_file(rig.data / "media-real" / kName, 3);
  std::filesystem::create_directory_symlink(rig.data / "media-real", rig.data / "media-link");
  // Asking by the real folder first shows that the file can be served, so the refusal that follows
  // is due to the link.
  EXPECT_EQ(rig.get(local('l', "media-real", kName)).status, 200);
  auto via_link = rig.get(local('l', "media-link", kName));
  EXPECT_TRUE(via_link.status == 404 || via_link.status == 500) << via_link.status;
}

TEST(MediaLocal, NoDataFolderIsABadRequest) {
  ProxyRig rig;
  mp::MediaProxyOptions o;
  // The address is valid, so the 400 comes from the failed folder lookup, which is not reported as
  // a missing file.
  o.app_data = []() -> qarvo::codec::Result<std::filesystem::path> { return qarvo::codec::fail("no HOME"); };
  rig.proxy = std::make_shared<mp::MediaProxy>(std::move(o));
  EXPECT_EQ(rig.get(local('l', "media-p1", kName)).status, 400);
}

}  // namespace
