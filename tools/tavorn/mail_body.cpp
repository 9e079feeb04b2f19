// The body of a message the router stand-in deposits: its text paragraph
// by paragraph, then an image per PCX file and an icon per attachment,
// each made by the body conversion library and taken into the one rich
// text of the item "Body".
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "compound.h"
#include "csdefs.h"
#include "mail.h"
#include "mailitems.h"
#include "wpcvs.h"

namespace {

// Plain 10-point text.
constexpr FONTID kBodyFont = 0x0A000000;
// Image and icon results without a body-part marker: a router's message
// carries its images and attachment icons as they are.
constexpr std::uint16_t kNoMarker = 2;
// The session's texts (attachment names) are in the server's character set.
constexpr std::uint16_t kAppCharset = CSID_KMBCS;

// The rich text of a result object of the library taken into the compound
// text; the object is freed.
bool TakeResult(HANDLE ct, std::uint32_t object, const std::string& what) {
  void* view = nullptr;
  bool ok = false;
  if (wpCVSObjectLock(object, &view) == wpkCVSOK && view) {
    const BFDesc* d = static_cast<const BFDesc*>(view);
    STATUS s = ERR_ZDB_BAD_ARG;
    if (d->kind == kBFDescMemory && d->data && d->size >= 2) {
      // The records, behind the rich-text type word when the result has none.
      const auto* p = static_cast<const BYTE*>(d->data);
      const std::size_t word = (p[0] | (p[1] << 8)) == TYPE_COMPOSITE ? 0 : 2;
      std::vector<BYTE> value(word + d->size, 0);
      value[0] = static_cast<BYTE>(TYPE_COMPOSITE);
      std::memcpy(value.data() + word, p, d->size);
      s = CompoundTextAssimilateBuffer(ct, value.data(), static_cast<DWORD>(value.size()), 0);
    }
    ok = s == NOERROR;
    if (!ok) MailError(what + ": its rich text cannot be taken into the body (status " + std::to_string(s) + ")");
    wpCVSObjectUnlock(object);
  } else {
    MailError(what + ": the body conversion library gives no result");
  }
  wpCVSObjectFree(object);
  return ok;
}

bool AddImage(std::uint32_t session, HANDLE ct, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    MailError("--image " + path + ": cannot be read");
    return false;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    MailError("--image " + path + ": is empty or not a file");
    return false;
  }
  BFDesc image{kBFDescMemory, static_cast<std::uint32_t>(bytes.size()), bytes.data()};
  BPDesc desc{kBPTypePCX, 0, kBPCharsetNone, 0, nullptr, nullptr, nullptr, nullptr};
  std::uint32_t object = 0;
  wpkCVSResult r = wpCVSConvertImageToRichText(session, &image, &desc, kNoMarker, &object);
  if (r != wpkCVSOK) {
    MailError("--image " + path + ": not a PCX image the import takes (result " + std::to_string(r) + ")");
    return false;
  }
  return TakeResult(ct, object, "--image " + path);
}

bool AddIcon(std::uint32_t session, HANDLE ct, const MailAttachment& a) {
  std::string name = a.name;
  BPDesc desc{kBPTypeAttachedFile, 0, kBPCharsetNone, 0, nullptr, nullptr, name.data(), name.data()};
  std::uint32_t object = 0;
  wpkCVSResult r = wpCVSEmbedFileIcon(session, nullptr, &desc, kNoMarker, &object);
  if (r != wpkCVSOK) {
    MailError("the icon of " + a.path + " cannot be made (result " + std::to_string(r) + ")");
    return false;
  }
  return TakeResult(ct, object, "the icon of " + a.path);
}

// The images and icons, through one session of the library.
bool AddPictures(HANDLE ct, const MailBody& body, const std::vector<MailAttachment>& attachments) {
  std::uint32_t session = 0;
  wpkCVSResult r = wpCVSOpenSession(&session);
  if (r != wpkCVSOK) {
    MailError("the body conversion library cannot be opened (result " + std::to_string(r) + ")");
    return false;
  }
  bool ok = wpCVSSetConfig(session, wpkCVSSELCharSetApp, sizeof kAppCharset, &kAppCharset) == wpkCVSOK;
  if (!ok) MailError("the body conversion library does not take the server's character set");
  for (const std::string& image : body.images)
    if (ok) ok = AddImage(session, ct, image);
  if (body.icons)
    for (const MailAttachment& a : attachments)
      if (ok) ok = AddIcon(session, ct, a);
  wpCVSCloseSession(session);
  return ok;
}

}  // namespace

bool MailWriteBody(HANDLE note, const MailBody& body, const std::vector<MailAttachment>& attachments) {
  HANDLE ct = NULLHANDLE;
  STATUS s = CompoundTextCreate(note, MAIL_BODY_ITEM, &ct);
  for (const std::string& p : body.paragraphs) {
    if (s != NOERROR) break;
    // An empty line is an empty paragraph: a lone delimiter makes one.
    s = p.empty() ? CompoundTextAddText(ct, 0, kBodyFont, "\n", 1, "\n", 0, nullptr)
                  : CompoundTextAddText(ct, 0, kBodyFont, p.data(), static_cast<DWORD>(p.size()), nullptr, 0, nullptr);
  }
  if (s != NOERROR) {
    MailError("the body text cannot be written (status " + std::to_string(s) + ")");
    if (ct) CompoundTextDiscard(ct);
    return false;
  }
  bool pictures = !body.images.empty() || (body.icons && !attachments.empty());
  if (pictures && !AddPictures(ct, body, attachments)) {
    CompoundTextDiscard(ct);
    return false;
  }
  s = CompoundTextClose(ct, nullptr, nullptr, nullptr, 0);
  if (s != NOERROR) MailError("the body cannot be written (status " + std::to_string(s) + ")");
  return s == NOERROR;
}
