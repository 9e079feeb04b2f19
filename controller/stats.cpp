// The statistics of facility "MTA", registered at the controller's start and
// updated by the delivery report task.
#include "addin.h"
#include "addin_main.h"

STATUS cstStatInitialize() {
  static const char* const names[] = {"Smtp.Dead",           "Smtp.TotalKBTransferred",
                                      "Smtp.TotalRouted",    "Smtp.TransferFailures",
                                      "Smtp.Transferred",    "Smtp.Waiting",
                                      "Smtp.WaitingRecipients"};
  const LONG zero = 0;
  for (const char* name : names) StatUpdate("MTA", name, ST_REPLACE, VT_LONG, &zero);
  return NOERROR;
}
