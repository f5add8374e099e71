// TVariant: one value of a few kinds, as the design's setters by name, named
// values and the in-memory dataset pass them around. The kind codes are the
// design's own (VarType gives them), since stored data and peers carry them.
//
// Conversions follow the design's variant rules: empty reads as 0, false or
// empty text; a boolean true reads as -1; texts are read and written through
// the platform converters with the workstation's settings (FormatSettings());
// a real read as an integer is rounded half to even. A conversion that cannot
// be made (a text that is no number, a value outside the target, a null read
// as anything) raises EVariantError "Could not convert variant of type
// (String) into type (Integer)". A value is plain data: copy it freely; it
// belongs to whichever thread holds it.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/DateTime.h"
#include "platform/Exception.h"

namespace kes::platform {

class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

// The design's kind codes.
enum TVarType : uint16_t {
  varEmpty = 0,
  varNull = 1,
  varInteger = 3,  // 32-bit signed
  varDouble = 5,
  varDate = 7,  // TDateTime
  varBoolean = 11,
  varWord = 18,  // 16-bit unsigned
  varInt64 = 20,
  varString = 0x100,  // Windows-1251 text
};

// "Empty", "Null", "Integer", "Double", "Date", "Boolean", "Word", "Int64",
// "String"; an unknown code as its number in hex.
std::string VarTypeAsText(uint16_t varType);

class TVariant {
 public:
  TVariant() = default;
  TVariant(bool v) : type_(varBoolean), int_(v ? 1 : 0) {}
  // Any integer: Integer when it fits 32 bits, else Int64.
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) TVariant(T v) {
    if constexpr (std::is_signed_v<T>) {
      SetInt(static_cast<int64_t>(v));
    } else {
      if (static_cast<uint64_t>(v) > static_cast<uint64_t>(INT64_MAX))
        throw EVariantError("Could not convert variant of type (LongWord) into type (Int64)");
      SetInt(static_cast<int64_t>(v));
    }
  }
  TVariant(double v) : type_(varDouble), real_(v) {}
  TVariant(std::string v) : type_(varString), text_(std::move(v)) {}
  TVariant(std::string_view v) : type_(varString), text_(v) {}
  TVariant(const char* v) : type_(varString), text_(v ? v : "") {}

  static TVariant Null();
  static TVariant Word(uint16_t v);
  static TVariant DateTime(TDateTime v);
  static TVariant Int64(int64_t v);

  uint16_t VarType() const { return type_; }
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsNull() const { return type_ == varNull; }

  bool AsBoolean() const;
  int32_t AsInteger() const;
  uint16_t AsWord() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  TDateTime AsDateTime() const;
  // Integers in decimal, reals by FloatToStr, booleans "True"/"False", a
  // date-time as the short date with the long time when it has one.
  std::string AsString() const;
  // The text itself, without a copy, when the kind is varString; else
  // nullptr. Valid while the value lives unchanged.
  const std::string* TextData() const { return type_ == varString ? &text_ : nullptr; }

  // The same value as another kind (varEmpty and varNull give those values).
  TVariant AsType(uint16_t varType) const;

  // Same kind family and value: numbers (booleans and dates included) by
  // value, texts byte by byte, empty equals empty, null equals null.
  bool operator==(const TVariant& other) const;

 private:
  void SetInt(int64_t v);
  [[noreturn]] void CannotConvert(uint16_t to) const;
  // The value as a real, for numeric kinds; false for texts, empty and null.
  bool Numeric(double& v) const;

  uint16_t type_ = varEmpty;
  int64_t int_ = 0;   // Integer, Int64, Word, Boolean (0 or 1)
  double real_ = 0;   // Double, Date
  std::string text_;  // String
};

// The value as text, with a null giving empty text (the design's VarToStr).
std::string VarToStr(const TVariant& v);

}  // namespace kes::platform
