// The game's iap.json: the reader's errors and forms, the provider and product choice, and the
// start-up step that installs the products.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/purchase.h"
#include "player/iap_config.h"
#include "player/local_runner.h"
#include "support/bounded.h"
#include "support/fuzz_mutator.h"
#include "util/temp_dir.h"

namespace zv::player {
namespace {

namespace fs = std::filesystem;

// Builds one product object with only an id, a name and a price. The extra text is pasted in right
// after the price, so it must bring its own leading comma, as in ,"productType":5.
std::string product(const std::string& extra = "") {
  return R"({"id":"gem","name":"Gem","price":{"amount":100,"currency":"USD"})" + extra + "}";
}
// Wraps comma-separated products in a root object. The wrapper puts 13 bytes in front, so the
// first product starts at column 14; a product of 25 bytes therefore closes at column 38, which is
// where its missing price is reported.
std::string root_with(const std::string& products) { return R"({"products":[)" + products + "]}"; }

// Both the wording and the place of each error are fixed here, so a change to either in the reader
// shows up. A missing field is reported at the closing brace of its object, and a raw line feed
// inside a string already counts as column 0 of the next line. With -1 in columns 26 and 27 the
// error says 28, but a lone 5 says 1, since no byte follows it.
TEST(IapConfigReader, ErrorsNameTheProblemAndItsPlace) {
  // Several cases differ only in where the text stops or which form it takes: an object, an array
  // by position, or a bare value. Editing a case's text shifts its expected column, so both
  // strings have to change together.
  const struct {
    std::string text, error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{\"products\":[]}", "expected value at line 1 column 1"},
      {R"({"products":[]} x)", "trailing characters at line 1 column 17"},
      {R"({"version":1})", "missing field `products` at line 1 column 13"},
      {R"({"products":[],"products":[]})", "duplicate field `products` at line 1 column 25"},
      {R"({"products":{}})", "invalid type: map, expected a sequence at line 1 column 14"},
      {R"({"products":[],"version":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 28"},
      {R"({"products":[],"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 28"},
      {R"({"products":[],"version":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 36"},
      {R"({"products":[],"version":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 29"},
      {R"({"products":[],"providers":null})",
       "invalid type: null, expected struct ProviderMapping at line 1 column 31"},
      {R"({"products":[],"providers":{"desktop":5}})",
       "invalid type: integer `5`, expected a string at line 1 column 40"},
      {"5", "invalid type: integer `5`, expected struct IapConfig at line 1 column 1"},
      {"[1]", "invalid length 1, expected struct IapConfig with 4 elements at line 1 column 3"},
      {R"([1,[],{},null,7])", "trailing characters at line 1 column 16"},
      {R"([1,[],null])", "invalid type: null, expected struct ProviderMapping at line 1 column 10"},
      {root_with(R"({"id":"gem","name":"Gem"})"), "missing field `price` at line 1 column 38"},
      {root_with(R"(["gem"])"), "invalid length 2, expected struct IapProduct with 7 elements at line 1 column 20"},
      {root_with(R"(["gem","consumable","Gem",null,[1,"USD"],null,null,1])"), "trailing characters at line 1 column 66"},
      {root_with(product(R"(,"productType":"Consumable")")),
       "unknown variant `Consumable`, expected `consumable` or `nonconsumable` at line 1 column 104"},
      {root_with(product(R"(,"productType":5)")), "expected value at line 1 column 94"},
      {root_with(R"({"id":"g","name":"G","price":{"amount":-1,"currency":"USD"}})"),
       "invalid value: integer `-1`, expected u64 at line 1 column 55"},
      {root_with(R"({"id":"g","name":"G","price":{"amount":1.5,"currency":"USD"}})"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column 56"},
      {root_with(R"({"id":"g","name":"G","price":{"amount":1e2,"currency":"USD"}})"),
       "invalid type: floating point `100.0`, expected u64 at line 1 column 56"},
      {root_with(R"({"id":"g","name":"G","price":[5]})"),
       "invalid length 1, expected struct Price with 2 elements at line 1 column 45"},
      {R"({"products":[],"iapServer":{"token":"t"}})", "missing field `endpoint` at line 1 column 40"},
      {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded at line 1 column 129"},
      {R"({"products":[],})", "trailing comma at line 1 column 16"},
      {R"({"products":[1,]})", "trailing comma at line 1 column 16"},
      {R"({"products":[] "x":1})", "expected `,` or `}` at line 1 column 16"},
      {R"({"products" []})", "expected `:` at line 1 column 13"},
      {R"({products:[]})", "key must be a string at line 1 column 2"},
      {"{\"products\":[\"a\n\"]}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"({"products":[tru]})", "expected ident at line 1 column 17"},
      {R"({"products":[01]})", "invalid number at line 1 column 15"},
      {R"({"products":["\x"]})", "invalid escape at line 1 column 16"},
      {R"({"products":["abc)", "EOF while parsing a string at line 1 column 17"},
      {R"({"products":[1,2)", "EOF while parsing a list at line 1 column 16"},
  };
  // Places are counted in bytes; a number's place is one past its end (the reader looks ahead).
  for (const auto& c : cases) {
    // The cases share the same checks, so the input text is attached to tell which one failed.
    SCOPED_TRACE(c.text);
    auto r = IapConfig::from_json(c.text);
    // Stops the test if the text was accepted, because there would be no error to compare.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

// Each struct may be written as an object or as an array by position, and the two may be mixed.
// The first product gives five of its seven elements, leaving out the store ids at the end; the
// second writes its price as an array and its type as a one-key object. Unknown keys are skipped
// however deeply they nest.
TEST(IapConfigReader, ObjectAndArrayFormsAndDefaults) {
  auto r = IapConfig::from_json(R"({"products":[
      ["gem","consumable","Gem",null,{"amount":100,"currency":"USD"}],
      {"id":"box","name":"Box","price":[250,"EUR"],"productType":{"consumable":null},"appleProductId":"",
       "unknown":{"deep":[1,2,{"x":null}]},"description":"A box"}],
    "providers":{"desktop":"Apple","ios":null},
    "iapServer":null,"extra":true})");
  ASSERT_TRUE(r.ok()) << r.error();
  // Refers into r, so r has to stay alive and unchanged while c is used.
  const IapConfig& c = *r;
  // The text gives no version, so 1 is the default.
  EXPECT_EQ(c.version, 1u);
  // The size must be certain before products are indexed below.
  ASSERT_EQ(c.products.size(), 2u);
  EXPECT_EQ(c.products[0].id, "gem");
  EXPECT_EQ(c.products[0].product_type, ProductType::Consumable);
  // A null at the description's position reads the same as no description.
  EXPECT_EQ(c.products[0].description, std::nullopt);
  EXPECT_EQ(c.products[0].price.amount, 100u);
  EXPECT_EQ(c.products[1].product_type, ProductType::Consumable);
  EXPECT_EQ(c.products[1].price.currency, "EUR");
  EXPECT_EQ(c.products[1].description, "A box");
  EXPECT_FALSE(c.iap_server);
  // The mapping holds "Apple" as text; it becomes a provider only in this lookup, which ignores
  // case.
  EXPECT_EQ(c.providers.provider_for_platform(Platform::Desktop), IapProvider::Apple);
  // A null entry counts as unset, not as an error, although null for the whole providers object is
  // refused.
  EXPECT_EQ(c.providers.provider_for_platform(Platform::Ios), std::nullopt);

  // 4294967295 is the largest value a u32 holds and must be read exactly; one more is refused in
  // the error cases.
  auto plain = IapConfig::from_json(R"({"products":[)" + product() +
                                    R"(],"version":4294967295,"iapServer":{"endpoint":"ws://h/","token":"s"}})");
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->version, 4294967295u);
  // product() writes no productType, so this pins the default to NonConsumable.
  EXPECT_EQ(plain->products[0].product_type, ProductType::NonConsumable);
  ASSERT_TRUE(plain->iap_server);
  EXPECT_EQ(plain->iap_server->endpoint, "ws://h/");
}

// A provider name is matched without regard to case but must otherwise fit exactly: " apple" with
// its space finds nothing. Unknown and empty names give no provider, just as an unset name does.
TEST(IapConfigChoice, ProvidersAndTheirProducts) {
  const struct {
    std::optional<std::string> name;
    std::optional<IapProvider> provider;
  } names[] = {
      {std::nullopt, std::nullopt}, {"apple", IapProvider::Apple},     {"STOREKIT", IapProvider::Apple},
      {"Google", IapProvider::Google}, {"play", IapProvider::Google},  {"GOOGLE_PLAY", IapProvider::Google},
      {"server", IapProvider::IapServer}, {"IapServer", IapProvider::IapServer},
      {"iap_server", IapProvider::IapServer}, {" apple", std::nullopt}, {"steam", std::nullopt},
      // Unicode lower-casing: the Kelvin sign has no place in any name.
      {"\xE2\x84\xAA", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.name.value_or("(unset)"));
    // A fresh mapping for each name leaves the other platforms unset, so a match can only come
    // from the desktop entry.
    ProviderMapping m;
    m.desktop = n.name;
    EXPECT_EQ(m.provider_for_platform(Platform::Desktop), n.provider);
  }
  ProviderMapping other;
  other.web = "apple";  // another platform's entry is not the desktop's
  EXPECT_EQ(other.provider_for_platform(Platform::Desktop), std::nullopt);
  EXPECT_EQ(other.provider_for_platform(Platform::Web), IapProvider::Apple);

  IapConfig c;
  c.products.resize(4);
  c.products[0].id = "none";
  c.products[1].id = "apple-empty";
  // Set but empty, unlike product 0, where the id is not set at all. A store's list takes a
  // product whose id is set, whatever its text, so this one is listed for Apple and product 0 is
  // not.
  c.products[1].apple_product_id = "";
  c.products[2].id = "google";
  c.products[2].google_product_id = "g";
  c.products[3].id = "apple-empty";  // duplicates are kept
  c.products[3].apple_product_id = "a";
  // Collects the ids in the order the list returns them, so the comparisons below check order and
  // duplicates as well as membership.
  auto ids = [&](IapProvider p) {
    std::vector<std::string> out;
    for (const IapProduct* prod : c.products_for_platform(p)) out.push_back(prod->id);
    return out;
  };
  EXPECT_EQ(ids(IapProvider::Apple), (std::vector<std::string>{"apple-empty", "apple-empty"}));
  EXPECT_EQ(ids(IapProvider::Google), (std::vector<std::string>{"google"}));
  // The server needs no store id, so all four products are offered, product 0 included.
  EXPECT_EQ(ids(IapProvider::IapServer).size(), 4u);
}

// The start-up step, in a folder of its own made the current directory.
class IapConfigLoad : public ::testing::Test {
 protected:
  // load_iap_config receives only a log and looks for iap.json in the current directory, which is
  // why the directory of the whole process is switched. The purchase state is global too and is
  // cleared so that earlier tests leave no products behind.
  void SetUp() override {
    purchase::reset_for_tests();
    dir_.emplace(TempDir::create("zv-iap-").value());
    // The old directory must be saved before the switch, as TearDown returns to it.
    old_ = fs::current_path();
    fs::current_path(dir_->path());
  }
  void TearDown() override {
    // Leaves the temporary folder before dir_ is destroyed with the fixture.
    fs::current_path(old_);
    purchase::reset_for_tests();
  }
  // Runs the start-up step and returns what it logged; the configuration goes to config_,
  // replacing that of the call before. With no text the folder is left as it is, so a test can
  // prepare a missing file, a directory or a link itself.
  std::string load(const std::optional<std::string>& text) {
    // The stream is a temporary that closes at the end of this statement, so the bytes are on file
    // before the loader reads them. An existing iap.json is overwritten, and binary mode keeps the
    // bytes as given.
    if (text) std::ofstream("iap.json", std::ios::binary) << *text;
    std::ostringstream log;
    config_ = load_iap_config(log);
    return log.str();
  }
  std::optional<TempDir> dir_;
  fs::path old_;
  std::optional<IapConfig> config_;
};

TEST_F(IapConfigLoad, LinesAndInstalledProducts) {
  // A game without iap.json is normal: nothing is logged and no configuration results.
  EXPECT_EQ(load(std::nullopt), "");
  EXPECT_FALSE(config_);

  // Three products, of which two load: "web" has no appleProductId, while "yen" has an empty one,
  // which still counts.
  const std::string apple = R"({"products":[
    {"id":"gem","name":"Gem","price":{"amount":499,"currency":"usd"},"appleProductId":"a.gem"},
    {"id":"web","name":"Web only","price":{"amount":1,"currency":"USD"}},
    {"id":"yen","name":"Yen","description":"Y","price":{"amount":120,"currency":"JPY"},"appleProductId":""}],
    "providers":{"desktop":"Apple"}})";
  EXPECT_EQ(load(apple),
            "[tivraplayer] IAP config loaded, platform: Desktop\n"
            "[tivraplayer] IAP provider: Apple\n"
            "[tivraplayer] Loaded 2 products for Apple\n");
  EXPECT_TRUE(purchase::is_available());
  // Guards the dereferences of product_at below.
  ASSERT_EQ(purchase::product_count(), 2u);
  // The price becomes display text on installing: 499 in "usd" gives $4.99, so the currency code
  // may be lower case, and 120 in JPY gives ¥120, as the yen has no smaller unit. A missing
  // description turns into an empty string.
  EXPECT_EQ(*purchase::product_at(0), (core::ProductRecord{"gem", "Gem", "", "$4.99", false}));
  EXPECT_EQ(*purchase::product_at(1), (core::ProductRecord{"yen", "Yen", "Y", "¥120", false}));
}

// Being available depends on the provider, not on the number of products: Google with none is
// available, whereas the server provider is not after this step, even with an endpoint. Bytes that
// are not UTF-8 fail as a read error, before any parsing.
TEST_F(IapConfigLoad, ProvidersWithoutProductsAndBrokenFiles) {
  const struct {
    std::string text, log;
    bool available;
  } cases[] = {
      {R"({"products":[]})",
       "[tivraplayer] IAP config loaded, platform: Desktop\n"
       "[tivraplayer] No IAP provider configured for platform Desktop\n",
       false},
      {R"({"products":[],"providers":{"desktop":"Google"}})",
       "[tivraplayer] IAP config loaded, platform: Desktop\n[tivraplayer] IAP provider: Google\n"
       "[tivraplayer] Loaded 0 products for Google\n",
       true},
      {R"({"products":[],"providers":{"desktop":"server"}})",
       "[tivraplayer] IAP config loaded, platform: Desktop\n[tivraplayer] IAP provider: IapServer\n", false},
      {R"({"products":[],"providers":{"desktop":"server"},"iapServer":{"endpoint":"ws://x/","token":"t"}})",
       "[tivraplayer] IAP config loaded, platform: Desktop\n[tivraplayer] IAP provider: IapServer\n"
       "[tivraplayer] IAP Server endpoint configured\n",
       false},
      {"{", "[tivraplayer] Warning: Failed to parse iap.json: EOF while parsing an object at line 1 column 1\n",
       false},
      {"\"\xFF\"", "[tivraplayer] Warning: Failed to read iap.json: stream did not contain valid UTF-8\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Without this the Google case would leave purchases available and the server cases after it
    // would fail.
    purchase::reset_for_tests();
    EXPECT_EQ(load(c.text), c.log);
    EXPECT_EQ(purchase::is_available(), c.available);
  }
  // The file from the last case has to go before a directory can take its name.
  fs::remove("iap.json");
  fs::create_directory("iap.json");
  // No text is passed, so the helper does not try to write to the directory.
  EXPECT_EQ(load(std::nullopt), "[tivraplayer] Warning: Failed to read iap.json: Is a directory\n");
  EXPECT_FALSE(config_);
}

// A FIFO, a link out of the game folder (to a device or to a readable file), a hard link or a file
// past the limit is refused at once, unread: iap.json is read as the game's own files are.
TEST_F(IapConfigLoad, FilesThatAreNotRegularOrTooLargeAreRefusedAtOnce) {
  const TempDir outside = TempDir::create("zv-iap-outside-").value();
  // A valid configuration on purpose: if a link to it were followed, the log would name Google and
  // config_ would be set, so a refusal cannot be confused with a parse error.
  std::ofstream(outside.path() / "iap.json") << R"({"products":[],"providers":{"desktop":"Google"}})";
  // Each make creates iap.json by a relative name and so relies on the fixture's current
  // directory. The hard link also needs both temporary folders to be on one file system.
  const struct {
    const char* what;
    std::function<void()> make;
    std::string log;
  } cases[] = {
      {"a FIFO", [] { ASSERT_EQ(::mkfifo("iap.json", 0600), 0); },
       "[tivraplayer] Warning: Failed to read iap.json: not a regular file\n"},
      {"a link to /dev/zero", [] { fs::create_symlink("/dev/zero", "iap.json"); },
       "[tivraplayer] Warning: Failed to read iap.json: Access denied: path 'iap.json' is outside the game "
       "directory\n"},
      {"a link to a file outside", [&] { fs::create_symlink(outside.path() / "iap.json", "iap.json"); },
       "[tivraplayer] Warning: Failed to read iap.json: Access denied: path 'iap.json' is outside the game "
       "directory\n"},
      {"a hard link", [&] { fs::create_hard_link(outside.path() / "iap.json", "iap.json"); },
       "[tivraplayer] Warning: Failed to read iap.json: Access denied: path 'iap.json' is a hard-linked file (it "
       "has another name elsewhere); give the game a copy of its own\n"},
      {"a file of 1 MiB and one byte",
       [] {
         std::ofstream("iap.json") << "{}";
         // Growing the file fills it with zero bytes up to one byte past the limit. Parsing this
         // content would give a "Failed to parse" line, so the expected text shows that the size
         // is checked first.
         fs::resize_file("iap.json", kMaxIapConfigBytes + 1);
       },
       "[tivraplayer] Warning: Failed to read iap.json: the file is larger than 1 MiB\n"},
  };
  for (const auto& c : cases) {
    // Removes a link itself, never its target, so the outside file survives for the next case. On
    // the first pass there is nothing to remove, which is not an error.
    fs::remove("iap.json");
    c.make();
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero never ends, so a
    // refusal has to come before either is opened in the plain way or read.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(load(std::nullopt), c.log) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
    EXPECT_FALSE(config_) << c.what;
  }
}

// Mutates a full object form and a full array form. Either outcome is accepted; what matters is
// that a success can be used and a failure carries a message.
TEST(IapConfigReader, MutatedFilesReadOrFailCleanly) {
  const std::vector<std::string> seeds = {
      R"({"version":1,"products":[{"id":"gem","productType":"consumable","name":"Gem","description":"A gem",)"
      R"("price":{"amount":499,"currency":"USD"},"appleProductId":"a.gem","googleProductId":"g.gem"}],)"
      R"("providers":{"ios":"apple","android":"google","web":"server","desktop":"server"},)"
      R"("iapServer":{"endpoint":"ws://127.0.0.1:9/iap","token":"t"}})",
      R"([1,[["gem","nonconsumable","Gem",null,[1,"EUR"],null,null]],["Apple",null,null,"Google"],["wss://x/",null]])",
  };
  std::uint64_t read = 0;
  // Fragments for the mutator to work with. The run of 300 brackets is deeper than the 200 that
  // the error cases show being refused, so the nesting limit is reached from mutated input as
  // well.
  const std::vector<std::string> pieces = {"[", "]", "{", "}", ",", "\"", "null", "\"products\":", "\\u0000",
                                           std::string(300, '[')};
  ::zv::testing::fuzz_each(seeds, pieces, 8192, [&](const std::string& input, std::uint64_t i) {
    auto config = IapConfig::from_json(input);
    if (config.ok()) {
      ++read;
      // Walks the product list for every provider, so that a configuration read from damaged text
      // is also used, not just built.
      for (IapProvider p : {IapProvider::Apple, IapProvider::Google, IapProvider::IapServer})
        for (const IapProduct* product : config->products_for_platform(p)) EXPECT_NE(product, nullptr);
    } else {
      EXPECT_FALSE(config.error().empty()) << "input " << i;
    }
  });
  // Records how many mutated inputs were still readable. It is a figure for the test report and
  // not a condition.
  RecordProperty("read", static_cast<int>(read));
}

// The client starts only when the desktop provider is the server and an endpoint is given. Another
// provider with an endpoint, or no provider, starts nothing and logs nothing; the server without
// an endpoint gets a warning. The first case also shows that iapServer may leave out its token.
TEST(IapClientStart, OnlyForTheServerWithAnEndpoint) {
  auto [chan, main] = core::SystemChannel::create();
  const struct {
    std::string json, log;
    bool started;
  } cases[] = {
      {R"({"products":[],"providers":{"desktop":"apple"},"iapServer":{"endpoint":"ws://127.0.0.1:1/"}})", "", false},
      {R"({"products":[]})", "", false},
      {R"({"products":[],"providers":{"desktop":"server"}})",
       "[tivraplayer] Warning: IAP Server provider configured but no endpoint\n", false},
      {R"({"products":[],"providers":{"desktop":"server"},
           "iapServer":{"endpoint":"wss://u:p@127.0.0.1:1/x?token=abc&v=2","token":"never-shown"}})",
       "[tivraplayer] Spawning IAP client for endpoint: wss://127.0.0.1:1/x\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto config = IapConfig::from_json(c.json);
    ASSERT_TRUE(config.ok()) << config.error();
    std::ostringstream log;
    // The sender lives for one turn of the loop, so a started client's sender is dropped before
    // the next case.
    auto sender = start_purchase_client(*config, main, log);
    // For the started client the logged endpoint keeps only scheme, host, port and path: the user
    // name, password and query are cut, and the separate token does not appear.
    EXPECT_EQ(log.str(), c.log);
    EXPECT_EQ(sender.has_value(), c.started);
  }
  std::ostringstream log;
  // No configuration is what the loader yields for a missing or refused file; it must start
  // nothing and stay silent, as the loader has already logged any problem.
  EXPECT_FALSE(start_purchase_client(std::nullopt, main, log));
  EXPECT_EQ(log.str(), "");
}

}  // namespace
}  // namespace zv::player
