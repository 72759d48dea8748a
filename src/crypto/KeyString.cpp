// SPDX-License-Identifier: MIT
#include "brindel/crypto/KeyString.h"

#include <utility>

#include "brindel/crypto/CryptUtil.h"

namespace brindel::crypto {

namespace {

// The whole buffer a string owns, its terminator included.
void WipeBuffer(std::string& Value) noexcept { ProtectBuffer(Value.data(), Value.capacity() + 1); }

}  // namespace

TKeyString::TKeyString(std::string&& Value) : FValue(std::move(Value)) {
  // A short text is copied out of Value's own storage rather than moved: it stays there.
  WipeBuffer(Value);
  Value.clear();
}

TKeyString::TKeyString(TKeyString&& Other) noexcept : FValue(std::move(Other.FValue)) {
  Other.Wipe();
}

TKeyString& TKeyString::operator=(const TKeyString& Other) {
  if (this != &Other) *this = std::string_view(Other.FValue);
  return *this;
}

TKeyString& TKeyString::operator=(TKeyString&& Other) noexcept {
  if (this != &Other) {
    Wipe();
    FValue = std::move(Other.FValue);
    Other.Wipe();
  }
  return *this;
}

TKeyString& TKeyString::operator=(std::string_view Value) {
  // Value may lie inside this string: keep a copy while the old bytes are wiped.
  TKeyString next;
  next.FValue.assign(Value);
  return *this = std::move(next);
}

void TKeyString::Wipe() noexcept {
  WipeBuffer(FValue);
  FValue.clear();
}

}  // namespace brindel::crypto
