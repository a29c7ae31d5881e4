/* A client built against the public header alone: the fixed answers and the
 * power state right after load. Argument: "attached" or "detached". */
#include "tavrin_dll.h"

#include <stdio.h>
#include <string.h>

/* The header's names stand for the numbers the interface has always had:
 * clients built earlier pass those, so none of them may ever change. */
#define PINNED(name, value) _Static_assert((name) == (value), #name " is " #value)
PINNED(TAVRIN_FILE_RAW, 0);
PINNED(TAVRIN_FILE_BMP, 16);
PINNED(TAVRIN_FILE_TIFF, 32);
PINNED(TAVRIN_FILE_TIFF_G4, 33);
PINNED(TAVRIN_SIDES_FRONT, 1);
PINNED(TAVRIN_SIDES_BOTH, 2);
PINNED(TAVRIN_CMD_PRINT, 1);
PINNED(TAVRIN_CMD_MICR, 2);
PINNED(TAVRIN_CMD_SCAN, 4);
PINNED(TAVRIN_CMD_SCAN_MICR, 6);
PINNED(TAVRIN_CMD_SCAN_MICR_PRINT, 7);
PINNED(TAVRIN_INFO_MODEL, 0);
PINNED(TAVRIN_INFO_MODEL_NAME, 1);
PINNED(TAVRIN_INFO_FIRMWARE_VERSION, 2);
PINNED(TAVRIN_INFO_FONT_VERSION, 3);
PINNED(TAVRIN_INFO_7, 7);
PINNED(TAVRIN_INFO_9, 9);
PINNED(TAVRIN_INFO_12, 12);
PINNED(TAVRIN_INFO_13, 13);
PINNED(TAVRIN_INFO_14, 14);
PINNED(TAVRIN_INFO_BUFFER_SIZE, 257);
PINNED(TAVRIN_INFO_TEXT_OFFSET, 3);
PINNED(TAVRIN_STAT_POWER_ON_RESETS, 0);
PINNED(TAVRIN_STAT_INK_DOTS, 9);
PINNED(TAVRIN_STAT_FORMS, 11);
PINNED(TAVRIN_STAT_MICR_DOCUMENTS, 16);
PINNED(TAVRIN_STAT_SCANNED_DOCUMENTS, 24);
PINNED(TAVRIN_POWER_NO_CHANGE, 0);
PINNED(TAVRIN_POWER_ONLINE, 1);
PINNED(TAVRIN_POWER_OFFLINE, 2);
PINNED(TAVRIN_MICR_GOOD, '0');
PINNED(TAVRIN_MICR_TOO_LONG, 'L');
PINNED(TAVRIN_MICR_LINE_MAX, 79);
PINNED(TAVRIN_VALIDATION_MAX, 80);

static int failures = 0;
#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond);                                         \
            ++failures;                                                                                                \
        }                                                                                                              \
    } while (0)

int main(int argc, char** argv) {
    int attached = argc > 1 && strcmp(argv[1], "attached") == 0;

    char version[32];
    memset(version, 'x', sizeof version);
    CHECK(Get_DLL_Version(version) == 1);
    CHECK(strcmp(version, "1.18") == 0);
    CHECK(version[5] == 'x');

    CapScanner caps;
    const int32_t expected[11] = {2, 0, 1, 200, 200, 832, 3500, 1, 1, 0, 0};
    CHECK(Get_Scanner_Capabilities(&caps) == 0);
    CHECK(memcmp(&caps, expected, sizeof expected) == 0);
    CHECK(Set_Scanner_Parameters(NULL) == 0);
    CHECK(fnTavrin_dll() == 42);
    CHECK(nTavrin_dll == 0);

    int32_t first = Get_Scanner_Power_State();
    int32_t second = Get_Scanner_Power_State();
    CHECK(first == (attached ? TAVRIN_POWER_ONLINE : TAVRIN_POWER_OFFLINE));
    CHECK(second == TAVRIN_POWER_NO_CHANGE);
    CHECK(Init_Scanner(NULL) == attached);

    if (failures) fprintf(stderr, "%d failed\n", failures);
    return failures ? 1 : 0;
}
