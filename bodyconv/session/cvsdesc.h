// Descriptors inside the library: the internal forms of BFDesc and BPDesc
// (every text and data block a memory handle the owner frees), the client
// objects that carry them to the caller with their views, the
// body-part-type to work-file-type table, and the client class table of
// the client lock, unlock and free.
#pragma once

#include <cstdint>

#include "cvsresult.h"
#include "wpcvs.h"

// A body in memory (data: handle of the bytes) or a file (data: handle of
// the NUL-terminated path, size: its bytes with the NUL).
struct cvsBFDesc {
  std::uint16_t kind;
  std::uint32_t size;
  std::uint32_t data;
};

// A body part; the four texts are handles of NUL-terminated text in the
// application charset (0 for none).
struct cvsBPDesc {
  std::uint32_t type;
  std::uint16_t reserved1;
  std::uint16_t charset;
  std::uint32_t reserved2;
  std::uint32_t title;
  std::uint32_t description;
  std::uint32_t displayName;
  std::uint32_t fileName;
};

// Wraps an internal buffer-file descriptor into a client object that owns
// its data handle from then on (on failure it stays the caller's).
wpkCVSResult cvsAPIBuffFileDescCreate(std::uint32_t session, cvsBFDesc* desc, std::uint32_t* hObject);
// Client free, lock and unlock of a buffer-file descriptor object.
wpkCVSResult cvsAPIBuffFileDescFree(std::uint32_t hObject);
wpkCVSResult cvsAPIBuffFileDescLock(std::uint32_t hObject, BFDesc** view);
wpkCVSResult cvsAPIBuffFileDescUnlock(std::uint32_t hObject);
// Frees a descriptor's data (a file-kind descriptor also deletes its file);
// the data handle becomes 0.
wpkCVSResult cvsBuffFileDescFree(std::uint32_t session, cvsBFDesc* desc);
// The caller's form with the locked data address (kind 0, size 0, null
// for a descriptor without data); cvsBuffFileDescUnlock releases it.
wpkCVSResult cvsBuffFileDescLock(const cvsBFDesc* src, BFDesc* dst);
wpkCVSResult cvsBuffFileDescUnlock(const cvsBFDesc* desc);

// Wraps an internal descriptor into a client object that owns its handles
// from then on (on failure they stay the caller's).
wpkCVSResult cvsAPIBodyPartDescCreate(std::uint32_t session, cvsBPDesc* desc, std::uint32_t* hObject);
// Client free, lock and unlock of a body-part descriptor object.
wpkCVSResult cvsAPIBodyPartDescFree(std::uint32_t hObject);
wpkCVSResult cvsAPIBodyPartDescLock(std::uint32_t hObject, BPDesc** view);
wpkCVSResult cvsAPIBodyPartDescUnlock(std::uint32_t hObject);

// Deep copy: every text of the copy is a new handle with the same bytes.
wpkCVSResult cvsBodyPartDescCopy(std::uint32_t session, const cvsBPDesc* src, cvsBPDesc* dst);
// The internal form of a caller's descriptor: each text (application
// charset) copied into a new handle; 1 for null.
wpkCVSResult cvsBodyPartDescFromClient(const BPDesc* src, cvsBPDesc* dst);
// Frees the four texts (a display name that is the file name, once).
wpkCVSResult cvsBodyPartDescFree(cvsBPDesc* desc);
// Type 10, no texts, the given charset.
wpkCVSResult cvsCDGetInitDefaultDesc(std::uint16_t charset, cvsBPDesc* desc);

// The work-file type of a body-part type (1 for a type not in the table).
std::uint32_t cvsBodyPartTypeToFileType(std::uint32_t type);
