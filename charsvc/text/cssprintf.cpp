// Formatted output into session text (see cssprintf.h).
#include "cssprintf.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cskind.h"

namespace {

// Room of the narrow text of one numeric conversion: its format and what
// the C library makes of it, terminator included.
constexpr std::size_t kNarrowBuffer = 260;
// Most characters one call writes (the length is a u16).
constexpr std::uint32_t kMaxOutputChars = 0xFFFF;
// Width and precision when the conversion gives none.
constexpr std::uint16_t kAbsent = 0xFFFF;
constexpr std::uint16_t kMostWidth = kAbsent - 1;

// Flags of a conversion.
constexpr std::uint16_t kFlagMinus = 0x01;
constexpr std::uint16_t kFlagPlus = 0x02;
constexpr std::uint16_t kFlagSpace = 0x04;
constexpr std::uint16_t kFlagHash = 0x08;
constexpr std::uint16_t kSizeShort = 0x10;
constexpr std::uint16_t kSizeLong = 0x20;
constexpr std::uint16_t kSizeLongDouble = 0x40;

std::uint16_t flag_of(std::uint16_t u) {
  switch (u) {
    case ' ': return kFlagSpace;
    case '#': return kFlagHash;
    case '+': return kFlagPlus;
    case '-': return kFlagMinus;
    default: return 0;
  }
}
bool is_digit(std::uint16_t u) { return u >= '0' && u <= '9'; }
bool is_integer_type(char t) { return std::strchr("diouxX", t) != nullptr; }
bool is_double_type(char t) { return std::strchr("eEfgG", t) != nullptr; }

// One conversion of a UCS-2 format, as written after its "%".
struct Conversion {
  std::uint16_t flags = 0;
  std::uint16_t width = kAbsent;
  std::uint16_t precision = kAbsent;
  char type = 0;
  std::uint32_t units = 0;        // units after the "%", the type included
  char narrow[kNarrowBuffer] = {};  // the C library's format of a numeric conversion
};

enum class Parsed { Valid, NotAConversion, TooLong };

// Reads digits at f + 2 * *i into a u16 (held below kAbsent).
std::uint16_t read_number(const char* f, std::uint32_t* i, bool* any) {
  std::uint32_t v = 0;
  *any = false;
  for (std::uint16_t u; is_digit(u = KNL_unit(f + 2 * std::size_t(*i))); ++*i) {
    v = std::min<std::uint32_t>(v * 10 + (u - '0'), kMostWidth);
    *any = true;
  }
  return static_cast<std::uint16_t>(v);
}

// Parses the conversion that starts after a "%" at f.  Every unit of it
// must be ASCII: a unit whose low byte only looks like a type letter would
// take an argument the caller never passed.
Parsed parse_conversion(const char* f, Conversion* cv) {
  std::uint32_t i = 0;
  auto at = [&](std::uint32_t k) { return KNL_unit(f + 2 * std::size_t(k)); };
  if (std::uint16_t fl = flag_of(at(i))) {
    cv->flags = fl;
    ++i;
    if (flag_of(at(i))) return Parsed::NotAConversion;
  }
  bool any = false;
  const std::uint16_t width = read_number(f, &i, &any);
  if (any) cv->width = width;
  if (at(i) == '.') {
    ++i;
    const std::uint16_t precision = read_number(f, &i, &any);
    if (any) cv->precision = precision;
  }
  const std::uint32_t precisionEnd = i;
  switch (at(i)) {
    case 'h': cv->flags |= kSizeShort; ++i; break;
    case 'l': cv->flags |= kSizeLong; ++i; break;
    case 'L': cv->flags |= kSizeLongDouble | kSizeLong; ++i; break;
    default: break;
  }
  const std::uint16_t t = at(i);
  if (t == 0 || t >= 0x80 || !std::strchr("diouxXeEfgGcspn", static_cast<char>(t))) return Parsed::NotAConversion;
  cv->type = static_cast<char>(t);
  cv->units = i + 1;
  if (!is_integer_type(cv->type) && !is_double_type(cv->type) && cv->type != 'p') return Parsed::Valid;
  // The narrow format: "%", flag, width and precision as written, the size
  // the C library must read (every integer argument is 32 bits), the type.
  if (precisionEnd + 4 > kNarrowBuffer) return Parsed::TooLong;
  std::size_t n = 0;
  cv->narrow[n++] = '%';
  for (std::uint32_t k = 0; k < precisionEnd; ++k) cv->narrow[n++] = static_cast<char>(at(k));
  if (is_integer_type(cv->type) && (cv->flags & kSizeShort)) cv->narrow[n++] = 'h';
  if (is_double_type(cv->type) && (cv->flags & kSizeLongDouble)) cv->narrow[n++] = 'L';
  cv->narrow[n++] = cv->type;
  cv->narrow[n] = 0;
  return Parsed::Valid;
}

// The UCS-2 output: room characters before the terminator.
struct Out {
  char* dst;
  std::uint32_t room;
  std::uint32_t used = 0;
  bool cut = false;

  void put(std::uint16_t u) {
    if (used < room) KNL_put_unit(dst + 2 * std::size_t(used++), u);
    else cut = true;
  }
  void spaces(std::uint32_t n) {
    for (std::uint32_t i = 0; i < n && !cut; ++i) put(' ');
  }
  void text(const char* p, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n && !cut; ++i) put(KNL_unit(p + 2 * std::size_t(i)));
  }
};

std::uint32_t units_of(const char* p) {
  std::uint32_t n = 0;
  while (KNL_unit(p + 2 * std::size_t(n)) != 0) ++n;
  return n;
}

// A %c or %s conversion: the text padded to the width and cut to the precision.
void put_text(Out& out, const Conversion& cv, const char* text) {
  const std::uint32_t len = units_of(text);
  const std::uint32_t shown = cv.precision == kAbsent ? len : std::min<std::uint32_t>(len, cv.precision);
  if (cv.width == kAbsent && cv.precision == kAbsent) {
    out.text(text, len);
  } else if (cv.flags & kFlagMinus) {
    out.text(text, shown);
    if (cv.width != kAbsent && shown < cv.width) out.spaces(cv.width - shown);
  } else {
    if (cv.width != kAbsent && shown < cv.width) out.spaces(cv.width - shown);
    out.text(text, shown);
  }
}

// A numeric conversion through the C library; false when it does not fit
// the narrow buffer.
bool put_number(Out& out, const Conversion& cv, va_list* ap) {
  char buf[kNarrowBuffer];
  int r;
  if (is_double_type(cv.type)) {
    if (cv.flags & kSizeLongDouble) r = std::snprintf(buf, sizeof buf, cv.narrow, va_arg(*ap, long double));
    else r = std::snprintf(buf, sizeof buf, cv.narrow, va_arg(*ap, double));
  } else if (cv.type == 'p') {
    r = std::snprintf(buf, sizeof buf, cv.narrow, va_arg(*ap, void*));
  } else if (cv.type == 'd' || cv.type == 'i') {
    r = std::snprintf(buf, sizeof buf, cv.narrow, va_arg(*ap, int));
  } else {
    r = std::snprintf(buf, sizeof buf, cv.narrow, va_arg(*ap, unsigned));
  }
  if (r < 0 || static_cast<std::size_t>(r) >= sizeof buf) return false;
  for (int i = 0; i < r && !out.cut; ++i) out.put(static_cast<std::uint8_t>(buf[i]));
  return true;
}

wpkSTRStatus format_ucs2(std::uint16_t* length, char* dst, std::uint32_t dstSize, const char* f, va_list* ap) {
  Out out{dst, std::min(dstSize / 2 - 1, kMaxOutputChars)};
  wpkSTRStatus st = wpkSTRSuccess;
  while (st == wpkSTRSuccess && !out.cut) {
    const std::uint16_t u = KNL_unit(f);
    if (u == 0) break;
    f += 2;
    if (u != '%') {
      out.put(u);
      continue;
    }
    Conversion cv;
    const Parsed parsed = parse_conversion(f, &cv);
    if (parsed == Parsed::NotAConversion) {
      out.put(u);
      continue;
    }
    if (parsed == Parsed::TooLong) {
      st = wpkSTRFailure;
      break;
    }
    f += 2 * std::size_t(cv.units);
    if (cv.type == 'c') {
      char one[4] = {};
      KNL_put_unit(one, static_cast<std::uint16_t>(va_arg(*ap, unsigned)));
      put_text(out, cv, one);
    } else if (cv.type == 's') {
      const char* text = va_arg(*ap, const char*);
      if (!text) st = wpkSTRFailure;
      else put_text(out, cv, text);
    } else if (cv.type == 'n') {
      // The characters written so far, as the C library counts them.
      void* where = va_arg(*ap, void*);
      if (!where) st = wpkSTRFailure;
      else if (cv.flags & kSizeShort) *static_cast<short*>(where) = static_cast<short>(out.used);
      else *static_cast<int*>(where) = static_cast<int>(out.used);
    } else if (!put_number(out, cv, ap)) {
      st = wpkSTRFailure;
    }
  }
  KNL_put_unit(dst + 2 * std::size_t(out.used), 0);
  *length = static_cast<std::uint16_t>(out.used);
  if (st != wpkSTRSuccess) return st;
  if (out.cut) return wpkSTROutputTooSmall;
  return out.used == 0 ? wpkSTRFailure : wpkSTRSuccess;
}

wpkSTRStatus format_bytes(std::uint16_t* length, char* dst, std::uint32_t dstSize, const char* f, va_list* ap) {
  const std::uint32_t room = std::min(dstSize - 1, kMaxOutputChars);
  const int r = std::vsnprintf(dst, room + 1, f, *ap);
  if (r < 0) {
    dst[0] = 0;
    *length = 0;
    return wpkSTRFailure;
  }
  const std::uint32_t written = std::min(static_cast<std::uint32_t>(r), room);
  *length = static_cast<std::uint16_t>(written);
  if (static_cast<std::uint32_t>(r) > room) return wpkSTROutputTooSmall;
  return written == 0 ? wpkSTRFailure : wpkSTRSuccess;
}

}  // namespace

wpkSTRStatus wpSTRSprintf(wpSTRSession h, std::uint16_t* length, char* dst, std::uint32_t dstSize, const char* format,
                          ...) {
  const QNO_INFO* s = KNL_session(h);
  if (!s || !length || !dst || !format) return wpkSTRFailure;
  const bool ucs2 = KNL_kind(s) == STRKind::UCS2;
  if (dstSize < (ucs2 ? 2u : 1u)) return wpkSTRFailure;
  va_list ap;
  va_start(ap, format);
  const wpkSTRStatus st = ucs2 ? format_ucs2(length, dst, dstSize, format, &ap)
                               : format_bytes(length, dst, dstSize, format, &ap);
  va_end(ap);
  return st;
}
