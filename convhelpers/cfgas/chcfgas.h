// The address-services configuration of a task, filled from its copy of
// Config: what the conversion tasks and the inbound SMTP server both do
// before they parse or rewrite addresses.  A library of its own, so that
// a program that needs only this links neither the i18n layer nor the
// body conversion library.
#pragma once

#include "mta_config.h"
#include "tavorn_types.h"

// Fills the task's address-services configuration from its Config copy
// and hands it to ASSMTPSetConfig: a failure of reading the server name,
// else ASSMTPSetConfig's result.
STATUS CHCfgAS(int task, const Config* cfg);
