// What the rest of the system leans on, beyond the conformance data.
#include "qel/web/url.h"

#include <gtest/gtest.h>

namespace qel::web {
namespace {

struct HostCase {
  const char* input;
  const char* href;
  const char* host;
};

// Each case gives the serialized href and the host with its port. The host is empty of the port
// when the port is the scheme's default.
TEST(Url, NormalizesHostPortAndCredentials) {
  const HostCase cases[] = {
      // Hosts are lower-cased, the default port is dropped, an empty password is dropped.
      {"HTTPS://App.QEL.Example:443/A?b#C", "https://app.qel.example/A?b#C", "app.qel.example"},
      {"http://h.example:80/", "http://h.example/", "h.example"},
      {"https://h.example:8443", "https://h.example:8443/", "h.example:8443"},
      {"https://user:@h.example/", "https://user@h.example/", "h.example"},
      {"https://:@h.example/", "https://h.example/", "h.example"},
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1"},
      {"http://[0:0::1]:8080/", "http://[::1]:8080/", "[::1]:8080"},
      {"https://b\xC3\xBC"
       "cher.example/",
       "https://xn--bcher-kva.example/", "xn--bcher-kva.example"},
  };
  for (const auto& c : cases) {
    // Labels every failure below with the input that caused it.
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->host(), c.host);
  }
}

// The parser refuses empty input, input with no scheme, a special scheme with no host, a space in
// the host and an unclosed IPv6 bracket. It also refuses a port above 65535, an octet above 255
// and a malformed punycode label.
TEST(Url, RejectsInvalidInput) {
  for (const char* input : {"", "no scheme", "https://", "https://exa mple.com/", "http://[::1/",
                            "http://h:65536/", "http://1.2.3.256/", "https://xn--a/"}) {
    EXPECT_FALSE(Url::parse(input).has_value()) << input;
  }
}

TEST(Url, JoinsRelativeReferences) {
  // ".." removes both "x" and "b" from the base path before "c" is added.
  EXPECT_EQ(Url::parse("../c?q", "https://h.example/a/b/x")->href(), "https://h.example/a/c?q");
  // A scheme-relative reference keeps only the base's scheme, and its empty path becomes "/".
  EXPECT_EQ(Url::parse("//other.example", "https://h.example/a")->href(), "https://other.example/");
  EXPECT_FALSE(Url::parse("x", "not a url").has_value());
  // A base that fails to parse, or one with an opaque path, makes the relative parse fail.
  EXPECT_FALSE(Url::parse("x", "mailto:a@b").has_value());
}

TEST(Url, ExposesRecordParts) {
  auto url = Url::parse("https://u:p@h.example:8443/a/b?q=1#f");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_TRUE(url->is_special());
  EXPECT_TRUE(url->includes_credentials());
  // port_number gives the port as a number, while port() gives it as text.
  EXPECT_EQ(url->port_number(), 8443);
  // Segments come without their slashes, and query and fragment without their leading "?" or "#".
  EXPECT_EQ(url->path_segments(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(url->query(), "q=1");
  EXPECT_EQ(url->fragment(), "f");
  EXPECT_EQ(url->with_query(std::nullopt).href(), "https://u:p@h.example:8443/a/b#f");
  // with_query percent-encodes nothing that is already escaped: "%20" stays as written.
  EXPECT_EQ(url->with_query("x=%20").search(), "?x=%20");

  auto opaque = Url::parse("mailto:someone@example.com");
  ASSERT_TRUE(opaque.has_value());
  // An opaque path URL has no host, and its pathname is everything after the scheme.
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_FALSE(opaque->has_host());
  EXPECT_EQ(opaque->pathname(), "someone@example.com");

  auto file = Url::parse("file:///C|/x");
  ASSERT_TRUE(file.has_value());
  // A file URL has a host, but it is empty. The "C|" drive letter is rewritten with a colon.
  EXPECT_TRUE(file->has_host());
  EXPECT_EQ(file->serialized_host(), "");
  EXPECT_EQ(file->href(), "file:///C:/x");
}

TEST(Origin, TupleOriginsCompareBySchemeHostPort) {
  const auto a = Url::parse("https://h.example/x")->origin();
  const auto b = Url::parse("https://H.EXAMPLE:443/y?z")->origin();
  const auto other_port = Url::parse("https://h.example:444/")->origin();
  const auto other_scheme = Url::parse("http://h.example/")->origin();
  EXPECT_FALSE(a.is_opaque());
  // The host's case and the default port do not count when origins are compared.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other_port);
  EXPECT_NE(a, other_scheme);
  EXPECT_EQ(a.ascii_serialization(), "https://h.example");
  EXPECT_EQ(other_port.ascii_serialization(), "https://h.example:444");
  EXPECT_EQ(Url::parse("http://[::1]:8080/")->origin().ascii_serialization(), "http://[::1]:8080");
  // A blob URL takes the origin of the URL it wraps.
  EXPECT_EQ(Url::parse("blob:https://h.example/uuid")->origin(), a);
}

// Each call to origin() on a URL with an opaque origin makes a new opaque origin. Only copies of
// the same one compare equal, and every opaque origin serializes as "null".
TEST(Origin, OpaqueOriginsEqualOnlyThemselves) {
  const auto url = Url::parse("data:text/plain,x");
  const Origin first = url->origin();
  const Origin second = url->origin();
  EXPECT_TRUE(first.is_opaque());
  EXPECT_EQ(first.ascii_serialization(), "null");
  EXPECT_NE(first, second);
  const Origin copy = first;
  EXPECT_EQ(first, copy);
  // File URLs also get opaque origins, so two parses of the same file URL differ.
  EXPECT_NE(Url::parse("file:///x")->origin(), Url::parse("file:///x")->origin());
  EXPECT_NE(Origin::make_opaque(), Origin::make_tuple("https", "h.example", std::nullopt));
}

TEST(FormUrlencoded, SerializesTuples) {
  // A space becomes "+", and "*", "-", "." and "_" stay as they are. Every other byte is
  // percent-encoded, "~" included.
  EXPECT_EQ(form_urlencoded_serialize({{"a b", "*-._"}, {"k", "~!'()&=+/\xE2\x80\xBD"}}),
            "a+b=*-._&k=%7E%21%27%28%29%26%3D%2B%2F%E2%80%BD");
  EXPECT_EQ(form_urlencoded_serialize({}), "");
  // An empty name and value still give the "=" between them.
  EXPECT_EQ(form_urlencoded_serialize({{"", ""}}), "=");
  // The byte form encodes a byte that is not valid UTF-8 as is, without replacing it.
  EXPECT_EQ(form_urlencoded_byte_serialize("a b\xff"), "a+b%FF");
}

TEST(DomainToAscii, FollowsUts46) {
  EXPECT_EQ(domain_to_ascii("EXAMPLE.com"), "example.com");
  EXPECT_EQ(domain_to_ascii("\xE2\x98\x95.example"), "xn--53h.example");
  // A leading hyphen passes by default and fails only with be_strict set.
  EXPECT_EQ(domain_to_ascii("-x.example"), "-x.example");
  EXPECT_FALSE(domain_to_ascii("-x.example", /*be_strict=*/true).has_value());
  EXPECT_FALSE(domain_to_ascii("a%b").has_value());
  // A "%" in the domain and an empty domain are both refused.
  EXPECT_FALSE(domain_to_ascii("").has_value());
}

}  // namespace
}  // namespace qel::web
