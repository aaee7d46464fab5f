// The two Unicode name decoders. The input is a name field: the narrow name
// up to its first zero byte, then the compact encoding; the whole field also
// goes through the UTF-8 decoder. Both outputs must be terminated within the
// units they were given, at the header's size and at a tiny size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/unicode_names.h"
#include "support/common.h"

using namespace kiv;

namespace {

void Check(const wchar* out, size_t written, size_t units) {
  if (written >= units || out[written] != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4095) size = 4095;  // what a header reads of a name field
  std::vector<uint8_t> field(data, data + size);
  field.push_back(0);
  const size_t len = std::strlen(reinterpret_cast<const char*>(field.data()));
  for (size_t units : {size_t(kNameCap), size_t(3)}) {
    // Exactly `units` elements, so ASan sees any write beyond them.
    std::vector<wchar> out(units, 0xAAAA);
    if (len < size) {
      size_t n = DecodeCompactName(field.data(), len, field.data() + len + 1, size - len - 1, out.data(), units);
      Check(out.data(), n, units);
    }
    std::vector<wchar> utf(units, 0xAAAA);
    size_t n = DecodeUtf8(reinterpret_cast<const char*>(field.data()), utf.data(), units);
    Check(utf.data(), n, units);
  }
  return 0;
}
