/*
 * Formats printf-style text the same way on every platform and checks whether one format can stand
 * in for another. Both FormatText forms go through FormatTextV to FormatInto, which runs a
 * Formatter with room for kFormatLimit elements and then cuts the result to the caller's capacity.
 * Formatter walks the format once and takes arguments as directives need them. FormatArgumentsFit
 * formats nothing: ArgumentSignature repeats the parse and notes a letter for each argument. The
 * two parsers must stay in step, or a format that reads arguments of the wrong type could be
 * accepted.
 */
#include "support/text_format.h"

#include <cstdint>
#include <cstring>

#include "support/text.h"

namespace kiv {
namespace {

// One formatter for every platform: the system's wvsprintf under wine does
// not know '%.*s' (and then takes the following arguments wrongly). It knows
// the directives of the system formatter that this program relies on: flags '-', '0', '#';
// width and precision as digits or '*'; sizes 'h', 'l', 'll', 'I64'; and the
// types s S c C d i u x X and '%'. In a wide format 's' and 'c' take wide
// arguments, in a narrow one narrow arguments ('S'/'C' or 'l'/'h' swap).
template <typename Ch>
class Formatter {
 public:
  Formatter(Ch* out, size_t limit) : out_(out), limit_(limit) {}

  int Run(const Ch* f, va_list args) {
    while (*f != 0 && !Full()) {
      if (*f != '%') {
        Put(*f++);
        continue;
      }
      // Kept so that an unfinished or unknown directive can be copied out from its '%' on.
      const Ch* directive = f++;
      bool left = false, zero = false, alt = false;
      for (;; ++f) {
        if (*f == '-') left = true;
        else if (*f == '0') zero = true;
        else if (*f == '#') alt = true;
        else break;
      }
      int width = 0;
      if (*f == '*') {
        width = va_arg(args, int);
        // As in C, a negative '*' width means left alignment: -8 acts like '-' with width 8.
        if (width < 0) left = true, width = -width;
        ++f;
      } else {
        while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
      }
      int precision = -1;
      if (*f == '.') {
        ++f;
        precision = 0;
        if (*f == '*') {
          precision = va_arg(args, int);
          // A negative '*' precision counts as none given, which is not the same as precision 0.
          if (precision < 0) precision = -1;
          ++f;
        } else {
          while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
        }
      }
      int size = 0;  // -1 short/narrow, 1 long/wide, 2 64-bit
      if (*f == 'h') size = -1, ++f;
      else if (*f == 'l' && f[1] == 'l') size = 2, f += 2;
      else if (*f == 'l') size = 1, ++f;
      else if (*f == 'I' && f[1] == '6' && f[2] == '4') size = 2, f += 3;

      Ch type = *f;
      if (type == 0) {
        // An unfinished directive is copied as it stands.
        while (directive < f && !Full()) Put(*directive++);
        break;
      }
      ++f;
      bool wideArg = sizeof(Ch) == 2;
      switch (type) {
        case '%':
          Put('%');
          break;
        case 'S':
        case 'C':
          wideArg = !wideArg;
          [[fallthrough]];
        case 's':
        case 'c':
          // Applied after the 'S'/'C' swap, so an explicit size has the last word: "%lS" takes a
          // wide string and "%hs" a narrow one in either kind of format.
          if (size == 1) wideArg = true;
          if (size == -1) wideArg = false;
          if (type == 'c' || type == 'C')
            Char(va_arg(args, int), wideArg, width, left);
          else if (wideArg)
            String(va_arg(args, const wchar*), width, precision, left);
          else
            String(va_arg(args, const char*), width, precision, left);
          break;
        case 'd':
        case 'i': {
          // Each branch must take the very type the caller passed, or this and later arguments are
          // read wrongly. A short arrives promoted to int and is cut back to 16 bits afterwards.
          int64_t v = size == 2 ? va_arg(args, long long) : size == 1 ? va_arg(args, long) : va_arg(args, int);
          if (size == -1) v = int16_t(v);
          // The magnitude is formed in unsigned arithmetic, since negating the smallest int64_t
          // would overflow.
          Number(v < 0 ? 0 - uint64_t(v) : uint64_t(v), v < 0, 10, false, false, width, precision, left, zero);
          break;
        }
        case 'u':
        case 'x':
        case 'X': {
          uint64_t v = size == 2   ? va_arg(args, unsigned long long)
                       : size == 1 ? va_arg(args, unsigned long)
                                   : va_arg(args, unsigned);
          if (size == -1) v = uint16_t(v);
          // The '#' prefix is given only to non-zero hex numbers, so "%#x" prints 0 as plain "0".
          Number(v, false, type == 'u' ? 10 : 16, type == 'X', alt && type != 'u' && v != 0, width,
                 precision, left, zero);
          break;
        }
        default:
          // Unknown types print as they stand.
          while (directive < f && !Full()) Put(*directive++);
          break;
      }
    }
    out_[length_] = 0;
    return int(length_);
  }

 private:
  // One element is held back for the terminator that Run writes at the end.
  bool Full() const { return length_ + 1 >= limit_; }
  void Put(Ch c) {
    if (!Full()) out_[length_++] = c;
  }
  void Pad(int n, Ch c) {
    for (; n > 0; --n) Put(c);
  }

  template <typename Src>
  void String(const Src* s, int width, int precision, bool left) {
    // Built in the argument's own character type, so a null string takes the same path as any
    // other, with width and precision applied.
    static const Src kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
    if (s == nullptr) s = kNull;
    if constexpr (sizeof(Src) == sizeof(Ch)) {
      size_t len = 0;
      while (s[len] != 0 && (precision < 0 || len < size_t(precision))) ++len;
      if (!left) Pad(width - int(len), ' ');
      for (size_t i = 0; i < len; ++i) Put(Ch(s[i]));
      if (left) Pad(width - int(len), ' ');
    } else {
      // The other width: converted through the ANSI code page first.
      Ch converted[kFormatLimit];
      if constexpr (sizeof(Ch) == 1)
        ToNarrowBounded(s, converted, kFormatLimit);
      else
        ToWideBounded(s, converted, kFormatLimit);
      // The text now has the format's own width, so this call takes the first branch. Precision
      // therefore counts converted elements, not those of the source.
      String(static_cast<const Ch*>(converted), width, precision, left);
    }
  }

  void Char(int c, bool wideArg, int width, bool left) {
    if (!left) Pad(width - 1, ' ');
    if (sizeof(Ch) == 2 && !wideArg) {
      char narrow[2] = {char(c), 0};
      wchar wide[4];
      ToWideBounded(narrow, wide, 4);
      Put(Ch(wide[0]));
    } else if (sizeof(Ch) == 1 && wideArg) {
      wchar wide[2] = {wchar(c), 0};
      char narrow[8];
      ToNarrowBounded(wide, narrow, sizeof(narrow));
      // One wide character may become several narrow bytes, as in UTF-8, and all of them are
      // written.
      for (char* p = narrow; *p != 0; ++p) Put(Ch(*p));
    } else {
      Put(Ch(c));
    }
    if (left) Pad(width - 1, ' ');
  }

  void Number(uint64_t v, bool negative, unsigned base, bool upper, bool prefix, int width,
              int precision, bool left, bool zero) {
    char digits[24];
    int n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
      digits[n++] = set[v % base];
      v /= base;
    } while (v != 0);
    int minDigits = precision < 0 ? 1 : precision;
    // Precision 0 prints no digits for the value 0, as in C.
    if (precision == 0 && n == 1 && digits[0] == '0') n = 0;
    int zeros = minDigits > n ? minDigits - n : 0;
    int signLen = (negative ? 1 : 0) + (prefix ? 2 : 0);
    int total = signLen + zeros + n;
    // Zero padding goes between sign and digits and gives way to '-' or an explicit precision. For
    // "%05d" with -5, total is 2, so zeros becomes 3 and the result is "-0005".
    if (zero && !left && precision < 0 && width > total) zeros += width - total, total = width;
    if (!left) Pad(width - total, ' ');
    if (negative) Put('-');
    if (prefix) Put('0'), Put(upper ? 'X' : 'x');
    Pad(zeros, '0');
    while (n > 0) Put(Ch(digits[--n]));
    if (left) Pad(width - total, ' ');
  }

  Ch* out_;
  size_t limit_;
  size_t length_ = 0;
};

template <typename Ch>
int FormatInto(Ch* buffer, size_t capacity, const Ch* format, va_list args) {
  if (buffer == nullptr || capacity == 0) return 0;
  if (format == nullptr) {
    buffer[0] = 0;
    return 0;
  }
  Ch full[kFormatLimit];
  // Formatter may write up to kFormatLimit elements whatever the capacity, so a smaller buffer
  // cannot be its target; the text is built in full and cut afterwards.
  Ch* target = capacity >= kFormatLimit ? buffer : full;
  int length = Formatter<Ch>(target, kFormatLimit).Run(format, args);
  // With capacity 10 and a text of 15 characters, 9 are kept and returned as the length, and
  // element 9 takes the terminator.
  if (size_t(length) > capacity - 1) length = int(capacity - 1);
  if (target != buffer) std::memcpy(buffer, target, size_t(length) * sizeof(Ch));
  buffer[length] = 0;
  return length;
}

}  // namespace

int FormatTextV(wchar* buffer, size_t capacity, const wchar* format, va_list args) {
  return FormatInto(buffer, capacity, format, args);
}

int FormatTextV(char* buffer, size_t capacity, const char* format, va_list args) {
  return FormatInto(buffer, capacity, format, args);
}

int FormatText(wchar* buffer, size_t capacity, const wchar* format, ...) {
  va_list args;
  va_start(args, format);
  int length = FormatTextV(buffer, capacity, format, args);
  va_end(args);
  return length;
}

int FormatText(char* buffer, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = FormatTextV(buffer, capacity, format, args);
  va_end(args);
  return length;
}

namespace {

// The arguments a wide format reads, one letter each, in order: 'i' int,
// 'l' long, 'q' 64-bit, 'u'/'m'/'Q' the unsigned forms, 'w' wide string,
// 'n' narrow string, 'c' character. Parsed exactly as the formatter above.
size_t ArgumentSignature(const wchar* f, char* out, size_t capacity) {
  size_t n = 0;
  auto put = [&](char c) {
    // Counting goes on when out is full, so the caller can tell from n that the signature was cut.
    if (n < capacity) out[n] = c;
    ++n;
  };
  while (*f != 0) {
    if (*f++ != '%') continue;
    while (*f == '-' || *f == '0' || *f == '#') ++f;
    if (*f == '*') {
      // A '*' takes its own int ahead of the value, so "%*d" gives "ii".
      put('i');
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') ++f;
    }
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        put('i');
        ++f;
      } else {
        while (*f >= '0' && *f <= '9') ++f;
      }
    }
    int size = 0;
    if (*f == 'h') size = -1, ++f;
    else if (*f == 'l' && f[1] == 'l') size = 2, f += 2;
    else if (*f == 'l') size = 1, ++f;
    else if (*f == 'I' && f[1] == '6' && f[2] == '4') size = 2, f += 3;
    wchar type = *f;
    if (type == 0) break;
    ++f;
    switch (type) {
      case 's':
      case 'S': {
        bool wide = type == 's';
        if (size == 1) wide = true;
        if (size == -1) wide = false;
        put(wide ? 'w' : 'n');
        break;
      }
      case 'c':
      // Formatter reads an int for both, whatever the character width, so one letter covers them.
      case 'C': put('c'); break;
      case 'd':
      case 'i': put(size == 2 ? 'q' : size == 1 ? 'l' : 'i'); break;
      case 'u':
      case 'x':
      case 'X': put(size == 2 ? 'Q' : size == 1 ? 'm' : 'u'); break;
      default: break;
    }
  }
  return n;
}

}  // namespace

bool FormatArgumentsFit(const wchar* format, const wchar* reference) {
  char got[64], want[64];
  size_t n = ArgumentSignature(format, got, sizeof got);
  size_t m = ArgumentSignature(reference, want, sizeof want);
  // A format may take fewer arguments than the reference but not more, and a signature over 64
  // letters cannot be compared in full. Against "%s: %d" (wi), "%s" (w) fits and "%d %s" (iw) does
  // not.
  if (n > m || n > sizeof got) return false;
  for (size_t i = 0; i < n; ++i)
    if (got[i] != want[i]) return false;
  return true;
}

}  // namespace kiv
