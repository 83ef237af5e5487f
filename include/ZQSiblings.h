/*
 * Interfaces of the product's sibling modules that the mail library uses:
 * the logger (object id 0x6000) and the options module (object id 0x2D000).
 * Shared by the library and by the reference modules in siblings/.
 */
#ifndef ZQSIBLINGS_H
#define ZQSIBLINGS_H

#include "ZQEmail.h"

#ifdef __cplusplus

#define ZQ_OBJECT_ID_LOG 0x6000u
#define ZQ_OBJECT_ID_OPTIONS 0x2D000u

/* Log levels and the module ids the library writes with. */
#define ZQ_LOG_LEVEL 1
#define ZQ_LOG_MODULE_EMAIL 62
#define ZQ_LOG_MODULE_TEXT 85

struct ZQ_INTERFACE ILog : IKXCommon {
    virtual uint32_t ReservedLog4() = 0;                                 /* 4 */
    virtual uint32_t ReservedLog5() = 0;                                 /* 5 */
    /* Windows wide-printf conventions: %s takes UTF-16 text, %S narrow text. */
    virtual uint32_t WriteFormatted(int32_t level, int32_t module, const char16_t* format,
                                    ...) = 0;                            /* 6 */
};

/* 4716 bytes, zero-filled by the caller before each read. */
#define ZQ_OPTIONS_RECORD_SIZE 4716
#define ZQ_OPTIONS_LANGUAGE_SOURCE_OFFSET 3554
#define ZQ_OPTIONS_EDITION_OFFSET 3560

typedef struct OptionsRecord {
    uint8_t bytes[ZQ_OPTIONS_RECORD_SIZE];
} OptionsRecord;

static_assert(sizeof(OptionsRecord) == 4716, "OptionsRecord is 4716 bytes");

struct ZQ_INTERFACE IOptions : IKXCommon {
    virtual uint32_t ReservedOptions4() = 0;                             /* 4 */
    virtual uint32_t Prepare(uint32_t value) = 0;                        /* 5: 0 when ready */
    virtual uint32_t ReservedOptions6() = 0;                             /* 6 */
    virtual uint32_t ReservedOptions7() = 0;                             /* 7 */
    virtual uint32_t FillRecord(OptionsRecord* record) = 0;              /* 8: 0 when filled */
};

#endif
#endif /* ZQSIBLINGS_H */
