/* tavrin_checks.h - item checks for cheque images: image quality and
 * usability tests per side, TIFF conformance to the image exchange rules,
 * a routing number verdict and duplicate detection (key and fingerprint).
 *
 * Plain C functions over caller-owned records; valid C and C++. Nothing
 * here needs a scanner: the checks work on any 1-bit side and any TIFF file.
 * A null pointer argument gives the function's failure result and touches
 * nothing. The library prints nothing and throws nothing across this
 * boundary; every function may be called from several threads at once on
 * different records.
 *
 * Image tests and the quality fields of the image view analysis record
 * (type 54 of an X9.100-187 image cash letter), field by field:
 *
 *   field 5  Partial Image            undersize, framing, folded_corners,
 *                                     front_rear_mismatch
 *   field 6  Excessive Image Skew     skew
 *   field 7  Piggyback Image          piggyback, oversize
 *   field 8  Too Light or Too Dark    too_light, too_dark
 *   field 9  Streaks and/or Bands     streaks
 *   field 10 Below Minimum Image Size below_min_compressed
 *   field 11 Exceeds Maximum Image Size above_max_compressed
 *   field 4  Imaging Bank Specific    spot_noise (no field of its own: it is
 *            Test, with field 28      reported as the bank's own test, and
 *                                     "SPOT NOISE" in the user field)
 *
 * A field whose tests include a fail is 1 (condition present), one whose
 * tests all passed or were partly not tested is 2, one with no test run is
 * 0. Usability (fields 3, 13-26) is not tested: 0.
 */
#ifndef TAVRIN_CHECKS_H
#define TAVRIN_CHECKS_H

#include <stddef.h>
#include <stdint.h>

#if defined(TAVRIN_CHECKS_BUILDING)
#define TAVRIN_CHECKS_API __attribute__((visibility("default")))
#else
#define TAVRIN_CHECKS_API
#endif

#ifdef __cplusplus
#include <cstddef>
#define TAVRIN_CHECKS_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define TAVRIN_CHECKS_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/** The library's version, "1.0.0". */
TAVRIN_CHECKS_API const char* Tavrin_Checks_Version(void);

/* ---- Sides and results ------------------------------------------------ */

/** A side as a 1-bit picture, upright as a person reads it (the MICR line at
 * the bottom of the front): `height` rows of `width` pixels, `row_bytes`
 * apart, the first pixel in a byte's most significant bit, a set bit black.
 * Bits past a row's last pixel are not read. */
typedef struct Tavrin_Side {
    const uint8_t* rows;
    int32_t width;
    int32_t height;
    int32_t row_bytes;
    double x_dpi; /**< along the rows (the document's length) */
    double y_dpi; /**< down the columns (the document's height) */
    /** Size in bytes of the side as a TIFF G4 file, or -1: the checks then
     * code the side as one to learn it. */
    int64_t g4_bytes;
} Tavrin_Side;

/** Which side a side is: the limits of some tests differ. */
enum { TAVRIN_CHECK_FRONT = 0, TAVRIN_CHECK_BACK = 1 };

/** The image tests, in the order of Tavrin_Side_Checks.tests. */
enum Tavrin_Image_Test {
    TAVRIN_TEST_UNDERSIZE = 0,             /**< document smaller than the minimum (inches) */
    TAVRIN_TEST_OVERSIZE = 1,              /**< document larger than the maximum (inches) */
    TAVRIN_TEST_TOO_LIGHT = 2,             /**< black-pixel ratio below the minimum */
    TAVRIN_TEST_TOO_DARK = 3,              /**< black-pixel ratio above the maximum */
    TAVRIN_TEST_STREAKS = 4,               /**< thickness of black rows across the document (inches) */
    TAVRIN_TEST_SKEW = 5,                  /**< angle of the document's edge or MICR band (degrees) */
    TAVRIN_TEST_PIGGYBACK = 6,             /**< step in the document's top or bottom edge (inches) */
    TAVRIN_TEST_FRAMING = 7,               /**< background beyond the document on a side (inches) */
    TAVRIN_TEST_SPOT_NOISE = 8,            /**< isolated specks per square inch */
    TAVRIN_TEST_FRONT_REAR_MISMATCH = 9,   /**< difference of the two sides' extents (inches) */
    TAVRIN_TEST_BELOW_MIN_COMPRESSED = 10, /**< G4 file size below the minimum (bytes) */
    TAVRIN_TEST_ABOVE_MAX_COMPRESSED = 11, /**< G4 file size above the maximum (bytes) */
    TAVRIN_TEST_FOLDED_CORNERS = 12,       /**< side of the largest square missing at a corner (inches) */
    TAVRIN_TEST_COUNT = 13
};

/** A test's result. */
enum { TAVRIN_RESULT_NOT_TESTED = 0, TAVRIN_RESULT_PASS = 1, TAVRIN_RESULT_FAIL = 2 };

/** Which extent a size result measured. */
enum { TAVRIN_AXIS_NONE = 0, TAVRIN_AXIS_WIDTH = 1, TAVRIN_AXIS_HEIGHT = 2 };

/** One test's outcome: the measured value beside the limit it was held to
 * (both 0 when not tested). */
typedef struct Tavrin_Test_Result {
    int32_t result; /**< TAVRIN_RESULT_* */
    int32_t axis;   /**< TAVRIN_AXIS_*: the extent measured, for the size tests */
    double value;
    double limit;
} Tavrin_Test_Result;

/** All tests of one side, and the document as found on it. */
typedef struct Tavrin_Side_Checks {
    Tavrin_Test_Result tests[TAVRIN_TEST_COUNT];
    /** The document's extent in inches (0 when no document was found). */
    double width_inches;
    double height_inches;
    /** 1 when the background behind the document is dark on every edge,
     * so its outline (and a folded corner) can be seen. */
    int32_t dark_background;
} Tavrin_Side_Checks;

/** The test's name as in the JSON and the limits file ("too_light"), or
 * null for a number outside the tests. */
TAVRIN_CHECKS_API const char* Tavrin_Test_Name(int32_t test);
/** "pass", "fail", "not_tested", or null. */
TAVRIN_CHECKS_API const char* Tavrin_Result_Name(int32_t result);

/* ---- Limits ------------------------------------------------------------- */

/** The limits the tests are held to; opaque. */
typedef struct Tavrin_Limits Tavrin_Limits;

/** New limits holding the defaults; null only when out of memory. */
TAVRIN_CHECKS_API Tavrin_Limits* Tavrin_Limits_New(void);
TAVRIN_CHECKS_API void Tavrin_Limits_Free(Tavrin_Limits* limits);
/** Reads a JSON limits file over `limits`: every member it names replaces
 * the default, `null` turns that test off (not_tested). 1 on success; 0
 * with `message` (when given, cut to `message_size`) saying where and what
 * was wrong, and `limits` unchanged. */
TAVRIN_CHECKS_API int32_t Tavrin_Limits_Load(Tavrin_Limits* limits, const char* path, char* message,
                                             size_t message_size);
/** The same from JSON text. */
TAVRIN_CHECKS_API int32_t Tavrin_Limits_Parse(Tavrin_Limits* limits, const char* json, char* message,
                                              size_t message_size);
/** Writes the limits as a JSON limits file into `out` (at most `size`
 * bytes with its terminating zero). Gives the length the whole text needs
 * (without the zero), or -1. */
TAVRIN_CHECKS_API int32_t Tavrin_Limits_Json(const Tavrin_Limits* limits, char* out, size_t size);

/* ---- Image tests -------------------------------------------------------- */

/** Runs every test on one side (front_rear_mismatch is not_tested: it needs
 * both). 1 on success, 0 when an argument is null or the side is not valid
 * (no pixels, row_bytes too small, a resolution not above 0). */
TAVRIN_CHECKS_API int32_t Tavrin_Check_Side(const Tavrin_Limits* limits, int32_t which, const Tavrin_Side* side,
                                            Tavrin_Side_Checks* out);
/** Both sides of an item, front_rear_mismatch included (on both). `back`
 * and `back_out` may be null for a front only. */
TAVRIN_CHECKS_API int32_t Tavrin_Check_Item(const Tavrin_Limits* limits, const Tavrin_Side* front,
                                            const Tavrin_Side* back, Tavrin_Side_Checks* front_out,
                                            Tavrin_Side_Checks* back_out);
/** 1 when any test of `checks` failed, else 0. */
TAVRIN_CHECKS_API int32_t Tavrin_Checks_Failed(const Tavrin_Side_Checks* checks);

/** The quality fields of an image view analysis record for one side, as
 * the digits '0', '1', '2' the record holds (see the table above). */
typedef struct Tavrin_Record54 {
    char global_quality;    /**< field 2 */
    char global_usability;  /**< field 3: always '0' */
    char bank_specific;     /**< field 4 */
    char partial_image;     /**< field 5 */
    char skew;              /**< field 6 */
    char piggyback;         /**< field 7 */
    char too_light_or_dark; /**< field 8 */
    char streaks;           /**< field 9 */
    char below_min_size;    /**< field 10 */
    char above_max_size;    /**< field 11 */
    char user_field[21];    /**< field 28, blank-filled to 20 characters */
} Tavrin_Record54;

/** Fills `out` from one side's results. 1, or 0 for a null argument. */
TAVRIN_CHECKS_API int32_t Tavrin_Record54_From_Checks(const Tavrin_Side_Checks* checks, Tavrin_Record54* out);

/* ---- TIFF files --------------------------------------------------------- */

/** A TIFF file's first page, decoded to 1 bit; opaque. */
typedef struct Tavrin_Image Tavrin_Image;

/** Reads a bitonal TIFF file (any compression libtiff reads). Null on
 * failure, with `message` saying why. */
TAVRIN_CHECKS_API Tavrin_Image* Tavrin_Image_Read(const char* path, char* message, size_t message_size);
TAVRIN_CHECKS_API void Tavrin_Image_Free(Tavrin_Image* image);
/** Points `side` at the image's rows (valid while the image lives), with
 * its resolution (200 dpi when the file names none) and, for a G4 file, its
 * size as g4_bytes. 1, or 0 for a null argument. */
TAVRIN_CHECKS_API int32_t Tavrin_Image_Side(const Tavrin_Image* image, Tavrin_Side* side);

/** What a TIFF conformance finding is about. */
enum Tavrin_Tiff_Problem {
    TAVRIN_TIFF_UNREADABLE = 1,  /**< not a TIFF file, cut short, or an offset outside the file */
    TAVRIN_TIFF_BYTE_ORDER = 2,  /**< big-endian (MM): the exchange takes little-endian only */
    TAVRIN_TIFF_PAGES = 3,       /**< more than one page */
    TAVRIN_TIFF_TAG_ORDER = 4,   /**< a tag not in ascending order */
    TAVRIN_TIFF_TAG_MISSING = 5, /**< a required tag is absent */
    TAVRIN_TIFF_TAG_VALUE = 6,   /**< a tag holds a value the rules refuse */
    TAVRIN_TIFF_STRIPS = 7,      /**< not exactly one strip of all rows */
    TAVRIN_TIFF_RESOLUTION = 8,  /**< not 200 or 240 dpi, or no inch unit */
    TAVRIN_TIFF_G4_DATA = 9,     /**< the G4 data does not decode to ImageLength rows */
    TAVRIN_TIFF_G4_END = 10      /**< the G4 data does not end with its end-of-facsimile block */
};

/** One departure from the exchange rules. */
typedef struct Tavrin_Tiff_Finding {
    int32_t problem; /**< Tavrin_Tiff_Problem */
    int32_t tag;     /**< the tag concerned, or 0 */
    int64_t offset;  /**< byte offset in the file (of the tag's entry, or the data), or -1 */
    char text[200];  /**< one line for people, naming the tag or offset */
} Tavrin_Tiff_Finding;

/** Checks the bytes of a TIFF file against the image exchange rules
 * (X9.100-181): TIFF 6.0, little-endian, one page, one strip with
 * RowsPerStrip = ImageLength, Compression 4 (G4), 1 bit, Photometric 0,
 * FillOrder 1, 200 or 240 dpi in inches, tags in ascending order, G4 data
 * that decodes to exactly ImageLength rows and ends with its
 * end-of-facsimile block. Fills up to `room` findings; gives how many there
 * are in all (0: the file conforms), or -1 for a null argument. */
TAVRIN_CHECKS_API int32_t Tavrin_Tiff_Conformance(const uint8_t* bytes, size_t size, Tavrin_Tiff_Finding* findings,
                                                  int32_t room);

/* ---- Routing number ----------------------------------------------------- */

/** The check digit's verdict. */
enum { TAVRIN_ROUTING_NOT_CHECKED = 0, TAVRIN_ROUTING_VALID = 1, TAVRIN_ROUTING_INVALID = 2 };

/** A routing number's verdict; it never changes the number. */
typedef struct Tavrin_Routing_Verdict {
    int32_t check_digit;     /**< TAVRIN_ROUTING_*: NOT_CHECKED unless nine digits */
    int32_t expected_digit;  /**< the ninth digit the first eight call for, or -1 */
    int32_t prefix;          /**< the first two digits, or -1 */
    int32_t prefix_assigned; /**< 1 when the Federal Reserve assigns the prefix */
    char prefix_use[48];     /**< what the prefix is for ("Federal Reserve district 12 (San Francisco)") */
} Tavrin_Routing_Verdict;

/** Judges `routing` (nine digits, spaces around allowed). 1 when the
 * check digit is valid and the prefix assigned, else 0 (and -1 for a null
 * argument). */
TAVRIN_CHECKS_API int32_t Tavrin_Routing_Check(const char* routing, Tavrin_Routing_Verdict* out);

/* ---- Duplicates ----------------------------------------------------------- */

/** Room for a duplicate key with its zero. */
enum { TAVRIN_KEY_SIZE = 96 };

/** The duplicate key of an item: routing, account and serial, spaces
 * dropped and the serial's leading zeros too, as "ROUTING/ACCOUNT/SERIAL".
 * Gives 1, or 0 with an empty key when any of the three is empty (no key
 * can be made) or the key would not fit `size`. */
TAVRIN_CHECKS_API int32_t Tavrin_Duplicate_Key(const char* routing, const char* account, const char* serial, char* out,
                                               size_t size);

/** Bits of a fingerprint, and its hexadecimal text with the zero. */
enum { TAVRIN_FINGERPRINT_BITS = 512, TAVRIN_FINGERPRINT_TEXT = 129 };

/** A side's fingerprint: which cells of a 32 x 16 grid over the document
 * hold more ink than the document's mean. A few changed pixels change few
 * bits; different cheques differ in many. */
typedef struct Tavrin_Fingerprint {
    uint8_t bits[TAVRIN_FINGERPRINT_BITS / 8];
} Tavrin_Fingerprint;

/** 1, or 0 for a null or not valid side. */
TAVRIN_CHECKS_API int32_t Tavrin_Fingerprint_Side(const Tavrin_Side* side, Tavrin_Fingerprint* out);
/** Number of bits that differ (0 to 512), or -1. */
TAVRIN_CHECKS_API int32_t Tavrin_Fingerprint_Distance(const Tavrin_Fingerprint* a, const Tavrin_Fingerprint* b);
/** The fingerprint as 128 hexadecimal digits into `out` (TAVRIN_FINGERPRINT_TEXT bytes). */
TAVRIN_CHECKS_API int32_t Tavrin_Fingerprint_Text(const Tavrin_Fingerprint* fingerprint, char* out, size_t size);
/** Reads 128 hexadecimal digits. 1, or 0 when `text` is not one. */
TAVRIN_CHECKS_API int32_t Tavrin_Fingerprint_Parse(const char* text, Tavrin_Fingerprint* out);
/** The most bits two fingerprints of one cheque may differ by, from the
 * limits ("duplicate_distance"). */
TAVRIN_CHECKS_API int32_t Tavrin_Limits_Duplicate_Distance(const Tavrin_Limits* limits);

/* The records' layouts, which bindings in other languages rely on. */
TAVRIN_CHECKS_STATIC_ASSERT(sizeof(double) == 8 && sizeof(int64_t) == 8, "64-bit double and int64_t");
TAVRIN_CHECKS_STATIC_ASSERT(offsetof(Tavrin_Side, x_dpi) == sizeof(void*) + 16 - (sizeof(void*) == 4 ? 4 : 0),
                            "Tavrin_Side.x_dpi");
TAVRIN_CHECKS_STATIC_ASSERT(offsetof(Tavrin_Side, g4_bytes) == offsetof(Tavrin_Side, x_dpi) + 16,
                            "Tavrin_Side.g4_bytes");
TAVRIN_CHECKS_STATIC_ASSERT(sizeof(Tavrin_Test_Result) == 24, "Tavrin_Test_Result size");
TAVRIN_CHECKS_STATIC_ASSERT(offsetof(Tavrin_Side_Checks, width_inches) == 24 * TAVRIN_TEST_COUNT,
                            "Tavrin_Side_Checks.width_inches");
TAVRIN_CHECKS_STATIC_ASSERT(sizeof(Tavrin_Side_Checks) == 24 * TAVRIN_TEST_COUNT + 24, "Tavrin_Side_Checks size");
TAVRIN_CHECKS_STATIC_ASSERT(sizeof(Tavrin_Record54) == 31, "Tavrin_Record54 size");
TAVRIN_CHECKS_STATIC_ASSERT(offsetof(Tavrin_Tiff_Finding, text) == 16 && sizeof(Tavrin_Tiff_Finding) == 216,
                            "Tavrin_Tiff_Finding layout");
TAVRIN_CHECKS_STATIC_ASSERT(offsetof(Tavrin_Routing_Verdict, prefix_use) == 16 && sizeof(Tavrin_Routing_Verdict) == 64,
                            "Tavrin_Routing_Verdict layout");
TAVRIN_CHECKS_STATIC_ASSERT(sizeof(Tavrin_Fingerprint) == TAVRIN_FINGERPRINT_BITS / 8, "Tavrin_Fingerprint size");

#ifdef __cplusplus
}
#endif

#endif /* TAVRIN_CHECKS_H */
