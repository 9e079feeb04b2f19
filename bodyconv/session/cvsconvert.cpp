// Charset conversion of whole bodies.
#include "cvsconvert.h"

#include <cstring>
#include <new>

#include "charsets.h"
#include "cdget.h"
#include "cdput.h"
#include "cfile.h"
#include "cvscharsets.h"
#include "cvsfiles.h"
#include "cvsfilesobj.h"
#include "cvsobject.h"
#include "cvsstr.h"
#include "csxlateext.h"

namespace {

// Turns a body from one charset into another, with memory or work files on either side. The
// exported calls go through ConvertToObject, which checks the arguments and wraps the result in a
// client object; cvsConvertCharSet then picks a block copy for equal charsets and a translation
// otherwise. A translation gets two charset sessions, creates a target, fills it through
// cvsStrCpyXlateBuffFile and trims unused memory. Output descriptors own their data handle. For
// the file kind that handle holds the path of a work file, so giving up such a descriptor means
// deleting the file as well as freeing the handle.
constexpr std::uint32_t kTranslatedWorkFileType = 3;
constexpr std::uint32_t kCopiedWorkFileType = 2;
// The mask is 0x01 | 0x04 = 0x05. Flag 0x02 is refused as a bad flag, while 0x04 passes the mask
// and is answered as not supported by cvsConvertCharSet.
constexpr std::uint32_t kExportedFlags = kCVSConvertToFile | kCVSConvertNotSupported;
constexpr std::uint32_t kOutputGrowth = 3;  // worst case of output bytes per input byte
constexpr std::uint32_t kOutputSlack = 10;
constexpr std::uint32_t kWorkNameBytes = 4 * kCVSNameUnitsMax;

// The size of a file source, through the work-file calls.
wpkCVSResult FileSize(std::uint32_t hSession, const char* path, std::uint32_t* size) {
  int fd = -1;
  wpkCVSResult r = cvsFileOpen(hSession, path, &fd);
  if (r != wpkCVSOK) return r;
  r = cvsFileSize(fd, size);
  // The file is closed whether or not its size was read; a close error is reported only when the
  // size came back without one.
  wpkCVSResult c = cvsFileClose(fd);
  return r == wpkCVSOK ? c : r;
}

// Deletes a file-kind descriptor's work file and frees its data.
void Release(std::uint32_t hSession, cvsBFDesc* d) {
  // The result is dropped: callers either return an earlier error already or give up an empty
  // output. Clearing the descriptor afterwards keeps a stale handle from being freed again.
  cvsBuffFileDescFree(hSession, d);
  *d = cvsBFDesc{};
}

// The target of a translation: a new work file, or memory for the worst case.
wpkCVSResult BuffFileCreate(std::uint32_t hSession, std::uint32_t inputSize, bool toFile, cvsBFDesc* target) {
  *target = cvsBFDesc{};
  if (toFile) {
    auto name = new (std::nothrow) char[kWorkNameBytes];
    if (!name) return wpkCVSOutOfMemory;
    wpkCVSResult r = cvsFileCreateUnique(hSession, kTranslatedWorkFileType, name, kWorkNameBytes, nullptr);
    if (r == wpkCVSOK) {
      // For the file kind the size counts the path and its terminator, not the body.
      // cvsBuffFileDescFree looks for the terminator within this size before it deletes the file.
      auto size = static_cast<std::uint32_t>(std::strlen(name) + 1);
      r = cvsMapCMemError(cnMemHandleAlloc(size, &target->data, 0));
      if (r == wpkCVSOK) {
        std::memcpy(cvsHandleLock(target->data), name, size);
        cvsHandleUnlock(target->data);
        target->kind = kBFDescFile;
        target->size = size;
      } else {
        // With no handle to carry the name, nothing could delete the new file later, so it goes
        // now.
        cvsFileDelete(hSession, name);
      }
    }
    delete[] name;
    return r;
  }
  // Computed in 64 bits because the product can pass 32. An input of 100 bytes reserves 100 * 3 +
  // 10 = 310; one of 2,000,000,000 would need 6,000,000,010 and is cut to 4,294,967,288.
  std::uint64_t reserve = std::uint64_t{inputSize} * kOutputGrowth + kOutputSlack;
  if (reserve > kCVSConvertReserveMax) reserve = kCVSConvertReserveMax;
  wpkCVSResult r = cvsMapCMemError(cnMemHandleAlloc(static_cast<std::uint32_t>(reserve), &target->data, 0));
  if (r == wpkCVSOK) {
    target->kind = kBFDescMemory;
    target->size = static_cast<std::uint32_t>(reserve);
  }
  return r;
}

// Same charset on both sides: the bytes copied block by block.
wpkCVSResult CopyUnchanged(std::uint32_t hSession, const BFDesc* input, bool toFile, cvsBFDesc* output) {
  std::uint32_t reader = 0, writer = 0;
  wpkCVSResult r = cvsCDGetBegin(hSession, input, kCDGetBlocks, &reader);
  if (r != wpkCVSOK) return r;
  r = cvsCDPutBegin(hSession, toFile ? kCDPutFile : kCDPutMemoryThenFile, kCopiedWorkFileType, kCDPutModeRaw, &writer);
  // The length starts at 1 only to enter the loop; a block of length 0 ends it. If the writer
  // could not begin, the loop is skipped but the reader is still ended.
  for (std::uint32_t length = 1; r == wpkCVSOK && length > 0;) {
    void* block = nullptr;
    r = cvsCDGetNextBlock(reader, kCVSCopyBlockSize, &length, &block);
    if (r == wpkCVSOK && length > 0) r = cvsCDPutData(writer, block, length);
  }
  wpkCVSResult e = cvsCDGetEnd(reader);
  // An error from ending the reader is taken over before the writer finishes, so the writer is
  // told of it and does not deliver the output.
  if (r == wpkCVSOK) r = e;
  // The writer ends also on failure, and then leaves nothing behind.
  if (writer) r = cvsCDPutFinish(hSession, writer, r, output);
  return r;
}

// The two sessions translate the input into a new target.
wpkCVSResult Translate(std::uint32_t hSession, const BFDesc* input, std::uint16_t from, std::uint16_t to, bool toFile,
                       cvsBFDesc* output) {
  std::uint32_t src = 0, dst = 0;
  wpkCVSResult r = cvsCharSetGet(hSession, from, &src);
  if (r != wpkCVSOK) return r;
  // A failure here must not return at once: the source session is already held and is freed below.
  r = cvsCharSetGet(hSession, to, &dst);
  cvsBFDesc target{};
  if (r == wpkCVSOK) r = BuffFileCreate(hSession, input->size, toFile, &target);
  std::uint32_t written = 0;
  if (r == wpkCVSOK) {
    BFDesc view{};
    // The view points into the target's locked data, so the lock has to span the whole
    // translation.
    r = cvsBuffFileDescLock(&target, &view);
    if (r == wpkCVSOK) {
      r = cvsStrCpyXlateBuffFile(hSession, src, dst, input, &view, &written);
      cvsBuffFileDescUnlock(&target);
    }
    if (r != wpkCVSOK) Release(hSession, &target);
  }
  if (dst) cvsCharSetFree(hSession, dst);
  cvsCharSetFree(hSession, src);
  if (r != wpkCVSOK) return r;
  // A memory output keeps only what was written.
  if (target.kind == kBFDescMemory && written < target.size) {
    // When nothing was written the block is given up and an empty descriptor is returned with
    // success, instead of resizing to zero.
    if (written == 0) {
      Release(hSession, &target);
    } else {
      // With 310 bytes reserved and 120 written, both the block and the size shrink to 120. A
      // failed resize fails the whole conversion.
      r = cvsMemRealloc(&target.data, written);
      if (r != wpkCVSOK) {
        Release(hSession, &target);
        return r;
      }
      target.size = written;
    }
  }
  *output = target;
  return wpkCVSOK;
}

}  // namespace

wpkCVSResult cvsStrCpyXlateBuffFile(std::uint32_t hSession, std::uint32_t srcSession, std::uint32_t dstSession,
                                    const BFDesc* source, const BFDesc* target, std::uint32_t* outputLength) {
  if (!source || !target || !outputLength || !source->data || !target->data) return wpkCVSFailed;
  *outputLength = 0;
  wptSTRXlateExtControlTag control{kExtCounted | kExtSubstitute | kExtDetourBytes, 0, nullptr, nullptr};
  std::uint32_t length = source->size;
  char sourcePath[kCVSSystemNameMax + 1];
  char targetPath[kCVSSystemNameMax + 1];
  wpkCVSResult r = wpkCVSOK;
  if (source->kind == kBFDescFile) {
    // The size of a file source is that of its path, so the body length has to be asked from the
    // file.
    r = FileSize(hSession, static_cast<const char*>(source->data), &length);
    if (r == wpkCVSOK) r = cvsFileSystemName(hSession, static_cast<const char*>(source->data), sourcePath);
    control.flags |= kExtSourceFile;
    control.sourceFile = sourcePath;
  }
  if (r == wpkCVSOK && target->kind == kBFDescFile) {
    r = cvsFileSystemName(hSession, static_cast<const char*>(target->data), targetPath);
    control.flags |= kExtOutputFile;
    control.outputFile = targetPath;
  }
  // An empty source file ends here with success, zero bytes written and the target untouched.
  if (r != wpkCVSOK || length == 0) return r;
  wpkSTRXlateExtReturnTag ret{};
  bool memoryTarget = target->kind != kBFDescFile;
  // The target session is passed first and the source session second, the reverse of this
  // function's own parameters.
  r = cvsStrMapError(wpSTRCpyXlateExt(dstSession, srcSession, memoryTarget ? static_cast<char*>(target->data) : nullptr,
                                      memoryTarget ? target->size : 0,
                                      source->kind == kBFDescFile ? nullptr : static_cast<const char*>(source->data),
                                      &length, &control, nullptr, &ret));
  if (r != wpkCVSOK) return r;
  // The status bits are examined although the call itself returned no error, and only for a side
  // that really is a file.
  if (source->kind == kBFDescFile && (ret.status & kExtSourceFileFailed)) return wpkCVSReadError;
  if (!memoryTarget && (ret.status & kExtOutputFileFailed)) return wpkCVSWriteError;
  if (memoryTarget && (ret.outputBytes > target->size || (ret.status & kExtNoOutputMemory))) return wpkCVSOutOfMemory;
  *outputLength = ret.outputBytes;
  return wpkCVSOK;
}

wpkCVSResult cvsConvertCharSet(std::uint32_t hSession, const BFDesc* input, std::uint16_t from, std::uint16_t to,
                               std::uint32_t flags, cvsBFDesc* output) {
  if (!input || !output) return wpkCVSFailed;
  if (flags & kCVSConvertNotSupported) return wpkCVSNotSupported;
  // Tested before the data pointer, so a null pointer is accepted with size 0. The result is of
  // the memory kind without a handle, even when a work file was asked for.
  if (input->size == 0) {
    *output = cvsBFDesc{kBFDescMemory, 0, 0};
    return wpkCVSOK;
  }
  if (!input->data) return wpkCVSFailed;
  // A file input forces a file output, so memory is never reserved from the length of a path.
  bool toFile = input->kind == kBFDescFile || (flags & kCVSConvertToFile);
  cvsBFDesc result{};
  wpkCVSResult r = from == to ? CopyUnchanged(hSession, input, toFile, &result)
                              : Translate(hSession, input, from, to, toFile, &result);
  if (r == wpkCVSOK) *output = result;
  return r;
}

wpkCVSResult cvsConvertCharSetInPlace(std::uint32_t hSession, std::uint16_t from, std::uint16_t to, std::uint32_t flags,
                                      cvsBFDesc* descriptor) {
  if (!descriptor) return wpkCVSFailed;
  // Equal charsets leave the descriptor alone: no copy is made and the flags are not looked at.
  if (from == to) return wpkCVSOK;
  BFDesc view{};
  wpkCVSResult r = cvsBuffFileDescLock(descriptor, &view);
  if (r != wpkCVSOK) return r;
  cvsBFDesc converted{};
  r = cvsConvertCharSet(hSession, &view, from, to, flags, &converted);
  cvsBuffFileDescUnlock(descriptor);
  if (r != wpkCVSOK) return r;
  // The old data goes only now, when its replacement exists and the view into it is no longer
  // used.
  cvsBuffFileDescFree(hSession, descriptor);
  *descriptor = converted;
  return wpkCVSOK;
}

namespace {

wpkCVSResult ConvertToObject(std::uint32_t hSession, const BFDesc* input, std::uint16_t from, std::uint16_t to,
                             std::uint32_t flags, std::uint32_t* hBFDesc) {
  if (hBFDesc) *hBFDesc = 0;
  // Flags are tested before the pointers, so a call wrong in both ways reports the bad flag.
  if (flags & ~kExportedFlags) return wpkCVSBadFlags;
  if (!hBFDesc || !input) return wpkCVSNullPointer;
  cvsBFDesc output{};
  wpkCVSResult r = cvsConvertCharSet(hSession, input, from, to, flags, &output);
  if (r != wpkCVSOK) return r;
  r = cvsAPIBuffFileDescCreate(hSession, &output, hBFDesc);
  // Once created, the object holds the output's handle and frees it with itself. Until then the
  // output belongs to this function, which has to release it.
  if (r != wpkCVSOK) Release(hSession, &output);
  return r;
}

}  // namespace

extern "C" {

wpkCVSResult wpCVSConvertCharSet(std::uint32_t hSession, const BFDesc* input, std::uint16_t from, std::uint16_t to,
                                 std::uint32_t flags, std::uint32_t* hBFDesc) {
  return ConvertToObject(hSession, input, from, to, flags, hBFDesc);
}

wpkCVSResult wpCVSConvertCharSetToQFormat(std::uint32_t hSession, const BFDesc* input, std::uint16_t from,
                                          std::uint32_t flags, std::uint32_t* hBFDesc) {
  return ConvertToObject(hSession, input, from, CSID_KMBCS, flags, hBFDesc);
}

wpkCVSResult wpCVSConvertCharSetFromQFormat(std::uint32_t hSession, const BFDesc* input, std::uint16_t to,
                                            std::uint32_t flags, std::uint32_t* hBFDesc) {
  return ConvertToObject(hSession, input, CSID_KMBCS, to, flags, hBFDesc);
}

}  // extern "C"
