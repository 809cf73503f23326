// SharedText: an immutable text shared by every copy. Image and shader names travel from a sprite
// into each tick's state updates; sharing them keeps the tick from copying a string per sprite.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zv::sprites {

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text)  // NOLINT: implicit, a name is a name
      : p_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT

  const std::string& str() const { return p_ ? *p_ : no_text(); }
  bool empty() const { return !p_ || p_->empty(); }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.p_ == b.p_ || a.str() == b.str();
  }

 private:
  static const std::string& no_text() {
    static const std::string e;
    return e;
  }
  std::shared_ptr<const std::string> p_;
};

}  // namespace zv::sprites
