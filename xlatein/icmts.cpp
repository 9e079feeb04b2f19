// The task's MIME tables (file types and charsets of "mtatbls.zdb"),
// loaded at start-up and freed at the end.
#include "ic.h"

STATUS ICInitMTS(int task) {
  ICHSTATE* st = ICState(task);
  STATUS core = NOERROR;
  const STATUS err = MTSInit(MTS_FILEIDS | MTS_CHARSETS, &st->mts, &core);
  if (err != NOERROR) {
    IC_TRACE(task, core != NOERROR ? core : err, "MTSInit()");
    MTSClose(&st->mts);
  }
  return err;
}

STATUS ICFreeMTS(int task) {
  ICHSTATE* st = ICState(task);
  if (!st) return NOERROR;
  const STATUS err = MTSClose(&st->mts);
  return err == ERR_MTS_NULL_HANDLE ? NOERROR : err;
}
