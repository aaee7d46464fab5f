// How messages reach the message list of the start dialog, and how they are
// counted. The list itself (a rich-edit area, a terminal) belongs to each
// front end.
#pragma once
#include "sfx/logic/front_end_state.h"
#include "support/common.h"

namespace kiv {

class MessageArea {
 public:
  virtual ~MessageArea() = default;
  // The first message: the area stops showing the HTML text and becomes the
  // (empty) message list for good.
  virtual void BeginMessageList() = 0;
  // One line; error lines are bold dark red, plain lines use the default format.
  virtual void AppendLine(const wchar* text, bool isError) = 0;
};

// Appends one line; not counted.
void AddMessage(FrontEndState& state, MessageArea& area, bool isError, const wchar* text);

// The services' ReportMessageText: a null text only counts one message, an
// empty text is neither shown nor counted, any other text is an error line
// and counted.
void ReportMessageLine(FrontEndState& state, MessageArea& area, const wchar* text);

// ShowVolumeNotice: a plain, uncounted line from string 121 with the last
// path component of the volume's name (wide, or narrow converted).
void ShowVolumeNoticeLine(FrontEndState& state, MessageArea& area, const char* narrowName,
                          const wchar* wideName);

}  // namespace kiv
