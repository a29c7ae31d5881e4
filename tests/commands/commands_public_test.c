/* The queries and document commands through libtavrin_dll.so, as a C client
 * sees them: the public header only, plain C, on the virtual scanner named by
 * TAVRIN_VIRTUAL_SCANNER. The argument picks the scenario's expectations
 * ("2401": three_documents.json, "1201": product_1201.json). Prints one line
 * per wrong value; exits non-zero on any. */
#include "tavrin_dll.h"

#include <stdio.h>
#include <string.h>

#define UNTOUCHED 0x5A5A5A5A
#define VALIDATION_TEXT "PAID 2024-05-17 10:42:07"

typedef struct command_case {
    int32_t command;
    int32_t result;
    int32_t micr_status;   /* UNTOUCHED: the command does not read MICR */
    const char* micr_text; /* NULL: untouched */
    int32_t scan_code;
    int32_t scan_columns;
    int32_t transfer_columns;
    int32_t column_pixels;
    int32_t image_columns;
    int32_t sides_scanned;
} command_case;

/* Three documents of 301, 200 and 67 columns, the second misread; the last
 * command finds the feeder empty (MICR status '4', scan code 'n'). */
static const command_case cases_2401[] = {
    {7, 1, '0', "C123456789C 12345678D 1234", 'p', 301, 300, 832, 301, 2},
    {6, 1, '1', "", 'p', 200, 200, 832, 200, 2},
    {4, 1, UNTOUCHED, NULL, 'p', 67, 66, 832, 67, 2},
    {2, 0, '4', "", UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED},
};

/* Four documents of 67, 200, 301 and 67 columns on the product whose images
 * come on the response endpoint. */
static const command_case cases_1201[] = {
    {2, 1, '0', "C011000015C 4400123D 0042", UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED},
    {4, 1, UNTOUCHED, NULL, 'p', 200, 200, 832, 200, 2},
    {6, 1, '0', "5C123456789C12345678D1234D", 'p', 301, 300, 832, 301, 2},
    {7, 1, '0', "C123456789C 12345678D 1234", 'p', 67, 66, 832, 67, 2},
};

static int failures = 0;

static void expect_int(const char* what, int32_t command, int32_t got, int32_t want) {
    if (got == want) return;
    printf("command %d: %s is %d (0x%x), expected %d (0x%x)\n", (int)command, what, (int)got, (unsigned)got, (int)want,
           (unsigned)want);
    ++failures;
}

static void run_case(const command_case* c) {
    Scan_Results r;
    memset(&r, 0x5A, sizeof r);
    expect_int("result", c->command, Scanner_Cmd(c->command, 0, &r), c->result);
    expect_int("command", c->command, r.command, c->command);
    expect_int("option", c->command, r.option, 0);
    expect_int("micr_status", c->command, r.micr_status, c->micr_status);
    if (c->micr_text != NULL && strcmp(r.micr_text, c->micr_text) != 0) {
        printf("command %d: micr_text is '%.159s', expected '%s'\n", (int)c->command, r.micr_text, c->micr_text);
        ++failures;
    }
    if (c->micr_text == NULL && (unsigned char)r.micr_text[0] != 0x5A) {
        printf("command %d: micr_text was written\n", (int)c->command);
        ++failures;
    }
    expect_int("scan_code", c->command, r.scan_code, c->scan_code);
    expect_int("scan_columns", c->command, r.scan_columns, c->scan_columns);
    expect_int("transfer_columns", c->command, r.transfer_columns, c->transfer_columns);
    expect_int("column_pixels", c->command, r.column_pixels, c->column_pixels);
    expect_int("image_columns", c->command, r.image_columns, c->image_columns);
    expect_int("sides_scanned", c->command, r.sides_scanned, c->sides_scanned);
    expect_int("spare2", c->command, r.spare2, UNTOUCHED);
}

int main(int argc, char** argv) {
    const command_case* cases = NULL;
    size_t count = 0;
    const char* model = NULL;
    int32_t status_want = 0;
    if (argc == 2 && strcmp(argv[1], "2401") == 0) {
        cases = cases_2401;
        count = sizeof cases_2401 / sizeof cases_2401[0];
        model = "TAVRIN VIRTUAL 2401";
        status_want = -123; /* 0x85, sign-extended */
    } else if (argc == 2 && strcmp(argv[1], "1201") == 0) {
        cases = cases_1201;
        count = sizeof cases_1201 / sizeof cases_1201[0];
        model = "TAVRIN VIRTUAL 1201";
        status_want = 5;
    } else {
        printf("usage: commands_public_test 2401|1201\n");
        return 2;
    }

    if (Init_Scanner(NULL) != 1) {
        printf("Init_Scanner found no virtual scanner\n");
        return 1;
    }

    char text[TAVRIN_INFO_BUFFER_SIZE];
    memset(text, 0, sizeof text);
    expect_int("Get_Scanner_Info", 0, Get_Scanner_Info(TAVRIN_INFO_MODEL, text), 1);
    if (strcmp(text + TAVRIN_INFO_TEXT_OFFSET, model) != 0) {
        printf("model text is '%s', expected '%s'\n", text + TAVRIN_INFO_TEXT_OFFSET, model);
        ++failures;
    }
    int32_t status = 0;
    expect_int("Get_Scanner_Status", 0, Get_Scanner_Status(0, &status), 1);
    expect_int("status", 0, status, status_want);
    int32_t scanned_before = 0;
    expect_int("Get_Scanner_Statistics", 0, Get_Scanner_Statistics(TAVRIN_STAT_SCANNED_DOCUMENTS, &scanned_before), 1);
    expect_int("# SCAN DOCS", 0, scanned_before, 200);

    expect_int("Set_Validation", 0, Set_Validation(VALIDATION_TEXT), 1);
    for (size_t i = 0; i < count; ++i) run_case(&cases[i]);

    /* Three documents were scanned in either scenario. */
    int32_t scanned_after = 0;
    expect_int("Get_Scanner_Statistics", 0, Get_Scanner_Statistics(TAVRIN_STAT_SCANNED_DOCUMENTS, &scanned_after), 1);
    expect_int("# SCAN DOCS after", 0, scanned_after, 203);

    if (failures != 0) printf("%d wrong values\n", failures);
    return failures == 0 ? 0 : 1;
}
