/* A client built against the public header alone: the fixed answers and the
 * power state right after load. Argument: "attached" or "detached". */
#include "tavrin_dll.h"

#include <stdio.h>
#include <string.h>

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
    CHECK(first == (attached ? 1 : 2));
    CHECK(second == 0);
    CHECK(Init_Scanner(NULL) == attached);

    if (failures) fprintf(stderr, "%d failed\n", failures);
    return failures ? 1 : 0;
}
