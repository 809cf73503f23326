// The items of the system channel: messages from the program to the main thread (exit, error
// reports, notes, purchase traffic) and the events that come back as replies or from the purchase
// client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/error_report.h"
#include "util/tagged_variant.h"

namespace zv::core {

// One product of the purchase state.
struct ProductRecord {
  std::string id;
  std::string name;
  std::string description;
  std::string price;
  bool purchased = false;
  friend bool operator==(const ProductRecord&, const ProductRecord&) = default;
};

struct SystemMessage : TaggedVariant<SystemMessage> {
  struct Exit {
    int32_t code = 0;
    friend bool operator==(const Exit&, const Exit&) = default;
  };
  struct ErrorReport {
    RuntimeErrorReport report;
    friend bool operator==(const ErrorReport&, const ErrorReport&) = default;
  };
  struct Purchase {
    std::string product_id;
    friend bool operator==(const Purchase&, const Purchase&) = default;
  };
  struct Restore {
    friend bool operator==(const Restore&, const Restore&) = default;
  };
  struct Login {
    std::optional<std::string> token;
    friend bool operator==(const Login&, const Login&) = default;
  };
  struct Logout {
    friend bool operator==(const Logout&, const Logout&) = default;
  };
  // Something the author should hear of that does not stop the game (one line of plain text, its
  // place in the source included): the player writes it where its error reports go.
  struct Note {
    std::string text;
    friend bool operator==(const Note&, const Note&) = default;
  };

  using Variant = std::variant<Exit, ErrorReport, Purchase, Restore, Login, Logout, Note>;
  Variant v;

  SystemMessage() : v(Exit{}) {}
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, SystemMessage>>>
  SystemMessage(T&& alt) : v(std::forward<T>(alt)) {}

  friend bool operator==(const SystemMessage& a, const SystemMessage& b) { return a.v == b.v; }
};

struct SystemEvent : TaggedVariant<SystemEvent> {
  struct Products {
    std::vector<ProductRecord> products;
    friend bool operator==(const Products&, const Products&) = default;
  };
  struct PurchaseComplete {
    bool success = false;
    std::optional<std::string> error;
    std::string product_id;
    friend bool operator==(const PurchaseComplete&, const PurchaseComplete&) = default;
  };
  struct RestoreComplete {
    bool success = false;
    std::optional<std::string> error;
    std::vector<std::string> restored_ids;
    friend bool operator==(const RestoreComplete&, const RestoreComplete&) = default;
  };
  struct LoginRequired {
    std::string product_id;
    friend bool operator==(const LoginRequired&, const LoginRequired&) = default;
  };
  struct LoginComplete {
    bool success = false;
    std::optional<std::string> username;
    std::optional<std::string> error;
    friend bool operator==(const LoginComplete&, const LoginComplete&) = default;
  };
  struct LogoutComplete {
    bool success = false;
    friend bool operator==(const LogoutComplete&, const LogoutComplete&) = default;
  };

  // The main thread's reply to a purchase or login that it handed to the purchase server: the
  // outcome comes later, from the server, as an event. Never sent on any wire.
  struct HandedToServer {
    friend bool operator==(const HandedToServer&, const HandedToServer&) = default;
  };

  using Variant = std::variant<Products, PurchaseComplete, RestoreComplete, LoginRequired, LoginComplete,
                               LogoutComplete, HandedToServer>;
  Variant v;

  SystemEvent() : v(LogoutComplete{}) {}
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, SystemEvent>>>
  SystemEvent(T&& alt) : v(std::forward<T>(alt)) {}

  friend bool operator==(const SystemEvent& a, const SystemEvent& b) { return a.v == b.v; }
};

}  // namespace zv::core
