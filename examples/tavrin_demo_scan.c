/* A small client of tavrin_dll, built against the public header alone:
 * opens the scanner, scans one cheque with MICR and validation print, writes
 * raw, BMP, TIFF and TIFF G4 files of both sides and prints the MICR fields.
 *
 *   TAVRIN_VIRTUAL_SCANNER=builtin tavrin_demo_scan OUTPUT_FOLDER
 */
#include "tavrin_dll.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

static const char* info_label(int type) {
    switch (type) {
    case 0: return "MODEL";
    case 1: return "MODEL NAME";
    case 2: return "FIRMWARE VERSION";
    case 3: return "FONT VERSION";
    default: return "INFO";
    }
}

/* Exit status 2 means a bad argument, 1 a library call that failed or found no scanner, and 0 a
   document scanned, written and parsed. */
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    char folder[300];
    size_t len = strlen(argv[1]);
    /* Two bytes are kept for a slash and the terminator, so the longest name taken is 298
       characters. An empty name must stop here because the next step reads the character at len -
       1. */
    if (len == 0 || len + 2 > sizeof folder) {
        fprintf(stderr, "output folder name is empty or too long\n");
        return 2;
    }
    /* The library gets the folder as a prefix, so it must end in a slash, added only when missing:
       "out" becomes "out/", "out/" stays. */
    snprintf(folder, sizeof folder, "%s%s", argv[1], argv[1][len - 1] == '/' ? "" : "/");

    char version[32] = {0};
    Get_DLL_Version(version);
    printf("library version: %s\n", version);

    int32_t power = Get_Scanner_Power_State();
    if (power != 1) {
        fprintf(stderr, "no scanner found (power state %d)\n", (int)power);
        return 1;
    }
    printf("scanner: online\n");

    for (int type = 0; type <= 3; ++type) {
        char text[257] = {0};
        /* The printable text starts after the first three bytes of the answer. A query that fails
           only loses its line; the run goes on. */
        if (Get_Scanner_Info(type, text)) printf("%s: %s\n", info_label(type), text + 3);
    }
    int32_t counter = 0;
    if (Get_Scanner_Statistics(24, &counter)) printf("# SCAN DOCS: %ld\n", (long)counter);

    char stamp[81];
    time_t now = time(NULL);
    strftime(stamp, sizeof stamp, "%m/%d/%Y %H:%M:%S", localtime(&now));
    /* The text has to be set before the scan, since command 7 prints it during the same pass. */
    if (!Set_Validation(stamp)) {
        fprintf(stderr, "validation text refused\n");
        return 1;
    }

    Scan_Results results;
    memset(&results, 0, sizeof results);
    /* 7 is 1 (print) + 2 (MICR) + 4 (scan). */
    if (!Scanner_Cmd(7, 0, &results)) {
        fprintf(stderr, "scan failed (scan code 0x%02x, MICR status 0x%02x)\n", (unsigned)results.scan_code,
                (unsigned)results.micr_status);
        return 1;
    }
    printf("scanned: %d columns, %d pixels a column, validation printed: %s\n", (int)results.image_columns,
           (int)results.column_pixels, stamp);

    static const struct {
        int32_t type;
        const char* name;
    } passes[] = {{0, "raw"}, {16, "BMP"}, {32, "TIFF"}, {33, "TIFF G4"}};
    /* One scan serves all four passes. The format is library state that each write uses, so it is
       set first; 2 selects both sides. TIFF G4 comes last and replaces the TIFF files of the same
       names, leaving six files from eight writes. */
    for (size_t i = 0; i < sizeof passes / sizeof passes[0]; ++i) {
        scan_fmt fmt = {passes[i].type, 2};
        if (!Set_Image_Data_Format(&fmt)) {
            fprintf(stderr, "format %s refused\n", passes[i].name);
            return 1;
        }
        /* Zero is success here, unlike the calls above, which return nonzero when they succeed. */
        int32_t rc = Write_Data_Files(folder, "W", "000001", "A", "B");
        if (rc != 0) {
            fprintf(stderr, "writing %s files failed (code %d)\n", passes[i].name, (int)rc);
            return 1;
        }
    }
    printf("images: %sW000001A.{raw,bmp,tif} and %sW000001B.{raw,bmp,tif}\n", folder, folder);

    MICR_Parsed parsed;
    memset(&parsed, 0, sizeof parsed);
    /* The status of the read goes in with the text, so it is copied after the memset and before
       the call. */
    parsed.micr_status = results.micr_status;
    if (!Parse_MICR(results.micr_text, 0, &parsed)) {
        fprintf(stderr, "MICR line not read (status 0x%02x)\n", (unsigned)results.micr_status);
        return 1;
    }
    printf("MICR line:    %s\n", parsed.micr_text);
    printf("routing:      %s\n", parsed.routing);
    printf("account:      %s\n", parsed.account);
    printf("check number: %s\n", parsed.check_number);
    printf("bank:         %s\n", parsed.bank);
    printf("aux on-us:    %s\n", parsed.aux_onus);
    printf("amount:       %s\n", parsed.amount);
    return 0;
}
