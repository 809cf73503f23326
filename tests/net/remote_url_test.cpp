/*
 * Table tests for three steps in a remote URL's life: adding token and name, reducing it to a form
 * fit for logs, and splitting it into the parts a WebSocket handshake needs. The builder inserts
 * values unencoded, and percent-encoding happens only when the URL is split, so the two tables
 * have to be read together.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/remote_url.h"

namespace zv::net {
namespace {

using Opt = std::optional<std::string>;

struct UrlCase {
  const char* url;
  // nullopt leaves the parameter out entirely.
  Opt token, name;
  const char* built;
};

// The separator depends on the URL: "&" when it already has a query, otherwise "?". A ws URL
// without a path gains "/" even when nothing is added, while "host:9000", having no scheme, does
// not. The token goes before the name.
TEST(RemoteUrl, Built) {
  const UrlCase cases[] = {
      {"ws://host:9000", "T0K", "Bob", "ws://host:9000/?token=T0K&name=Bob"},
      {"ws://host:9000/play", std::nullopt, "Bob", "ws://host:9000/play?name=Bob"},
      {"ws://host/game?room=1", "T0K", std::nullopt, "ws://host/game?room=1&token=T0K"},
      {"ws://host:9000", std::nullopt, std::nullopt, "ws://host:9000/"},
      {"host:9000", std::nullopt, "Bob", "host:9000?name=Bob"},
      {"ws://h", std::nullopt, "A B&C", "ws://h/?name=A B&C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(build_remote_url(c.url, c.token, c.name), c.built);
  }
}

// Whatever carries a secret (user-info, query, fragment, ";" parameters) never reaches a log.
TEST(RemoteUrl, PrintedFormShowsOnlySchemeHostPortAndPath) {
  const struct {
    const char* url;
    const char* printed;
  } cases[] = {
      {"ws://host:9000/?token=T0K&name=Bob", "ws://host:9000/"},
      {"ws://h/?token=a&name=x&name=Bob", "ws://h/"},
      {"ws://user:pw@h:81/p", "ws://h:81/p"},
      {"wss://u:p@127.0.0.1:1/x?token=abc&v=2", "wss://127.0.0.1:1/x"},
      {"ws://h/iap?Token=s3cret", "ws://h/iap"},
      {"ws://h/?access_token=k", "ws://h/"},
      {"ws://h/game#access_token=k", "ws://h/game"},
      {"ws://h/game;jsessionid=k?x=1", "ws://h/game"},
      {"ws://h;auth=k/p", "ws://h/p"},
      {"ws://[::1]:9/p?x", "ws://[::1]:9/p"},
      {"host:9000?name=Bob", "host:9000"},
      {"ws://h/a\x1b[2Jb", "ws://h/a\\x1b[2Jb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(printable_url(c.url), c.printed);
  }
}

// Expected values are normalised: the scheme in lower case, the port filled in as 80 for ws or 443
// for wss, an IPv6 host without its brackets, and a target that starts with "/" and keeps the
// query.
struct TargetCase {
  const char* url;
  const char* scheme;
  const char* host;
  const char* port;
  const char* target;
};

TEST(RemoteUrl, HandshakeParts) {
  const TargetCase cases[] = {
      {"ws://127.0.0.1:9005/", "ws", "127.0.0.1", "9005", "/"},
      {"ws://example.org", "ws", "example.org", "80", "/"},
      {"WS://example.org?x=1", "ws", "example.org", "80", "/?x=1"},
      {"wss://example.org/a", "wss", "example.org", "443", "/a"},
      {"ws://[::1]:81/p", "ws", "::1", "81", "/p"},
      // Controls, spaces and non-ASCII are encoded so a name cannot split the request; & and = stay.
      {"ws://h/?name=A B\r\nX-Evil: 1&k=v", "ws", "h", "80", "/?name=A%20B%0D%0AX-Evil:%201&k=v"},
      {"ws://h/?name=J\xC3\xBCrg\x7F", "ws", "h", "80", "/?name=J%C3%BCrg%7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto t = parse_websocket_url(c.url);
    // Stops before t is dereferenced, and prints the parser's reason.
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(t->scheme, c.scheme);
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->port, c.port);
    EXPECT_EQ(t->target, c.target);
  }
  // In order: no scheme, a scheme other than ws or wss, no host, a port above 65535, a port that
  // is not a number. The first is a URL build_remote_url produces without complaint, so it is
  // refused only at this point.
  for (const char* bad : {"host:9000?name=Bob", "http://h/", "ws://", "ws://h:99999/", "ws://h:x/"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_websocket_url(bad).ok());
  }
}

}  // namespace
}  // namespace zv::net
