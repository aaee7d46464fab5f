// The header walk of a whole archive: recognise it, then read every header
// to the end as the extraction and the lister do. The input follows the
// marker, so the main header and everything after it are the fuzzer's.
#include <cstddef>
#include <cstdint>

#include "archive/archive_reader.h"
#include "harness.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& root = fuzz::Init();
  const auto path = root / "walk.kiv";
  fuzz::WriteFile(path, fuzz::Marker(), data, size);
  try {
    ArchiveReader reader;
    if (!reader.OpenOrReport(nullptr, fuzz::CoreName(path).c_str())) __builtin_trap();
    if (!reader.RecogniseArchive(true)) return 0;
    int64_t previous = -1;
    while (reader.IsOpen()) {
      uint32_t bytes = reader.FetchHeader();
      if (bytes == 0) {
        reader.ReportUnexpectedEnd();
        break;
      }
      // The walk must move forward, or a hostile archive could loop forever.
      if (reader.nextHeaderPos <= reader.blockStartPos || reader.blockStartPos <= previous) __builtin_trap();
      previous = reader.blockStartPos;
      if (reader.headerType == kBlockEnd) break;
      reader.GoToNextBlock();
    }
  } catch (const fuzz::FatalStopped&) {
  }
  return 0;
}
