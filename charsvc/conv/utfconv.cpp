// UTF-8, UTF-16 and UCS-4 routines of libcharsvc (see utfconv.h).
#include "utfconv.h"

#include <cstring>

#include "asciirun.h"
#include "utfinternal.h"

namespace utfint {

// Classifies the sequence at s and reports how many bytes the caller should skip. At least one
// byte must be readable. value is set only for kSeqChar, so callers supply their own replacement
// otherwise. Forms of five and six bytes are accepted, which leaves limits such as U+10FFFF to the
// callers.
SeqKind ReadUtf8(const std::uint8_t* s, const std::uint8_t* end, std::uint32_t& value, std::size_t& length) {
  const std::uint8_t lead = s[0];
  int trail = 0;
  // Only the first trail byte ever needs a narrower range: it carries the top bits that reveal an
  // overlong form or a surrogate.
  std::uint8_t low = 0x80, high = 0xBF;  // range of the first trail byte
  if (lead < 0x80) {
    value = lead;
    length = 1;
    return kSeqChar;
  }
  if (lead < 0xC2) {  // a trail byte, or C0/C1 (always overlong)
    length = 1;
    return kSeqInvalid;
  }
  if (lead < 0xE0) {
    trail = 1;
  } else if (lead < 0xF0) {
    trail = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates D800-DFFF
  } else if (lead < 0xF8) {
    trail = 3;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
  } else if (lead < 0xFC) {
    trail = 4;
    if (lead == 0xF8) low = 0x88;   // overlong below 0x200000
  } else if (lead < 0xFE) {
    trail = 5;
    if (lead == 0xFC) low = 0x84;   // overlong below 0x4000000
  } else {
    length = 1;
    return kSeqInvalid;
  }
  // Trail bytes are read one by one and the first bad one stops the read,
  // so a terminator inside a sequence is never passed.
  std::uint32_t v = lead & (0x3Fu >> trail);
  // Each trail byte appends six bits. For E2 82 AC, v starts as 2, becomes 0x82 and ends as
  // 0x20AC.
  for (int i = 1; i <= trail; ++i) {
    // The bytes so far were valid but the source ran out. This is kept apart from kSeqInvalid so
    // that a caller can stop and resume once more bytes arrive. With a null end it cannot occur.
    if (end != nullptr && s + i >= end) {
      length = static_cast<std::size_t>(i);
      return kSeqTruncated;
    }
    const std::uint8_t b = s[i];
    const std::uint8_t lo = i == 1 ? low : 0x80;
    const std::uint8_t hi = i == 1 ? high : 0xBF;
    // The length leaves out the offending byte, which is then read afresh. E2 82 41 gives length
    // 2, and 41 is next read as "A". ED A0 80 fails at once with length 1, and its two trail bytes
    // are then invalid one by one.
    if (b < lo || b > hi) {
      length = static_cast<std::size_t>(i);
      return kSeqInvalid;
    }
    v = (v << 6) | (b & 0x3Fu);
  }
  value = v;
  length = static_cast<std::size_t>(trail) + 1;
  return kSeqChar;
}

// Writes one value in its shortest form and returns the length, 1 to 6. It cannot fail: a
// surrogate or a value above 31 bits is replaced first, so callers may pass a lone surrogate
// straight in.
std::size_t WriteUtf8(std::uint32_t value, std::uint8_t out[kUtf8MaxBytes]) {
  if (value > 0x7FFFFFFFu || (value >= 0xD800 && value <= 0xDFFF)) value = kReplacement;
  // Indexed by sequence length; the entry holds the marker bits of the lead byte, none for a
  // single byte.
  static const std::uint8_t firstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  std::size_t length;
  if (value < 0x80) length = 1;
  else if (value < 0x800) length = 2;
  else if (value < 0x10000) length = 3;
  else if (value < 0x200000) length = 4;
  else if (value < 0x4000000) length = 5;
  else length = 6;
  // Filled from the last byte back, six bits at a time, so what remains of value fits beside the
  // lead marker. U+20AC gives AC, then 82, and the 2 left over makes E2.
  for (std::size_t i = length - 1; i > 0; --i) {
    out[i] = static_cast<std::uint8_t>(0x80 | (value & 0x3F));
    value >>= 6;
  }
  out[0] = static_cast<std::uint8_t>(value | firstByteMark[length]);
  return length;
}

}  // namespace utfint

using namespace utfint;

namespace {

bool IsHighSurrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
// Both arguments must already have passed the surrogate tests. D83D DE00 gives (0x3D << 10) +
// 0x200 + 0x10000 = 0x1F600.
std::uint32_t CombineSurrogates(std::uint32_t high, std::uint32_t low) {
  return ((high - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
}

// n counts elements of T, not bytes. pos must not lie beyond end, or the unsigned difference would
// wrap to a huge room.
template <typename T>
bool Room(const T* pos, const T* end, std::size_t n) {
  return end == nullptr || static_cast<std::size_t>(end - pos) >= n;
}

// UTF-16 or UCS-4 source to UTF-8 bytes, combining surrogate pairs.
template <typename Unit>
int UnitsToUtf8(const Unit** source, const Unit* sourceEnd, std::uint8_t** target, const std::uint8_t* targetEnd) {
  const Unit* s = *source;
  std::uint8_t* t = *target;
  int result = kUtfConverted;
  while (s < sourceEnd) {
    std::uint32_t value = s[0];
    std::size_t used = 1;
    // A high surrogate without a low one after it, or as the last unit, goes on alone and
    // WriteUtf8 replaces it.
    if (IsHighSurrogate(value) && s + 1 < sourceEnd && IsLowSurrogate(s[1])) {
      value = CombineSurrogates(value, s[1]);
      used = 2;
    }
    // The bytes are built aside because their number must be known before the room can be checked;
    // the target never gets part of a sequence.
    std::uint8_t bytes[kUtf8MaxBytes];
    const std::size_t n = WriteUtf8(value, bytes);
    if (!Room(t, targetEnd, n)) {
      result = kUtfTargetFull;
      break;
    }
    std::memcpy(t, bytes, n);
    t += n;
    // The source moves only after the write, so after kUtfTargetFull a call with a new target
    // resumes at the same character.
    s += used;
  }
  *source = s;
  *target = t;
  return result;
}

}  // namespace

// Works value by value, with the replacement made before the size is chosen. Surrogate values in
// the source lie below 0x10000 and are copied unchanged.
int ConvertUCS4toUTF16(const std::uint32_t** source, const std::uint32_t* sourceEnd,
                       std::uint16_t** target, const std::uint16_t* targetEnd) {
  const std::uint32_t* s = *source;
  std::uint16_t* t = *target;
  int result = kUtfConverted;
  while (s < sourceEnd) {
    std::uint32_t value = *s;
    if (value > 0x10FFFF) value = kReplacement;
    if (value < 0x10000) {
      if (!Room(t, targetEnd, 1)) { result = kUtfTargetFull; break; }
      *t++ = static_cast<std::uint16_t>(value);
    } else {
      // Both halves must fit together, so a pair is never split across two calls.
      if (!Room(t, targetEnd, 2)) { result = kUtfTargetFull; break; }
      // 0x1F600 becomes 0xF600, whose top ten bits 0x3D give D83D and low ten bits 0x200 give
      // DE00.
      value -= 0x10000;
      *t++ = static_cast<std::uint16_t>(0xD800 + (value >> 10));
      *t++ = static_cast<std::uint16_t>(0xDC00 + (value & 0x3FF));
    }
    ++s;
  }
  *source = s;
  *target = t;
  return result;
}

// Each step writes exactly one value, so room for one is enough whether it consumes one unit or
// two.
int ConvertUTF16toUCS4(const std::uint16_t** source, const std::uint16_t* sourceEnd,
                       std::uint32_t** target, const std::uint32_t* targetEnd) {
  const std::uint16_t* s = *source;
  std::uint32_t* t = *target;
  int result = kUtfConverted;
  while (s < sourceEnd) {
    if (!Room(t, targetEnd, 1)) { result = kUtfTargetFull; break; }
    std::uint32_t value = s[0];
    std::size_t used = 1;
    // A high surrogate in the last unit is stored as it is; nothing is held back for a following
    // call to complete.
    if (IsHighSurrogate(value) && s + 1 < sourceEnd && IsLowSurrogate(s[1])) {
      value = CombineSurrogates(value, s[1]);
      used = 2;
    }
    *t++ = value;
    s += used;
  }
  *source = s;
  *target = t;
  return result;
}

int ConvertUTF16toUTF8(const std::uint16_t** source, const std::uint16_t* sourceEnd,
                       std::uint8_t** target, const std::uint8_t* targetEnd) {
  return UnitsToUtf8(source, sourceEnd, target, targetEnd);
}

// Values beyond U+10FFFF are not replaced here: up to 0x7FFFFFFF they take UTF-8 forms of four to
// six bytes.
int ConvertUCS4toUTF8(const std::uint32_t** source, const std::uint32_t* sourceEnd,
                      std::uint8_t** target, const std::uint8_t* targetEnd) {
  return UnitsToUtf8(source, sourceEnd, target, targetEnd);
}

namespace {

// UTF-8 decoding loop shared by the UTF-16 and UCS-4 targets: Store writes
// one scalar value and says whether it had room.
template <typename Unit, typename Store>
int Utf8ToUnits(const std::uint8_t** source, const std::uint8_t* sourceEnd, Unit** target, Store store) {
  const std::uint8_t* s = *source;
  Unit* t = *target;
  int result = kUtfConverted;
  while (s < sourceEnd) {
    std::uint32_t value = kReplacement;
    std::size_t length = 0;
    const SeqKind kind = ReadUtf8(s, sourceEnd, value, length);
    // The position stays on the lead byte of the unfinished sequence, so the caller can supply
    // those bytes again with the rest.
    if (kind == kSeqTruncated) { result = kUtfSourceStopped; break; }
    if (kind == kSeqInvalid) value = kReplacement;
    // A failed store leaves the position before the sequence, which is then decoded again on the
    // next call.
    if (!store(value, t)) { result = kUtfTargetFull; break; }
    s += length;
  }
  *source = s;
  *target = t;
  return result;
}

}  // namespace

// Supplies the decoding loop with a store that needs one or two free units, depending on the
// value.
int ConvertUTF8toUTF16(const std::uint8_t** source, const std::uint8_t* sourceEnd,
                       std::uint16_t** target, const std::uint16_t* targetEnd) {
  return Utf8ToUnits(source, sourceEnd, target, [targetEnd](std::uint32_t value, std::uint16_t*& t) {
    // The reader accepts longer forms than UTF-16 can express; each such sequence becomes a single
    // replacement unit.
    if (value > 0x10FFFF) value = kReplacement;
    const std::size_t units = value >= 0x10000 ? 2 : 1;
    if (!Room(t, targetEnd, units)) return false;
    if (units == 1) {
      *t++ = static_cast<std::uint16_t>(value);
    } else {
      value -= 0x10000;
      *t++ = static_cast<std::uint16_t>(0xD800 + (value >> 10));
      *t++ = static_cast<std::uint16_t>(0xDC00 + (value & 0x3FF));
    }
    return true;
  });
}

// Values above U+10FFFF are kept as decoded, unlike in the UTF-16 routine.
int ConvertUTF8toUCS4(const std::uint8_t** source, const std::uint8_t* sourceEnd,
                      std::uint32_t** target, const std::uint32_t* targetEnd) {
  return Utf8ToUnits(source, sourceEnd, target, [targetEnd](std::uint32_t value, std::uint32_t*& t) {
    if (!Room(t, targetEnd, 1)) return false;
    *t++ = value;
    return true;
  });
}

namespace {

// UCS-2 to UTF-8 into a target that writes within its room or only counts.
int Ucs2ToUtf8(const std::uint8_t** source, const std::uint8_t* sourceEnd, ByteOut& out, bool stopAtNul) {
  // Alternates between a fast inner loop for units below the surrogates and a general step that
  // handles one character. The general step takes surrogates, units from 0xE000 up, the terminator
  // and the last few bytes of room. Counting uses the general step alone.
  if (sourceEnd == nullptr && !stopAtNul) return kUtfConverted;  // counted and empty
  const std::uint8_t* s = *source;
  int result = kUtfConverted;
  while (UnitAvailable(s, sourceEnd)) {
    if (!out.countOnly) {
      // Units below the surrogates while three bytes surely fit for each,
      // in place: runs of ASCII four at a time (a counted source only: a
      // terminated one may end within the four), the rest one by one.
      const bool counted = sourceEnd != nullptr;
      const std::size_t units = counted ? static_cast<std::size_t>(sourceEnd - s) / 2 : SIZE_MAX;
      // Three bytes is the most a unit below the surrogates can take, so the inner loop needs no
      // room checks. ASCII uses less than was reserved: 30 free bytes admit 10 units, which may
      // fill only 10 bytes, and the next pass works out the room again.
      const std::size_t space = out.Space() / 3;
      const std::size_t most = units < space ? units : space;
      std::uint8_t* o = out.pos;
      std::size_t k = 0;
      while (k < most) {
        if (counted && k + 4 <= most) {
          const std::uint64_t w = asciirun::Load(s + 2 * k);
          // A block with a zero unit is left to the single steps when zero ends the source, so
          // nothing after the terminator is converted.
          if (asciirun::AllAsciiUnits(w) && !(stopAtNul && asciirun::AnyUnitBelow(w, 1))) {
            asciirun::NarrowFour(s + 2 * k, o);
            o += 4;
            k += 4;
            continue;
          }
        }
        const std::uint32_t u = ReadUnit(s + 2 * k);
        if (u < 0x80) {
          // The terminator is not counted in k; the general step below finds it and moves past it.
          if (u == 0 && stopAtNul) break;
          *o++ = static_cast<std::uint8_t>(u);
        } else if (u < 0x800) {
          o[0] = static_cast<std::uint8_t>(0xC0 | (u >> 6));
          o[1] = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
          o += 2;
        } else if (u < 0xD800) {
          o[0] = static_cast<std::uint8_t>(0xE0 | (u >> 12));
          o[1] = static_cast<std::uint8_t>(0x80 | ((u >> 6) & 0x3F));
          o[2] = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
          o += 3;
        } else {
          break;
        }
        ++k;
      }
      out.pos = o;
      s += 2 * k;
      // After any progress the limits are computed anew. With none, control must fall through to
      // the general step, or the loop would repeat without end.
      if (k > 0) continue;
    }
    std::uint32_t value = ReadUnit(s);
    if (stopAtNul && value == 0) {
      s += 2;  // the position goes past the terminator
      break;
    }
    if (!out.countOnly && value < 0xD800 && out.Space() >= 3) {
      // Below the surrogates: two or three bytes, written in place.
      if (value < 0x800) {
        out.pos[0] = static_cast<std::uint8_t>(0xC0 | (value >> 6));
        out.pos[1] = static_cast<std::uint8_t>(0x80 | (value & 0x3F));
        out.pos += 2;
      } else {
        out.pos[0] = static_cast<std::uint8_t>(0xE0 | (value >> 12));
        out.pos[1] = static_cast<std::uint8_t>(0x80 | ((value >> 6) & 0x3F));
        out.pos[2] = static_cast<std::uint8_t>(0x80 | (value & 0x3F));
        out.pos += 3;
      }
      s += 2;
      continue;
    }
    std::size_t used = 2;
    // In a terminated source the unit after a high surrogate is at worst the terminator, so
    // looking ahead stays within the text.
    if (IsHighSurrogate(value) && UnitAvailable(s + 2, sourceEnd)) {
      const std::uint16_t next = ReadUnit(s + 2);
      if (IsLowSurrogate(next)) {
        value = CombineSurrogates(value, next);
        used = 4;
      }
    }
    std::uint8_t bytes[kUtf8MaxBytes];
    const std::size_t n = WriteUtf8(value, bytes);
    // On failure the position is still before the whole character, both halves of a pair included.
    if (!out.Put(bytes, n)) { result = kUtfTargetFull; break; }
    s += used;
  }
  *source = s;
  return result;
}

// UTF-8 to UCS-2 into a target that writes within its room or only counts.
int Utf8ToUcs2(const std::uint8_t** source, const std::uint8_t* sourceEnd, ByteOut& out, bool stopAtNul) {
  // Follows the same plan as the UCS-2 encoder: a fast loop for common sequences, then one general
  // step through ReadUtf8 for whatever it declined. Malformed, truncated and longer sequences are
  // judged only there.
  if (sourceEnd == nullptr && !stopAtNul) return kUtfConverted;  // counted and empty
  const std::uint8_t* s = *source;
  int result = kUtfConverted;
  while (sourceEnd == nullptr || s < sourceEnd) {
    if (!out.countOnly) {
      // ASCII and well-formed sequences of two and three bytes (below the
      // surrogates, never overlong) without the general reader, while a
      // unit fits: runs of ASCII eight at a time (a counted source only: a
      // terminated one may end within the eight), and a trail byte read
      // only after the byte before it proved to lead to it, so that a
      // terminator is never passed.
      const bool counted = sourceEnd != nullptr;
      // Every sequence yields exactly one unit, so the room in units is exact and needs no
      // worst-case allowance.
      const std::size_t space = out.Space() / 2;
      std::uint8_t* o = out.pos;
      std::size_t k = 0;  // units written
      const std::uint8_t* q = s;
      while ((!counted || q < sourceEnd) && k < space) {
        // Without an end the count is unlimited, which lets the length tests below pass and leaves
        // the trail byte checks to stop at a terminator.
        const std::size_t bytes = counted ? static_cast<std::size_t>(sourceEnd - q) : SIZE_MAX;
        if (counted && bytes >= 8 && space - k >= 8) {
          const std::uint64_t w = asciirun::Load(q);
          // A zero byte also counts as ASCII, hence the separate test when it has to end the
          // source.
          if (asciirun::AllAscii(w) && !(stopAtNul && asciirun::AnyByteBelow(w, 1))) {
            asciirun::WidenFour(q, o);
            asciirun::WidenFour(q + 4, o + 8);
            q += 8;
            o += 16;
            k += 8;
            continue;
          }
        }
        const std::uint8_t lead = q[0];
        std::uint16_t u;
        if (lead < 0x80) {
          if (lead == 0 && stopAtNul) break;
          u = lead;
          q += 1;
        } else if (lead >= 0xC2 && lead < 0xE0 && bytes >= 2 && (q[1] & 0xC0) == 0x80) {
          // C3 A9 gives (3 << 6) | 0x29 = U+00E9. Leads C0 and C1 were excluded above, so the
          // result is never below 0x80.
          u = static_cast<std::uint16_t>((lead & 0x1F) << 6 | (q[1] & 0x3F));
          q += 2;
        } else if (lead >= 0xE0 && lead < 0xF0 && bytes >= 3 && q[1] >= (lead == 0xE0 ? 0xA0 : 0x80) &&
                   q[1] <= (lead == 0xED ? 0x9F : 0xBF) && (q[2] & 0xC0) == 0x80) {
          u = static_cast<std::uint16_t>((lead & 0x0F) << 12 | (q[1] & 0x3F) << 6 | (q[2] & 0x3F));
          q += 3;
        } else {
          break;
        }
        // Copied bytewise because the target may lie at any alignment.
        std::memcpy(o, &u, 2);
        o += 2;
        ++k;
      }
      out.pos = o;
      // Progress is judged by the source position. If nothing was taken, the general step must run
      // to get past the byte that stopped the loop.
      const bool any = q != s;
      s = q;
      if (any) continue;
    }
    // A terminator is thus reported differently from a counted source that was used up, which
    // returns kUtfConverted.
    if (stopAtNul && *s == 0) {  // the position stays on the terminator
      result = kUtfSourceStopped;
      break;
    }
    std::uint32_t value = kReplacement;
    std::size_t length = 0;
    const SeqKind kind = ReadUtf8(s, sourceEnd, value, length);
    if (kind == kSeqTruncated) { result = kUtfSourceStopped; break; }
    // A sequence of four or more bytes is consumed whole and gives one replacement unit, not a
    // surrogate pair.
    if (kind == kSeqInvalid || value > 0xFFFF) value = kReplacement;
    if (!out.PutUnit(static_cast<std::uint16_t>(value))) { result = kUtfTargetFull; break; }
    s += length;
  }
  *source = s;
  return result;
}

}  // namespace

// Wraps the caller's target for the shared encoder and hands back the position reached, also when
// the target filled up.
int ConvertUCS2toUTF8(const std::uint8_t** source, const std::uint8_t* sourceEnd,
                      std::uint8_t** target, const std::uint8_t* targetEnd, int stopAtNul) {
  ByteOut out(*target, targetEnd);
  const int result = Ucs2ToUtf8(source, sourceEnd, out, stopAtNul != 0);
  *target = out.pos;
  return result;
}

// The target limit is in bytes, although units are written two bytes at a time.
int ConvertUTF8toUCS2(const std::uint8_t** source, const std::uint8_t* sourceEnd,
                      std::uint8_t** target, const std::uint8_t* targetEnd, int stopAtNul) {
  ByteOut out(*target, targetEnd);
  const int result = Utf8ToUcs2(source, sourceEnd, out, stopAtNul != 0);
  *target = out.pos;
  return result;
}

// The result code is dropped; the counting target gives the size, and the caller's own source
// pointer does not move.
std::size_t MeasureUCS2toUTF8(const std::uint8_t* source, const std::uint8_t* sourceEnd, int stopAtNul) {
  ByteOut out;
  Ucs2ToUtf8(&source, sourceEnd, out, stopAtNul != 0);
  return out.counted;
}

// Counting stops where the conversion would, at a terminator or at a sequence cut off by the
// source end. Each replacement counts as one unit.
std::size_t MeasureUTF8toUCS2(const std::uint8_t* source, const std::uint8_t* sourceEnd, int stopAtNul) {
  ByteOut out;
  Utf8ToUcs2(&source, sourceEnd, out, stopAtNul != 0);
  return out.counted / 2;
}
