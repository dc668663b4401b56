/*
 * Converts a Variant to text, integers, doubles and Booleans by switching on the alternative it
 * holds. AsString builds on AppendTo, AsInteger narrows AsInt64, and AsBoolean falls back on
 * AsDouble for numbers. Empty gives "", 0 and false.
 */
#include "platform/rtl/Variants.h"

#include "platform/rtl/SysUtils.h"

#include <climits>
#include <cmath>

namespace vrx {

std::string Variant::AsString() const {
  std::string out;
  AppendTo(out);
  return out;
}

void Variant::AppendTo(std::string& aOut) const {
  switch (GetKind()) {
    case Kind::Empty: break;
    case Kind::Text: aOut += std::get<std::string>(FValue); break;
    case Kind::Int32: aOut += std::to_string(std::get<int32_t>(FValue)); break;
    case Kind::Int64: aOut += std::to_string(std::get<int64_t>(FValue)); break;
    case Kind::Double: aOut += FloatToStr(std::get<double>(FValue)); break;
    case Kind::Boolean: aOut += std::get<bool>(FValue) ? "true" : "false"; break;
  }
}

int64_t Variant::AsInt64() const {
  switch (GetKind()) {
    case Kind::Empty: return 0;
    case Kind::Text: return StrToInt64(std::get<std::string>(FValue));
    case Kind::Int32: return std::get<int32_t>(FValue);
    case Kind::Int64: return std::get<int64_t>(FValue);
    // llround rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
    case Kind::Double: return static_cast<int64_t>(std::llround(std::get<double>(FValue)));
    case Kind::Boolean: return std::get<bool>(FValue) ? 1 : 0;
  }
  return 0;
}

int32_t Variant::AsInteger() const {
  // Text is read by StrToInt itself, not through AsInt64 and the range check below.
  if (GetKind() == Kind::Text) return StrToInt(std::get<std::string>(FValue));
  int64_t v = AsInt64();
  // Int64 3000000000, or Double 2147483647.6 (which rounds to 2147483648), raises here instead of
  // wrapping.
  if (v < INT32_MIN || v > INT32_MAX) throw EConvertError("Integer overflow");
  return int32_t(v);
}

double Variant::AsDouble() const {
  switch (GetKind()) {
    case Kind::Empty: return 0;
    case Kind::Text: return StrToFloat(std::get<std::string>(FValue));
    case Kind::Int32: return std::get<int32_t>(FValue);
    case Kind::Int64: return double(std::get<int64_t>(FValue));
    case Kind::Double: return std::get<double>(FValue);
    case Kind::Boolean: return std::get<bool>(FValue) ? 1 : 0;
  }
  return 0;
}

bool Variant::AsBoolean() const {
  switch (GetKind()) {
    case Kind::Empty: return false;
    case Kind::Text: {
      const auto& s = std::get<std::string>(FValue);
      // "TRUE" and "False" match too; integer text follows, so "0" is false and "-1" true; other
      // text raises.
      if (SameText(s, "true")) return true;
      if (SameText(s, "false")) return false;
      int64_t v;
      if (TryStrToInt64(s, v)) return v != 0;
      throw EConvertError("Could not convert variant of type (String) into type (Boolean)");
    }
    case Kind::Boolean: return std::get<bool>(FValue);
    // Numbers are true when nonzero, unrounded: Double 0.4 is true.
    default: return AsDouble() != 0;
  }
}

}  // namespace vrx
