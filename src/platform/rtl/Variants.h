// A small variant value: empty, text, 32/64-bit integer, double or Boolean, with the
// run-time library's conversions (empty converts to "" and 0; text that is not a
// number raises EConvertError when read as an integer).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace vrx {

class Variant {
public:
  enum class Kind : uint8_t { Empty, Text, Int32, Int64, Double, Boolean };

  Variant() = default;
  Variant(std::string aValue) : FValue(std::move(aValue)) {}
  Variant(const char* aValue) : FValue(std::string(aValue)) {}
  Variant(int32_t aValue) : FValue(aValue) {}
  Variant(int64_t aValue) : FValue(aValue) {}
  Variant(double aValue) : FValue(aValue) {}
  Variant(bool aValue) : FValue(aValue) {}

  Kind GetKind() const { return static_cast<Kind>(FValue.index()); }
  bool IsEmpty() const { return GetKind() == Kind::Empty; }

  // Decimal digits for integers, general float text for doubles, "true"/"false"
  // for Booleans, the text itself, or "" when empty.
  std::string AsString() const;
  // Empty gives 0; text goes through StrToInt/StrToInt64; a Boolean gives 0 or 1
  // (true reads as -1 in the run-time library, kept as 1 here: no caller relies on it).
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;

  // Appends the text form to aOut without a temporary where the value is text.
  void AppendTo(std::string& aOut) const;
  const std::string* TextPtr() const { return std::get_if<std::string>(&FValue); }

  bool operator==(const Variant&) const = default;

private:
  std::variant<std::monostate, std::string, int32_t, int64_t, double, bool> FValue;
};

}  // namespace vrx
