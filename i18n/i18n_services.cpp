// The services table the layer hands to every module, the "tavorn.ini"
// getter among them, and the layer's trace line.
#include <cstdlib>

#include "i18n_internal.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "osenv.h"

I18nSubrtnTbl subrtnTbl;

int I18nGetIniValue(const char* name, char** value) {
  if (value == nullptr) return MTAi18nE_UnknownConfig;
  *value = nullptr;
  if (name == nullptr) return MTAi18nE_UnknownConfig;
  char* buffer = static_cast<char*>(std::calloc(1, I18N_INI_VALUE_SIZE));
  if (buffer == nullptr) return MTAi18nE_NoMemory;
  if (!OSGetEnvironmentString(name, buffer, I18N_INI_VALUE_SIZE)) {
    std::free(buffer);
    return MTAi18nE_UnknownConfig;
  }
  *value = buffer;
  return MTAi18nE_Success;
}

void I18nTrace(const char* text) { SMLSTraceLogText(MTA_TRACE_I18N, NULLTASKCONTEXT, "%s", text); }
