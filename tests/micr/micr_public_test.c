/* Parse_MICR through libtavrin_dll.so, as a C client sees it: only the public
 * header, plain C. Two lines of the C++ tests' table (which holds the field
 * rules) and the record's own micr_text as the line. Prints one line per wrong field;
 * exits non-zero on any. */
#include "micr_expected.h"
#include "tavrin_dll.h"

#include <stdio.h>
#include <string.h>

typedef micr_expected micr_case;

static const micr_case* const cases[] = {&micr_personal_cheque, &micr_business_cheque};

static int failures = 0;

static void expect_text(const char* line, const char* field, const char* got, const char* want) {
    if (strcmp(got, want) != 0) {
        printf("'%s': %s is '%s', expected '%s'\n", line, field, got, want);
        ++failures;
    }
}

static void expect_number(const char* line, const char* field, long got, long want) {
    if (got != want) {
        printf("'%s': %s is %ld, expected %ld\n", line, field, got, want);
        ++failures;
    }
}

static void check_record(const micr_case* c, const MICR_Parsed* r) {
    expect_text(c->line, "micr_text", r->micr_text, c->line);
    expect_text(c->line, "routing", r->routing, c->routing);
    expect_text(c->line, "account", r->account, c->account);
    expect_text(c->line, "check_number", r->check_number, c->check_number);
    expect_text(c->line, "bank", r->bank, c->bank);
    expect_text(c->line, "aux_onus", r->aux_onus, c->aux_onus);
    expect_text(c->line, "amount", r->amount, c->amount);
    expect_number(c->line, "epc", r->epc, c->epc);
    expect_number(c->line, "check_type", r->check_type, c->check_type);
    expect_number(c->line, "micr_status", r->micr_status, '0');
}

int main(void) {
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const micr_case* c = cases[i];
        MICR_Parsed record;
        memset(&record, 0x5A, sizeof record);
        record.micr_status = '0';
        expect_number(c->line, "result", Parse_MICR(c->line, 0, &record), 1);
        check_record(c, &record);

        /* The way the dialog program calls it: the line in the record itself. */
        memset(&record, 0x5A, sizeof record);
        record.micr_status = '0';
        strcpy(record.micr_text, c->line);
        expect_number(c->line, "result (own micr_text)", Parse_MICR(record.micr_text, 0, &record), 1);
        check_record(c, &record);
    }

    {
        /* Every byte, padding included: a refused line writes nothing. */
        MICR_Parsed record;
        unsigned char before[sizeof record], after[sizeof record];
        memset(&record, 0x5A, sizeof record);
        record.micr_status = '1';
        memcpy(before, &record, sizeof record);
        expect_number("bad read", "result", Parse_MICR(cases[0]->line, 0, &record), 0);
        memcpy(after, &record, sizeof record);
        expect_number("bad read", "record unchanged", memcmp(after, before, sizeof record) == 0, 1);
    }

    if (failures != 0) {
        printf("%d MICR field(s) wrong\n", failures);
        return 1;
    }
    return 0;
}
