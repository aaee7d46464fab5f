/*
 * Turns the two Unicode spellings of a file name into UTF-16. The compact decoder merges encoded
 * operands with the narrow name, while the UTF-8 decoder works from its source string alone. Both
 * write into a caller's buffer, end it with a zero and return the length without that zero.
 */
#include "archive/unicode_names.h"

namespace kiv {

size_t DecodeCompactName(const uint8_t* narrow, size_t narrowSize, const uint8_t* encoded, size_t encodedSize,
                         wchar* out, size_t outUnits) {
  if (outUnits == 0) return 0;
  auto operand = [&](size_t i) -> uint32_t { return i < encodedSize ? encoded[i] : 0; };
  auto narrowAt = [&](size_t d) -> uint8_t { return d < narrowSize ? narrow[d] : 0; };

  const uint32_t highByte = operand(0);
  size_t i = 1;
  size_t d = 0;
  uint32_t flags = 0;
  int codesLeft = 0;
  while (i < encodedSize) {
    if (d >= outUnits) break;
    // One flag byte holds four 2-bit codes, taken from the top. The byte 0x1B, for instance, gives
    // the codes 0, 1, 2 and 3 in turn.
    if (codesLeft == 0) {
      flags = encoded[i++];
      codesLeft = 4;
    }
    uint32_t code = (flags >> 6) & 3;
    flags <<= 2;
    --codesLeft;
    switch (code) {
      case 0:
        out[d++] = wchar(operand(i++));
        break;
      case 1:
        out[d++] = wchar(highByte * 256 + operand(i++));
        break;
      case 2:
        out[d++] = wchar(operand(i) + 256 * operand(i + 1));
        i += 2;
        break;
      default: {
        uint32_t length = operand(i++);
        // Bit 7 picks a run with correction, and the low bits hold the length minus 2. A length
        // byte of 0x83 thus makes 5 units, each the narrow byte plus the correction modulo 256,
        // under the shared high byte.
        if (length & 0x80) {
          uint32_t correction = operand(i++);
          for (length = (length & 0x7F) + 2; length > 0 && d < outUnits; --length, ++d)
            out[d] = wchar(highByte * 256 + ((narrowAt(d) + correction) & 0xFF));
        } else {
          // The narrow byte is taken as signed and widened.
          for (length += 2; length > 0 && d < outUnits; --length, ++d)
            out[d] = wchar(int16_t(int8_t(narrowAt(d))));
        }
        break;
      }
    }
  }
  // A full buffer gives up its last unit to the terminator.
  if (d >= outUnits) d = outUnits - 1;
  out[d] = 0;
  return d;
}

size_t DecodeUtf8(const char* src, wchar* out, size_t outUnits) {
  if (outUnits == 0) return 0;
  const size_t room = outUnits - 1;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  size_t d = 0;
  while (*s != 0) {
    uint32_t lead = *s++;
    uint32_t cp;
    int follow;
    if (lead < 0x80) {
      cp = lead;
      follow = 0;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
      cp = lead & 0x1F;
      follow = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      cp = lead & 0x0F;
      follow = 2;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
      cp = lead & 0x07;
      follow = 3;
    } else {
      break;
    }
    bool bad = false;
    for (int k = 0; k < follow; ++k) {
      // A zero terminator is not a continuation byte, so this never reads
      // past the end of the string.
      uint32_t c = *s;
      if (c < 0x80 || c > 0xBF) {
        bad = true;
        break;
      }
      ++s;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (bad || cp > 0x10FFFF) break;
    if (cp > 0xFFFF) {
      // A pair is written whole or not at all: half a pair would leave an
      // unpaired surrogate at the end of the name.
      if (room - d < 2) break;
      // U+1F600 becomes 0xD83D and 0xDE00: 0xF600 >> 10 is 0x3D, and the low ten bits are 0x200.
      // The low half needs no subtraction because 0x10000 has no bits there.
      out[d++] = wchar(0xD800 + ((cp - 0x10000) >> 10));
      out[d++] = wchar(0xDC00 + (cp & 0x3FF));
    } else {
      if (room - d < 1) break;
      out[d++] = wchar(cp);
    }
  }
  out[d] = 0;
  return d;
}

}  // namespace kiv
