// SPDX-License-Identifier: MIT
#include "platform/RegistryFormat.h"

#include <cstddef>
#include <cstdio>

#include "platform/StringUtil.h"

namespace brindel::platform::regformat {

namespace {

// Compares the first prefix.size() bytes through SameText, so a text shorter than the prefix never
// matches; ReadValueLines uses it to tell "dword:" and "hex" data apart, and KeyLinePath to check
// the root name.
bool StartsWithText(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// Drops empty segments and so leading, trailing and doubled separators: "\A\\B\" gives "A\B". The
// loop runs while pos <= size so the last segment is read, and pos = end + 1 ends it past the end.
std::string NormalisePath(std::string_view path) {
  std::string out;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('\\', pos);
    if (end == std::string_view::npos) end = path.size();
    if (end > pos) {
      if (!out.empty()) out += '\\';
      out.append(path.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  return out;
}

// Reads a quoted, escaped text starting at text[pos] == '"'; leaves pos after the closing quote.
bool ReadQuoted(std::string_view text, size_t& pos, std::string& out) {
  out.clear();
  // Skips the opening quote, which the caller has checked.
  ++pos;
  while (pos < text.size()) {
    const char c = text[pos++];
    if (c == '"') return true;
    // A backslash as the last character has nothing to escape and is kept as a plain character.
    if (c != '\\' || pos >= text.size()) {
      out += c;
      continue;
    }
    const char e = text[pos++];
    switch (e) {
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case '0':
        out += '\0';
        break;
      default:  // not an escape of the export: the backslash stands for itself
        out += '\\';
        out += e;
        break;
    }
  }
  // No closing quote: the callers report the line as damaged.
  return false;
}

bool ParseHex32(std::string_view digits, uint32_t& out) {
  // At most 8 digits, so the shifts below cannot overflow 32 bits: "ffffffff" gives 0xFFFFFFFF,
  // and an empty or 9-digit text is refused.
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t value = 0;
  for (const char c : digits) {
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<uint32_t>(c - 'A' + 10);
    else
      return false;
    value = value << 4 | d;
  }
  out = value;
  return true;
}

TStoreKey* FindKey(TStore& store, std::string_view path) {
  // store.index maps the upper-cased path to the key's position in store.keys, which is how paths
  // compare without regard to case.
  const auto it = store.index.find(AsciiUpperCase(path));
  return it == store.index.end() ? nullptr : &store.keys[it->second];
}

const TStoreKey* FindKey(const TStore& store, std::string_view path) {
  const auto it = store.index.find(AsciiUpperCase(path));
  return it == store.index.end() ? nullptr : &store.keys[it->second];
}

// Callers add only paths that FindKey did not find; the returned reference lasts only until the
// next key is added, since push_back may move the keys.
TStoreKey& AddKey(TStore& store, std::string_view path) {
  store.index.emplace(AsciiUpperCase(path), store.keys.size());
  store.keys.push_back(TStoreKey{std::string(path), {}, {}});
  return store.keys.back();
}

void Assign(TStoreKey& key, const TStoreValue& value) {
  // A value already present keeps its position and the spelling of its name, and only its kind and
  // data change; so in a parsed file the last of two values of one name wins.
  const auto [it, added] = key.index.emplace(AsciiUpperCase(value.name), key.values.size());
  if (added) {
    key.values.push_back(value);
    return;
  }
  TStoreValue& v = key.values[it->second];
  v.kind = value.kind;
  v.dword = value.dword;
  v.text = value.text;
}

// The lines of a store file without a leading byte order mark and without their CR LF or LF.
std::vector<std::string_view> SplitLines(std::string_view text) {
  // Only a trailing LF ends a line, so text ending in "\n" gives no empty last line; a CR is
  // removed only just before an LF.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

// The normalised path below the root of a key line "[<root>\...]".
std::string KeyLinePath(std::string_view line, std::string_view rootName, int lineNo) {
  // The caller has trimmed the line and seen '[' first, so back() exists; a lone "[" fails here.
  if (line.back() != ']') throw EStoreDamaged(lineNo, "key line without \"]\"");
  const std::string_view full = line.substr(1, line.size() - 2);
  if (!full.empty() && full.front() == '-') throw EStoreDamaged(lineNo, "key deletion line");
  // The root name must be the whole key or be followed by '\': "[HKEY_CURRENT_USER\Software]"
  // gives "Software", "[HKEY_CURRENT_USER]" gives the empty root path, "[HKEY_CURRENT_USERX]" is
  // refused.
  if (!StartsWithText(full, rootName) ||
      (full.size() > rootName.size() && full[rootName.size()] != '\\'))
    throw EStoreDamaged(lineNo, "key outside " + std::string(rootName));
  return NormalisePath(full.substr(rootName.size()));
}

TStoreKey& KeyAt(TStore& store, std::string_view path) {
  TStoreKey* key = FindKey(store, path);
  // Two key lines of one path in a file add their values to one key.
  return key != nullptr ? *key : AddKey(store, path);
}

size_t SkipBlanks(std::string_view line, size_t pos) {
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  return pos;
}

// Reads the name of a value line ("Name" or @ for the unnamed value) into value.name and returns
// the data after "=".
std::string_view ReadValueName(std::string_view line, TStoreValue& value, int lineNo) {
  size_t pos = 0;
  // For '@' the name is left empty, which FormatStore writes back as '@'. The line is trimmed and
  // ParseStore has checked that it starts with '@' or '"'.
  if (line.front() == '@')
    pos = 1;
  else if (!ReadQuoted(line, pos, value.name))
    throw EStoreDamaged(lineNo, "unterminated value name");
  pos = SkipBlanks(line, pos);
  // Blanks may stand on both sides of "=".
  if (pos >= line.size() || line[pos] != '=') throw EStoreDamaged(lineNo, "value without \"=\"");
  return line.substr(SkipBlanks(line, pos + 1));
}

void ReadStringData(std::string_view data, TStoreValue& value, int lineNo) {
  size_t pos = 0;
  if (!ReadQuoted(data, pos, value.text)) throw EStoreDamaged(lineNo, "unterminated string");
  if (!TrimBlanks(data.substr(pos)).empty()) throw EStoreDamaged(lineNo, "text after a string");
  value.kind = TValueKind::String;
}

// substr(6) skips "dword:"; "dword:0000002a" reads as 42.
void ReadDwordData(std::string_view data, TStoreValue& value, int lineNo) {
  if (!ParseHex32(TrimBlanks(data.substr(6)), value.dword))
    throw EStoreDamaged(lineNo, "malformed DWORD");
  value.kind = TValueKind::Dword;
}

// Data of another type is kept as written, with the lines that a trailing "\" continues it on;
// leaves i at the last line read.
void ReadOtherData(std::string_view data, const std::vector<std::string_view>& lines, size_t& i,
                   TStoreValue& value) {
  // Errors name the first line of the value even after continuation lines were read.
  const int lineNo = static_cast<int>(i + 1);
  value.kind = TValueKind::Other;
  // The first line's trailing blanks are already gone because ReadValueLines trims it.
  value.text = std::string(data);
  while (!value.text.empty() && value.text.back() == '\\') {
    if (++i >= lines.size()) throw EStoreDamaged(lineNo, "continued line at the end");
    // Blanks and line ends after the data go, as on the first line; the indentation stays.
    std::string_view next = lines[i];
    while (!next.empty() && static_cast<unsigned char>(next.back()) <= ' ') next.remove_suffix(1);
    // Continuation lines are joined with '\n', which FormatStore writes out as is, so the value's
    // line breaks come back unchanged.
    value.text += '\n';
    value.text += next;
  }
}

// The value of the line at lines[i] (with its continuation lines; i is left at the last one).
TStoreValue ReadValueLines(const std::vector<std::string_view>& lines, size_t& i) {
  const int lineNo = static_cast<int>(i + 1);
  TStoreValue value;
  // The whole line is trimmed before the name is read; ReadOtherData may move i past further
  // lines.
  const std::string_view data = ReadValueName(TrimBlanks(lines[i]), value, lineNo);
  if (!data.empty() && data.front() == '"')
    ReadStringData(data, value, lineNo);
  else if (StartsWithText(data, "dword:"))
    ReadDwordData(data, value, lineNo);
  else if (StartsWithText(data, "hex"))
    ReadOtherData(data, lines, i, value);
  else
    throw EStoreDamaged(lineNo, "unknown value data");
  return value;
}

}  // namespace

const char* RootName(HKEY root) {
  return root == HKEY_CURRENT_USER ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// Writes the escapes ReadQuoted reads, so a text of any bytes, including NUL and line ends,
// survives a format-and-parse round trip.
std::string EscapeString(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  for (const char c : bytes) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

TStore ParseStore(std::string_view text, std::string_view rootName) {
  const std::vector<std::string_view> lines = SplitLines(text);
  TStore store;
  bool headerSeen = false;
  TStoreKey* current = nullptr;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Line numbers count from 1 and include blank lines, so they match the file as an editor shows
    // it.
    const int lineNo = static_cast<int>(i + 1);
    const std::string_view line = TrimBlanks(lines[i]);
    if (line.empty()) continue;
    // Blank lines may come before the header, but the first other line must be the header; a
    // comment before it is damage too.
    if (!headerSeen) {
      if (line != cHeader)
        throw EStoreDamaged(lineNo, "missing header \"" + std::string(cHeader) + "\"");
      headerSeen = true;
    } else if (line.front() == ';') {
      continue;
    } else if (line.front() == '[') {
      // current points into store.keys and is set again at every key line, before any value is
      // assigned, so a move of the keys by AddKey never leaves it stale.
      current = &KeyAt(store, KeyLinePath(line, rootName, lineNo));
    } else if (line.front() == '"' || line.front() == '@') {
      if (current == nullptr) throw EStoreDamaged(lineNo, "value before the first key");
      // ReadValueLines may advance i over continuation lines; the loop's ++i then goes on after
      // them.
      Assign(*current, ReadValueLines(lines, i));
    } else {
      throw EStoreDamaged(lineNo, "unknown line");
    }
  }
  return store;
}

// The output is the header, a blank line, and for each key its line, its values and a blank line,
// in store order, which ParseStore reads back to the same keys and values.
std::string FormatStore(const TStore& store, std::string_view rootName) {
  std::string out(cHeader);
  out += "\n\n";
  for (const TStoreKey& key : store.keys) {
    out += '[';
    out += rootName;
    if (!key.path.empty()) {
      out += '\\';
      out += key.path;
    }
    out += "]\n";
    for (const TStoreValue& value : key.values) {
      if (value.name.empty())
        out += '@';
      else
        out += '"' + EscapeString(value.name) + '"';
      out += '=';
      switch (value.kind) {
        case TValueKind::Dword: {
          char digits[9];
          // Eight lowercase hex digits: 42 is written "dword:0000002a"; digits has room for the
          // terminating NUL.
          std::snprintf(digits, sizeof digits, "%08x", value.dword);
          out += "dword:";
          out += digits;
          break;
        }
        case TValueKind::String:
          out += '"' + EscapeString(value.text) + '"';
          break;
        case TValueKind::Other:
          out += value.text;
          break;
      }
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

bool KeyExists(const TStore& store, std::string_view path) {
  // The empty path, the root, always exists; a path also exists when only keys below it are
  // stored, so "A\B" exists while "A\B\C" is stored.
  if (path.empty() || FindKey(store, path) != nullptr) return true;
  for (const TStoreKey& key : store.keys) {
    if (key.path.size() > path.size() && key.path[path.size()] == '\\' &&
        SameText(std::string_view(key.path).substr(0, path.size()), path))
      return true;
  }
  return false;
}

// Adds each missing prefix in turn: "A\B" adds "A", then "A\B". An empty path adds nothing, which
// is why SetValue handles the root apart.
void CreateKey(TStore& store, std::string_view path) {
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('\\', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view prefix = path.substr(0, end);
    if (FindKey(store, prefix) == nullptr) AddKey(store, prefix);
    pos = end + 1;
  }
}

const TStoreValue* FindValue(const TStore& store, std::string_view path, std::string_view name) {
  const TStoreKey* key = FindKey(store, path);
  if (key == nullptr) return nullptr;
  const auto it = key->index.find(AsciiUpperCase(name));
  return it == key->index.end() ? nullptr : &key->values[it->second];
}

void SetValue(TStore& store, std::string_view path, const TStoreValue& value) {
  TStoreKey* key = FindKey(store, path);
  if (key == nullptr) {
    // The root key cannot be made by CreateKey, so it is inserted at the front and every index
    // position moves up by one before the root takes position 0.
    if (path.empty()) {
      // The root key goes first in the file; the keys after it move one place on.
      store.keys.insert(store.keys.begin(), TStoreKey{"", {}, {}});
      for (auto& [name, position] : store.index) ++position;
      store.index.emplace("", 0);
    } else {
      CreateKey(store, path);
    }
    // Found again because inserting or adding keys may have moved them.
    key = FindKey(store, path);
  }
  Assign(*key, value);
}

bool RemoveValue(TStore& store, std::string_view path, std::string_view name) {
  TStoreKey* key = FindKey(store, path);
  if (key == nullptr) return false;
  const auto found = key->index.find(AsciiUpperCase(name));
  if (found == key->index.end()) return false;
  const size_t removed = found->second;
  key->index.erase(found);
  key->values.erase(key->values.begin() + static_cast<std::ptrdiff_t>(removed));
  // Values after the erased one moved down one place: removing position 1 of three leaves the old
  // position 2 at 1.
  for (auto& [upper, position] : key->index)
    if (position > removed) --position;
  return true;
}

}  // namespace brindel::platform::regformat
