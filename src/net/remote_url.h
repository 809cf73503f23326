// The remote server's URL: the query keys the player adds, the form that may be printed, and the
// parts the WebSocket handshake needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zv::net {

// The connection URL: "/" after the authority when the URL has no query and no path, then
// "token=" and "name=" (each when given, inserted unchanged) after "?" or "&".
std::string build_remote_url(std::string url, const std::optional<std::string>& token,
                             const std::optional<std::string>& name);

// A server URL as it may be printed: scheme, host, port and path only. User-info, the query, the
// fragment and ";" parameters may carry a token or a password and are left out; control
// characters are escaped.
std::string printable_url(std::string_view url);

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
