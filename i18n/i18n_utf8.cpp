// Undeclared 8-bit text that is UTF-8 (RFC 6532): a strict check of UTF-8
// (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF) over
// text in memory or in a file, and the UTF-8 record of the MIME tables for
// the text that passes it.  Inbound bodies without a usable charset and raw
// 8-bit header text are read as UTF-8 when they pass, before any guess.
#include <cstring>

#include "i18n_conv.h"
#include "i18n_internal.h"

namespace {

// Bytes read at a time from a file.
constexpr std::uint32_t kScanChunk = 512;
// The name the MIME tables give UTF-8 under.
constexpr char kUtf8Name[] = "utf-8";

// The check carried from byte to byte (and from chunk to chunk of a file).
struct Utf8Scan {
  std::uint32_t pending = 0;        // continuation bytes still due
  std::uint8_t low = 0x80, high = 0xBF;  // range of the next continuation byte
  bool multiByte = false;           // a multi-byte sequence was read
  bool valid = true;
};

// Eight bytes at a time, none of them 8-bit: ASCII, the common case, is
// passed over a word at a time.
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

void Scan(Utf8Scan& s, const std::uint8_t* bytes, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n && s.valid; ++i) {
    if (s.pending == 0) {
      std::uint64_t word;
      while (n - i >= sizeof word) {
        std::memcpy(&word, bytes + i, sizeof word);
        if (word & kHighBits) break;
        i += sizeof word;
      }
      if (i == n) break;
    }
    const std::uint8_t b = bytes[i];
    if (s.pending != 0) {
      if (b < s.low || b > s.high) {
        s.valid = false;
        break;
      }
      s.low = 0x80;
      s.high = 0xBF;
      if (--s.pending == 0) s.multiByte = true;
      continue;
    }
    if (b < 0x80) continue;
    // The lead byte fixes the length and the range of the first
    // continuation byte (which rules out overlong forms and surrogates).
    if (b >= 0xC2 && b <= 0xDF) {
      s.pending = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      s.pending = 2;
      if (b == 0xE0) s.low = 0xA0;
      if (b == 0xED) s.high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      s.pending = 3;
      if (b == 0xF0) s.low = 0x90;
      if (b == 0xF4) s.high = 0x8F;
    } else {
      s.valid = false;
    }
  }
}

bool Passes(const Utf8Scan& s) { return s.valid && s.pending == 0 && s.multiByte; }

}  // namespace

bool I18nIsMultiByteUTF8(const std::uint8_t* text, std::uint32_t length) {
  Utf8Scan s;
  Scan(s, text, length);
  return Passes(s);
}

bool I18nUTF8Record(MTAi18nHandle* handle, I18nCharsetInfo* out) {
  I18nCharsetInfo record = *out;
  if (I18nGetCharsetInfo(handle, kUtf8Name, &record) != MTAi18nE_Success || record.CSID != CSID_UTF8) return false;
  *out = record;
  return true;
}

bool I18nDetectUTF8(MTAi18nHandle* handle, MTAi18nDataDesc* data, I18nCharsetInfo* out) {
  if (data == nullptr) return false;
  if (data->type == MTAI18N_DATA_MEMORY) {
    if (data->size == 0 || data->data == nullptr ||
        !I18nIsMultiByteUTF8(static_cast<const std::uint8_t*>(data->data), data->size))
      return false;
    return I18nUTF8Record(handle, out);
  }
  MTAi18nDataPipe* pipe = nullptr;
  if (MTAi18nDPOpen(data, &pipe) != MTAi18nE_Success) return false;
  Utf8Scan s;
  std::uint8_t chunk[kScanChunk];
  for (;;) {
    const std::uint32_t n = MTAi18nDPRead(chunk, kScanChunk, pipe);
    Scan(s, chunk, n);
    if (n == 0 || !s.valid || MTAi18nDPFeof(pipe)) break;
  }
  MTAi18nDPClose(pipe);
  return Passes(s) && I18nUTF8Record(handle, out);
}
