#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/remote_url.h"

namespace zv::net {
namespace {

using Opt = std::optional<std::string>;

struct UrlCase {
  const char* url;
  Opt token, name;
  const char* built;
  const char* printed;
};

TEST(RemoteUrl, BuiltAndPrinted) {
  const UrlCase cases[] = {
      {"ws://host:9000", "T0K", "Bob", "ws://host:9000/?token=T0K&name=Bob",
       "ws://host:9000/?token=<redacted>&name=Bob"},
      {"ws://host:9000/play", std::nullopt, "Bob", "ws://host:9000/play?name=Bob", "ws://host:9000/play?name=Bob"},
      {"ws://host/game?room=1", "T0K", std::nullopt, "ws://host/game?room=1&token=T0K",
       "ws://host/game?room=1&token=<redacted>"},
      {"ws://host:9000", std::nullopt, std::nullopt, "ws://host:9000/", "ws://host:9000/"},
      {"host:9000", std::nullopt, "Bob", "host:9000?name=Bob", "host:9000?name=Bob"},
      {"ws://h", std::nullopt, "A B&C", "ws://h/?name=A B&C", "ws://h/?name=A B&C"},
      // A token holding "&" must not leak its tail into the printed form.
      {"ws://h", "a&name=x", "Bob", "ws://h/?token=a&name=x&name=Bob", "ws://h/?token=<redacted>&name=Bob"},
      // A token written into the URL by hand is hidden as well.
      {"ws://h/?token=S3CR3T&room=2", std::nullopt, std::nullopt, "ws://h/?token=S3CR3T&room=2",
       "ws://h/?token=<redacted>&room=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(build_remote_url(c.url, c.token, c.name), c.built);
    EXPECT_EQ(printable_remote_url(c.url, c.token, c.name), c.printed);
  }
}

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
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(t->scheme, c.scheme);
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->port, c.port);
    EXPECT_EQ(t->target, c.target);
  }
  for (const char* bad : {"host:9000?name=Bob", "http://h/", "ws://", "ws://h:99999/", "ws://h:x/"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_websocket_url(bad).ok());
  }
}

}  // namespace
}  // namespace zv::net
