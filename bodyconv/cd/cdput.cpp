// The rich-text writer object: its creation with the session's charsets,
// string sessions and end of line, work files named through the session,
// the record calls over its output, and the end as a buffer-file
// descriptor.  A failure inside a record call releases the output and the
// string sessions; the writer can then only be ended, which fails.
#include "cdput.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "charsets.h"
#include "cdmarker.h"
#include "cdwriter.h"
#include "cdxlate.h"
#include "cmem.h"
#include "cstext.h"
#include "cvscharsets.h"
#include "cvsconfig.h"
#include "cvsfiles.h"
#include "cvsfilesobj.h"
#include "cvsobject.h"
#include "cvsresobj.h"
#include "ods.h"

namespace {

constexpr std::uint32_t kIconTextPart = 2;   // icon of the marker of text and fax parts
constexpr std::uint32_t kIconOtherPart = 3;  // icon of the marker of every other part
constexpr std::uint32_t kFileIconLabel = 12; // resource text before an attachment's name
// Bytes of a work file's name in the application charset, terminator included.
constexpr std::uint32_t kWorkNameBytes = 4 * kCVSNameUnitsMax;
constexpr std::uint16_t kDefaultPABID = 1;
// Positions in the array of default margins that the session's configuration fills;
// cvsCDPutSetDefaultPABDef picks these two out of it.
constexpr std::size_t kLeftMarginIndex = 4;
constexpr std::size_t kFirstLineMarginIndex = 5;

struct WriterState {
  cvsCDWriterCore core;
  std::string workFileName;  // application charset, without terminator
};

// The block behind a writer handle. It is reached only while the object is locked; what needs a
// constructor and destructor, the strings and the output, sits apart in `state`, which Release
// deletes.
struct WriterBody {
  std::uint32_t session;
  std::uint16_t appCharSet;
  std::uint16_t richTextCharSet;
  std::uint32_t ucs2Session;
  std::uint32_t appSession;
  std::uint32_t richTextSession;
  std::uint32_t asciiSession;
  std::uint32_t kind;
  std::uint32_t workFileType;
  std::uint32_t mode;
  WriterState* state;  // owned
};

struct BeginArgs {
  std::uint32_t session;
  std::uint32_t kind;
  std::uint32_t workFileType;
  std::uint32_t mode;
};

// Each handle is zeroed once given back, so this can run after a failed record call and again when
// the writer is destroyed without freeing a session twice.
void GiveBackSessions(WriterBody* b) {
  for (std::uint32_t* s : {&b->asciiSession, &b->richTextSession, &b->appSession, &b->ucs2Session}) {
    if (*s) cvsCharSetFree(b->session, *s);
    *s = 0;
  }
}

// Everything the writer holds: output discarded (a work file deleted).
void Release(WriterBody* b) {
  // The output must be discarded before the state that contains it is deleted. Setting the pointer
  // to null makes a second Release skip this part.
  if (b->state) {
    cvsCDSinkDiscard(&b->state->core.sink);
    delete b->state;
    b->state = nullptr;
  }
  GiveBackSessions(b);
}

// A UCS-2 text (to its terminator) in the application charset, without
// terminator.
wpkCVSResult AppTextOf(const WriterBody* b, const char16_t* text, std::string* out) {
  std::size_t units = 0;
  while (text[units]) ++units;
  out->clear();
  // When the application charset is UCS-2 already, the bytes are taken as they are, two per unit:
  // a two-unit end of line gives a 4-byte string. The length counts bytes, not characters.
  if (b->appCharSet == CSID_UCS2) {
    out->assign(reinterpret_cast<const char*>(text), 2 * units);
    return wpkCVSOK;
  }
  std::vector<std::uint8_t> converted;
  wpkCVSResult r = cvsStrXlateCounted(b->appSession, b->ucs2Session, text, static_cast<std::uint32_t>(2 * units),
                                      &converted);
  if (r == wpkCVSOK) out->assign(converted.begin(), converted.end());
  return r;
}

// Creates the writer's work file: its system name and descriptor for the
// output, its name in the application charset for the result.
wpkCVSResult MakeWorkFile(const WriterBody* b, std::string* systemPath, int* handle) {
  char name[kWorkNameBytes];
  char system[kCVSSystemNameMax + 1];
  // The file comes back created and open, so from here on a failure has to close and delete it.
  wpkCVSResult r = cvsFileCreateUnique(b->session, b->workFileType, name, sizeof name, handle);
  if (r != wpkCVSOK) return r;
  r = cvsFileSystemName(b->session, name, system);
  // Without a system name the output can't use the file, so it is closed before it is deleted and
  // the handle is set to -1 so that no one uses the closed one.
  if (r != wpkCVSOK) {
    cvsFileClose(*handle);
    cvsFileDelete(b->session, name);
    *handle = -1;
    return r;
  }
  *systemPath = system;
  std::uint32_t bytes = 0;
  std::uint16_t nul = 0;
  wpSTRLenBytes(b->appSession, name, &bytes);
  wpSTRSizeofNull(b->appSession, &nul);
  // The terminator is cut off by its width in the application charset, one byte or more; the
  // comparison keeps the subtraction from wrapping when the length comes back as 0. Describe puts
  // a terminator back when it builds the result.
  b->state->workFileName.assign(name, bytes >= nul ? bytes - nul : 0);
  return wpkCVSOK;
}

// Each step runs only while the earlier ones succeeded, and their order matters: the charsets must
// be known before their string sessions are fetched, AppTextOf needs the UCS-2 and application
// sessions, and the output comes last because MakeWorkFile stores the file's name in `state`.
wpkCVSResult WriterInit(void* p, void* data) {
  auto* b = static_cast<WriterBody*>(p);
  const auto* args = static_cast<const BeginArgs*>(data);
  b->session = args->session;
  b->kind = args->kind;
  b->workFileType = args->workFileType;
  b->mode = args->mode;
  std::uint16_t includeDataType = 0;
  char16_t eol[kEOLMaxBytes] = {};
  wpkCVSResult r = cvsConfigGetCharSetRichText(b->session, &b->richTextCharSet);
  if (r == wpkCVSOK) r = cvsConfigGetCharSetApp(b->session, &b->appCharSet);
  if (r == wpkCVSOK) r = cvsConfigGetIncludeDataType(b->session, &includeDataType);
  if (r == wpkCVSOK) r = cvsConfigGetEOLString(b->session, eol);
  if (r == wpkCVSOK) r = cvsCharSetGet(b->session, CSID_UCS2, &b->ucs2Session);
  if (r == wpkCVSOK) r = cvsCharSetGet(b->session, b->richTextCharSet, &b->richTextSession);
  if (r == wpkCVSOK) r = cvsCharSetGet(b->session, b->appCharSet, &b->appSession);
  if (r == wpkCVSOK) r = cvsCharSetGet(b->session, CSID_ASCII, &b->asciiSession);
  if (r == wpkCVSOK) {
    b->state = new (std::nothrow) WriterState;
    if (!b->state) r = wpkCVSOutOfMemory;
  }
  if (r == wpkCVSOK) {
    // Forces a terminator into the last unit, since AppTextOf runs until it finds one.
    eol[kEOLMaxBytes - 1] = 0;
    cvsCDWriterCore& core = b->state->core;
    core.app = b->appSession;
    core.richText = b->richTextSession;
    core.ascii = b->asciiSession;
    r = AppTextOf(b, eol, &core.endOfLine);
  }
  if (r == wpkCVSOK) {
    auto maker = [b](std::string* path, int* handle) { return MakeWorkFile(b, path, handle); };
    // The leading data-type word needs both the rich-text mode and the session's setting; in any
    // other mode the setting has no effect.
    const bool typeWord = b->mode == kCDPutModeRichText && includeDataType == 1;
    r = cvsCDSinkBegin(&b->state->core.sink, b->kind, maker, typeWord);
  }
  // Whatever was obtained before the failing step is given back here, so a failed start keeps no
  // sessions and no output.
  if (r != wpkCVSOK) Release(b);
  return r;
}

wpkCVSResult WriterDeinit(void* p, void*) {
  Release(static_cast<WriterBody*>(p));
  return wpkCVSOK;
}

// Runs `work` on the writer's body with its block locked; a failure
// releases what the writer holds.
template <typename F>
wpkCVSResult WithWriter(std::uint32_t hWriter, F work) {
  void* p = nullptr;
  if (wpkCVSResult r = cvsObjectMemLock(hWriter, &p); r != wpkCVSOK) return r;
  auto* b = static_cast<WriterBody*>(p);
  // A writer whose output has failed refuses the call without running `work`, so one failure makes
  // every later record call fail too.
  wpkCVSResult r = b->state && !b->state->core.sink.failed ? work(b) : wpkCVSFailed;
  // Any error from `work` ends the writer's use, not only a failed write: a charset for which no
  // session can be had is enough. Argument checks made before WithWriter are different; they
  // return without touching the writer, which stays usable.
  if (r != wpkCVSOK && b->state) {
    // The output is given up; the writer stays to be ended.
    cvsCDSinkDiscard(&b->state->core.sink);
    b->state->core.sink.failed = true;
    GiveBackSessions(b);
  }
  // Reached on success and failure alike, so `work` may return early but must not leave by an
  // exception, which would skip the unlock.
  cvsObjectMemUnlock(hWriter);
  return r;
}

// A text of a handle (null for 0); the handles stay locked until Unlock.
const char* LockText(std::uint32_t handle) {
  // Handle 0 stands for an absent text and gives null without a lock; UnlockText skips it in the
  // same way, so the two calls stay paired.
  void* p = nullptr;
  if (handle) cnMemHandleLock(&handle, &p);
  return static_cast<const char*>(p);
}
void UnlockText(std::uint32_t handle) {
  if (handle) cnMemHandleUnlock(&handle);
}

// The output as an internal descriptor: the work file's name in the
// application charset in place of its system name.
wpkCVSResult Describe(const WriterBody* b, const cvsCDOutput& out, cvsBFDesc* result) {
  // Memory output passes its handle and size on unchanged, and the caller of cvsCDPutEnd then owns
  // the handle.
  if (out.kind != kBFDescFile) {
    *result = cvsBFDesc{out.kind, out.size, out.data};
    return wpkCVSOK;
  }
  // For a file, `data` holds the system name, which the caller doesn't get, so its handle is freed
  // before the new one is made.
  std::uint32_t system = out.data;
  cnMemHandleFree(&system);
  std::uint16_t nul = 1;
  wpSTRSizeofNull(b->appSession, &nul);
  // The size in the descriptor counts the terminator: a 12-character name takes 13 bytes in a
  // single-byte charset and 26 in UCS-2.
  std::string name = b->state->workFileName + std::string(nul, '\0');
  std::uint32_t h = 0;
  if (wpkCVSResult r = cvsMapCMemError(cnMemHandleAlloc(static_cast<std::uint32_t>(name.size()), &h, 0));
      r != wpkCVSOK) {
    cvsFileDelete(b->session, b->state->workFileName.c_str());
    return r;
  }
  void* p = nullptr;
  cnMemHandleLock(&h, &p);
  std::memcpy(p, name.data(), name.size());
  cnMemHandleUnlock(&h);
  *result = cvsBFDesc{kBFDescFile, static_cast<std::uint32_t>(name.size()), h};
  return wpkCVSOK;
}

}  // namespace

wpkCVSResult cvsCDPutBegin(std::uint32_t hSession, std::uint32_t kind, std::uint32_t workFileType, std::uint32_t mode,
                           std::uint32_t* hWriter) {
  // The handle is zeroed before any check, so it is 0 after a refused call. A 0 session is
  // reported ahead of a bad kind, and `mode` is not checked here.
  if (hWriter) *hWriter = 0;
  if (hSession == 0) return wpkCVSNullSession;
  if (!hWriter || kind < kCDPutMemory || kind > kCDPutFile) return wpkCVSFailed;
  BeginArgs args{hSession, kind, workFileType, mode};
  return cvsObjectInit(hSession, kCVSClassRTWriter, sizeof(WriterBody), WriterInit, &args, hWriter);
}

// Completes the output, describes it, and then destroys the writer whether or not that worked.
// Once the lock has succeeded the handle is spent, even when the call reports a failure or
// `result` is null.
wpkCVSResult cvsCDPutEnd(std::uint32_t hWriter, cvsBFDesc* result) {
  void* p = nullptr;
  if (wpkCVSResult r = cvsObjectMemLock(hWriter, &p); r != wpkCVSOK) return r;
  auto* b = static_cast<WriterBody*>(p);
  wpkCVSResult r = wpkCVSFailed;
  if (b->state && result) {
    cvsCDOutput out;
    r = cvsCDSinkEnd(&b->state->core.sink, &out);
    if (r == wpkCVSOK) r = Describe(b, out, result);
  }
  // The lock is dropped before the object is destroyed, and the body must not be used after this
  // point.
  cvsObjectMemUnlock(hWriter);
  wpkCVSResult d = cvsObjectDeinit(kCVSClassRTWriter, hWriter, WriterDeinit, nullptr);
  // An error from finishing the output takes precedence over one from destroying the object, as it
  // is the earlier cause.
  return r != wpkCVSOK ? r : d;
}

// Ends a writer on behalf of a caller that has collected `r` from its record calls. The writer is
// ended even when `r` is already an error; that first error is returned, and the descriptor goes
// to *result only if everything succeeded.
wpkCVSResult cvsCDPutFinish(std::uint32_t hSession, std::uint32_t hWriter, wpkCVSResult r, cvsBFDesc* result) {
  cvsBFDesc out{};
  wpkCVSResult e = cvsCDPutEnd(hWriter, &out);
  // A null `result` counts as a failure, so that the finished output is freed below instead of
  // being lost.
  if (r == wpkCVSOK) r = result ? e : wpkCVSFailed;
  if (r == wpkCVSOK)
    *result = out;
  else
    cvsBuffFileDescFree(hSession, &out);
  return r;
}

wpkCVSResult cvsCDPutData(std::uint32_t hWriter, const void* data, std::uint32_t length) {
  // Null data is refused before the writer is touched, so this mistake doesn't spoil its output.
  // With a 0 handle as well, the missing session is the error reported.
  if (!data) return hWriter ? wpkCVSFailed : wpkCVSNullSession;
  return WithWriter(hWriter, [&](WriterBody* b) { return cvsCDSinkWrite(&b->state->core.sink, data, length, false); });
}

wpkCVSResult cvsCDPutParagraph(std::uint32_t hWriter) {
  return WithWriter(hWriter, [](WriterBody* b) { return cvsCDSinkParagraph(&b->state->core.sink); });
}

wpkCVSResult cvsCDPutPABRef(std::uint32_t hWriter, std::uint16_t id) {
  return WithWriter(hWriter, [id](WriterBody* b) { return cvsCDSinkPABRef(&b->state->core.sink, id); });
}

wpkCVSResult cvsCDPutPABDef(std::uint32_t hWriter, void* pabdef) {
  if (!pabdef) return hWriter ? wpkCVSFailed : wpkCVSNullSession;
  return WithWriter(hWriter, [pabdef](WriterBody* b) { return cvsCDSinkPABDef(&b->state->core.sink, pabdef); });
}

wpkCVSResult cvsCDPutText(std::uint32_t hWriter, const std::uint32_t* fontId, const void* text, std::uint16_t length,
                          std::uint16_t charset) {
  if (!fontId) return hWriter ? wpkCVSFailed : wpkCVSNullSession;
  return WithWriter(hWriter, [&](WriterBody* b) {
    // An empty text is still passed on, with its font id; no charset is needed for it, so
    // `charset` is ignored and the writer's own rich-text session is used.
    if (!text || length == 0) return cvsCDWriterText(&b->state->core, *fontId, nullptr, 0, b->richTextSession);
    std::uint32_t textSession = 0;
    wpkCVSResult r = cvsCharSetGet(b->session, charset, &textSession);
    if (r == wpkCVSOK) r = cvsCDWriterText(&b->state->core, *fontId, text, length, textSession);
    // The session is borrowed for this call only and is given back even when writing the text
    // failed.
    if (textSession) cvsCharSetFree(b->session, textSession);
    return r;
  });
}

wpkCVSResult cvsCDPutDesc(std::uint32_t hWriter, const cvsBPDesc* desc) {
  // Unlike the other record calls, a null descriptor is not an error here: nothing is written and
  // the call succeeds.
  if (!desc) return hWriter ? wpkCVSOK : wpkCVSNullSession;
  return WithWriter(hWriter, [desc](WriterBody* b) {
    const void* textIcon = nullptr;
    const void* otherIcon = nullptr;
    std::uint32_t textIconSize = 0, otherIconSize = 0;
    // Both icons are fetched before any text is locked, so the early return on failure has nothing
    // to unlock.
    wpkCVSResult r = cvsResourceIconGet(b->session, kIconTextPart, &textIconSize, &textIcon);
    if (r == wpkCVSOK) r = cvsResourceIconGet(b->session, kIconOtherPart, &otherIconSize, &otherIcon);
    if (r != wpkCVSOK) return r;
    cvsCDDescMarkerInput in;
    in.type = desc->type;
    in.reserved = desc->reserved1;
    in.charset = desc->charset;
    in.reserved2 = desc->reserved2;
    in.title = LockText(desc->title);
    in.displayName = LockText(desc->displayName);
    in.fileName = LockText(desc->fileName);
    in.description = LockText(desc->description);
    r = cvsCDWriterDescMarker(&b->state->core, in,
                              {static_cast<const std::uint8_t*>(textIcon), textIconSize},
                              {static_cast<const std::uint8_t*>(otherIcon), otherIconSize});
    // The texts must stay locked until the marker is written, because `in` holds bare pointers
    // into them. The unlock comes before the result is looked at, so it also happens on failure.
    for (std::uint32_t h : {desc->title, desc->displayName, desc->fileName, desc->description}) UnlockText(h);
    return r;
  });
}

wpkCVSResult cvsCDPutFileIcon(std::uint32_t hWriter, const char* displayName, const char* fileName, const void* icon,
                              std::uint32_t iconLength) {
  // All three pointers are required, and a missing one gives the null-pointer code instead of the
  // general failure used by the calls above.
  if (!displayName || !fileName || !icon) return hWriter ? wpkCVSNullPointer : wpkCVSNullSession;
  return WithWriter(hWriter, [&](WriterBody* b) {
    const char16_t* label16 = nullptr;
    std::string label;
    wpkCVSResult r = cvsResourceStrGet(b->session, kFileIconLabel, &label16);
    if (r == wpkCVSOK) r = AppTextOf(b, label16, &label);
    if (r != wpkCVSOK) return r;
    std::uint16_t nul = 1;
    wpSTRSizeofNull(b->appSession, &nul);
    // AppTextOf leaves the terminator off, so one as wide as the application charset's is added;
    // in UCS-2 that is two zero bytes, where the string's own single one would not do.
    label.append(nul, '\0');
    return cvsCDWriterFileIcon(&b->state->core, displayName, fileName, icon, iconLength, label.data());
  });
}

wpkCVSResult cvsCDPutPopupText(std::uint32_t hWriter, const void* text, std::uint16_t textLength,
                               std::uint16_t textCharset, const void* popup, std::uint16_t popupLength,
                               std::uint16_t popupCharset, const std::uint32_t* fontId) {
  if (!fontId) return hWriter ? wpkCVSFailed : wpkCVSNullSession;
  // Text and popup may be in different charsets, so each gets its own session.
  return WithWriter(hWriter, [&](WriterBody* b) {
    std::uint32_t textSession = 0, popupSession = 0;
    wpkCVSResult r = cvsCharSetGet(b->session, textCharset, &textSession);
    if (r == wpkCVSOK) r = cvsCharSetGet(b->session, popupCharset, &popupSession);
    if (r == wpkCVSOK)
      r = cvsCDWriterPopupText(&b->state->core, text, textLength, textSession, popup, popupLength, popupSession,
                               *fontId);
    // Runs on every path: if the second session couldn't be had, the first is still given back and
    // the 0 handle is skipped.
    for (std::uint32_t s : {textSession, popupSession})
      if (s) cvsCharSetFree(b->session, s);
    return r;
  });
}

wpkCVSResult cvsCDPutOLEIcon() { return wpkCVSNotSupported; }

// Needs no writer and tracks nothing: the answer is the same constant whatever ids were already
// defined, so a caller that defines several must count up by itself.
wpkCVSResult cvsCDPutGetFirstAvailablePABID(std::uint16_t* id) {
  if (!id) return wpkCVSFailed;
  *id = kCDFirstAvailablePABID;
  return wpkCVSOK;
}

// Fills the caller's buffer, which must hold kCDPABDefSize bytes, with a paragraph definition that
// carries the session's default margins. Nothing is written to an output; on an error the buffer
// is left untouched.
wpkCVSResult cvsCDPutSetDefaultPABDef(std::uint32_t hSession, void* pabdef) {
  if (!pabdef) return wpkCVSFailed;
  std::uint16_t margins[kMarginCount];
  if (wpkCVSResult r = cvsConfigGetPghDefMargins(hSession, margins); r != wpkCVSOK) return r;
  // Starts from all zeros, so every field not set below is 0 in the result.
  RT_PABDEF def{};
  def.Header.Signature = RTSIG_PABDEF;
  def.Header.Length = sizeof def;
  def.PABID = kDefaultPABID;
  def.LeftMargin = margins[kLeftMarginIndex];
  def.FirstLineLeftMargin = margins[kFirstLineMarginIndex];
  static_assert(sizeof def == kCDPABDefSize);
  // The definition is built locally and copied as bytes, so `pabdef` needs no particular
  // alignment.
  std::memcpy(pabdef, &def, sizeof def);
  return wpkCVSOK;
}
