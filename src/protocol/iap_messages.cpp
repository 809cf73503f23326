/*
 * Binds each purchase message's members to field numbers in compile-time tables and gives the
 * envelopes their entry points. A decode looks up the envelope's arm, then walks that arm's own
 * table; encoding uses the same tables to size the output and then write it.
 */
#include "protocol/iap_messages.h"

#include "protocol/table_def.h"

namespace zv::protocol {

// Numbers must ascend within 1 to 127 or make_table stops the compilation; changing one breaks
// peers that use the old number.
ZV_PROTO_TABLE(IapProductProto, "IapProductProto", F(1, id), F(2, name), F(3, description), F(4, price),
               F(5, purchased))
ZV_PROTO_TABLE(ProductsEvent, "ProductsEvent", F(1, products))
ZV_PROTO_TABLE(PurchaseStartedEvent, "PurchaseStartedEvent", F(1, product_id), F(2, checkout_url))
ZV_PROTO_TABLE(PurchaseCompleteEvent, "PurchaseCompleteEvent", F(1, product_id), F(2, success), F(3, error_message))
ZV_PROTO_TABLE(RestoreCompleteEvent, "RestoreCompleteEvent", F(1, restored_ids), F(2, success), F(3, error_message))
ZV_PROTO_TABLE(ErrorEvent, "ErrorEvent", F(1, code), F(2, message))
ZV_PROTO_TABLE(LoginRequiredEvent, "LoginRequiredEvent", F(1, product_id))
ZV_PROTO_TABLE(LoginCompleteEvent, "LoginCompleteEvent", F(1, success), F(2, username), F(3, error_message))
ZV_PROTO_TABLE(LogoutCompleteEvent, "LogoutCompleteEvent", F(1, success))
ZV_PROTO_TABLE(IapEventProto, "IapEventProto", ARM(1, event, 1), ARM(2, event, 2), ARM(3, event, 3),
               ARM(4, event, 4), ARM(5, event, 5), ARM(6, event, 6), ARM(7, event, 7), ARM(8, event, 8))
ZV_PROTO_TABLE(PurchaseRequest, "PurchaseRequest", F(1, product_id))
ZV_PROTO_TABLE(RestoreRequest, "RestoreRequest")
ZV_PROTO_TABLE(LoginRequest, "LoginRequest", F(1, credential), F(2, username), F(3, password))
ZV_PROTO_TABLE(LogoutRequest, "LogoutRequest")
ZV_PROTO_TABLE(IapRequestProto, "IapRequestProto", ARM(1, request, 1), ARM(2, request, 2), ARM(3, request, 3),
               ARM(4, request, 4))

Result<IapEventProto, DecodeError> decode_iap_event(std::span<const uint8_t> payload) {
  // An empty payload succeeds and leaves `event` at monostate, so callers must handle the no-arm
  // case.
  return decode_message<IapEventProto>(payload);
}
// A RestoreRequest has no fields but still yields two bytes, 12 00 in hex: the key of field 2 and
// a zero length.
std::vector<uint8_t> encode_iap_request(const IapRequestProto& msg) { return encode_message(msg); }
std::vector<uint8_t> encode_iap_event(const IapEventProto& msg) { return encode_message(msg); }

}  // namespace zv::protocol
