// Stand-in for table rendering until it is built: tables are not
// supported (11); ending a table that never began does nothing.
#include "cvsrender.h"

// Answers the table steps of the renderer without building anything: they return
// wpkCVSNotSupported and leave the context alone. Only TableEnd succeeds, putting the context back
// to its state outside a table.
wpkCVSResult TableBegin(RenderContext*, const std::uint8_t*, std::uint32_t) { return wpkCVSNotSupported; }
wpkCVSResult TableAllocNextCell(RenderContext*, const std::uint8_t*, std::uint32_t) { return wpkCVSNotSupported; }
wpkCVSResult TablePutCDRecord(RenderContext*, std::uint16_t, const std::uint8_t*, std::uint32_t) {
  return wpkCVSNotSupported;
}
wpkCVSResult TableCreateCDTextRecord(RenderContext*, const char16_t*, std::uint32_t) { return wpkCVSNotSupported; }
wpkCVSResult TableProcess(RenderContext*) { return wpkCVSNotSupported; }
wpkCVSResult TableEnd(RenderContext* ctx) {
  ctx->state &= static_cast<std::uint16_t>(~kRSInTable);
  // Whatever cell was current, output returns to the context's own base; a second call changes
  // nothing more.
  ctx->current = &ctx->base;
  return wpkCVSOK;
}
wpkCVSResult TableCellStartLine(RenderContext*) { return wpkCVSNotSupported; }
wpkCVSResult TableCellFinishLine(RenderContext*, bool* ready) {
  // Set although the call fails, so the caller's flag has a defined value.
  if (ready) *ready = true;
  return wpkCVSNotSupported;
}
wpkCVSResult TableSwitchToNextCell(RenderContext*) { return wpkCVSNotSupported; }
wpkCVSResult CalcLongestWord(RenderContext*, const char16_t*, std::uint32_t, std::uint16_t* longest) {
  if (longest) *longest = 0;
  return wpkCVSNotSupported;
}
