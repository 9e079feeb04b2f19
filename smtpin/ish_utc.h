// The current time as UTC records, for the Received lines of inbound mail.
#pragma once

#include "rfc822date.h"

// The current time as a record in UTC (zone 0).
UTCRecord utcnow();
// A copy of a record turned into the server's local time (zone set).
UTCRecord utclocalise(const UTCRecord& rec);
