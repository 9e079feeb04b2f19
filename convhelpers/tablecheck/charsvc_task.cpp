// The character set tables check of a converting task (see charsvc_task.h).
#include "charsvc_task.h"

#include <unistd.h>

#include "cstlb.h"
#include "mta_log.h"

std::string MTACharsetTablesProblem() {
  // Only the status is wanted, so all four outputs are null; MTACheckCharsetTables takes the empty
  // string as success.
  if (wpSTRIGetTableHeaders(nullptr, nullptr, nullptr, nullptr) == wpkSTRSuccess) return "";
  wptSTRTLBList list;
  wpSTRITLBCandidates(&list);
  for (int i = 0; i < list.count; ++i) {
    // The tables have already failed to load, so the first candidate that can be read is reported
    // as damaged, not as missing.
    if (access(list.names[i], R_OK) == 0)
      return std::string("the character set tables ") + list.names[i] +
             " are damaged or unreadable; text cannot be converted";
  }
  std::string where;
  for (int i = 0; i < list.count; ++i) where += (i ? ", " : "") + std::string(list.names[i]);
  if (where.empty()) where = "no place (no search path set)";
  return "the character set tables krvcsx13.tlb were not found (looked for " + where +
         "; the directories of LD_LIBRARY_PATH, PATH and KORVEL_CLS are searched); text cannot be converted";
}

wpkSTRStatus MTACheckCharsetTables(int taskCookie) {
  const std::string problem = MTACharsetTablesProblem();
  if (problem.empty()) return wpkSTRSuccess;
  SMLSQuickLogText(SMLS_FLAGS_EVENT, SMLS_LEVEL_MINIMAL, taskCookie, 0, "%s", problem.c_str());
  // Missing and damaged tables give the same status; only the logged text tells them apart.
  return wpkSTRNoTable;
}
