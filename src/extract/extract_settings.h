// What the extraction run is asked to do; filled by the front end.
#pragma once
#include <cstdint>

#include "support/common.h"
#include "support/name_list.h"

namespace kiv {

struct ExtractSettings {
  char command[16] = {};  // "X": extract with full paths
  NameList fileMasks;
  NameList excludeMasks;
  NameList includeMasks;
  NameList archiveNames;
  char destPath[kNameCap] = {};
  wchar destPathW[kNameCap] = {};
  wchar password[kPasswordCap] = {};
  int overwriteMode = 0;  // 0: ask
  bool freshen = false;
  bool update = false;
  bool restoreSecurity = false;
  int modificationTimeMode = 0;
  int creationTimeMode = 0;
  int accessTimeMode = 0;
  // kivpack's test command: every entry is decoded and checked, nothing is
  // written. The self-extractor never sets it.
  bool testOnly = false;
  // Filled in by the run (kivpack's summary): the files that came out whole,
  // written or, in test mode, decoded and checked, and their bytes.
  uint64_t filesDone = 0;
  uint64_t bytesDone = 0;

  ~ExtractSettings() { WipePassword(); }
  void WipePassword() {
    volatile wchar* p = password;
    for (size_t i = 0; i < kPasswordCap; ++i) p[i] = 0;
  }
};

}  // namespace kiv
