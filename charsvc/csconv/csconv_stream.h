// csconv's conversion of a stream: the text is fed in pieces of any size
// and translated through libcharsvc block by block, each block ending where
// no character and no converter state runs on into the next, through
// buffers that are reused from block to block.  Offers CsconvStream.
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
  enum class Outcome { kOk, kUnmapped, kFailed };
  struct Result {
    Outcome outcome = Outcome::kOk;
    long offset = -1;           // kUnmapped: byte offset of the character in the whole input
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
  std::size_t LastCut(std::size_t end) const;
  bool HoldsSwappedMark(const std::uint8_t* text, std::size_t n) const;
  Result ConvertBlock(std::size_t n);
  wpkSTRStatus Translate(wpSTRSession dst, wpSTRSession src, std::uint8_t* text, std::size_t n, Buffer* out,
                         std::uint32_t* consumed, long* unmapped);

  CSID from_, to_;
  Sink sink_;
  std::size_t blockBytes_;
  wpSTRSession src_ = 0, dst_ = 0, ucs2_ = 0;
  bool viaUcs2_ = false;      // no table joins the two charsets
  bool stopped_ = false;      // the text ended inside the input (a NUL the converter stops at)
  bool whole_ = false;        // the rest of the input is translated as one block
  bool sinkFailed_ = false;
  std::vector<std::uint8_t> pending_;  // input not yet translated
  std::size_t nextTry_ = 0;   // pending size at which to look for a cut again
  long offset_ = 0;           // input bytes before pending_
  Buffer mid_, out_, back_;
};
