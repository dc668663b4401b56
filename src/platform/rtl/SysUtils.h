// Exceptions and text conversions of the run-time library stand-in.
//
// Every exception the system raises derives from Exception, which carries the class
// name the program prints ("ClassName: message") and the message text. Conversion
// and list errors use the run-time library's own message texts, because users see
// them in the console's final line.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace vrx {

class Exception : public std::exception {
public:
  explicit Exception(std::string aMessage) : FMessage(std::move(aMessage)) {}
  virtual const char* ClassName() const noexcept { return "Exception"; }
  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string aMessage) { FMessage = std::move(aMessage); }
  const char* what() const noexcept override { return FMessage.c_str(); }

private:
  std::string FMessage;
};

#define VRX_DECLARE_EXCEPTION(Name, Base)                                  \
  class Name : public Base {                                               \
  public:                                                                  \
    using Base::Base;                                                      \
    const char* ClassName() const noexcept override { return #Name; }      \
  }

VRX_DECLARE_EXCEPTION(EConvertError, Exception);
VRX_DECLARE_EXCEPTION(EInOutError, Exception);
VRX_DECLARE_EXCEPTION(EListError, Exception);
VRX_DECLARE_EXCEPTION(EArgumentException, Exception);
VRX_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
VRX_DECLARE_EXCEPTION(EInvalidOperation, Exception);
VRX_DECLARE_EXCEPTION(EOutOfMemory, Exception);
VRX_DECLARE_EXCEPTION(ERangeError, Exception);

// Integer conversions with the run-time library's rules: leading blanks skipped, an
// optional sign, decimal digits or "$"/"0x" hexadecimal; anything else
// raises EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view aText);
int64_t StrToInt64(std::string_view aText);
bool TryStrToInt(std::string_view aText, int32_t& aValue);
bool TryStrToInt64(std::string_view aText, int64_t& aValue);
int32_t StrToIntDef(std::string_view aText, int32_t aDefault);

// Floating-point conversions; the decimal separator is always ".".
double StrToFloat(std::string_view aText);
bool TryStrToFloat(std::string_view aText, double& aValue);
// General float text: up to 15 significant digits, no trailing zeros, scientific
// notation ("1E-6", "1.5E20") below 0.00001 or beyond 15 integer digits.
std::string FloatToStr(double aValue);

std::string IntToStr(int64_t aValue);
std::string IntToHex(uint64_t aValue, int aDigits);

// ASCII-only letter case, as the run-time library's UpperCase/LowerCase.
std::string UpperCase(std::string_view aText);
std::string LowerCase(std::string_view aText);
bool SameText(std::string_view a, std::string_view b);
std::string Trim(std::string_view aText);

}  // namespace vrx
