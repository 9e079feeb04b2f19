// Opening the conversion task's body conversion session: the library
// answers "busy" while its charset tables cannot be reached yet, so the
// open is retried with a growing pause.
#include "addin.h"
#include "chhelpers.h"
#include "wpcvs.h"

namespace {

inline constexpr int kCVSOpenAttempts = 50;
inline constexpr DWORD kCVSRetryStepMs = 10;  // pause after attempt n: n x this

}  // namespace

STATUS CHInitCVSSession(std::uint32_t* session) {
  wpkCVSResult rc = 0;
  for (int attempt = 1; attempt <= kCVSOpenAttempts; ++attempt) {
    rc = wpCVSOpenSession(session);
    if (rc != wpkCVSNoCharsetTables) break;
    if (attempt < kCVSOpenAttempts) AddInIdleDelay(static_cast<DWORD>(attempt) * kCVSRetryStepMs);
  }
  return CHConvertCVSError(rc);
}
