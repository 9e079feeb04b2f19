// The message-tracking record of the delivery report task: the facts of one
// bounce or non-delivery report are gathered in the control block as they
// become known and handed to the framework's tracking hook in one call.
#include <cstring>

#include "mta_log.h"
#include "rpt.h"

namespace {

void Clear(RPTTrack* t) { std::memset(t, 0, sizeof *t); }

}  // namespace

STATUS RPTMsgtRecipientActivity(MTATaskCookie task, const char* f1, const char* f2, const char* f3,
                                const char* f4, const char* f5, const char* f6, const BYTE* code,
                                const WORD* code1, const WORD* code2, int type) {
  RPTCntrl_t* b = RPTBlock(task);
  if (b == nullptr) return NOERROR;
  RPTTrack* t = &b->track;
  const char* given[6] = {f1, f2, f3, f4, f5, f6};
  for (int i = 0; i < 6; ++i) {
    if (given[i] == nullptr) continue;
    std::strncpy(t->field[i], given[i], RPT_ADDR - 1);
    t->field[i][RPT_ADDR - 1] = '\0';
  }
  if (code) t->code = *code;
  if (code1) t->code1 = *code1;
  if (code2) t->code2 = *code2;
  if (type == 1) return NOERROR;
  if (type != 2) {
    Clear(t);
    return NOERROR;
  }
  const STATUS sts = SMLSMsgtRecipientActivity(t->field[0], t->field[1], t->field[2], t->field[3], t->field[4],
                                               t->field[5], t->code, t->code1, t->code2);
  Clear(t);
  return sts;
}
