// Absolute URLs read as browsers read them: what is kept, how it is written back, and
// the reason a refused one gives.

#include "url/url.hpp"

#include <gtest/gtest.h>

namespace {

// Runs tables of inputs through the parser: accepted ones are compared by their serialised form,
// refused ones by the text of their reason. The serialised form is normalised, so many expected
// values differ from their input.
TEST(Url, ParsedAndWrittenBack) {
  struct Case {
    const char* in;
    const char* href;
  };
  const Case cases[] = {
      {"https://example.com/a.png", "https://example.com/a.png"},
      {"HTTPS://EXAMPLE.com:443/A?b=1#c", "https://example.com/A?b=1#c"},
      {"http://example.com:8080", "http://example.com:8080/"},
      {"  http://a/b c\t\n ", "http://a/b%20c"},
      {"http:\\\\a\\b\\..\\c", "http://a/c"},
      {"https://a/./b/../../c/", "https://a/c/"},
      {"http://user:pa ss@a/", "http://user:pa%20ss@a/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://192.168.0.257.com/", "http://192.168.0.257.com/"},
      {"http://[::1]:80/", "http://[::1]/"},
      {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://b\xC3\xBC"
       "cher.example/",
       "http://xn--bcher-kva.example/"},
      {"file:///tmp/a.png", "file:///tmp/a.png"},
      {"file://localhost/etc", "file:///etc"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
      {"foo://host:12/p?q", "foo://host:12/p?q"},
      {"foo:/p", "foo:/p"},
      {"blob:https://a/x", "blob:https://a/x"},
  };
  for (const auto& c : cases) {
    auto url = qarvo::url::parse(c.in);
    ASSERT_TRUE(url.ok()) << c.in << ": " << qarvo::url::reason(url.error());
    EXPECT_EQ(url->href(), c.href) << c.in;
  }
}

TEST(Url, Refusals) {
  using qarvo::url::ParseError;
  struct Case {
    const char* in;
    ParseError error;
  };
  // Several inputs sit just past a limit: port 65536, the IPv4 part 256, and 0x100000000, one more
  // than 32 bits hold. The lone byte C3 begins a UTF-8 sequence that never finishes.
  const Case cases[] = {
      {"", ParseError::relative_url_without_base},
      {"images/a.png", ParseError::relative_url_without_base},
      {"/a", ParseError::relative_url_without_base},
      {"1http://a", ParseError::relative_url_without_base},
      {"http://", ParseError::empty_host},
      {"http://user@/", ParseError::empty_host},
      {"http://a:65536/", ParseError::invalid_port},
      {"http://a:1x/", ParseError::invalid_port},
      {"http://1.2.3.256/", ParseError::invalid_ipv4_address},
      {"http://1.2.3.4.5/", ParseError::invalid_ipv4_address},
      {"http://0x100000000/", ParseError::invalid_ipv4_address},
      {"http://[::1/", ParseError::invalid_ipv6_address},
      {"http://[1:2:3:4:5:6:7:8:9]/", ParseError::invalid_ipv6_address},
      {"http://[::1::]/", ParseError::invalid_ipv6_address},
      {"http://a<b/", ParseError::invalid_domain_character},
      {"http://a%20b/", ParseError::invalid_domain_character},
      {"foo://a b/", ParseError::invalid_domain_character},
      {"http://\xC3/", ParseError::idna},
  };
  for (const auto& c : cases) {
    auto url = qarvo::url::parse(c.in);
    ASSERT_FALSE(url.ok()) << c.in << " -> " << url->href();
    // Compares texts rather than enum values, so a mismatch prints readable reasons.
    EXPECT_EQ(qarvo::url::reason(url.error()), qarvo::url::reason(c.error)) << c.in;
  }
  // No input above leads to this error, so its text is checked directly.
  EXPECT_EQ(qarvo::url::reason(ParseError::set_host_on_cannot_be_a_base_url),
            "a cannot-be-a-base URL doesn\u2019t have a host to set");
}

}  // namespace
