// BinHex 4.0 decoding: the banner line, the decoding of one line's
// characters (64-character alphabet, four characters to three bytes, the
// 0x90 run-length rule) and the decoder that fills the decode buffer from
// the data lines between the first ":" and the last.  A run needs a byte
// before it and expands only as far as the room; the rest stays pending.
#include <cstring>

#include "ic.h"

namespace {

const char kBanner[] = "(This file must be converted with BinHex 4.0)";
const char kAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
inline constexpr BYTE kSkip = 0xFE, kInvalid = 0xFF;

struct Tr68 {
  BYTE v[256];
  Tr68() {
    std::memset(v, kInvalid, sizeof v);
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<BYTE>(i);
    v[0] = v[static_cast<unsigned char>('\n')] = v[static_cast<unsigned char>('\r')] = kSkip;
  }
};
const Tr68 tr68;

// Writes the pending run and the queued bytes through the run-length
// rule; false when the room ran out first (the rest stays pending).
bool binhex_do_runlength(ICBinHexState* s, char* out, DWORD room, DWORD* produced, bool* badRun) {
  for (;;) {
    while (s->pendingRun && *produced < room) {
      out[(*produced)++] = static_cast<char>(s->last);
      --s->pendingRun;
    }
    if (s->pendingRun) return false;
    if (s->queuedAt >= s->queuedN) break;
    const BYTE b = s->queued[s->queuedAt];
    if (s->marker) {
      if (b == 0) {
        if (*produced >= room) return false;
        out[(*produced)++] = static_cast<char>(0x90);
        s->last = 0x90;
        s->haveLast = 1;
      } else {
        // A count repeats the last byte so that it occurs b times in all.
        if (!s->haveLast) {
          *badRun = true;
          return false;
        }
        s->pendingRun = b - 1u;
      }
      s->marker = 0;
    } else if (b == 0x90) {
      s->marker = 1;
    } else {
      if (*produced >= room) return false;
      out[(*produced)++] = static_cast<char>(b);
      s->last = b;
      s->haveLast = 1;
    }
    ++s->queuedAt;
  }
  s->queuedN = s->queuedAt = 0;
  return true;
}

// The bytes of an unfinished group at the end of the data.
void FlushGroup(ICBinHexState* s) {
  if (s->group < 2 || s->queuedN != 0) return;
  const DWORD bits = s->bits << (6 * (4 - s->group));
  s->queued[0] = static_cast<BYTE>(bits >> 16);
  s->queued[1] = static_cast<BYTE>(bits >> 8);
  s->queuedN = s->group - 1;
  s->queuedAt = 0;
  s->group = 0;
  s->bits = 0;
}

STATUS BadRun(int task) {
  IC_TRACE(task, IC_STS_BINHEX, "BinHex decode ");
  return IC_STS_BINHEX;
}

}  // namespace

int smtp_init_binhex_dec_state(ICBinHexState* state) {
  *state = ICBinHexState{};
  return 0;
}

int ICIsBinHexLine(const char* line, DWORD length) {
  return length >= sizeof kBanner - 1 && std::memcmp(line, kBanner, sizeof kBanner - 1) == 0 ? 1 : 0;
}

STATUS binhexdecode(int task, const char* in, DWORD length, DWORD* consumed, char* out, DWORD room,
                    DWORD* produced, ICBinHexState* s) {
  *consumed = 0;
  *produced = 0;
  bool badRun = false;
  if (!binhex_do_runlength(s, out, room, produced, &badRun)) return badRun ? BadRun(task) : NOERROR;
  DWORD i = 0;
  while (i < length) {
    const BYTE v = tr68.v[static_cast<unsigned char>(in[i])];
    ++i;
    if (v == kSkip) continue;
    if (v == kInvalid) {
      *consumed = i;
      IC_TRACE(task, IC_STS_BINHEX, "BinHex decode ");
      return IC_STS_BINHEX;
    }
    s->bits = (s->bits << 6) | v;
    if (++s->group < 4) continue;
    s->queued[0] = static_cast<BYTE>(s->bits >> 16);
    s->queued[1] = static_cast<BYTE>(s->bits >> 8);
    s->queued[2] = static_cast<BYTE>(s->bits);
    s->queuedN = 3;
    s->queuedAt = 0;
    s->group = 0;
    s->bits = 0;
    if (!binhex_do_runlength(s, out, room, produced, &badRun)) {
      if (badRun) return BadRun(task);
      break;
    }
  }
  *consumed = i;
  return NOERROR;
}

STATUS ICDecodeBinHex40(int task) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  ms.decodeLen = 0;
  STATUS err = NOERROR;
  if (ms.decoderState == 1) {
    // Not BinHex when the first line that is not empty is not the banner:
    // the part is copied as 7bit text.
    DWORD length = 0;
    err = ICReadFirstLine(task, &length);
    if (err != NOERROR) return err;
    if (!ICIsBinHexLine(st->io.line, length)) return ICCopyAs7bit(task, length);
    smtp_init_binhex_dec_state(&ms.binhex);
    ms.binhexRestLen = 0;
    ms.decoderState = 0;
  }
  if (ms.decoderState == 2) return ICReadOver(task);
  bool ended = false;
  while (ms.decodeLen < IC_DECODE_ROOM && !ended) {
    const char* p;
    DWORD n;
    bool last;
    if (ms.decoderState == 3) {
      p = st->io.line + ms.binhexRestAt;
      n = ms.binhexRestLen;
      last = ms.binhex.lastLine != 0;
    } else {
      DWORD length = 0;
      err = ICReadLine(task, &length);
      if (err != NOERROR) break;
      p = st->io.line;
      n = ICLineLength(p, length);
      // The first data line starts with ":", the last ends with one; a
      // short file has both on one line.
      if (n >= 2 && p[0] == ':') {
        ++p;
        --n;
      }
      last = n >= 1 && p[n - 1] == ':';
      if (last) --n;
    }
    DWORD consumed = 0, produced = 0;
    err = binhexdecode(task, p, n, &consumed, ms.decodeBuf + ms.decodeLen, IC_DECODE_ROOM - ms.decodeLen, &produced,
                       &ms.binhex);
    if (err != NOERROR) return err;
    ms.decodeLen += produced;
    if (consumed < n || ms.binhex.pendingRun || ms.binhex.queuedN) {
      // The chunk is full: the rest of the line waits for the next call.
      ms.binhexRestAt = static_cast<DWORD>(p + consumed - st->io.line);
      ms.binhexRestLen = n - consumed;
      ms.binhex.lastLine = last ? 1 : 0;
      ms.decoderState = 3;
      break;
    }
    ms.decoderState = 0;
    ms.binhexRestLen = 0;
    if (last) {
      FlushGroup(&ms.binhex);
      bool badRun = false;
      DWORD more = 0;
      if (!binhex_do_runlength(&ms.binhex, ms.decodeBuf + ms.decodeLen, IC_DECODE_ROOM - ms.decodeLen, &more,
                               &badRun)) {
        if (badRun) return BadRun(task);
        ms.decodeLen += more;
        ms.binhex.lastLine = 1;
        ms.decoderState = 3;
        break;
      }
      ms.decodeLen += more;
      ms.decoderState = 2;
      // In a plain body the last line ends the block.
      if (ms.plainBody) err = IC_STS_EOD;
      ended = true;
    }
  }
  ms.decodeBuf[ms.decodeLen] = '\0';
  if (err != NOERROR && err != IC_STS_EOD) return err;
  const STATUS c = ICCountDecoded(task, ms.decodeLen);
  return c != NOERROR ? c : err;
}
