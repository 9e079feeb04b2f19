// Data pipes: sequential reading and writing of caller data held in a
// memory block or in a file, behind one descriptor (see mtai18n.h).
#include "i18n_buffer.h"
#include "mtai18n.h"

#include <cstdlib>
#include <cstring>


namespace {

// Bytes asked of the data at a time while a line is looked for.
constexpr std::uint32_t kLineChunk = 512;
// A memory write block grows in steps of this many bytes.
constexpr std::uint32_t kGrowthStep = 1024;

// Every type other than MTAI18N_DATA_MEMORY takes the file branch, here and in OpenPipe, so a new
// type would need its own case in each function that tests this.
bool IsMemory(const MTAi18nDataPipe* p) { return p->type == MTAI18N_DATA_MEMORY; }

// Clears *out before the descriptor is checked, so a failed open leaves the caller a null pipe,
// which both close functions accept.
int OpenPipe(MTAi18nDataDesc* desc, MTAi18nDataPipe** out, bool writing) {
  if (out == nullptr) return MTAi18nE_Unsupported;
  *out = nullptr;
  if (desc == nullptr) return MTAi18nE_Unsupported;
  // An empty block may come with a null pointer, since MTAi18nDPRead stops at position 0 of size 0
  // before it touches the data.
  if (desc->type == MTAI18N_DATA_MEMORY && !writing && desc->size != 0 && desc->data == nullptr)
    return MTAi18nE_Unsupported;
  auto* p = static_cast<MTAi18nDataPipe*>(std::calloc(1, sizeof(MTAi18nDataPipe)));
  if (p == nullptr) return MTAi18nE_NoMemory;
  p->type = desc->type;
  // The descriptor is kept by pointer, not copied: memory reads fetch from it, memory writes store
  // their block and size in it, and MTAi18nDPWClose takes the file name from it. It must outlive
  // the pipe.
  p->desc = desc;
  p->writing = writing;
  if (desc->type == MTAI18N_DATA_MEMORY) {
    if (writing) {
      // A memory write starts with no block; the first MTAi18nDPWriteMem allocates one.
      desc->data = nullptr;
      desc->size = 0;
    } else {
      p->size = desc->size;
    }
  } else {
    // For a file, desc->data is its name. Binary mode keeps CR LF pairs and byte offsets
    // unaltered, which the relative seeks of the line readers rely on.
    p->file = static_cast<const char*>(desc->data) ? std::fopen(static_cast<const char*>(desc->data), writing ? "wb" : "rb") : nullptr;
    if (p->file == nullptr) {
      std::free(p);
      return MTAi18nE_FileOpen;
    }
  }
  *out = p;
  return MTAi18nE_Success;
}

// Offset of needle in hay at or after from, or -1.
long Find(const char* hay, std::uint32_t hayLength, std::uint32_t from, const char* needle,
          std::uint32_t needleLength) {
  // An empty needle never matches, so a line read without a delimiter runs to the end of the data.
  if (needleLength == 0 || hayLength < needleLength) return -1;
  for (std::uint32_t i = from; i + needleLength <= hayLength; ++i)
    if (std::memcmp(hay + i, needle, needleLength) == 0) return static_cast<long>(i);
  return -1;
}

}  // namespace

int MTAi18nDPOpen(MTAi18nDataDesc* desc, MTAi18nDataPipe** pipe) { return OpenPipe(desc, pipe, false); }

int MTAi18nDPWOpen(MTAi18nDataDesc* desc, MTAi18nDataPipe** pipe) { return OpenPipe(desc, pipe, true); }

int MTAi18nDPClose(MTAi18nDataPipe* pipe) {
  if (pipe == nullptr) return MTAi18nE_Success;
  if (pipe->file) std::fclose(pipe->file);
  std::free(pipe);
  return MTAi18nE_Success;
}

// Frees the pipe but not a memory block, which stays with the descriptor for the caller. The file
// is closed before it is removed.
int MTAi18nDPWClose(MTAi18nDataPipe* pipe, std::int32_t remove) {
  if (pipe == nullptr) return MTAi18nE_Success;
  if (pipe->file) {
    std::fclose(pipe->file);
    const char* name = static_cast<const char*>(pipe->desc->data);
    if (remove != 0 && name) std::remove(name);
  }
  std::free(pipe);
  return MTAi18nE_Success;
}

// Delivers at most n - 1 bytes, leaving room for a terminator that it does not write itself. A
// buffer of 512 thus yields up to 511 bytes, and n of 0 or 1 yields nothing.
std::uint32_t MTAi18nDPRead(void* buffer, std::uint32_t n, MTAi18nDataPipe* pipe) {
  if (pipe == nullptr || buffer == nullptr || n <= 1 || pipe->writing) return 0;
  const std::uint32_t want = n - 1;
  if (!IsMemory(pipe)) return static_cast<std::uint32_t>(std::fread(buffer, 1, want, pipe->file));
  if (pipe->position >= pipe->size) return 0;
  const std::uint32_t left = pipe->size - pipe->position;
  const std::uint32_t count = left < want ? left : want;
  std::memcpy(buffer, static_cast<const char*>(pipe->desc->data) + pipe->position, count);
  pipe->position += count;
  return count;
}

// Gathers chunks until the delimiter turns up, then returns the line with its delimiter still
// attached. Last data without a delimiter is returned as it is.
int MTAi18nDPReadNetLine(MTAi18nDataPipe* pipe, char** line, const char* delimiter, std::uint32_t delimiterLength,
                         std::uint32_t* length) {
  if (line == nullptr || length == nullptr) return MTAi18nE_Unsupported;
  *line = nullptr;
  *length = 0;
  if (pipe == nullptr || pipe->writing) return MTAi18nE_Unsupported;
  if (delimiter == nullptr) delimiterLength = 0;
  I18nBuffer buf;
  char chunk[kLineChunk];
  for (;;) {
    const std::uint32_t got = MTAi18nDPRead(chunk, sizeof chunk, pipe);
    if (got == 0) break;
    // The rest of the data is the delimiter alone: consumed, not returned.
    if (buf.length() == 0 && got == delimiterLength && MTAi18nDPFeof(pipe) &&
        std::memcmp(chunk, delimiter, delimiterLength) == 0)
      return MTAi18nE_Success;
    // A delimiter may straddle two chunks: look again from just before the
    // bytes that were already searched.
    const std::uint32_t from = buf.length() >= delimiterLength ? buf.length() - delimiterLength + 1 : 0;
    // With a two-byte delimiter and 511 bytes already held, from is 510, so a CR that ended the
    // last chunk is tested again with the LF that begins this one.
    if (!buf.Append(chunk, got)) return MTAi18nE_NoMemory;
    const long at = Find(buf.data(), buf.length(), from, delimiter, delimiterLength);
    if (at >= 0) {
      const std::uint32_t end = static_cast<std::uint32_t>(at) + delimiterLength;
      // Gives back what was read beyond the line: with 40 bytes held and a two-byte delimiter at
      // 10, end is 12 and the pipe moves back 28.
      MTAi18nDPSeek(pipe, -static_cast<std::int32_t>(buf.length() - end), 1);
      buf.Truncate(end);
      break;
    }
  }
  // Success with a null line is how the end of the data is reported.
  if (buf.length() == 0) return MTAi18nE_Success;
  *length = buf.length();
  *line = buf.Release();
  return MTAi18nE_Success;
}

int MTAi18nDPReadKMBCSLine(MTAi18nDataPipe* pipe, char** line, std::uint32_t* length) {
  if (line == nullptr || length == nullptr) return MTAi18nE_Unsupported;
  *line = nullptr;
  *length = 0;
  if (pipe == nullptr || pipe->writing) return MTAi18nE_Unsupported;
  I18nBuffer buf;
  char chunk[kLineChunk];
  bool sawAny = false;
  for (;;) {
    const std::uint32_t got = MTAi18nDPRead(chunk, sizeof chunk, pipe);
    if (got == 0) break;
    // Tells an empty line, where the NUL comes first, from the end of the data, where no byte was
    // read.
    sawAny = true;
    const void* nul = std::memchr(chunk, '\0', got);
    // The NUL is left out of the line but consumed: with 511 bytes read and the NUL at 20, 20 are
    // kept and the pipe moves back 490.
    const std::uint32_t take = nul ? static_cast<std::uint32_t>(static_cast<const char*>(nul) - chunk) : got;
    if (!buf.Append(chunk, take)) return MTAi18nE_NoMemory;
    if (nul) {
      // Leave the pipe just behind the NUL.
      MTAi18nDPSeek(pipe, -static_cast<std::int32_t>(got - take - 1), 1);
      break;
    }
  }
  if (!sawAny) return MTAi18nE_Success;
  *length = buf.length();
  *line = buf.Release();
  return *line ? MTAi18nE_Success : MTAi18nE_NoMemory;
}

int MTAi18nDPWriteMem(MTAi18nDataPipe* pipe, const void* bytes, std::uint32_t n) {
  if (pipe == nullptr || !pipe->writing) return MTAi18nE_Unsupported;
  if (n == 0) return MTAi18nE_Success;
  if (bytes == nullptr) return MTAi18nE_Unsupported;
  if (!IsMemory(pipe)) return std::fwrite(bytes, 1, n, pipe->file) == n ? MTAi18nE_Success : MTAi18nE_FileOpen;
  MTAi18nDataDesc* desc = pipe->desc;
  // Counts the terminator too, in 64 bits so that the sum cannot wrap; the limit below also leaves
  // room for rounding up to a full step.
  const std::uint64_t need = std::uint64_t{pipe->position} + n + 1;
  if (need > UINT32_MAX - kGrowthStep) return MTAi18nE_NoMemory;
  if (need >= pipe->size) {
    // Rounds up to the next step: a need of 6 gives 1024, a need of 1024 gives 2048.
    const std::uint32_t capacity = static_cast<std::uint32_t>((need / kGrowthStep + 1) * kGrowthStep);
    char* grown = static_cast<char*>(std::malloc(capacity));
    if (grown == nullptr) return MTAi18nE_NoMemory;
    if (desc->data) std::memcpy(grown, desc->data, pipe->position);
    // The old block is released only after the new one is filled, so a failed allocation leaves
    // the earlier text intact.
    std::free(desc->data);
    desc->data = grown;
    // While writing, pipe->size is the capacity of the block; the length of the text, without its
    // terminator, is in desc->size.
    pipe->size = capacity;
  }
  char* block = static_cast<char*>(desc->data);
  std::memcpy(block + pipe->position, bytes, n);
  pipe->position += n;
  block[pipe->position] = '\0';  // the block stays a terminated text
  desc->size = pipe->position;
  return MTAi18nE_Success;
}

int MTAi18nDPWrite(MTAi18nDataPipe* pipe, const void* bytes, std::uint32_t n) {
  return MTAi18nDPWriteMem(pipe, bytes, n);
}

int MTAi18nDPSeek(MTAi18nDataPipe* pipe, std::int32_t offset, std::int32_t whence) {
  if (pipe == nullptr) return MTAi18nE_Unsupported;
  if (!IsMemory(pipe)) {
    const int how = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : -1;
    if (how < 0) return MTAi18nE_Unsupported;
    return std::fseek(pipe->file, offset, how);
  }
  // A memory write only appends: position is also the text length, and size is a capacity, not an
  // end to seek from.
  if (pipe->writing) return MTAi18nE_Unsupported;
  std::int64_t base;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = pipe->position; break;
    case 2: base = pipe->size; break;
    default: return MTAi18nE_Unsupported;
  }
  std::int64_t to = base + offset;
  // Memory positions are clamped, not refused: at 90 of 100, an offset of 20 lands on 100.
  if (to < 0) to = 0;
  if (to > pipe->size) to = pipe->size;
  pipe->position = static_cast<std::uint32_t>(to);
  return MTAi18nE_Success;
}

std::uint32_t MTAi18nDPFtell(MTAi18nDataPipe* pipe) {
  if (pipe == nullptr) return 0;
  if (IsMemory(pipe)) return pipe->position;
  const long at = std::ftell(pipe->file);
  return at < 0 ? 0 : static_cast<std::uint32_t>(at);
}

int MTAi18nDPFeof(MTAi18nDataPipe* pipe) {
  if (pipe == nullptr) return 1;
  // A file reports its end only after a read has run into it, whereas a memory pipe does so as
  // soon as its last byte is taken.
  if (!IsMemory(pipe)) return std::feof(pipe->file) ? 1 : 0;
  return pipe->position >= pipe->size ? 1 : 0;
}
