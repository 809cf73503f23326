#include "net/ws_handshake.h"

#include <boost/beast/http/field.hpp>

#include "util/text.h"

namespace zv::net {

namespace {

// Every value of the header `field`, joined by ", " (as repeated header lines read), without the
// spaces around them; empty when the answer has none or only blank ones.
std::string header_values(const boost::beast::websocket::response_type& answer, boost::beast::http::field field) {
  std::string joined;
  auto [first, last] = answer.equal_range(field);
  for (auto it = first; it != last; ++it) {
    std::string_view v(it->value().data(), it->value().size());
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    if (v.empty()) continue;
    if (!joined.empty()) joined += ", ";
    joined += v;
  }
  return joined;
}

}  // namespace

std::optional<std::string> unoffered_handshake_terms(const boost::beast::websocket::response_type& answer) {
  using boost::beast::http::field;
  if (std::string v = header_values(answer, field::sec_websocket_extensions); !v.empty())
    return "the server agreed to a WebSocket extension the client did not offer (" + util::printable(v) + ")";
  if (std::string v = header_values(answer, field::sec_websocket_protocol); !v.empty())
    return "the server chose a WebSocket subprotocol the client did not offer (" + util::printable(v) + ")";
  return std::nullopt;
}

}  // namespace zv::net
