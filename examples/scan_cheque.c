/* Scans one cheque on the first scanner found: reads its MICR line, prints a
 * validation text on it, writes both sides as TIFF G4 files into FOLDER
 * (made when missing) and shows the MICR fields. Every result is checked.
 *
 *   scan_cheque FOLDER
 *
 * On the virtual scanner: TAVRIN_VIRTUAL_SCANNER=builtin scan_cheque cheques
 */
#include "tavrin_dll.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    /* Write_Data_Files joins folder and name as they are given: the folder
     * has to exist and to end in a slash. */
    char folder[200];
    if (snprintf(folder, sizeof folder, "%s/", argv[1]) >= (int)sizeof folder) {
        fprintf(stderr, "%s: folder name too long\n", argv[1]);
        return 2;
    }
    if (mkdir(argv[1], 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "%s: %s\n", argv[1], strerror(errno));
        return 1;
    }

    if (Init_Scanner(NULL) != 1) {
        fprintf(stderr, "no scanner found\n");
        return 1;
    }
    if (Set_Validation("PAID 12/18/2026 10:15") != 1) {
        fprintf(stderr, "validation text refused\n");
        return 1;
    }
    Scan_Results r;
    memset(&r, 0, sizeof r);
    if (Scanner_Cmd(TAVRIN_CMD_SCAN_MICR_PRINT, 0, &r) != 1) {
        fprintf(stderr, "scan failed (scan code 0x%02x)\n", (unsigned)r.scan_code);
        return 1;
    }
    scan_fmt fmt = {TAVRIN_FILE_TIFF_G4, TAVRIN_SIDES_BOTH};
    if (Set_Image_Data_Format(&fmt) != 1) {
        fprintf(stderr, "image format refused\n");
        return 1;
    }
    int32_t written = Write_Data_Files(folder, "W", "000001", "A", "B");
    if (written != 0) {
        fprintf(stderr, "writing the images into %s failed (result %d)\n", folder, (int)written);
        return 1;
    }
    printf("images: %sW000001A.tif %sW000001B.tif\n", folder, folder);

    MICR_Parsed p;
    memset(&p, 0, sizeof p);
    p.micr_status = r.micr_status;
    if (Parse_MICR(r.micr_text, 0, &p) != 1) {
        fprintf(stderr, "MICR line not read (status '%c')\n", (char)r.micr_status);
        return 1;
    }
    printf("routing %s, account %s, check number %s, amount %s\n", p.routing, p.account, p.check_number, p.amount);
    return 0;
}
