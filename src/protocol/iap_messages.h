// The purchase service's messages: the arms of IapEventProto (from the server) and of
// IapRequestProto (to the server), on the same wire runtime as the remote protocol.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "protocol/schema.h"

namespace zv::protocol {

struct IapProductProto {
  std::string id, name, description, price;
  bool purchased = false;
};
struct ProductsEvent {
  std::vector<IapProductProto> products;
};
struct PurchaseStartedEvent {
  std::string product_id, checkout_url;
};
struct PurchaseCompleteEvent {
  std::string product_id;
  bool success = false;
  std::optional<std::string> error_message;
};
struct RestoreCompleteEvent {
  std::vector<std::string> restored_ids;
  bool success = false;
  std::optional<std::string> error_message;
};
struct ErrorEvent {
  std::string code, message;
};
struct LoginRequiredEvent {
  std::string product_id;
};
struct LoginCompleteEvent {
  bool success = false;
  std::optional<std::string> username, error_message;
};
struct LogoutCompleteEvent {
  bool success = false;
};

// Alternative n rides on field n (1 to 8).
struct IapEventProto {
  std::variant<std::monostate, ProductsEvent, PurchaseStartedEvent, PurchaseCompleteEvent, RestoreCompleteEvent,
               ErrorEvent, LoginRequiredEvent, LoginCompleteEvent, LogoutCompleteEvent>
      event;
};

struct PurchaseRequest {
  std::string product_id;
};
struct RestoreRequest {};
// Either `credential` alone or `username` and `password`; present fields are written even when
// empty. The password is never logged.
struct LoginRequest {
  std::optional<std::string> credential, username, password;
};
struct LogoutRequest {};

// Alternative n rides on field n (1 to 4).
struct IapRequestProto {
  std::variant<std::monostate, PurchaseRequest, RestoreRequest, LoginRequest, LogoutRequest> request;
};

Result<IapEventProto, DecodeError> decode_iap_event(std::span<const uint8_t> payload);
std::vector<uint8_t> encode_iap_request(const IapRequestProto& msg);
std::vector<uint8_t> encode_iap_event(const IapEventProto& msg);

ZV_PROTO_MESSAGE(IapProductProto);
ZV_PROTO_MESSAGE(ProductsEvent);
ZV_PROTO_MESSAGE(PurchaseStartedEvent);
ZV_PROTO_MESSAGE(PurchaseCompleteEvent);
ZV_PROTO_MESSAGE(RestoreCompleteEvent);
ZV_PROTO_MESSAGE(ErrorEvent);
ZV_PROTO_MESSAGE(LoginRequiredEvent);
ZV_PROTO_MESSAGE(LoginCompleteEvent);
ZV_PROTO_MESSAGE(LogoutCompleteEvent);
ZV_PROTO_MESSAGE(IapEventProto);
ZV_PROTO_MESSAGE(PurchaseRequest);
ZV_PROTO_MESSAGE(RestoreRequest);
ZV_PROTO_MESSAGE(LoginRequest);
ZV_PROTO_MESSAGE(LogoutRequest);
ZV_PROTO_MESSAGE(IapRequestProto);

}  // namespace zv::protocol
