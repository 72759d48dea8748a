// SPDX-License-Identifier: MIT
// TClassOf: what a concrete class of the framework's class families (hashes, ciphers, string
// formats) says about its class, written once. The class derives from its family's form of it in
// one line and keeps its class record of the family as the static member ClassInfo, whose
// ClassName field names it:
//
//   class BRINDEL_EXPORT THash_MD4 : public THashClassOf<THash_MD4> { ...
//     static const THashClassInfo ClassInfo;  // defined in the library
//
// The family forms (THashClassOf, TCipherClassOf, TStringFormatClassOf) add the answers their
// family's base asks for. The template adds no data and no virtual function of its own: a class
// built on it has the layout and the virtual table it would have without it.
#pragma once

namespace brindel::crypto {

template <typename TSelf, typename TBase>
class TClassOf : public TBase {
 public:
  using TBase::TBase;

  static auto StaticClass() { return &TSelf::ClassInfo; }
  const char* ClassName() const override { return TSelf::ClassInfo.ClassName; }
};

}  // namespace brindel::crypto
