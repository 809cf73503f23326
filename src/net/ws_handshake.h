// What the server's answer to the WebSocket opening handshake may agree to. The clients here offer
// no extension and no subprotocol, so an answer that selects one must fail the connection: the
// client could not read what the server would then send.
#pragma once

#include <optional>
#include <string>

#include <boost/beast/websocket/rfc6455.hpp>

namespace zv::net {

// Why the server's handshake answer cannot be accepted (it selects an extension or a subprotocol
// the client did not offer, named escaped), or nothing when it selects neither.
std::optional<std::string> unoffered_handshake_terms(const boost::beast::websocket::response_type& answer);

}  // namespace zv::net
