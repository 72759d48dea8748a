// SPDX-License-Identifier: MIT
#include "app/uGlobal.h"

#include <cctype>
#include <filesystem>

#include "platform/CodePage.h"
#include "platform/StringUtil.h"

namespace app {

// Created on the first call and kept until the program ends, so every caller shares this one
// configuration object.
TConfigState& TheConfig() {
  static TConfigState state;
  return state;
}

// Joins the four numbers with no separator, e.g. 800, 600, 1024, 768 gives "8006001024768".
std::string MakePairString(int32_t curWidth, int32_t curHeight, int32_t reqWidth,
                           int32_t reqHeight) {
  return std::to_string(curWidth) + std::to_string(curHeight) + std::to_string(reqWidth) +
         std::to_string(reqHeight);
}

// Only the first argument is read, and it is compared in ASCII upper case, so "install" and
// "Install" both give Install; any other word gives None.
TCommandWord ParseCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) return TCommandWord::None;
  const std::string word = brindel::platform::AsciiUpperCase(args.front());
  if (word == "SILENT") return TCommandWord::Silent;
  if (word == "INSTALL") return TCommandWord::Install;
  return TCommandWord::None;
}

// Keeps the final slash: "/opt/x/bin/tool" gives "/opt/x/bin/". A path with no slash gives an
// empty string.
std::string ExtractFilePath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  // The error_code overload gives false instead of throwing for a missing or unreadable path; a
  // directory also gives false.
  return std::filesystem::is_regular_file(path, ec);
}

// Returns the parent of the executable's folder, with its trailing slash. For "/opt/x/bin/tool"
// the folder "/opt/x/bin/" is trimmed to "/opt/x/bin", whose parent is "/opt/x/". "/tool", "tool"
// and "bin/tool" all end up as "/".
std::string ProgramPathFromExe(const std::string& exePath) {
  std::string folder = ExtractFilePath(exePath);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || folder == "/") return "/";
  const std::string parent = ExtractFilePath(folder);
  return parent.empty() ? std::string("/") : parent;
}

std::string IniValueToPath(std::string_view value) {
  std::string out(value);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// For "/x/SETUP.EXE" the base name "SETUP.EXE" loses its last extension and every letter after the
// first is lowered, giving "Setup". A leading dot, as in ".cfg", is not treated as an extension.
std::string TitleFromExe(const std::string& exePath) {
  std::string name =
      exePath.substr(exePath.rfind('/') == std::string::npos ? 0 : exePath.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  for (size_t i = 1; i < name.size(); ++i)
    name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  return name;
}

namespace {
std::string& TitleStorage() {
  static std::string title;
  return title;
}
}  // namespace

const std::string& ApplicationTitle() { return TitleStorage(); }
void SetApplicationTitle(std::string title) { TitleStorage() = std::move(title); }

// Reads key1, key2 and so on until a value is empty. Non-empty lines are joined with CR, with no
// CR before the first line or after the last.
std::string ReadParagraph(const brindel::platform::TCustomIniFile& ini, std::string_view section,
                          std::string_view key, std::string_view defaultValue) {
  std::string result;
  std::string line;
  int i = 1;
  do {
    line = ini.ReadString(section, std::string(key) + std::to_string(i), defaultValue);
    if (!line.empty() && i > 1) result += CR;
    result += line;
    ++i;
  } while (!line.empty());
  return result;
}

std::string Caption(const brindel::platform::TCustomIniFile* ini, std::string_view key,
                    std::string_view defaultValue) {
  if (ini == nullptr) return std::string(defaultValue);
  return ini->ReadString("Texte", key, defaultValue);
}

std::string Paragraph(const brindel::platform::TCustomIniFile* ini, std::string_view key) {
  if (ini == nullptr) return {};
  return ReadParagraph(*ini, "Texte", key, "");
}

// With no captions file, or a value outside 0..255, the charset is 1.
int ReadCharset(const brindel::platform::TCustomIniFile* captions) {
  if (captions == nullptr) return 1;
  const int32_t value = captions->ReadInteger("Charset", "Charset", 1);
  return (value < 0 || value > 255) ? 1 : value;
}

QString DecodeText(std::string_view bytes, int charset) {
  QString text = QString::fromStdString(
      brindel::platform::DecodeCodePage(bytes, brindel::platform::CharsetToCodePage(charset)));
  // CR becomes a newline so that Qt labels break the text there.
  text.replace(QChar('\r'), QChar('\n'));
  return text;
}

QString LocalText(std::string_view bytes) {
  // Decodes the bytes as UTF-8 instead of through a code page.
  QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  text.replace(QChar('\r'), QChar('\n'));
  return text;
}

namespace {
std::string Num(int32_t v) { return std::to_string(v); }
}  // namespace

// For 800, 600 and 16 this gives "<MinReqFail1> (800x600)", then CR, then "<MinReqFail2> (16)
// <MinReqFail3>".
std::string MinReqFailText(const brindel::platform::TCustomIniFile* c, int32_t w, int32_t h,
                           int32_t bits) {
  return Caption(c, "MinReqFail1") + " (" + Num(w) + "x" + Num(h) + ")" + CR +
         Caption(c, "MinReqFail2") + " (" + Num(bits) + ") " + Caption(c, "MinReqFail3");
}

std::string LessColResStartText(const brindel::platform::TCustomIniFile* c, int32_t w, int32_t h,
                                int32_t bits) {
  return "Config " + Caption(c, "Prg1") + " " + Num(w) + "x" + Num(h) + " " + Caption(c, "Prg2") +
         " " + Num(bits) + " " + Caption(c, "Prg3") + CR + CR + Paragraph(c, "LessColRes");
}

// The text has three CR-separated lines, and the last one carries the size and the colour depth.
std::string ChangeColResText(const brindel::platform::TCustomIniFile* c, int32_t w, int32_t h,
                             int32_t bits) {
  return Caption(c, "ChangeColRes1") + CR + Caption(c, "ChangeColRes2") + CR +
         Caption(c, "ChangeColRes3") + " " + Num(w) + "x" + Num(h) + " " +
         Caption(c, "ChangeColRes4") + " " + Num(bits) + " " + Caption(c, "ChangeColRes5");
}

}  // namespace app
