// Stand-in for the line layout until it is built: text cannot be laid
// out (11); the set-up calls succeed without doing anything.
#include "cvsrender.h"

// Gives fixed answers without reading or changing the render context or state, so the calls need
// no order. Flags and counts are set whenever their pointer is given, also when the call is
// refused, so a caller never reads an unset value.
wpkCVSResult RenderCDText(RenderContext*) { return wpkCVSNotSupported; }
wpkCVSResult WriteLine(RenderContext*, bool) { return wpkCVSNotSupported; }
wpkCVSResult SetupNewLine(RenderContext*) { return wpkCVSNotSupported; }
void StartNewLine(RenderContext*) {}
// No blank line is ever held back here, so nothing written is a success.
wpkCVSResult WritePendingBlankLine(RenderContext*, bool* written) {
  if (written) *written = false;
  return wpkCVSOK;
}
wpkCVSResult SetPABParameters(RenderContext*, RenderState*) { return wpkCVSOK; }
wpkCVSResult WordsInLineOut(RenderContext*, std::uint16_t* words) {
  if (words) *words = 0;
  return wpkCVSNotSupported;
}
wpkCVSResult PutStringToLine(RenderContext*, const char16_t*, std::uint32_t, bool, bool* written) {
  if (written) *written = false;
  return wpkCVSNotSupported;
}
wpkCVSResult PutWordToLine(RenderContext*, const char16_t*, std::uint32_t, std::uint32_t* placed) {
  if (placed) *placed = 0;
  return wpkCVSNotSupported;
}
// Reports a fit although nothing is placed; false would signal a full line.
wpkCVSResult PutFontEscape(RenderContext*, std::uint32_t, std::uint32_t, bool* fitted) {
  if (fitted) *fitted = true;
  return wpkCVSOK;
}
wpkCVSResult StyleTextInit(RenderContext*, RenderState*) { return wpkCVSOK; }
wpkCVSResult StyleTextDeinit(RenderState*) { return wpkCVSOK; }
