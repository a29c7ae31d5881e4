/* An integrator's program, built against the installed header and library
 * only: opens the scanner, scans one document with its MICR line, writes both
 * sides as TIFF G4 files into OUTPUT_FOLDER and prints the routing number.
 *
 *   consumer OUTPUT_FOLDER/
 */
#include <tavrin_dll.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT_FOLDER/\n", argv[0]);
        return 2;
    }
    char version[32] = {0};
    Get_DLL_Version(version);
    printf("library version %s\n", version);

    if (Init_Scanner(NULL) != 1) {
        fprintf(stderr, "no scanner\n");
        return 1;
    }
    Scan_Results results;
    memset(&results, 0, sizeof results);
    if (Scanner_Cmd(TAVRIN_CMD_SCAN_MICR, 0, &results) != 1) {
        fprintf(stderr, "scan with MICR failed (scan code %d)\n", (int)results.scan_code);
        return 1;
    }
    scan_fmt format = {TAVRIN_FILE_TIFF_G4, TAVRIN_SIDES_BOTH};
    if (Set_Image_Data_Format(&format) != 1) {
        fprintf(stderr, "TIFF G4 refused\n");
        return 1;
    }
    int32_t written = Write_Data_Files(argv[1], "C", "000001", "A", "B");
    if (written != 0) {
        fprintf(stderr, "writing the images failed (%d)\n", (int)written);
        return 1;
    }
    MICR_Parsed parsed;
    memset(&parsed, 0, sizeof parsed);
    parsed.micr_status = results.micr_status;
    if (Parse_MICR(results.micr_text, 0, &parsed) != 1 || parsed.routing[0] == '\0') {
        fprintf(stderr, "no routing number in the MICR line '%s'\n", results.micr_text);
        return 1;
    }
    printf("routing %s\n", parsed.routing);
    return 0;
}
