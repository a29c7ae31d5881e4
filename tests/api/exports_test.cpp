// Exports with fixed answers, with and without a scanner.
#include "fixture.h"

#include <cstring>

namespace tavrin::testing {
namespace {

class FixedExports : public library_test {};

TEST_F(FixedExports, AnswerTheSameWithOrWithoutAScanner) {
    // The pass without a scanner comes first, because a scanner opened by open_scripted would
    // still be there for it.
    for (bool attached : {false, true}) {
        if (attached) open_scripted();
        char version[16];
        // The text "1.18" and its terminator fill bytes 0 to 4, so byte 5 is the first that must
        // keep the fill.
        std::memset(version, 0x7E, sizeof version);
        EXPECT_EQ(Get_DLL_Version(version), 1);
        EXPECT_STREQ(version, "1.18");
        EXPECT_EQ(version[5], 0x7E) << "five bytes and nothing more";

        CapScanner caps;
        std::memset(&caps, 0x55, sizeof caps);
        EXPECT_EQ(Get_Scanner_Capabilities(&caps), 0);
        // Comparing raw memory pins the order of the eleven 32-bit values and the absence of
        // padding between them.
        const std::int32_t expected[11] = {2, 0, 1, 200, 200, 832, 3500, 1, 1, 0, 0};
        EXPECT_EQ(std::memcmp(&caps, expected, sizeof expected), 0);

        EXPECT_EQ(Set_Scanner_Parameters(nullptr), 0);
        EXPECT_EQ(Set_Scanner_Parameters(reinterpret_cast<ScanParameters*>(&caps)), 0);
        EXPECT_EQ(fnTavrin_dll(), 42);
        EXPECT_EQ(nTavrin_dll, 0);
        EXPECT_TRUE(bus->transfers().empty());
    }
    // Assignment must return its left operand, not a copy.
    CTavrin_dll a, b;
    EXPECT_EQ(&(a = b), &a);
}

} // namespace
} // namespace tavrin::testing
