// SPDX-License-Identifier: MIT
// TKeyString: key material (pass phrases, answers, data keys, the bytes they are made of) that
// wipes itself. Its bytes are overwritten with $AA, then $55, then 0, with writes the optimiser
// keeps, whenever they are given up: when the string is destroyed, cleared, given a new value or
// moved from. It hands out its text as a const std::string& without a copy, so it goes wherever
// such a reference is taken; it offers no way to grow in place, which would leave the old bytes
// behind in freed memory.
//
// Keep key material in TKeyStrings only: a copy made into a plain std::string is not wiped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "brindel/Export.h"

namespace brindel::crypto {

class BRINDEL_EXPORT TKeyString {
 public:
  TKeyString() = default;
  TKeyString(std::string_view Value) : FValue(Value) {}
  TKeyString(const char* Value) : FValue(Value) {}
  TKeyString(const std::string& Value) : FValue(Value) {}
  // Takes the buffer of Value and wipes what Value keeps of it.
  TKeyString(std::string&& Value);
  // Size bytes of value 0, to be filled through Bytes().
  explicit TKeyString(size_t Size) : FValue(Size, '\0') {}
  TKeyString(const TKeyString& Other) : FValue(Other.FValue) {}
  TKeyString(TKeyString&& Other) noexcept;
  ~TKeyString() { Wipe(); }

  TKeyString& operator=(const TKeyString& Other);
  TKeyString& operator=(TKeyString&& Other) noexcept;
  TKeyString& operator=(std::string_view Value);
  TKeyString& operator=(const char* Value) { return *this = std::string_view(Value); }
  TKeyString& operator=(const std::string& Value) { return *this = std::string_view(Value); }
  // Takes the buffer of Value (a result handed back, say) and wipes what Value keeps of it.
  TKeyString& operator=(std::string&& Value) { return *this = TKeyString(std::move(Value)); }

  operator const std::string&() const { return FValue; }
  const std::string& Str() const { return FValue; }
  const char* data() const { return FValue.data(); }
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(FValue.data()); }
  size_t size() const { return FValue.size(); }
  bool empty() const { return FValue.empty(); }
  // Wipes the bytes and leaves the string empty.
  void clear() { Wipe(); }

  friend bool operator==(const TKeyString& A, const TKeyString& B) { return A.FValue == B.FValue; }
  friend bool operator==(const TKeyString& A, const std::string& B) { return A.FValue == B; }
  friend bool operator==(const TKeyString& A, const char* B) { return A.FValue == B; }

 private:
  void Wipe() noexcept;
  std::string FValue;
};

}  // namespace brindel::crypto
