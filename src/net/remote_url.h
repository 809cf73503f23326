// The remote server's URL: the query keys the player adds, the form that may be printed, and the
// parts the WebSocket handshake needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/result.h"

namespace zv::net {

// The connection URL: "/" after the authority when the URL has no query and no path, then
// "token=" and "name=" (each when given, inserted unchanged) after "?" or "&".
std::string build_remote_url(std::string url, const std::optional<std::string>& token,
                             const std::optional<std::string>& name);

// The URL as it may be shown: the value of every "token=" query key replaced by "<redacted>".
std::string redact_url(const std::string& url);

// The connection URL as it may be shown, for the given token: the token's value is never shown,
// even where it holds "&" and so would run on into the following keys.
std::string printable_remote_url(const std::string& url, const std::optional<std::string>& token,
                                 const std::optional<std::string>& name);

struct WebSocketTarget {
  std::string scheme;  // "ws" or "wss", lower case
  std::string host;    // without the brackets of an IPv6 literal
  std::string port;    // "80" (or "443") when the URL names none
  std::string host_header;  // the authority as the URL writes it
  std::string target;  // path and query for the request line, "/" when empty; controls, spaces
                       // and bytes above 0x7E percent-encoded so nothing can split the request
};

// The handshake's parts of a "ws" or "wss" URL; the error text otherwise (never the URL itself).
Result<WebSocketTarget> parse_websocket_url(const std::string& url);

}  // namespace zv::net
