/* A C client of tavrin_checks.h and the shared library alone: a blank side
 * and a drawn one checked, the names, the routing verdict and a file that is
 * no TIFF. Exits 0 when every check holds. */
#include "tavrin_checks.h"

#include <stdio.h>
#include <string.h>

#define WIDTH 1232
#define HEIGHT 600
#define ROW_BYTES (WIDTH / 8)

static unsigned char rows[HEIGHT][ROW_BYTES];
static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

int main(void) {
    Tavrin_Limits* limits = Tavrin_Limits_New();
    Tavrin_Side side = {&rows[0][0], WIDTH, HEIGHT, ROW_BYTES, 200.0, 200.0, -1};
    Tavrin_Side_Checks c;
    expect(limits != NULL, "limits");
    expect(strcmp(Tavrin_Checks_Version(), "1.0.0") == 0, "version");

    expect(Tavrin_Check_Side(limits, TAVRIN_CHECK_BACK, &side, &c) == 1, "blank side checked");
    expect(c.tests[TAVRIN_TEST_TOO_LIGHT].result == TAVRIN_RESULT_FAIL, "a blank side is too light");
    expect(c.tests[TAVRIN_TEST_UNDERSIZE].result == TAVRIN_RESULT_NOT_TESTED, "no extent on a blank side");

    /* A 6 x 2.75 inch box with rows of marks inside. */
    for (int r = 0; r < 550; ++r)
        for (int x = 16; x < 1216; ++x) {
            const int edge = r < 2 || r >= 548 || x < 18 || x >= 1214;
            const int mark = r > 40 && r < 500 && (r / 10) % 4 == 0 && (x / 8) % 3 == 0;
            if (edge || mark) rows[r][x / 8] |= (unsigned char)(0x80 >> (x % 8));
        }
    expect(Tavrin_Check_Side(limits, TAVRIN_CHECK_FRONT, &side, &c) == 1, "drawn side checked");
    expect(c.width_inches > 5.99 && c.width_inches < 6.01, "its length");
    expect(c.tests[TAVRIN_TEST_SKEW].result == TAVRIN_RESULT_PASS, "square");
    expect(strcmp(Tavrin_Test_Name(TAVRIN_TEST_FOLDED_CORNERS), "folded_corners") == 0, "a test's name");
    expect(Tavrin_Test_Name(TAVRIN_TEST_COUNT) == NULL, "no name past the tests");
    expect(strcmp(Tavrin_Result_Name(TAVRIN_RESULT_NOT_TESTED), "not_tested") == 0, "a result's name");

    Tavrin_Routing_Verdict v;
    expect(Tavrin_Routing_Check("021000021", &v) == 1 && v.check_digit == TAVRIN_ROUTING_VALID, "routing");

    Tavrin_Tiff_Finding f[4];
    const unsigned char not_tiff[] = "P4\n1 1\n";
    expect(Tavrin_Tiff_Conformance(not_tiff, sizeof not_tiff, f, 4) == 1 && f[0].problem == TAVRIN_TIFF_UNREADABLE,
           "not a TIFF file");

    Tavrin_Limits_Free(limits);
    return failures == 0 ? 0 : 1;
}
