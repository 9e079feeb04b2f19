// Detection of ISO-2022-JP, Shift-JIS and EUC-JP bodies by counting the
// tokens of each kind; the "jp" module always claims the data.
#include <cstring>

#include "jp_codes.h"
#include "jp_module.h"
#include "lpack_common.h"

namespace {

// After this many tokens with Japanese seen, a chunk adds one token only.
constexpr std::uint32_t JP_DETECT_TOKEN_LIMIT = 1024;

// The first three kinds count as Japanese evidence. TOKEN_INVALID raises no counter of its own but
// still uses up the token budget.
enum TokenKind { TOKEN_JIS, TOKEN_SJIS, TOKEN_EUC, TOKEN_ASCII, TOKEN_INVALID };

// Subtracting rather than adding keeps the test from wrapping near the top of the 32-bit range. It
// needs at <= length, which the scan loop guarantees.
bool HasBytes(std::uint32_t at, std::uint32_t need, std::uint32_t length) { return length - at >= need; }

}  // namespace

void JpDetectChunk(JpDetectState* state, const std::uint8_t* chunk, std::uint32_t length) {
  if (length == 0 || chunk[0] == 0) return;
  bool jisMode = false;
  std::uint32_t i = 0;
  while (i < length && chunk[i] != 0) {
    const std::uint8_t b = chunk[i];
    const bool escape = HasBytes(i, JP_ESCAPE_SIZE, length);
    const bool pair = HasBytes(i, 2, length);
    TokenKind kind;
    std::uint32_t size = 1;
    // Escapes are tested before everything else because they switch jisMode, which decides how the
    // following bytes are read.
    if (escape && JpIsJisIn(chunk + i)) {
      kind = TOKEN_JIS;
      size = JP_ESCAPE_SIZE;
      jisMode = true;
    } else if (escape && JpIsJisOut(chunk + i)) {
      kind = TOKEN_JIS;
      size = JP_ESCAPE_SIZE;
      jisMode = false;
    } else if (jisMode) {
      if (pair && isJIS(b, chunk[i + 1])) {
        kind = TOKEN_JIS;
        size = 2;
      } else {
        // The size stays 1, so after a byte that starts no JIS pair the scan tries again at the
        // very next byte.
        kind = TOKEN_INVALID;
      }
    } else if (pair && JpIsSjisLead(b) && JpIsSjisTrail(chunk[i + 1])) {
      // A pair that passes both the Shift-JIS and the EUC-JP test is counted here, as Shift-JIS. A
      // katakana byte is counted on its own only after both pair tests have failed.
      kind = TOKEN_SJIS;
      size = 2;
    } else if (pair && isEUCJP(b, chunk[i + 1])) {
      kind = TOKEN_EUC;
      size = 2;
    } else if (JpIsKatakana(b)) {
      kind = TOKEN_SJIS;
    } else if (b >= 0x80) {
      kind = TOKEN_INVALID;
    } else {
      kind = TOKEN_ASCII;
    }
    switch (kind) {
      case TOKEN_JIS: ++state->jis; break;
      case TOKEN_SJIS: ++state->sjis; break;
      case TOKEN_EUC: ++state->euc; break;
      default: break;
    }
    if (kind == TOKEN_JIS || kind == TOKEN_SJIS || kind == TOKEN_EUC) {
      state->japaneseSeen = true;
      // The first Japanese token discards the ASCII count, and japaneseSeen keeps it at zero for
      // the rest of the data, across chunks. Plain text around Japanese therefore cannot outvote
      // it.
      state->ascii = 0;
    } else if (kind == TOKEN_ASCII) {
      if (state->japaneseSeen) {
        state->ascii = 0;
      } else {
        ++state->ascii;
        // The budget restarts at every ASCII token before the first Japanese one, so a long
        // English preamble does not use it up. After 5000 ASCII bytes tokens is 1, not 5000.
        state->tokens = 0;
      }
    }
    ++state->tokens;
    i += size;
    if (state->japaneseSeen && state->tokens > JP_DETECT_TOKEN_LIMIT) return;
  }
}

// Picks the stronger of JIS and Shift-JIS, then compares it with the stronger of EUC-JP and ASCII.
// Ties go to Shift-JIS in the first pairing, to ASCII in the second, and to the first pairing
// overall. With sjis 2 and euc 5 the answer is EUC-JP; with all counters at zero, as for empty
// data, it is Shift-JIS.
int JpDetectVerdict(const JpDetectState* state) {
  const bool aIsSjis = state->jis <= state->sjis;
  const std::uint32_t aCount = aIsSjis ? state->sjis : state->jis;
  const bool bIsAscii = state->euc <= state->ascii;
  const std::uint32_t bCount = bIsAscii ? state->ascii : state->euc;
  if (aCount < bCount) return bIsAscii ? -1 : static_cast<int>(JP_EUCJP);
  return aIsSjis ? static_cast<int>(JP_SJIS) : static_cast<int>(JP_ISO2022JP);
}

int JpDetectCS(void* ctx, MTAi18nDataDesc* data, I18nCharsetInfo* out) {
  I18nModuleContext* module = static_cast<I18nModuleContext*>(ctx);
  LpackReader reader;
  const int rc = LpackReaderOpen(&reader, module, data);
  if (rc != MTAi18nE_Success) return rc;
  JpDetectState state;
  // The counters accumulate over all chunks and JpDetectChunk never initializes them, so they must
  // start at zero.
  std::memset(&state, 0, sizeof state);
  while (LpackReaderNext(&reader)) JpDetectChunk(&state, reader.chunk, reader.length);
  LpackReaderClose(&reader);
  const int verdict = JpDetectVerdict(&state);
  if (verdict < 0) LpackCopyRecord(out, &us_ascii_cs);
  else LpackCopyRecord(out, &module->charsets[verdict]);
  return MTAi18nE_Success;
}
