// SPDX-License-Identifier: MIT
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
    virtual uint32_t ReservedLog4() = 0; /* 4 */
    virtual uint32_t ReservedLog5() = 0; /* 5 */
    /* Windows wide-printf conventions: %s takes UTF-16 text, %S narrow text. */
    virtual uint32_t WriteFormatted(int32_t level, int32_t module, const char16_t* format,
                                    ...) = 0; /* 6 */
};

/* 4716 bytes, zero-filled by the caller before each read. Fields the library
 * reads: the language source (one byte; 1 or 2: the language comes from the
 * PE language setting) and the host's edition (a 32-bit little-endian number). */
#define ZQ_OPTIONS_RECORD_SIZE 4716
#define ZQ_OPTIONS_LANGUAGE_SOURCE_OFFSET 3554
#define ZQ_OPTIONS_EDITION_OFFSET 3560

typedef struct OptionsRecord {
    uint8_t bytes[ZQ_OPTIONS_RECORD_SIZE];
} OptionsRecord;

static_assert(sizeof(OptionsRecord) == 4716, "OptionsRecord is 4716 bytes");

inline uint8_t OptionsLanguageSource(const OptionsRecord& record) {
    return record.bytes[ZQ_OPTIONS_LANGUAGE_SOURCE_OFFSET];
}
inline uint32_t OptionsEdition(const OptionsRecord& record) {
    const uint8_t* at = record.bytes + ZQ_OPTIONS_EDITION_OFFSET;
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}
inline void SetOptionsLanguageSource(OptionsRecord& record, uint8_t source) {
    record.bytes[ZQ_OPTIONS_LANGUAGE_SOURCE_OFFSET] = source;
}
inline void SetOptionsEdition(OptionsRecord& record, uint32_t edition) {
    uint8_t* at = record.bytes + ZQ_OPTIONS_EDITION_OFFSET;
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(edition >> (8 * i));
}

/* The host's editions as the record carries them, and the word that names
 * each in the keys of the product's URL file ("Windows." + word + ...). An
 * edition outside the table has no word. */
#define ZQ_EDITION_FREE 0u
#define ZQ_EDITION_PRO 1u
#define ZQ_EDITION_SERVER 2u
#define ZQ_EDITION_TECHNICIAN 3u
#define ZQ_EDITION_COUNT 4u

inline const char* OptionsEditionWord(uint32_t edition) {
    static const char* const kWords[ZQ_EDITION_COUNT] = {"Free", "Pro", "Server", "Technician"};
    return edition < ZQ_EDITION_COUNT ? kWords[edition] : nullptr;
}

struct ZQ_INTERFACE IOptions : IKXCommon {
    virtual uint32_t ReservedOptions4() = 0;                /* 4 */
    virtual uint32_t Prepare(uint32_t value) = 0;           /* 5: 0 when ready */
    virtual uint32_t ReservedOptions6() = 0;                /* 6 */
    virtual uint32_t ReservedOptions7() = 0;                /* 7 */
    virtual uint32_t FillRecord(OptionsRecord* record) = 0; /* 8: 0 when filled */
};

#endif
#endif /* ZQSIBLINGS_H */
