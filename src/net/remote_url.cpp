/*
 * Builds, prints and splits server URLs by searching the text for delimiters. The three public
 * functions share no state and find the authority in the same way: it starts after "://" and ends
 * at the first "/", "?" or "#". Parsing checks scheme, host and port in turn and returns at the
 * first error, then forms the request target from what follows the authority.
 */
#include "net/remote_url.h"

#include <cctype>
#include <vector>

#include "util/text.h"

namespace zv::net {

std::string build_remote_url(std::string url, const std::optional<std::string>& token,
                             const std::optional<std::string>& name) {
  if (url.find('?') == std::string::npos) {
    const size_t sep = url.find("://");
    if (sep != std::string::npos && url.find('/', sep + 3) == std::string::npos) url += '/';
  }
  std::vector<std::string> parts;
  if (token) parts.push_back("token=" + *token);
  if (name) parts.push_back("name=" + *name);
  if (!parts.empty()) {
    url += url.find('?') == std::string::npos ? '?' : '&';
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) url += '&';
      url += parts[i];
    }
  }
  return url;
}

std::string printable_url(std::string_view url) {
  std::string out;
  size_t start = 0;
  if (const size_t sep = url.find("://"); sep != std::string_view::npos) {
    out = url.substr(0, sep + 3);
    start = sep + 3;
  }
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  // Cutting at the last "@" drops the whole user-info even when a password holds a raw "@":
  // "u:p@q@host" leaves "host".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  authority = authority.substr(0, authority.find(';'));
  out += authority;
  // When the authority ends at "?" or "#" there is no path, so nothing more is added.
  if (end < url.size() && url[end] == '/') {
    const size_t path_end = url.find_first_of("?#;", end);
    out += url.substr(end, path_end == std::string_view::npos ? std::string_view::npos : path_end - end);
  }
  return util::printable(out);
}

namespace {

std::string percent_encode_target(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    // Printable ASCII passes unchanged, "%" included, so an existing "%20" is not encoded a second
    // time, while a raw space becomes "%20".
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, which a plain char above 0x7F could
  // be, hence the unsigned cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Result<WebSocketTarget> parse_websocket_url(const std::string& url) {
  const size_t sep = url.find("://");
  if (sep == std::string::npos) return err("URL error: the URL has no scheme");
  WebSocketTarget t;
  t.scheme = lower(url.substr(0, sep));
  if (t.scheme != "ws" && t.scheme != "wss") return err("URL error: unsupported URL scheme");
  const size_t start = sep + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (authority.empty()) return err("URL error: empty host");
  t.host_header = authority;
  std::string port;
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return err("URL error: invalid IPv6 address");
    // "[::1]:9005" gives host "::1" and port "9005"; the colons inside the brackets are never
    // taken for the port separator.
    t.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return err("URL error: invalid port");
      port = authority.substr(close + 2);
    }
  } else {
    const size_t colon = authority.rfind(':');
    // Without a colon the position is npos and substr keeps the whole authority. "host:" leaves
    // the port empty, so it gets the scheme's default below.
    t.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (t.host.empty()) return err("URL error: empty host");
  if (port.empty()) {
    port = t.scheme == "wss" ? "443" : "80";
  } else {
    // At most five characters, all digits, reach stoul, so it can neither throw nor overflow
    // before the range check.
    if (port.size() > 5) return err("URL error: invalid port");
    for (char c : port)
      if (c < '0' || c > '9') return err("URL error: invalid port");
    if (std::stoul(port) > 65535) return err("URL error: invalid port");
  }
  t.port = port;
  std::string rest = url.substr(end);
  if (const size_t hash = rest.find('#'); hash != std::string::npos) rest.erase(hash);
  // The target must start with a slash: "?a=1" becomes "/?a=1". The fragment goes first, so "#top"
  // alone also ends up as "/".
  if (rest.empty() || rest.front() == '?') rest.insert(0, "/");
  t.target = percent_encode_target(rest);
  return t;
}

}  // namespace zv::net
