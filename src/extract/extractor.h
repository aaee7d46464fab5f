// The extraction driver: walks each archive header by header and writes the
// selected entries below the current folder.
#pragma once
#include <cstdint>

#include "extract/data_pipe.h"
#include "extract/extract_settings.h"
#include "support/common.h"
#include "support/time_fields.h"
#include "unpack/lz_decoder.h"

namespace kiv {

class ArchiveReader;
class DiskFile;
struct FileHeader;

class Extractor {
 public:
  Extractor();
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  void ExtractAll(ExtractSettings& settings);
  void ExtractOneArchive(ExtractSettings& settings);
  bool ProcessHeader(ExtractSettings& settings, ArchiveReader& archive, uint32_t headerBytes);
  // 1-based index of the first matching mask, 0 when not selected.
  int SelectFile(ExtractSettings& settings, const FileHeader& header, bool& exactMatch);


 private:
  // What is known of the file entry being processed.
  struct Entry {
    char name[kNameCap];
    wchar nameW[kNameCap];
    bool useWide = false;     // nameW is the name to use
    bool matched = false;     // selected by the file masks
    bool exactMatch = false;  // selected by a mask equal to its name
    bool skipSolid = false;   // decoded only for the entries after it
    bool testMode = false;    // decoded and checked, nothing written
    bool extract = false;     // its data is decoded
  };

  bool ProcessFileHeader(ExtractSettings& settings, ArchiveReader& archive);
  void MakeEntryNames(FileHeader& header, Entry& entry);
  void SelectEntry(ExtractSettings& settings, const FileHeader& header, Entry& entry);
  bool HavePassword(const FileHeader& header, const Entry& entry);
  void FormDestNames(const ExtractSettings& settings, const Entry& entry);
  bool DecideExtract(const ExtractSettings& settings, const FileHeader& header, const Entry& entry);
  void MakeEntryFolder(ExtractSettings& settings, const FileHeader& header, const Entry& entry);
  bool CreateEntryOutput(ExtractSettings& settings, const FileHeader& header, DiskFile& output);
  bool RetryWithUsableName(ExtractSettings& settings, const FileHeader& header, DiskFile& output);
  void UnpackEntryData(ArchiveReader& archive, const FileHeader& header, const Entry& entry, DiskFile& output);
  void CheckAndFinish(const FileHeader& header, const Entry& entry, DiskFile& output);
  bool EndEntry(ArchiveReader& archive, const Entry& entry);

  TimeFields startTime_;
  DataPipe pipe_;
  LzDecoder decoder_;
  uint32_t producedCount_ = 0;
  uint64_t filesDone_ = 0;
  uint64_t bytesDone_ = 0;
  uint32_t matchedCount_ = 0;
  bool exactMatchesOnly_ = true;
  bool prevSolidOk_ = false;
  char archiveName_[kNameCap] = {};
  wchar archiveNameW_[kNameCap] = {};
  wchar password_[kPasswordCap] = {};
  bool lastEntryWritten_ = false;
  char destName_[kNameCap] = {};
  wchar destNameW_[kNameCap] = {};
  bool passwordRefused_ = false;
  bool authBlockSeen_ = false;
};

// The self-extractor's run over its own file (or, for kivpack, any archive):
// every entry below the current folder. Returns nothing; the outcome is the
// error state's exit code. `settings` may carry kivpack's test flag; the
// module passes a fresh record.
void ExtractModule(const wchar* moduleNameW, ExtractSettings& settings);

}  // namespace kiv
