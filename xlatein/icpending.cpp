// Readers not built yet: the Macintosh formats (BinHex 4.0 files,
// AppleSingle, AppleDouble) and the embedded and encapsulated messages.
// Until their modules replace these entries, a part of such a format
// fails its message with 14259, so that nothing is converted wrongly and
// the message can be looked at.  Remove an entry here when its module
// defines it.
#include "ic.h"

namespace {

STATUS NotConverted(int task, const char* what) {
  ICLogf(task, SMLS_LEVEL_MINIMAL, "A body part cannot be converted yet: %s", what);
  return IC_STS_NOT_CONVERTED;
}

}  // namespace

STATUS ICMacBinHex(int task) { return NotConverted(task, "BinHex 4.0"); }
STATUS ICMacAppleS(int task) { return NotConverted(task, "application/applefile"); }
STATUS ICMacAppleD(int task) { return NotConverted(task, "multipart/appledouble"); }
STATUS ICEncap2(int task) { return NotConverted(task, "application/x-korvel-encap2"); }
STATUS ICMAEncap3(int task) { return NotConverted(task, "multipart/alternative of encapsulation type 3"); }
STATUS ICMIMESubtypeRFC822(int task) { return NotConverted(task, "message/rfc822"); }
STATUS ICMIMESubtypeExtBody(int task) { return NotConverted(task, "message/external-body"); }
