// The ids of every text the core and the front ends show, by name. Ids 100 to
// 170 have built-in texts; the higher ids have none, so their messages appear
// only when a message block supplies a text.
#pragma once

namespace kiv {

enum MessageId : int {
  kMsgChooseFolder = 100,          // folder browser's title
  kMsgExtracting = 101,            // status line: extracting NAME
  kMsgSkipping = 102,              // status line: skipping NAME
  kMsgUnexpectedEnd = 103,
  kMsgHeaderBroken = 104,
  kMsgOutOfMemory = 107,
  kMsgUnknownMethod = 108,
  kMsgOpenError = 109,             // cannot open NAME
  kMsgCreateError = 110,
  kMsgCannotCreateFolder = 111,
  kMsgEncryptedCrcFailed = 112,
  kMsgCrcFailed = 113,
  kMsgPackedCrcFailed = 114,
  kMsgWrongPassword = 115,
  kMsgWriteError = 116,
  kMsgReadError = 117,
  kMsgCloseError = 118,
  kMsgVolumeMissing = 119,
  kMsgUnknownFormat = 120,
  kMsgExtractingFromVolume = 121,
  kMsgNextVolume = 123,
  kMsgMainHeaderBroken = 124,
  kMsgClose = 125,                 // button text
  kMsgErrorCaption = 126,
  kMsgRunHadErrors = 127,          // run summary
  kMsgBytes = 128,
  kMsgModified = 129,
  kMsgFolderNotAccessible = 130,
  kMsgSomeNotCreated = 131,        // run summary after a create error
  kMsgFilesDamaged = 132,          // run summary after a checksum error
  kMsgAllFiles = 133,              // file-dialog filter
  kMsgHelpInstaller = 150,         // help text pieces 150 to 156
  kMsgHelpExtractor = 151,
  kMsgHelpLast = 156,
  kMsgExtractingTo = 165,          // first message line: destination
  kMsgExtractingToTemp = 166,
  kMsgExtractButton = 170,
  kMsgSeekError = 516,
  kMsgNoFilesHidden = 835,
  kMsgDeviceOutputHidden = 1030,
  kMsgBadNameHidden = 1110,
  kMsgSecurityNotSet = 996,
  kMsgSubBlockHeaderCrc = 1135,
  kMsgSubBlockMethod = 1136,
  kMsgSubBlockDataCrc = 1137,
};

}  // namespace kiv
