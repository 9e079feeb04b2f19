// The current time as UTC records.  See ish_utc.h.
#include "ish_utc.h"

#include <ctime>

UTCRecord utcnow() {
  const std::time_t now = std::time(nullptr);
  struct tm t {};
  gmtime_r(&now, &t);
  UTCRecord r;
  tm2ut(&t, &r, 0);
  return r;
}

UTCRecord utclocalise(const UTCRecord& rec) {
  UTCRecord copy = rec;
  const std::time_t t = utc2time_t(&copy);
  struct tm lt {};
  localtime_r(&t, &lt);
  UTCRecord r;
  tm2ut(&lt, &r, 1);
  return r;
}
