// csconv's conversion of a stream: the text is fed in pieces of any size
// and translated through libcharsvc block by block, each block ending where
// no character and no converter state runs on into the next, through
// buffers that are reused from block to block.  Every byte of the input is
// converted, or the byte offset of what cannot be is reported: a character
// the target lacks, input the source charset cannot read (including what
// its decoder would turn into U+FFFD) and a character or shift sequence cut
// short by the end of the input.  Offers CsconvStream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "csdefs.h"
#include "cssession.h"

// Bytes of source after which a block is translated (at the last cut
// before them).
inline constexpr std::size_t kCsconvBlockBytes = 32 * 1024;

class CsconvStream {
 public:
  enum class Outcome { kOk, kUnmapped, kIncomplete, kFailed };
  struct Result {
    Outcome outcome = Outcome::kOk;
    long offset = -1;           // kUnmapped, kIncomplete: byte offset in the whole input
    wpkSTRStatus status = 0;    // kFailed: the library's status
  };
  // Receives translated text in order; false stops the conversion.
  using Sink = std::function<bool(std::span<const std::uint8_t>)>;

  CsconvStream(CSID from, CSID to, Sink sink, std::size_t blockBytes = kCsconvBlockBytes);
  ~CsconvStream();
  CsconvStream(const CsconvStream&) = delete;
  CsconvStream& operator=(const CsconvStream&) = delete;

  // Opens the sessions; false when the table library is not available.
  bool Open();
  // Takes more input and translates the blocks it completes.
  Result Feed(std::span<const std::uint8_t> input);
  // Translates what is left; the end of the input.
  Result Finish();
  // True when the sink refused output.
  bool SinkFailed() const { return sinkFailed_; }

 private:
  // A buffer that keeps its memory from block to block and is never
  // cleared: the library writes every byte that is read back.
  struct Buffer {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t room = 0;
    std::size_t size = 0;
    void Reserve(std::size_t n);
  };
  // What the text so far has told a stateful source's decoder (ISO-2022-JP,
  // ISO-2022-KR, UCS-2 after a byte-swapped mark): the bytes that put a
  // fresh decoder into the same state, whether the text must be closed by a
  // return to ASCII, and a double-byte character left half read.
  static constexpr std::size_t kRestoreMax = 5;
  struct DecoderState {
    std::uint8_t restore[kRestoreMax] = {};
    std::size_t restoreLength = 0;
    bool shifted = false;
    long halfAt = -1;  // offset in the text followed of a lone first byte
  };
  void Follow(const std::uint8_t* text, std::size_t n, DecoderState* state) const;
  std::size_t LastCut(std::size_t end) const;
  bool HoldsSwappedMark(const std::uint8_t* text, std::size_t n) const;
  std::size_t NextNul(std::size_t from, std::size_t end) const;
  Result ConvertBlock(std::size_t n);
  Result ConvertSegment(std::size_t begin, std::size_t end, bool last);
  // What the one pass into or out of UTF-8 took of a text and wrote into
  // direct_.
  struct OnePass {
    std::uint32_t taken = 0, written = 0;
  };
  OnePass OnePassOf(const std::uint8_t* text, std::size_t n);
  Result TranslateSegment(std::uint8_t* text, std::size_t n, std::size_t restored, std::size_t begin,
                          std::size_t end, bool last, const OnePass* pass);
  Result TranslateRest(std::uint8_t* text, std::size_t n, std::size_t restored, std::size_t begin, std::size_t end,
                       bool last, std::size_t prefix);
  long FirstBadUnit(const std::uint8_t* units, std::size_t count, bool decoded, std::uint8_t* text, std::size_t n,
                    std::size_t restored);
  long UnitsBefore(std::uint8_t* text, std::size_t length, bool* dropped, bool* whole);
  std::size_t LocateDropped(std::uint8_t* text, std::size_t n, std::size_t restored);
  std::size_t SourceOffsetOfUnit(std::uint8_t* text, std::size_t n, std::size_t unit);
  long FirstUnmappedUnit(wpSTRSession dst, wpSTRSession src, std::uint8_t* units, std::size_t count);
  bool Emit(const std::uint8_t* text, std::size_t n);
  bool EmitNul();
  wpkSTRStatus Translate(wpSTRSession dst, wpSTRSession src, std::uint8_t* text, std::size_t n, Buffer* out,
                         std::uint32_t* consumed, long* unmapped);

  CSID from_, to_;
  Sink sink_;
  std::size_t blockBytes_;
  wpSTRSession src_ = 0, dst_ = 0, ucs2_ = 0;
  bool viaUcs2_ = false;      // no table joins the two charsets
  bool whole_ = false;        // the rest of the input is translated as one block
  bool ending_ = false;       // the block being translated ends the input
  bool sinkFailed_ = false;
  bool splitsAtNul_ = false;  // a side's converter ends the text at a NUL: the stream writes NULs itself
  DecoderState state_;        // the source decoder's state before pending_
  bool targetDesignated_ = false;  // ISO-2022-KR output: the designation has been written
  bool targetShifted_ = false;     // ISO-2022-KR output: in the shifted set
  std::vector<std::uint8_t> nul_;  // a NUL in the target charset
  std::vector<std::uint8_t> pending_;  // input not yet translated
  std::vector<std::uint8_t> segment_;  // a segment with its decoder state restored
  std::size_t nextTry_ = 0;   // pending size at which to look for a cut again
  long offset_ = 0;           // input bytes before pending_
  Buffer mid_, out_, probe_, scratch_;
  Buffer direct_;  // the UTF-8 a segment's leading characters took in one pass
};
