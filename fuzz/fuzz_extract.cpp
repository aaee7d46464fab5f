// Extraction of a whole archive into a scratch folder, every prompt answered.
// The first input byte picks main-header flags (solid, volume, numbering,
// encrypted headers); a valid marker and main header are put in front of the
// rest so that most inputs reach the entries. After the run nothing may exist
// beside the destination folder and the archive.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "extract/extract_settings.h"
#include "extract/extractor.h"
#include "harness.h"
#include "support/crc32.h"
#include "support/error_state.h"

using namespace kiv;
namespace fs = std::filesystem;

namespace {

std::string MainHeader(uint8_t pick) {
  uint16_t flags = 0;
  if (pick & 1) flags |= 0x0008;  // solid
  if (pick & 2) flags |= 0x0001;  // volume
  if (pick & 4) flags |= 0x0010;  // new numbering
  if (pick & 8) flags |= 0x0080;  // encrypted headers
  uint8_t h[13] = {0, 0, 0x73, uint8_t(flags), uint8_t(flags >> 8), 13, 0, 0, 0, 0, 0, 0, 0};
  Crc32Table();
  uint16_t crc = uint16_t(~Crc32(0xFFFFFFFFu, h + 2, 11));
  h[0] = uint8_t(crc);
  h[1] = uint8_t(crc >> 8);
  return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fs::path& root = fuzz::Init();
  const fs::path work = root / "run";
  const fs::path dest = work / "dest";
  const fs::path archive = work / "a.kiv";
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(dest);
  fuzz::WriteFile(archive, fuzz::Marker() + MainHeader(data[0]), data + 1, size - 1);

  const fs::path previous = fs::current_path();
  fs::current_path(dest);
  try {
    ExtractSettings settings;
    ExtractModule(fuzz::CoreName(archive).c_str(), settings);
  } catch (const fuzz::FatalStopped&) {
  }
  fs::current_path(previous);

  // Whatever the bytes, every output stays inside the destination.
  for (const auto& e : fs::directory_iterator(work))
    if (e.path() != dest && e.path() != archive) __builtin_trap();
  for (const auto& e : fs::directory_iterator(root))
    if (e.path() != work) __builtin_trap();
  fs::remove_all(work, ec);
  return 0;
}
