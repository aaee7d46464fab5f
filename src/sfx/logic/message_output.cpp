/*
 * Writes lines to the message area and keeps the run's message count. Both reporting functions go
 * through AddMessage, which turns the area into a message list before the first line; of the
 * three, only ReportMessageLine raises the count.
 */
#include "sfx/logic/message_output.h"

#include "sfx/logic/message_catalog.h"
#include "support/message_ids.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/text_format.h"

namespace kiv {

void AddMessage(FrontEndState& state, MessageArea& area, bool isError, const wchar* text) {
  if (!state.messageAreaInUse) {
    area.BeginMessageList();
    state.messageAreaInUse = true;
  }
  area.AppendLine(text, isError);
}

void ReportMessageLine(FrontEndState& state, MessageArea& area, const wchar* text) {
  if (text == nullptr) {
    // The count matters even without a line: in RunFlow::InstallAction a non-zero value keeps the
    // setup pass from running.
    state.messageCount++;
    return;
  }
  // An id missing from the string table yields an empty text: such a message
  // is neither shown nor counted.
  if (text[0] == 0) return;
  AddMessage(state, area, true, text);
  state.messageCount++;
}

void ShowVolumeNoticeLine(FrontEndState& state, MessageArea& area, const char* narrowName,
                          const wchar* wideName) {
  wchar name[kNameCap];
  ShownName(narrowName, wideName, name, kNameCap);
  const wchar* format = LoadText(kMsgExtractingFromVolume);
  if (format[0] == 0) return;
  wchar line[kNameCap];
  FormatText(line, kNameCap, format, NamePart(name));
  AddMessage(state, area, false, line);
}

}  // namespace kiv
