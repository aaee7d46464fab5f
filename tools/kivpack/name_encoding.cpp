/*
 * Converts names between UTF-16 and UTF-8 and builds the stored name field. EncodeNameField picks
 * the form: plain ASCII, UTF-8, or a narrow name followed by a zero byte and a compact UTF-16
 * encoding. That encoding stores the name as differences from the narrow bytes, so both must be
 * kept together and unchanged. NextCodePoint and AppendUtf8 do the per-character work for the
 * UTF-8 and OEM conversions.
 */
#include "kivpack/name_encoding.h"

#include <array>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace kiv::pack {
namespace {

// Code point at text[i] (a pair counts as one); advances i.
uint32_t NextCodePoint(std::u16string_view text, size_t& i) {
  // A surrogate without its partner is returned as it stands. Example: D83D DE00 gives 0x10000 +
  // (0x3D << 10) + 0x200 = 0x1F600.
  const uint32_t u = text[i++];
  if (u >= 0xD800 && u < 0xDC00 && i < text.size() && text[i] >= 0xDC00 && text[i] < 0xE000)
    return 0x10000 + ((u - 0xD800) << 10) + (text[i++] - 0xDC00);
  return u;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

#ifndef _WIN32
// One iconv descriptor per conversion call; the calls are rare (one per
// entry name) and this keeps the code free of shared state.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (Ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  // iconv_open reports failure as -1, not as null.
  bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Whole-input conversion; false when any byte fails.
  bool Convert(const char* in, size_t inSize, char* out, size_t outCap, size_t& written) {
    char* src = const_cast<char*>(in);
    char* dst = out;
    size_t inLeft = inSize, outLeft = outCap;
    // Puts the descriptor back into its initial state, so that an earlier failed call leaves
    // nothing behind for this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    const size_t r = iconv(cd_, &src, &inLeft, &dst, &outLeft);
    written = outCap - outLeft;
    return r != size_t(-1) && inLeft == 0;
  }

 private:
  iconv_t cd_;
};
#endif

}  // namespace

// Strict: overlong forms, surrogates, values above 0x10FFFF and cut-off sequences all fail. On
// false, out holds what was converted before the bad sequence.
bool Utf8ToUtf16(std::string_view utf8, std::u16string& out) {
  out.clear();
  size_t i = 0;
  while (i < utf8.size()) {
    const uint8_t lead = uint8_t(utf8[i]);
    int extra;
    uint32_t cp;
    if (lead < 0x80) {
      extra = 0, cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, cp = lead & 0x07;
    } else {
      return false;
    }
    // i is below the size here, so the subtraction cannot wrap.
    if (utf8.size() - i - 1 < size_t(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      const uint8_t c = uint8_t(utf8[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    static constexpr uint32_t kMinForLength[4] = {0, 0x80, 0x800, 0x10000};
    // The minimum catches overlong forms that the lead byte lets through: E0 80 80 decodes to 0,
    // below the 0x800 that three bytes require.
    if (cp < kMinForLength[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    if (cp >= 0x10000) {
      out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      // No subtraction is needed here, because the low ten bits of 0x10000 are zero.
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
    i += 1 + size_t(extra);
  }
  return true;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) AppendUtf8(out, NextCodePoint(text, i));
  return out;
}

bool IsAscii(std::u16string_view text) {
  for (char16_t u : text)
    if (u >= 0x80) return false;
  return true;
}

// A character the code page lacks becomes one '?', even when it is a surrogate pair, so the result
// can be shorter than the name.
Bytes ToOemName(std::u16string_view name) {
  Bytes out;
  out.reserve(name.size());
#ifndef _WIN32
  Iconv cd("CP437", "UTF-8");
#endif
  for (size_t i = 0; i < name.size();) {
    [[maybe_unused]] const size_t start = i;
    const uint32_t cp = NextCodePoint(name, i);
    if (cp < 0x80) {
      out.push_back(uint8_t(cp));
      continue;
    }
    char buf[8];
    size_t got = 0;
    bool ok = false;
#ifdef _WIN32
    BOOL usedDefault = FALSE;
    // Best-fit mapping is off, so a lookalike is not substituted silently; usedDefault tells a
    // replaced character from a real '?'.
    const int n = WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS,
                                      reinterpret_cast<const wchar_t*>(name.data() + start),
                                      int(i - start), buf, sizeof buf, "?", &usedDefault);
    ok = n > 0 && !usedDefault;
    got = n > 0 ? size_t(n) : 0;
#else
    if (cd.Ok()) {
      std::string utf8;
      AppendUtf8(utf8, cp);
      ok = cd.Convert(utf8.data(), utf8.size(), buf, sizeof buf, got) && got > 0;
    }
#endif
    if (ok) {
      out.insert(out.end(), buf, buf + got);
    } else {
      out.push_back('?');
    }
  }
  return out;
}

Bytes EncodeCompactName(const Bytes& narrow, std::u16string_view name) {
  // The high byte used by code 1 and by corrected runs: the most frequent
  // high byte among units above 0xFF.
  std::array<uint32_t, 256> counts{};
  for (char16_t u : name)
    if (u > 0xFF) ++counts[u >> 8];
  uint8_t high = 0;
  // Ties go to the lower value; high stays 0 when no unit is above 0xFF.
  for (int b = 1; b < 256; ++b)
    if (counts[b] > counts[high]) high = uint8_t(b);

  Bytes out{high};
  size_t flagsPos = 0;
  // A full count makes the first emit open a flag byte; an empty name gets none.
  int codesUsed = 4;
  auto emit = [&](int code, std::initializer_list<uint8_t> operands) {
    if (codesUsed == 4) {
      // Kept as an index, because growing the vector can move its bytes.
      flagsPos = out.size();
      out.push_back(0);
      codesUsed = 0;
    }
    out[flagsPos] |= uint8_t(code << (6 - 2 * codesUsed));
    ++codesUsed;
    out.insert(out.end(), operands);
  };

  const size_t n = name.size();
  const size_t narrowSize = narrow.size();
  // The longest run stores 129 - 2 = 127, which leaves bit 7 free to mark a correction.
  constexpr size_t kMaxRun = 129;  // L (7 bits) + 2
  size_t d = 0;
  while (d < n) {
    // Code 3 without correction: the narrow byte widened as a signed value.
    size_t k = 0;
    // Narrow 0x41 matches U+0041, but 0xE9 widens to 0xFFE9 and so does not match U+00E9.
    while (d + k < n && d + k < narrowSize && k < kMaxRun &&
           name[d + k] == char16_t(int16_t(int8_t(narrow[d + k]))))
      ++k;
    if (k >= 2) {
      emit(3, {uint8_t(k - 2)});
      d += k;
      continue;
    }
    // Code 3 with a correction added to the narrow bytes under the high byte.
    if (d < narrowSize && (name[d] >> 8) == high) {
      // The difference wraps modulo 256. U+0430 over narrow 0xA0 gives 0x90, and U+0431 over 0xA1
      // gives the same, so one correction serves the run.
      const uint8_t c = uint8_t((name[d] & 0xFF) - narrow[d]);
      k = 0;
      while (d + k < n && d + k < narrowSize && k < kMaxRun && (name[d + k] >> 8) == high &&
             uint8_t(narrow[d + k] + c) == (name[d + k] & 0xFF))
        ++k;
      if (k >= 2) {
        emit(3, {uint8_t(0x80 | (k - 2)), c});
        d += k;
        continue;
      }
    }
    const char16_t u = name[d++];
    if (u <= 0xFF) {
      emit(0, {uint8_t(u)});
    } else if ((u >> 8) == high) {
      emit(1, {uint8_t(u)});
    } else {
      emit(2, {uint8_t(u), uint8_t(u >> 8)});
    }
  }
  return out;
}

NameField EncodeNameField(std::u16string_view name, NameEncoding encoding, const Bytes* narrow) {
  NameField field;
  if (IsAscii(name) && narrow == nullptr) {
    field.bytes.assign(name.begin(), name.end());
    return field;
  }
  field.unicode = true;
  if (encoding == NameEncoding::kUtf8) {
    const std::string utf8 = Utf16ToUtf8(name);
    field.bytes.assign(utf8.begin(), utf8.end());
    return field;
  }
  field.bytes = narrow ? *narrow : ToOemName(name);
  // Must come before the zero byte is appended, or the encoder would count that byte as part of
  // the narrow name.
  const Bytes encoded = EncodeCompactName(field.bytes, name);
  field.bytes.push_back(0);
  field.bytes.insert(field.bytes.end(), encoded.begin(), encoded.end());
  return field;
}

}  // namespace kiv::pack
