/*
 * Supplies dialog captions, labels and button texts from one static table. DialogText finds an
 * entry by template name and control id and passes its text through the message catalog.
 * StripAccelerator is a separate step for callers that cannot show the marks, and belongs after
 * translation, because the translated text can carry marks of its own.
 */
#include "sfx/logic/dialog_texts.h"

#include "sfx/logic/message_catalog.h"
#include "support/text.h"

namespace kiv {
namespace {

const DialogTextEntry kTable[] = {
    {u"STARTDLG", kDialogCaption, u"Kivtool 自解压文件"},
    {u"STARTDLG", -1, u"目标文件夹(&D)"},
    {u"STARTDLG", 103, u"浏览(&W)..."},
    {u"STARTDLG", 1, u"安装"},
    {u"STARTDLG", 2, u"取消"},
    {u"LICENSEDLG", kDialogCaption, u"许可"},
    {u"LICENSEDLG", 1, u"接受"},
    {u"LICENSEDLG", 2, u"拒绝"},
    {u"REPLACEFILEDLG", kDialogCaption, u"确认文件替换"},
    {u"REPLACEFILEDLG", -1, u"下列文件早已存在"},
    {u"REPLACEFILEDLG", -2, u"你是否确实要将已经存在的文件:"},
    {u"REPLACEFILEDLG", -3, u"替换为:"},
    {u"REPLACEFILEDLG", 108, u"是(&Y)"},
    {u"REPLACEFILEDLG", 111, u"全部选是(&A)"},
    {u"REPLACEFILEDLG", 110, u"重命名(&R)"},
    {u"REPLACEFILEDLG", 109, u"否(&N)"},
    {u"REPLACEFILEDLG", 112, u"全部选否(&L)"},
    {u"REPLACEFILEDLG", 113, u"取消(&C)"},
    {u"RENAMEDLG", kDialogCaption, u"重命名"},
    {u"RENAMEDLG", -1, u"重命名文件:"},
    {u"RENAMEDLG", -2, u"为:"},
    {u"RENAMEDLG", 1, u"确定"},
    {u"RENAMEDLG", 2, u"取消"},
    {u"GETPASSWORD1", kDialogCaption, u"输入密码"},
    {u"GETPASSWORD1", -1, u"为加密文件输入密码(&E):"},
    {u"GETPASSWORD1", 1, u"确定"},
    {u"GETPASSWORD1", 2, u"取消"},
    {u"ASKNEXTVOL", kDialogCaption, u"需要下一压缩卷"},
    {u"ASKNEXTVOL", -1, u"你必须有下列压缩分卷才能继续解压:"},
    {u"ASKNEXTVOL", 102, u"浏览(&B)..."},
    {u"ASKNEXTVOL", -2, u"插入带有此压缩分卷的磁盘然后单击“确定”按钮重试,或单击“取消”按钮中断解压。"},
    {u"ASKNEXTVOL", 1, u"确定"},
    {u"ASKNEXTVOL", 2, u"取消"},
};

}  // namespace

const DialogTextEntry* DialogTextTable(size_t& count) {
  count = sizeof(kTable) / sizeof(kTable[0]);
  return kTable;
}

// A miss leaves out empty, since it is cleared before the search. Ids repeat between templates, so
// both keys must match: 1 is the install button in STARTDLG and the accept button in LICENSEDLG.
void DialogText(const wchar* templateName, int controlId, wchar* out, size_t capacity) {
  if (capacity == 0) return;
  out[0] = 0;
  for (const DialogTextEntry& e : kTable) {
    if (e.controlId == controlId && CompareWideExact(e.templateName, templateName) == 0) {
      Catalog().Translate(e.text, out, capacity, kCatalogDialog, templateName);
      return;
    }
  }
}

// Works in place, as out never passes p. "是(&Y)" becomes "是(Y)", "A&&B" becomes "A&B", and a
// single mark at the end is dropped.
void StripAccelerator(wchar* text) {
  wchar* out = text;
  for (const wchar* p = text; *p != 0; ++p) {
    if (*p == u'&') {
      if (p[1] != u'&') continue;
      ++p;
    }
    *out++ = *p;
  }
  *out = 0;
}

}  // namespace kiv
