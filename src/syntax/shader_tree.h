// The tree of the SHADER language: the parameters a SHADER block declares and the statements and
// expressions of its body, which syntax/shader_wgsl.h translates into WGSL.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "syntax/ast.h"

namespace zv::syntax {

// The type decides where a parameter lives: Number and Color take slots in the uniform numbers,
// Image takes a texture binding.
enum class ShaderParamType : uint8_t { Number = 0, Color = 1, Image = 2 };

// The default of a NUMBER or COLOR parameter. There is no alternative for an image.
struct ShaderDefaultValue {
  struct Number {
    static constexpr std::string_view kind = "Number";
    double value = 0;
    ZV_FIELDS(value)
  };
  struct Color {
    static constexpr std::string_view kind = "Color";
    // Alpha starts at 1, so a colour given by three components is opaque.
    double r = 0, g = 0, b = 0, a = 1;
    ZV_FIELDS(r, g, b, a)
  };
  std::variant<Number, Color> node;
};

struct ShaderParam {
  std::string name;  // upper-cased
  ShaderParamType param_type = ShaderParamType::Number;
  std::optional<ShaderDefaultValue> default_value;
  ZV_FIELDS(name, param_type, default_value)
};

// The source language gives these no precedence; grouping is expressed by the shape of the tree
// alone.
enum class ShaderBinaryOp : uint8_t { Add = 0, Sub, Mul, Div };
enum class ShaderBuiltin : uint8_t { Image = 0, Uv, Screen, ScreenSize, Time, Tick };
// The number of arguments is not checked by the tree; the translator picks a fallback when there
// are too few.
enum class ShaderFunction : uint8_t {
  Rgba = 0,
  Rgb,
  Sin,
  Cos,
  Abs,
  Min,
  Max,
  Clamp,
  Floor,
  Fract,
  Mix,
  Sample,
  Px,
  Vec2,
  Vec3,
  Vec4,
  Length,
  Normalize,
  Dot,
  Pow,
  Sqrt,
  Step,
  Smoothstep,
  OwnTexture,
  Rnd,
};

// One node of an expression. Children are plain pointers because the type is still incomplete
// inside itself; a node does not free them, so their owner must outlive the tree.
struct ShaderExpr {
  struct Number {
    static constexpr std::string_view kind = "Number";
    double value = 0;
    ZV_FIELDS(value)
  };
  struct Builtin {
    static constexpr std::string_view kind = "Builtin";
    ShaderBuiltin builtin = ShaderBuiltin::Image;
    ZV_FIELDS(builtin)
  };
  struct Variable {
    static constexpr std::string_view kind = "Variable";
    std::string name;  // upper-cased
    ZV_FIELDS(name)
  };
  struct Swizzle {
    static constexpr std::string_view kind = "Swizzle";
    const ShaderExpr* base = nullptr;
    std::string components;  // lower-cased
    ZV_FIELDS(base, components)
  };
  struct Binary {
    static constexpr std::string_view kind = "Binary";
    ShaderBinaryOp op = ShaderBinaryOp::Add;
    const ShaderExpr* left = nullptr;
    const ShaderExpr* right = nullptr;
    ZV_FIELDS(op, left, right)
  };
  struct Call {
    static constexpr std::string_view kind = "Call";
    ShaderFunction function = ShaderFunction::Rgba;
    // In source order; may be empty.
    std::vector<const ShaderExpr*> args;
    ZV_FIELDS(function, args)
  };
  struct Negate {
    static constexpr std::string_view kind = "Negate";
    const ShaderExpr* operand = nullptr;
    ZV_FIELDS(operand)
  };
  std::variant<Number, Builtin, Variable, Swizzle, Binary, Call, Negate> node;
};

// One statement of the body: either the result colour or a named value for later expressions.
struct ShaderStmt {
  struct SetColor {
    static constexpr std::string_view kind = "SetColor";
    const ShaderExpr* value = nullptr;
    ZV_FIELDS(value)
  };
  struct Assign {
    static constexpr std::string_view kind = "Assign";
    std::string name;  // upper-cased
    const ShaderExpr* value = nullptr;
    ZV_FIELDS(name, value)
  };
  // The default is a SetColor with a null value, which the translator writes as 0.0.
  std::variant<SetColor, Assign> node;
};

// Enumeration names as written in the dump.
std::string_view to_string(ShaderParamType v);
std::string_view to_string(ShaderBinaryOp v);
// Add a name for each new enumerator.
std::string_view to_string(ShaderBuiltin v);
std::string_view to_string(ShaderFunction v);

}  // namespace zv::syntax
