// SPDX-License-Identifier: MIT
// A registry store file from outside. A file the reader accepts must write out to a text that
// reads back to the same store and writes out to the same text again; every key and value it
// lists must be found by its path and name in any case; and the changes a writer makes (a value
// set, replaced and removed, a key created) must be found, or gone, as made.
//
// Input: the store's text; the first byte also names the root key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/RegistryFormat.h"
#include "platform/StringUtil.h"

namespace {

namespace rf = brindel::platform::regformat;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string SwapCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  }
  return out;
}

bool SameValue(const rf::TStoreValue& a, const rf::TStoreValue& b) {
  return a.name == b.name && a.kind == b.kind && a.dword == b.dword && a.text == b.text;
}

bool SameStore(const rf::TStore& a, const rf::TStore& b) {
  if (a.keys.size() != b.keys.size()) return false;
  for (size_t i = 0; i < a.keys.size(); ++i) {
    const rf::TStoreKey& x = a.keys[i];
    const rf::TStoreKey& y = b.keys[i];
    if (x.path != y.path || x.values.size() != y.values.size()) return false;
    for (size_t j = 0; j < x.values.size(); ++j)
      if (!SameValue(x.values[j], y.values[j])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* root = rf::RootName((data[0] & 1) ? brindel::platform::HKEY_LOCAL_MACHINE
                                                : brindel::platform::HKEY_CURRENT_USER);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  rf::TStore store;
  try {
    store = rf::ParseStore(text, root);
  } catch (const rf::EStoreDamaged& damage) {
    Check(damage.Line() >= 1);
    return 0;
  }

  const std::string written = rf::FormatStore(store, root);
  const rf::TStore again = rf::ParseStore(written, root);
  Check(SameStore(store, again));
  Check(rf::FormatStore(again, root) == written);

  for (const rf::TStoreKey& key : store.keys) {
    const std::string path = SwapCase(key.path);
    Check(rf::KeyExists(store, path));
    for (const rf::TStoreValue& value : key.values) {
      const rf::TStoreValue* found = rf::FindValue(store, path, SwapCase(value.name));
      Check(found != nullptr && SameValue(*found, value));
    }
  }

  // A writer's changes on top: set a value in the first key and in a new key below it, replace
  // the first, remove the last; then the store still writes out and reads back the same.
  rf::TStore changed = store;
  const std::string first = changed.keys.empty() ? std::string() : changed.keys.front().path;
  const std::string below = first.empty() ? "New\\Key" : first + "\\New";
  rf::SetValue(changed, first, rf::TStoreValue{"Fuzz", rf::TValueKind::Dword, 7, {}});
  rf::SetValue(changed, below, rf::TStoreValue{"fuzz", rf::TValueKind::String, 0, "x\\\"\n"});
  rf::SetValue(changed, SwapCase(first), rf::TStoreValue{"FUZZ", rf::TValueKind::Dword, 8, {}});
  const rf::TStoreValue* set = rf::FindValue(changed, first, "fuzz");
  Check(set != nullptr && set->kind == rf::TValueKind::Dword && set->dword == 8);
  Check(rf::KeyExists(changed, below) && rf::FindValue(changed, below, "FUZZ") != nullptr);
  if (!store.keys.empty() && !store.keys.back().values.empty()) {
    const rf::TStoreKey& last = store.keys.back();
    const std::string name = last.values.back().name;
    Check(rf::RemoveValue(changed, SwapCase(last.path), SwapCase(name)));
    Check(rf::FindValue(changed, last.path, name) == nullptr);
    Check(!rf::RemoveValue(changed, last.path, name));
  }
  const std::string changedText = rf::FormatStore(changed, root);
  Check(SameStore(rf::ParseStore(changedText, root), changed));
  return 0;
}
