// The Windows formatter (wvsprintfW) and the progress text.
//
// Windows rules kept here, which differ from the C library's printf:
// - %s and %c take UTF-16 text; %S, %hs, %C and %hc take 8-bit ANSI text (UTF-8
//   here, converted); %ls and %lc are UTF-16 again;
// - the l prefix means 32 bits (long is 32-bit on Windows), ll and I64 mean 64;
// - the output stops at 1023 characters plus the terminator, whatever the
//   buffer, and the '0' flag pads strings too;
// - an unknown conversion prints its letter; there is no floating point.
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/text.h"
#include "platform/sys.h"

namespace {

// Bounded output: never past `limit` characters, always room for the terminator.
class Out {
 public:
  // The limit leaves out the terminator, so dst must have room for limit + 1 units.
  Out(char16_t* dst, std::size_t limit) : dst_(dst), limit_(limit) {}
  void Put(char16_t c) {
    if (len_ < limit_) dst_[len_++] = c;
  }
  void Repeat(char16_t c, std::size_t n) {
    for (; n > 0 && len_ < limit_; --n) dst_[len_++] = c;
  }
  void Write(const char16_t* s, std::size_t n) {
    for (std::size_t i = 0; i < n && len_ < limit_; ++i) dst_[len_++] = s[i];
  }
  bool Full() const { return len_ >= limit_; }
  // Must be called once at the end: nothing before it writes the terminator. The length returned
  // does not count it.
  std::size_t Finish() {
    dst_[len_] = u'\0';
    return len_;
  }

 private:
  char16_t* dst_;
  std::size_t limit_;
  std::size_t len_ = 0;
};

// Default and Long both read 32-bit integers. They differ only for text, where Long forces UTF-16.
enum class Size { Default, Short, Long, LongLong };

struct Spec {
  bool left = false;
  bool zero = false;
  bool alt = false;
  std::size_t width = 0;
  // Kept apart from the value because "%.0d" and "%d" differ: with precision 0, the number 0
  // prints no digit.
  bool hasPrecision = false;
  std::size_t precision = 0;
  Size size = Size::Default;
};

// Widths past the output limit change nothing, so they are capped to stay small.
constexpr std::size_t kMaxField = kFormatLimit;

// Leaves p on the first character that is not a digit, and gives 0 when there is none. Capping at
// each step keeps a very long digit string from overflowing n.
std::size_t ReadNumber(const char16_t*& p) {
  std::size_t n = 0;
  while (*p >= u'0' && *p <= u'9') {
    n = n * 10 + static_cast<std::size_t>(*p - u'0');
    if (n > kMaxField) n = kMaxField;
    ++p;
  }
  return n;
}

// Takes a '*' width or precision from the arguments as a capped magnitude. The sign goes back
// separately, because it means something different for each.
std::size_t ReadStar(std::va_list& args, bool& negative) {
  const int v = va_arg(args, int);
  negative = v < 0;
  // Widened before the sign is changed, since the lowest int has no positive counterpart in 32
  // bits.
  const long long mag = negative ? -static_cast<long long>(v) : v;
  return mag > static_cast<long long>(kMaxField) ? kMaxField : static_cast<std::size_t>(mag);
}

// Pads and writes one field of `n` units.
void Field(Out& out, const Spec& spec, const char16_t* text, std::size_t n) {
  const std::size_t pad = spec.width > n ? spec.width - n : 0;
  // Text is zero-padded too: "%05s" with "ab" gives "000ab". With '-' the padding goes to the
  // right and is always spaces.
  if (!spec.left) out.Repeat(spec.zero ? u'0' : u' ', pad);
  out.Write(text, n);
  if (spec.left) out.Repeat(u' ', pad);
}

// Writes, in order, the left spaces, the sign or 0x, the zeros, the digits and the right spaces.
// Zero padding has to follow the prefix, or -5 in "%04d" would come out as "00-5" instead of
// "-005".
void Integer(Out& out, const Spec& spec, std::uint64_t magnitude, bool negative, unsigned base,
             bool upper) {
  char16_t digits[32];
  std::size_t nd = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Digits are stored lowest first and written backwards below. Zero stores none; its "0" comes
  // from the minimum of one digit.
  for (std::uint64_t v = magnitude; v != 0; v /= base) digits[nd++] = static_cast<char16_t>(set[v % base]);
  std::size_t minDigits = spec.hasPrecision ? spec.precision : 1;
  if (minDigits > kMaxField) minDigits = kMaxField;
  const std::size_t zeros = minDigits > nd ? minDigits - nd : 0;

  char16_t prefix[2];
  std::size_t np = 0;
  if (negative) prefix[np++] = u'-';
  if (spec.alt && base == 16 && magnitude != 0) {
    prefix[np++] = u'0';
    prefix[np++] = upper ? u'X' : u'x';
  }
  const std::size_t body = np + zeros + nd;
  std::size_t pad = spec.width > body ? spec.width - body : 0;
  // A precision turns zero padding off: 7 in "%05.3d" gives two spaces and "007". Without one, 255
  // in "%#06x" has a body of 4 and a pad of 2, giving "0x00ff".
  const bool zeroPad = spec.zero && !spec.left && !spec.hasPrecision;
  if (!spec.left && !zeroPad) out.Repeat(u' ', pad);
  out.Write(prefix, np);
  if (zeroPad) out.Repeat(u'0', pad);
  out.Repeat(u'0', zeros);
  while (nd > 0) out.Put(digits[--nd]);
  if (spec.left) out.Repeat(u' ', pad);
}

// With a precision, no more than that many units are read, so the text then needs no terminator.
// "(null)" is cut by it as well.
void WideText(Out& out, const Spec& spec, const char16_t* s) {
  if (s == nullptr) s = u"(null)";
  std::size_t n = 0;
  const std::size_t max = spec.hasPrecision ? spec.precision : SIZE_MAX;
  while (n < max && s[n] != u'\0') ++n;
  Field(out, spec, s, n);
}

// The precision counts bytes before the conversion, while the width counts UTF-16 units after it.
void AnsiText(Out& out, const Spec& spec, const char* s) {
  if (s == nullptr) {
    WideText(out, spec, nullptr);
    return;
  }
  std::size_t n = 0;
  const std::size_t max = spec.hasPrecision ? spec.precision : SIZE_MAX;
  while (n < max && s[n] != '\0') ++n;
  const std::u16string wide = sys::AnsiToWide(std::string_view(s, n));
  Field(out, spec, wide.data(), wide.size());
}

void Char(Out& out, const Spec& spec, bool ansi, int value) {
  if (ansi) {
    const char byte = static_cast<char>(value);
    const std::u16string wide = sys::AnsiToWide(std::string_view(&byte, 1));
    Field(out, spec, wide.data(), wide.size());
  } else {
    const char16_t c = static_cast<char16_t>(value);
    // A zero character is an empty field: only its padding is written, so no terminator lands
    // inside the output.
    Field(out, spec, &c, c == u'\0' ? 0 : 1);
  }
}

void Signed(Out& out, const Spec& spec, std::va_list& args) {
  std::int64_t v;
  switch (spec.size) {
    case Size::LongLong: v = va_arg(args, long long); break;
    // A short arrives promoted to int and is cut back to 16 bits here: 65535 prints as -1.
    case Size::Short: v = static_cast<std::int16_t>(va_arg(args, int)); break;
    default: v = va_arg(args, int); break;
  }
  // Negated as unsigned, because the lowest 64-bit value cannot be negated as signed without
  // overflow.
  const std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  Integer(out, spec, mag, v < 0, 10, false);
}

std::uint64_t Unsigned(const Spec& spec, std::va_list& args) {
  switch (spec.size) {
    case Size::LongLong: return va_arg(args, unsigned long long);
    case Size::Short: return static_cast<std::uint16_t>(va_arg(args, unsigned int));
    default: return va_arg(args, unsigned int);
  }
}

// Reads flags, width, precision and size after the '%'; leaves p at the type.
Spec ParseSpec(const char16_t*& p, std::va_list& args) {
  Spec spec;
  // Flags may come in any order and be repeated. '+' is not one of them, so it becomes the type:
  // "%+d" prints "+d" and takes no argument.
  for (;; ++p) {
    if (*p == u'-') spec.left = true;
    else if (*p == u'0') spec.zero = true;
    else if (*p == u'#') spec.alt = true;
    else break;
  }
  if (*p == u'*') {
    bool negative = false;
    spec.width = ReadStar(args, negative);
    // A negative width from the arguments means left alignment in its magnitude: -6 acts like
    // "%-6d".
    if (negative) spec.left = true;
    ++p;
  } else {
    spec.width = ReadNumber(p);
  }
  if (*p == u'.') {
    ++p;
    spec.hasPrecision = true;
    if (*p == u'*') {
      bool negative = false;
      spec.precision = ReadStar(args, negative);
      // A negative precision from the arguments counts as none given.
      if (negative) spec.hasPrecision = false;
      ++p;
    } else {
      spec.precision = ReadNumber(p);
    }
  }
  // The longer prefixes are tested before the shorter: if a single l came first, "%lld" would
  // leave the second l as the type.
  if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
    spec.size = Size::LongLong;
    p += 3;
  } else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') {
    spec.size = Size::Long;
    p += 3;
  } else if (p[0] == u'l' && p[1] == u'l') {
    spec.size = Size::LongLong;
    p += 2;
  } else if (*p == u'l' || *p == u'w') {
    spec.size = Size::Long;
    ++p;
  } else if (*p == u'h') {
    spec.size = Size::Short;
    ++p;
  }
  return spec;
}

}  // namespace

// Returns the length without the terminator. With a null dst or no capacity it writes nothing and
// returns 0; otherwise dst ends up terminated, cut short if need be.
int VFormatW(char16_t* dst, std::size_t capacity, const char16_t* format, std::va_list argsIn) {
  if (dst == nullptr || capacity == 0) return 0;
  Out out(dst, (capacity < kFormatLimit ? capacity : kFormatLimit) - 1);
  if (format == nullptr) return static_cast<int>(out.Finish());

  std::va_list args;
  // The helpers advance the list by reference. A va_list parameter may be a mere pointer, as on
  // x86-64 Linux, so they need a real local list.
  va_copy(args, argsIn);
  for (const char16_t* p = format; *p != u'\0' && !out.Full();) {
    if (*p != u'%') {
      out.Put(*p++);
      continue;
    }
    ++p;
    Spec spec = ParseSpec(p, args);
    const char16_t type = *p;
    // A format that ends inside a conversion prints nothing for it.
    if (type == u'\0') break;
    ++p;
    switch (type) {
      case u'%': out.Put(u'%'); break;
      case u's':
        if (spec.size == Size::Short) AnsiText(out, spec, va_arg(args, const char*));
        else WideText(out, spec, va_arg(args, const char16_t*));
        break;
      case u'S':
        // The mirror of %s: 8-bit text unless l or w asks for UTF-16. A wrong choice here would
        // read the pointer as the other type.
        if (spec.size == Size::Long) WideText(out, spec, va_arg(args, const char16_t*));
        else AnsiText(out, spec, va_arg(args, const char*));
        break;
      case u'c': Char(out, spec, spec.size == Size::Short, va_arg(args, int)); break;
      case u'C': Char(out, spec, spec.size != Size::Long, va_arg(args, int)); break;
      case u'd':
      case u'i': Signed(out, spec, args); break;
      case u'u': Integer(out, spec, Unsigned(spec, args), false, 10, false); break;
      case u'x':
      case u'X': Integer(out, spec, Unsigned(spec, args), false, 16, type == u'X'); break;
      case u'p': {
        Spec ptr = spec;
        // The precision fixes the number of digits, 16 for 8-byte pointers, so a null pointer
        // prints as all zeros.
        ptr.hasPrecision = true;
        ptr.precision = sizeof(void*) * 2;
        const auto v = reinterpret_cast<std::uintptr_t>(va_arg(args, void*));
        Integer(out, ptr, v, false, 16, true);
        break;
      }
      default: out.Put(type); break;  // unknown conversion: its letter, no argument
    }
  }
  va_end(args);
  return static_cast<int>(out.Finish());
}

int FormatW(char16_t* dst, std::size_t capacity, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = VFormatW(dst, capacity, format, args);
  va_end(args);
  return n;
}

std::u16string FormatWString(const char16_t* format, ...) {
  // VFormatW never writes more than kFormatLimit units, terminator included, so this buffer holds
  // any result.
  char16_t buf[kFormatLimit];
  va_list args;
  va_start(args, format);
  const int n = VFormatW(buf, kFormatLimit, format, args);
  va_end(args);
  return std::u16string(buf, static_cast<std::size_t>(n));
}

std::u16string FormatPercent(double value) {
  char buf[512];
  const int n = std::snprintf(buf, sizeof(buf), "%.2f %%", value);
  std::u16string out;
  // snprintf returns the length it wanted, which could exceed the buffer, hence the second bound.
  // A negative result gives an empty string.
  for (int i = 0; i < n && i < static_cast<int>(sizeof(buf)) - 1; ++i) out.push_back(static_cast<unsigned char>(buf[i]));
  return out;
}
