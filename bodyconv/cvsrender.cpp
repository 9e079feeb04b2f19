// Rendering rich-text bodies into body-part lists: the entry point and the
// renderer's own steps.  The rendering itself is still being built: the
// flags are checked and everything else answers 11.
#include "cvsrender.h"

wpkCVSResult wpCVSRenderRichTextBody(std::uint32_t, BFDesc* richText, std::uint16_t, std::uint32_t flags,
                                     std::uint32_t* hBodyPartList) {
  if (hBodyPartList) *hBodyPartList = 0;
  if (flags & ~kRenderAllowedFlags) return wpkCVSBadFlags;
  if (flags & kRenderUnsupported) return wpkCVSNotSupported;
  if (!richText || !richText->data || !hBodyPartList) return wpkCVSNullPointer;
  return wpkCVSNotSupported;
}

wpkCVSResult RenderCDRecord(RenderContext*) { return wpkCVSNotSupported; }
wpkCVSResult WriteTextOut(RenderContext*, const char16_t*, std::uint32_t) { return wpkCVSNotSupported; }
wpkCVSResult WriteTextSpecial(RenderContext*, const char16_t*) { return wpkCVSNotSupported; }
wpkCVSResult WriteStringsSpecial(RenderContext*, const char16_t* const*) { return wpkCVSNotSupported; }
wpkCVSResult StartNewTextBodyPart(RenderContext*, bool) { return wpkCVSNotSupported; }
wpkCVSResult EndCurrentTextBodyPart(RenderContext*, bool) { return wpkCVSNotSupported; }
wpkCVSResult RenderCDBodyPartMarker(RenderContext*) { return wpkCVSNotSupported; }
