// The Windows module's resources against the portable tables: every string
// of the string table and every caption and control text of the dialog
// templates, read from the built module itself.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "sfx/logic/dialog_texts.h"
#include "sfx/logic/string_table.h"

#ifdef KIV_WIN_MODULE_FILE
namespace kiv {
namespace {

std::u16string U16(const wchar_t* text, size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

// The built module, loaded as data only (its code never runs).
HMODULE Module() {
  static HMODULE module = [] {
    std::wstring path;
    for (const char* p = KIV_WIN_MODULE_FILE; *p != 0; ++p) path += wchar_t(*p == '/' ? '\\' : *p);
    // A Unix path under wine: the root is drive Z:.
    if (!path.empty() && path[0] == L'\\') path = L"Z:" + path;
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  }();
  return module;
}

struct Control {
  int id;                // -1: no id
  std::u16string kind;   // class name, or "#N" for a predefined class ordinal
  uint32_t style;
  std::u16string text;
};

struct Template {
  std::u16string caption;
  std::vector<Control> controls;
};

// Reads a DLGTEMPLATEEX: header, caption, font, then the DWORD-aligned items.
class TemplateReader {
 public:
  TemplateReader(const uint8_t* data, size_t size) : p_(data), start_(data), end_(data + size) {}

  bool Read(Template& out) {
    if (Word() != 1 || Word() != 0xFFFF) return false;  // only the extended form is written
    Skip(4 + 4);                                         // help id, extended style
    uint32_t style = Dword();
    uint16_t count = Word();
    Skip(4 * 2);  // x, y, cx, cy
    NameOrOrdinal();  // menu
    NameOrOrdinal();  // class
    out.caption = String();
    if (style & (DS_SETFONT | DS_SHELLFONT)) {
      Skip(2 + 2 + 1 + 1);
      String();
    }
    for (uint16_t i = 0; i < count; ++i) {
      Align();
      Control c;
      Skip(4 + 4);  // help id, extended style
      c.style = Dword();
      Skip(4 * 2);
      c.id = int32_t(Dword());
      c.kind = NameOrOrdinal();
      c.text = NameOrOrdinal();
      Skip(Word());  // creation data
      if (p_ > end_) return false;
      out.controls.push_back(c);
    }
    return true;
  }

 private:
  uint16_t Word() {
    uint16_t v = p_ + 2 <= end_ ? uint16_t(p_[0] | p_[1] << 8) : 0;
    p_ += 2;
    return v;
  }
  uint32_t Dword() {
    uint32_t low = Word();
    return low | uint32_t(Word()) << 16;
  }
  void Skip(size_t n) { p_ += n; }
  void Align() { p_ = start_ + ((p_ - start_ + 3) & ~size_t(3)); }
  std::u16string String() {
    std::u16string s;
    for (uint16_t c; p_ < end_ && (c = Word()) != 0;) s += char16_t(c);
    return s;
  }
  std::u16string NameOrOrdinal() {
    if (p_ + 2 > end_) return u"";
    uint16_t first = uint16_t(p_[0] | p_[1] << 8);
    if (first == 0xFFFF) {
      Skip(2);
      uint16_t ordinal = Word();
      // The predefined classes are stored by number.
      static const char16_t* const kClasses[] = {u"Button", u"Edit", u"Static", u"ListBox", u"ScrollBar", u"ComboBox"};
      if (ordinal >= 0x80 && ordinal <= 0x85) return kClasses[ordinal - 0x80];
      std::u16string number;
      for (uint16_t n = ordinal; number.empty() || n != 0; n /= 10) number.insert(number.begin(), char16_t(u'0' + n % 10));
      return u"#" + number;
    }
    return String();
  }

  const uint8_t* p_;
  const uint8_t* start_;
  const uint8_t* end_;
};

bool LoadTemplate(const char16_t* name, Template& out) {
  HRSRC found = FindResourceW(Module(), reinterpret_cast<const wchar_t*>(name), RT_DIALOG);
  if (found == nullptr) return false;
  HGLOBAL loaded = LoadResource(Module(), found);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) return false;
  return TemplateReader(static_cast<const uint8_t*>(data), SizeofResource(Module(), found)).Read(out);
}

const char16_t* const kTemplates[] = {u"STARTDLG",  u"LICENSEDLG",   u"REPLACEFILEDLG",
                                      u"RENAMEDLG", u"GETPASSWORD1", u"ASKNEXTVOL"};

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
  return out;
}

TEST(WindowsModuleResources, StringTableIsThePortableTable) {
  ASSERT_NE(nullptr, Module()) << "cannot load " << KIV_WIN_MODULE_FILE;
  for (int id = 100; id <= 170; ++id) {
    const wchar_t* text = nullptr;
    int length = LoadStringW(Module(), UINT(id), reinterpret_cast<LPWSTR>(&text), 0);
    std::u16string fromModule = length > 0 ? U16(text, size_t(length)) : u"";
    EXPECT_EQ(std::u16string(BuiltInString(id)), fromModule) << "string " << id;
  }
}

TEST(WindowsModuleResources, DialogTextsAreThePortableTable) {
  ASSERT_NE(nullptr, Module()) << "cannot load " << KIV_WIN_MODULE_FILE;
  // (template, control id, text) as the templates hold them: the caption is
  // control 0, unnumbered static texts count -1, -2, ... in template order.
  std::map<std::pair<std::u16string, int>, std::u16string> fromModule;
  for (const char16_t* name : kTemplates) {
    Template t;
    ASSERT_TRUE(LoadTemplate(name, t)) << Narrow(name);
    fromModule[{name, kDialogCaption}] = t.caption;
    int unnumbered = 0;
    for (const Control& c : t.controls) {
      if (c.text.empty() || c.text[0] == u'#') continue;  // no text, or an image resource
      fromModule[{name, c.id == -1 ? --unnumbered : c.id}] = c.text;
    }
  }
  size_t count = 0;
  const DialogTextEntry* table = DialogTextTable(count);
  std::map<std::pair<std::u16string, int>, std::u16string> portable;
  for (size_t i = 0; i < count; ++i) portable[{table[i].templateName, table[i].controlId}] = table[i].text;
  for (const auto& [key, text] : portable) {
    auto it = fromModule.find(key);
    ASSERT_NE(fromModule.end(), it) << Narrow(key.first) << " control " << key.second << " missing in the module";
    EXPECT_EQ(text, it->second) << Narrow(key.first) << " control " << key.second;
  }
  for (const auto& [key, text] : fromModule)
    EXPECT_TRUE(portable.count(key)) << Narrow(key.first) << " control " << key.second
                                     << " has a text the portable table lacks";
}

// The controls the module and the GUI tests find by id, with their kinds.
TEST(WindowsModuleResources, ControlsHaveTheirIdsAndKinds) {
  ASSERT_NE(nullptr, Module());
  const struct {
    const char16_t* templateName;
    int id;
    const char16_t* kind;
  } kExpected[] = {
      {u"STARTDLG", 101, u"Static"},        {u"STARTDLG", 102, u"ComboBox"},
      {u"STARTDLG", 103, u"Button"},        {u"STARTDLG", 104, u"Edit"},
      {u"STARTDLG", 105, u"Static"},        {u"STARTDLG", 106, u"msctls_progress32"},
      {u"STARTDLG", 107, u"Static"},        {u"STARTDLG", 1, u"Button"},
      {u"STARTDLG", 2, u"Button"},          {u"LICENSEDLG", 101, u"Edit"},
      {u"LICENSEDLG", 102, u"Static"},      {u"REPLACEFILEDLG", 101, u"Edit"},
      {u"REPLACEFILEDLG", 102, u"Static"},  {u"REPLACEFILEDLG", 103, u"Static"},
      {u"REPLACEFILEDLG", 104, u"Static"},  {u"REPLACEFILEDLG", 107, u"Static"},
      {u"REPLACEFILEDLG", 113, u"Button"},  {u"RENAMEDLG", 101, u"Edit"},
      {u"RENAMEDLG", 102, u"Edit"},         {u"GETPASSWORD1", 101, u"Edit"},
      {u"GETPASSWORD1", 102, u"Static"},    {u"ASKNEXTVOL", 101, u"Edit"},
      {u"ASKNEXTVOL", 102, u"Button"},
  };
  for (const auto& e : kExpected) {
    Template t;
    ASSERT_TRUE(LoadTemplate(e.templateName, t));
    int found = 0;
    for (const Control& c : t.controls) {
      if (c.id != e.id) continue;
      ++found;
      EXPECT_EQ(0, _wcsicmp(reinterpret_cast<const wchar_t*>(c.kind.c_str()),
                            reinterpret_cast<const wchar_t*>(e.kind)))
          << Narrow(e.templateName) << " control " << e.id << " is " << Narrow(c.kind);
      if (e.id == 101 && std::u16string(e.templateName) == u"GETPASSWORD1") EXPECT_TRUE(c.style & ES_PASSWORD);
      if (e.id == 105 && std::u16string(e.templateName) == u"STARTDLG") EXPECT_FALSE(c.style & WS_VISIBLE);
    }
    EXPECT_EQ(1, found) << Narrow(e.templateName) << " control " << e.id;
  }
}

TEST(WindowsModuleResources, IconBitmapAndNoRightToLeftTemplate) {
  ASSERT_NE(nullptr, Module());
  EXPECT_NE(nullptr, FindResourceW(Module(), MAKEINTRESOURCEW(100), RT_GROUP_ICON));
  EXPECT_NE(nullptr, FindResourceW(Module(), MAKEINTRESOURCEW(101), RT_BITMAP));
  EXPECT_NE(nullptr, FindResourceW(Module(), MAKEINTRESOURCEW(1), RT_MANIFEST));
  // A template named RTL would turn every dialog right to left.
  EXPECT_EQ(nullptr, FindResourceW(Module(), L"RTL", RT_DIALOG));
}

}  // namespace
}  // namespace kiv
#endif  // KIV_WIN_MODULE_FILE
#endif  // _WIN32
