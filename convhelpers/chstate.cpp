// The driver of the conversion tasks' per-message state machines.
#include "chhelpers.h"

STATUS CHMsgState(int task, const StateDesc* desc) {
  if (desc == nullptr || desc->table == nullptr) return NOERROR;
  const StateEntry* table = desc->table;
  DWORD current = 0;
  int again = 0;
  while (table[current].code != CH_STATE_TABLE_END) {
    if (table[current].handler != nullptr) {
      const STATUS status = table[current].handler(task, &again);
      if (status != NOERROR) {
        // The End state cleans up after a failure; its own status is not used.
        if (current != desc->end && table[desc->end].handler != nullptr) {
          int ignored = 0;
          table[desc->end].handler(task, &ignored);
        }
        return status;
      }
    }
    const DWORD next = (again && current == desc->loopFrom) ? desc->loopBack
                                                            : desc->transition(task, desc, current, 0);
    again = 0;
    current = next;
  }
  return NOERROR;
}
