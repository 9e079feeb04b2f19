// String helpers of the library over the character set services.
#include "cvsstr.h"

#include <cstdio>

#include "cssession.h"

namespace {

// Maps statuses of the character set services to library results, finds a session's hub charset
// through its first translation table, and writes numbers as decimal text. Each service status
// checked here goes through cvsStrMapError, directly or from cvsStrMapPropError, so this status
// counts as success in all of them.
constexpr std::uint32_t kStrStatusIgnored = 0x605;

}  // namespace

wpkCVSResult cvsStrMapError(std::uint32_t status) {
  if (status == wpkSTRSuccess || status == kStrStatusIgnored) return wpkCVSOK;
  return status == wpkSTRNoTable ? wpkCVSNoCharsetTables : wpkCVSFailed;
}

wpkCVSResult cvsStrMapPropError(std::uint32_t status, std::uint16_t* isTrue) {
  if (!isTrue) return wpkCVSFailed;
  if (status == wpkSTRTrue || status == wpkSTRSuccess) {
    *isTrue = status == wpkSTRTrue ? 1 : 0;
    return wpkCVSOK;
  }
  // *isTrue keeps its old value on this path, also when 0x605 maps to 0.
  return cvsStrMapError(status);
}

wpkCVSResult cvsStrCharSetHubGet(std::uint32_t strSession, std::uint16_t* hub) {
  if (!hub) return wpkCVSFailed;
  wptSTRTableListTag* list = nullptr;
  wpkCVSResult r = cvsStrMapError(wpSTRGetTableList(strSession, kTableListXlate, &list));
  // A successful call may still bring no list or an empty first entry; both count as having no
  // tables.
  if (r == wpkCVSOK && (!list || list[0].handle == 0)) r = wpkCVSNoCharsetTables;
  if (r == wpkCVSOK) {
    wptSTRTableInfoTag info{};
    r = cvsStrMapError(wpSTRGetTableInfo(strSession, list[0].handle, &info));
    if (r == wpkCVSOK)
      *hub = static_cast<std::uint16_t>(info.charset == CSID_UCS2 || info.charset == CSID_KMBCS ? info.charset
                                                                                                  : info.secondCharset);
  }
  // Reached after a failed table query too, so the list is released on each path that obtained
  // one.
  if (list) wpSTRFreeTableList(list);
  return r;
}

wpkCVSResult cvsStrIntToA(std::int32_t value, std::uint16_t size, char* buffer) {
  if (!buffer || size == 0) return wpkCVSFailed;
  int n = std::snprintf(buffer, size, "%ld", static_cast<long>(value));
  // snprintf returns the length without the NUL: "12345" gives n = 5, so size 5 is refused and
  // size 6 fits.
  if (n < 0 || n >= size) {
    buffer[0] = '\0';
    return wpkCVSFailed;
  }
  return wpkCVSOK;
}

wpkCVSResult cvsStrLongToA(std::int32_t value, std::uint16_t size, char* buffer) {
  return cvsStrIntToA(value, size, buffer);
}
