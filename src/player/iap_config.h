// A game's iap.json: its products with their prices, the purchase provider named for each
// platform and the purchase server's endpoint; and the start-up step that reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zv::player {

// The largest iap.json the player reads; a product list takes a few kilobytes.
inline constexpr std::uint64_t kMaxIapConfigBytes = std::uint64_t{1} << 20;

enum class ProductType { Consumable, NonConsumable };
enum class Platform { Ios, Android, Web, Desktop };
enum class IapProvider { Apple, Google, IapServer };

std::string_view platform_name(Platform p);
std::string_view provider_name(IapProvider p);

struct Price {
  std::uint64_t amount = 0;
  std::string currency;
};

struct IapProduct {
  std::string id;
  ProductType product_type = ProductType::NonConsumable;
  std::string name;
  std::optional<std::string> description;
  Price price;
  std::optional<std::string> apple_product_id;
  std::optional<std::string> google_product_id;
};

struct IapServerConfig {
  std::string endpoint;
  std::optional<std::string> token;  // held only: never printed, never sent
};

struct ProviderMapping {
  std::optional<std::string> ios, android, web, desktop;

  // The provider named for the platform (its name lower-cased by the Unicode rules), or none.
  std::optional<IapProvider> provider_for_platform(Platform platform) const;
};

struct IapConfig {
  std::uint32_t version = 1;
  std::vector<IapProduct> products;
  ProviderMapping providers;
  std::optional<IapServerConfig> iap_server;

  // The whole text as one configuration; the error is the reader's message with its place.
  static Result<IapConfig> from_json(std::string_view text);
  // The products the provider offers, in file order (pointers into this configuration).
  std::vector<const IapProduct*> products_for_platform(IapProvider provider) const;
};

// The start-up step for the current directory: reads iap.json when present, reports on `err`,
// and for Apple or Google installs the products and marks purchases available. The configuration,
// or nothing when the file is absent or unusable.
std::optional<IapConfig> load_iap_config(std::ostream& log);

}  // namespace zv::player
