// The streaming transfer encoders of body parts: base64 and
// quoted-printable (RFC 2045) and uuencode.  Each is fed a part chunk by
// chunk: a first call that starts it, continuations, and a final call that
// flushes it; lines run on across chunks.
#include <cstdio>
#include <cstring>

#include "oc.h"

namespace {

constexpr char asc_to_base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr DWORD kBase64Line = 76;
inline constexpr DWORD kBase64GroupRoom = 6;  // four characters and a line break
// A line is broken once a piece takes it past 70 characters, so the next piece starts at column 70
// at most. A literal that makes it 71 is followed by "=" as character 72; a code that takes it
// from 70 to 73, by "=" as character 74.
inline constexpr DWORD kQPSoftLimit = 70;
inline constexpr DWORD kQPLineMax = 75;  // characters before a soft break's "="
// The most one input byte can add: a held CR and the byte after it as two codes (6 bytes) plus one
// soft break (3). The loop asks for this much before it takes a byte, so the writes inside need no
// checks.
inline constexpr DWORD kQPRoom = 9;
inline constexpr DWORD kUULine = 45;

// The per-task encoder states (the task is single-threaded).
OCBase64State g_base64{};
// All calls for one part go through this state, so two quoted-printable parts cannot be
// interleaved. A start call discards whatever an aborted part left here.
OCQPState g_qp{};

// What the last byte left open: a blank kept in the state, or a CR, neither of them written yet.
enum { kNormal = 0, kAfterBlank = 1, kAfterCR = 2 };

// Does not touch the line's column; the caller counts the three characters.
void PutHex(BYTE* dst, DWORD& n, BYTE c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  dst[n++] = '=';
  dst[n++] = static_cast<BYTE>(hex[c >> 4]);
  dst[n++] = static_cast<BYTE>(hex[c & 0xF]);
}

// Leaves out "=" (61), which introduces a code and so goes out as "=3D", and blank and tab, whose
// form depends on the next byte.
bool QPLiteral(BYTE c) { return (c >= 33 && c <= 60) || (c >= 62 && c <= 126); }

// Zero becomes a backquote, not the space that adding 32 would give, so that no line holds blanks
// a mail system could strip. The count of a full line, 45, becomes 77, "M".
BYTE UUChar(DWORD v) { return static_cast<BYTE>(v == 0 ? 0x60 : v + 32); }

}  // namespace

// *room is the capacity of dst on entry and the bytes written on return; the result is the number
// of source bytes taken. Bit 1 of kind starts a part and bit 2 ends it; with both and no data,
// only the closing line break comes out.
DWORD smtp_enc_base64(OCBase64State* st, const BYTE* src, DWORD len, BYTE* dst, DWORD* room, int kind, int* error) {
  const DWORD cap = *room;
  DWORD n = 0;
  DWORD taken = 0;
  *error = 0;
  if (kind & 1) *st = OCBase64State{};
  // Missing bytes count as zero bits and their characters become "=": the single byte 0x4D gives
  // "TQ==".
  auto group = [&](int held) {
    const BYTE b0 = st->bytes[0], b1 = held > 1 ? st->bytes[1] : 0, b2 = held > 2 ? st->bytes[2] : 0;
    dst[n++] = static_cast<BYTE>(asc_to_base64[b0 >> 2]);
    dst[n++] = static_cast<BYTE>(asc_to_base64[((b0 & 0x3) << 4) | (b1 >> 4)]);
    dst[n++] = static_cast<BYTE>(held > 1 ? asc_to_base64[((b1 & 0xF) << 2) | (b2 >> 6)] : '=');
    dst[n++] = static_cast<BYTE>(held > 2 ? asc_to_base64[b2 & 0x3F] : '=');
    st->col += 4;
    // The column moves in fours and so meets 76 exactly, after 19 groups or 57 input bytes.
    if (st->col >= kBase64Line) {
      dst[n++] = '\r';
      dst[n++] = '\n';
      st->col = 0;
    }
  };
  for (DWORD i = 0; i < len; ++i) {
    st->bytes[st->held++] = src[i];
    ++taken;
    if (st->held < 3) continue;
    if (cap - n < kBase64GroupRoom) {
      *error = OC_ENC_NOROOM;
      taken -= 3;
      st->held = 0;
      *room = n;
      return taken;
    }
    group(3);
    st->held = 0;
  }
  if (kind & 2) {
    if (st->held > 0) {
      // Four characters, a possible line break and the closing one: 8 bytes. The check for 2 bytes
      // below can therefore fail only when nothing was held.
      if (cap - n < kBase64GroupRoom + 2) {
        *error = OC_ENC_NOROOM;
        taken = taken >= static_cast<DWORD>(st->held) ? taken - st->held : 0;
        st->held = 0;
        *room = n;
        return taken;
      }
      const int held = st->held;
      group(held);
      st->held = 0;
    }
    if (cap - n < 2) {
      *error = OC_ENC_NOROOM;
      *room = n;
      return taken;
    }
    // The closing line break comes in every case, also after a full line.
    dst[n++] = '\r';
    dst[n++] = '\n';
    st->col = 0;
  }
  *room = n;
  return taken;
}

DWORD smtp_enc_qp(OCQPState* st, const BYTE* src, DWORD len, BYTE* dst, DWORD* room, int kind, int* error) {
  const DWORD cap = *room;
  DWORD n = 0;
  DWORD taken = 0;
  *error = 0;
  if (kind & 1) *st = OCQPState{};
  // Only in text is CR LF a line break; in a file CR is coded like any
  // byte that is not printable.
  const bool lineBreaks = (kind & OC_ENC_BINARY) == 0;
  // A blank or tab is held until the byte after it shows whether it ends
  // a line (then it is written as its code, so that no line ends in white
  // space), also across calls.
  auto breakLine = [&]() {
    dst[n++] = '=';
    dst[n++] = '\r';
    dst[n++] = '\n';
    st->col = 0;
  };
  auto softBreak = [&]() {
    if (st->col > kQPSoftLimit) breakLine();
  };
  // Before a piece of `width` characters: a line keeps room for its "=".
  auto fit = [&](DWORD width) {
    if (st->col + width > kQPLineMax) breakLine();
  };
  for (DWORD i = 0; i < len; ++i) {
    // Checked before the byte is taken, so on failure the returned count and the state still
    // agree.
    if (cap - n < kQPRoom) {
      *error = OC_ENC_NOROOM;
      *room = n;
      return taken;
    }
    const BYTE c = src[i];
    ++taken;
    if (st->state == kAfterCR) {
      if (c == '\n') {
        dst[n++] = '\r';
        dst[n++] = '\n';
        st->col = 0;
      } else {
        // A CR without LF is no line break: CR and "A" become "=0D=41". Only this width can force
        // a break beforehand, as 70 + 6 exceeds 75 while 70 + 3 does not.
        fit(6);
        PutHex(dst, n, '\r');
        PutHex(dst, n, c);
        st->col += 6;
      }
      st->state = kNormal;
      softBreak();
      continue;
    }
    if (st->state == kAfterBlank) {
      // The blank would end the line: "a", blank, CR, LF becomes "a=20" and a line break.
      if (lineBreaks && c == '\r') {
        fit(3);
        PutHex(dst, n, st->blank);
        st->col += 3;
        st->state = kAfterCR;
        softBreak();
        continue;
      }
      dst[n++] = st->blank;
      ++st->col;
      st->state = kNormal;
      softBreak();
    }
    if (QPLiteral(c)) {
      dst[n++] = c;
      ++st->col;
    } else if (c == ' ' || c == '\t') {
      st->blank = c;
      st->state = kAfterBlank;
    } else if (lineBreaks && c == '\r') {
      st->state = kAfterCR;
    } else {
      fit(3);
      PutHex(dst, n, c);
      st->col += 3;
    }
    softBreak();
  }
  if (kind & 2) {
    if (cap - n < kQPRoom) {
      *error = OC_ENC_NOROOM;
      *room = n;
      return taken;
    }
    // No byte follows to decide about a held blank or CR, so it goes out as its code. The closing
    // "=" makes the last line break a soft one, which adds nothing to the decoded data.
    if (st->state != kNormal) fit(3);
    if (st->state == kAfterBlank) PutHex(dst, n, st->blank);
    if (st->state == kAfterCR) PutHex(dst, n, '\r');
    dst[n++] = '=';
    dst[n++] = '\r';
    dst[n++] = '\n';
    *st = OCQPState{};
  }
  *room = n;
  return taken;
}

STATUS OCEncBase64(const void* src, DWORD len, void* dst, DWORD* room, int kind) {
  int error = 0;
  const DWORD taken = smtp_enc_base64(&g_base64, static_cast<const BYTE*>(src), len, static_cast<BYTE*>(dst), room,
                                      kind, &error);
  // Input taken only in part is a failure too: the caller gets no count to resume from.
  return (error != 0 || taken != len) ? OC_STS_BASE64 : NOERROR;
}

STATUS OCEncQP(const void* src, DWORD len, void* dst, DWORD* room, int kind) {
  int error = 0;
  const DWORD taken =
      smtp_enc_qp(&g_qp, static_cast<const BYTE*>(src), len, static_cast<BYTE*>(dst), room, kind, &error);
  return (error != 0 || taken != len) ? OC_STS_QP : NOERROR;
}

// A short last group is padded with zero bits; the leading count tells the reader how many bytes
// are real. 45 bytes make 1 + 60 + 2 = 63 bytes of output, one byte makes 7.
STATUS uuencode_line(const BYTE* src, DWORD count, BYTE* dst, DWORD* written) {
  DWORD n = 0;
  dst[n++] = UUChar(count);
  for (DWORD i = 0; i < count; i += 3) {
    const BYTE b0 = src[i], b1 = i + 1 < count ? src[i + 1] : 0, b2 = i + 2 < count ? src[i + 2] : 0;
    dst[n++] = UUChar(b0 >> 2);
    dst[n++] = UUChar(((b0 & 0x3) << 4) | (b1 >> 4));
    dst[n++] = UUChar(((b1 & 0xF) << 2) | (b2 >> 6));
    dst[n++] = UUChar(b2 & 0x3F);
  }
  dst[n++] = '\r';
  dst[n++] = '\n';
  *written = n;
  return NOERROR;
}

// No uuencode function is told the size of dst, so the caller must provide the room: here 12 bytes
// plus the name.
STATUS uuencode_begin(OCUUState* st, BYTE* dst, DWORD* written) {
  st->pendingCount = 0;
  static constexpr char kBegin[] = "begin 644 ";
  DWORD n = 0;
  std::memcpy(dst, kBegin, sizeof kBegin - 1);
  n += sizeof kBegin - 1;
  if (st->name && st->nameLen) {
    std::memcpy(dst + n, st->name, st->nameLen);
    n += st->nameLen;
  }
  dst[n++] = '\r';
  dst[n++] = '\n';
  *written = n;
  return NOERROR;
}

STATUS uuencode(OCUUState* st, const BYTE* src, DWORD len, BYTE* dst, DWORD* written) {
  DWORD n = 0, line = 0, i = 0;
  if (st->pendingCount > 0) {
    while (st->pendingCount < kUULine && i < len) st->pending[st->pendingCount++] = src[i++];
    uuencode_line(st->pending, st->pendingCount, dst + n, &line);
    n += line;
    st->pendingCount = 0;
  }
  // Nothing is pending at this point, so whole lines are encoded straight from the source. The
  // rest, at most 44 bytes, waits for the next call or for uuencode_end.
  for (; len - i >= kUULine; i += kUULine) {
    uuencode_line(src + i, kUULine, dst + n, &line);
    n += line;
  }
  for (; i < len; ++i) st->pending[st->pendingCount++] = src[i];
  *written = n;
  return NOERROR;
}

STATUS uuencode_end(OCUUState* st, BYTE* dst, DWORD* written) {
  DWORD n = 0, line = 0;
  if (st->pendingCount > 0) {
    uuencode_line(st->pending, st->pendingCount, dst, &line);
    n += line;
    st->pendingCount = 0;
  }
  // A line of count zero, then "end", closes the data.
  dst[n++] = 0x60;
  dst[n++] = '\r';
  dst[n++] = '\n';
  std::memcpy(dst + n, "end\r\n", 5);
  n += 5;
  *written = n;
  return NOERROR;
}

// Here kind is matched as a whole, not bit by bit as in the other encoders, so a start and an end
// need two calls, as Encode makes for an empty file. The final call ignores src and writes only
// what is pending.
STATUS OCEncUU(OCUUState* st, const void* src, DWORD len, void* dst, DWORD* written, int kind) {
  BYTE* out = static_cast<BYTE*>(dst);
  DWORD a = 0, b = 0;
  switch (kind) {
    case OC_ENC_FIRST:
      uuencode_begin(st, out, &a);
      uuencode(st, static_cast<const BYTE*>(src), len, out + a, &b);
      break;
    case OC_ENC_CONTINUE:
      uuencode(st, static_cast<const BYTE*>(src), len, out, &b);
      break;
    case OC_ENC_FINAL:
      uuencode_end(st, out, &b);
      break;
    default:
      break;
  }
  *written = a + b;
  return NOERROR;
}
