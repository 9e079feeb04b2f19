// Result codes of the i18n layer and of the body conversion library as
// the STATUS values the conversion tasks report; failures of the one
// message being converted carry STS_MSGFAIL.
#include "chhelpers.h"
#include "i18n_module.h"
#include "mta_ctx.h"
#include "strtable.h"

namespace {

constexpr STATUS MsgFail(STATUS s) { return static_cast<STATUS>(s | STS_MSGFAIL); }

// Code c of the i18n layer, 0..25.
constexpr STATUS i18nStatus[MTAI18N_LAST_ERROR + 1] = {
    NOERROR,
    TXT_LANGUAGE_MODULE_LIBRARY_LOADED.number,
    TXT_LANGUAGE_MODULE_DIFFERENT_INTERFACE.number,
    TXT_FILE_OPENED.number,
    TXT_READ_ERROR_WHILE_DETECTING.number,
    TXT_UNSUPPORTED_KIND_ENCODING_DATA.number,
    TXT_LANGUAGE_MODULE_ADDED_DEFAULT.number,
    TXT_LANGUAGE_MODULE_LIBRARY_NO.number,
    TXT_INVALID_INTERNATIONALISATION_HANDLE.number,
    TXT_BAD_INCOMPLETE_LANGUAGE_INFORMATION.number,
    TXT_TOO_MANY_LANGUAGES.number,
    MsgFail(TXT_INSUFFICIENT_MEMORY_CHARSET_CONVERSION.number),
    TXT_CHARSET_HEADER_ENCODING_USED.number,
    TXT_CHARSET_NOT_SUPPORTED.number,
    TXT_LANGUAGE_MODULE_DECLINES_TEXT.number,
    TXT_UNKNOWN_QUERY_NAME.number,
    TXT_UNKNOWN_CONFIGURATION_NAME_MISSING.number,
    TXT_SYNTAX_ERROR_LANGUAGES_VALUE.number,
    TXT_NO_CONVERTER_CHARSET_SESSION.number,
    TXT_TRANSLATION_FAILED.number,
    TXT_NOT_POSSIBLE_LANGUAGE_INFORMATION.number,
    TXT_LANGUAGE_NO_CONFIG_QUERY.number,
    TXT_NO_LOADED_LANGUAGE_NAME.number,
    TXT_BAD_CONFIGURATION_VALUE.number,
    TXT_NOT_PRODUCED.number,
    TXT_COUNTRY_LANGUAGE_ID_FIRST.number,
};

// Results 0..28 of the body conversion library (4 and 12 are unused).
constexpr DWORD kLastCVSResult = 28;
constexpr STATUS cvsStatus[kLastCVSResult + 1] = {
    NOERROR,
    TXT_BODY_CONVERSION_FAILED.number,
    TXT_INVALID_BODY_CONVERSION_SESSION.number,
    TXT_INVALID_BODY_CONVERSION_OBJECT.number,
    NOERROR,
    TXT_UNKNOWN_BODY_CONVERSION_CONFIGURATION.number,
    TXT_REQUIRED_BODY_CONVERSION_ARGUMENT.number,
    TXT_BODY_CONVERSION_FLAGS_MODE.number,
    TXT_BODY_CONVERSION_VALUE_OUT.number,
    TXT_BODY_PART_TYPE_NOT.number,
    TXT_WRONG_SIZE_BODY_CONVERSION.number,
    TXT_BODY_CONVERSION_OPERATION_NOT.number,
    TXT_BODY_CONVERSION_FAILURE.number,
    TXT_BODY_CONVERSION_CONFIGURATION_SELECTOR.number,
    MsgFail(TXT_CHARACTER_SET_TABLES_NOT.number),
    MsgFail(TXT_INVALID_FILE_NAME.number),
    MsgFail(TXT_FILE_NOT_FOUND.number),
    MsgFail(TXT_READ_ERROR_SOURCE_NOT.number),
    MsgFail(TXT_WRITE_ERROR_OUTPUT_NOT.number),
    MsgFail(TXT_FILE_CREATED.number),
    MsgFail(TXT_FILE_DELETED.number),
    // A work file busy or locked is a failure of the message like its
    // neighbours, never success.
    MsgFail(TXT_FILE_BUSY_LOCKED.number),
    MsgFail(TXT_TOO_MANY_OPEN_FILES.number),
    MsgFail(TXT_DISK_FULL.number),
    MsgFail(TXT_INSUFFICIENT_MEMORY_BODY_CONVERSION.number),
    TXT_INVALID_MEMORY_ARGUMENT_BODY.number,
    TXT_BODY_CONVERSION_OBJECT_STILL.number,
    TXT_BODY_CONVERSION_OBJECT_NOT.number,
    MsgFail(TXT_BODY_CONVERSION_LOCK_TIME.number),
};

}  // namespace

STATUS CHConverti18nError(int code) {
  MTA_ASSERT(code >= MTAi18nE_Success && code <= MTAi18nE_InvConfig);
  return i18nStatus[code];
}

STATUS CHConvertCVSError(DWORD code) { return code <= kLastCVSResult ? cvsStatus[code] : NOERROR; }
