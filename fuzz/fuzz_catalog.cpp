// The message-catalogue loader: the input is a module file searched for the
// message block (first byte odd), or block text already found, as UTF-16LE
// (first byte even). Every loaded catalogue is then asked for translations,
// scales and string texts.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "harness.h"
#include "sfx/logic/message_catalog.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto& root = fuzz::Init();
  try {
    MessageCatalog catalog;
    if (data[0] & 1) {
      const auto path = root / "module.exe";
      fuzz::WriteFile(path, data + 1, size - 1);
      catalog.Load(fuzz::CoreName(path).c_str());
    } else {
      std::vector<wchar> text((size - 1) / 2 + 1, 0);
      for (size_t i = 0; i + 1 < (size - 1) / 2 * 2 + 1; i += 2) text[i / 2] = wchar(data[1 + i] | data[2 + i] << 8);
      catalog.LoadBlockText(text.data(), (size - 1) / 2);
    }
    wchar out[kLoadTextCap];
    catalog.Translate(u"正在解压 %s", out, kLoadTextCap, kCatalogString, nullptr);
    catalog.Translate(u"确定", out, kLoadTextCap, kCatalogDialog, u"STARTDLG");
    catalog.Translate(u"", out, 2, kCatalogDialog, nullptr);
    wchar key[9];
    FormatCatalogKey(CatalogKey(kCatalogString, nullptr, u"x"), key);
    catalog.FindEntry(key);
    catalog.SetTextDirection(false);
    // The process-wide catalogue serves LoadText and the dialog scales.
    Catalog().Clear();
    if (data[0] & 1) Catalog().Load(fuzz::CoreName(root / "module.exe").c_str());
    for (int id = 100; id <= 170; ++id) LoadText(id);
    DialogScale(u"STARTDLG");
    Catalog().Clear();
  } catch (const fuzz::FatalStopped&) {
  }
  return 0;
}
