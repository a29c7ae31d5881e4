/* The record a MICR line must split into, in C so that the C client and the
 * C++ table share the layout and the two lines both check. */
#ifndef TAVRIN_TESTS_MICR_EXPECTED_H
#define TAVRIN_TESTS_MICR_EXPECTED_H

#include <stdint.h>

typedef struct micr_expected {
    const char* line;
    const char* routing;
    const char* account;
    const char* check_number;
    const char* bank;
    const char* aux_onus;
    const char* amount;
    char epc;
    int32_t check_type;
} micr_expected;

/* A personal cheque: the serial after the on-us. */
static const micr_expected micr_personal_cheque = {
    "C123456789C 12345678D 1234", "123456789", " 12345678", "1234", "5678", "", "", 0, 1};
/* A business cheque: aux on-us, and an amount. */
static const micr_expected micr_business_cheque = {"D001234D C123456789C 12345678D B0000012500B",
                                                   "123456789",
                                                   " 12345678",
                                                   "001234",
                                                   "5678",
                                                   "001234",
                                                   "0000012500",
                                                   0,
                                                   2};

#endif
