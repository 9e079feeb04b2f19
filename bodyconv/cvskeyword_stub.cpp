// Stand-in for field boxes until they are built: fields are not
// supported (11); outside a box there is no mark margin.
#include "cvsrender.h"

wpkCVSResult KeywordProcess(RenderContext*) { return wpkCVSNotSupported; }
wpkCVSResult KeywordBoxWidth(RenderContext*, const std::uint8_t*, std::uint32_t, std::uint16_t* width) {
  if (width) *width = 0;
  return wpkCVSNotSupported;
}
std::uint16_t KeywordMarkMargin(const RenderContext*) { return 0; }
