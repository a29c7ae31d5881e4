/* A fuller client of tavrin_dll, built against the public header alone: opens
 * the scanner, shows its information and a counter, scans one cheque with
 * MICR read and validation print, writes raw, BMP and TIFF G4 files of both
 * sides into OUTPUT_FOLDER (made when missing) and shows the MICR fields.
 * Every result is checked; the program ends with 1 at the first failure.
 *
 *   tavrin_demo_scan OUTPUT_FOLDER
 *
 * On the virtual scanner: TAVRIN_VIRTUAL_SCANNER=builtin tavrin_demo_scan images
 */
#include "tavrin_dll.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

static const struct {
    int32_t type;
    const char* label;
} infos[] = {{TAVRIN_INFO_MODEL, "model"},
             {TAVRIN_INFO_MODEL_NAME, "model name"},
             {TAVRIN_INFO_FIRMWARE_VERSION, "firmware version"},
             {TAVRIN_INFO_FONT_VERSION, "font version"}};

/* Uncompressed TIFF is left out: it and TIFF G4 both end in .tif, so one
 * would replace the other under the same name. */
static const struct {
    int32_t type;
    const char* name;
    const char* extension;
} formats[] = {
    {TAVRIN_FILE_RAW, "raw", "raw"}, {TAVRIN_FILE_BMP, "BMP", "bmp"}, {TAVRIN_FILE_TIFF_G4, "TIFF G4", "tif"}};

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    /* Write_Data_Files joins folder and name as they are given: the folder
     * has to exist and to end in a slash. */
    char folder[200];
    size_t len = strlen(argv[1]);
    if (len == 0 ||
        snprintf(folder, sizeof folder, "%s%s", argv[1], argv[1][len - 1] == '/' ? "" : "/") >= (int)sizeof folder) {
        fprintf(stderr, "output folder name is empty or too long\n");
        return 2;
    }
    if (mkdir(argv[1], 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "%s: %s\n", argv[1], strerror(errno));
        return 1;
    }

    char version[32] = {0};
    if (Get_DLL_Version(version) != 1) {
        fprintf(stderr, "no library version\n");
        return 1;
    }
    printf("library version: %s\n", version);

    if (Init_Scanner(NULL) != 1) {
        fprintf(stderr, "no scanner found\n");
        return 1;
    }
    printf("scanner: online\n");

    for (size_t i = 0; i < sizeof infos / sizeof infos[0]; ++i) {
        char text[TAVRIN_INFO_BUFFER_SIZE] = {0};
        if (Get_Scanner_Info(infos[i].type, text) != 1) {
            fprintf(stderr, "reading the %s failed\n", infos[i].label);
            return 1;
        }
        printf("%s: %s\n", infos[i].label, text + TAVRIN_INFO_TEXT_OFFSET);
    }
    int32_t scanned = 0;
    if (Get_Scanner_Statistics(TAVRIN_STAT_SCANNED_DOCUMENTS, &scanned) != 1) {
        fprintf(stderr, "reading the scanned documents' counter failed\n");
        return 1;
    }
    printf("documents scanned so far: %ld\n", (long)scanned);

    char stamp[TAVRIN_VALIDATION_MAX + 1];
    time_t now = time(NULL);
    strftime(stamp, sizeof stamp, "%m/%d/%Y %H:%M:%S", localtime(&now));
    if (Set_Validation(stamp) != 1) {
        fprintf(stderr, "validation text refused\n");
        return 1;
    }

    Scan_Results results;
    memset(&results, 0, sizeof results);
    if (Scanner_Cmd(TAVRIN_CMD_SCAN_MICR_PRINT, 0, &results) != 1) {
        fprintf(stderr, "scan failed (scan code 0x%02x)\n", (unsigned)results.scan_code);
        return 1;
    }
    printf("scanned: %d columns of %d pixels; printed: %s\n", (int)results.image_columns, (int)results.column_pixels,
           stamp);

    for (size_t i = 0; i < sizeof formats / sizeof formats[0]; ++i) {
        scan_fmt fmt = {formats[i].type, TAVRIN_SIDES_BOTH};
        if (Set_Image_Data_Format(&fmt) != 1) {
            fprintf(stderr, "format %s refused\n", formats[i].name);
            return 1;
        }
        int32_t rc = Write_Data_Files(folder, "W", "000001", "A", "B");
        if (rc != 0) {
            fprintf(stderr, "writing the %s files failed (result %d)\n", formats[i].name, (int)rc);
            return 1;
        }
        printf("%s: %sW000001A.%s %sW000001B.%s\n", formats[i].name, folder, formats[i].extension, folder,
               formats[i].extension);
    }

    MICR_Parsed parsed;
    memset(&parsed, 0, sizeof parsed);
    parsed.micr_status = results.micr_status;
    if (Parse_MICR(results.micr_text, 0, &parsed) != 1) {
        fprintf(stderr, "MICR line not read (status '%c')\n", (char)results.micr_status);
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
