/**
 * @file tavrin_x9.h
 * tavrin_x9: image cash letters (X9.100-187, also called X9.37 files).
 *
 * A writer turns cheques (their MICR fields, amounts and front and back TIFF
 * G4 images) into an image cash letter file: file, cash letter and bundle
 * headers, one check detail with its BOFD addendum and two image views per
 * item, and the control records whose counts and totals balance. A reader
 * checks any such file as a receiving bank would and hands back its items.
 *
 * Valid C (C99 and later) and C++. The library works on fields and bytes
 * only; it needs no scanner and does not use tavrin_dll. No function throws
 * or prints: results, error texts and findings are the only report. Objects
 * (a writer, a report) may be used from one thread at a time; different
 * objects on different threads are independent.
 *
 * Texts returned through `char* error, size_t error_size` are always
 * terminated (cut to fit); a null `error` or a zero size skips the text.
 */
#ifndef TAVRIN_X9_H
#define TAVRIN_X9_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <stddef.h>
#include <stdint.h>
#endif

#if defined(TAVRIN_X9_BUILDING_LIBRARY)
#define TAVRIN_X9_API __attribute__((visibility("default")))
#else
#define TAVRIN_X9_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Results of the functions that return an int. */
enum Tavrin_X9_Result {
    TAVRIN_X9_OK = 0,             /**< done */
    TAVRIN_X9_BAD_ARGUMENT = -1,  /**< a null pointer or a value out of range */
    TAVRIN_X9_ITEM_REFUSED = -2,  /**< the item cannot be written (the text gives the reason) */
    TAVRIN_X9_FILE_FAILED = -3,   /**< the file could not be read, written or renamed (the text says why) */
    TAVRIN_X9_NO_ITEMS = -4,      /**< closing a writer that holds no item */
    TAVRIN_X9_OUT_OF_MEMORY = -5, /**< memory ran out */
    TAVRIN_X9_TOO_LARGE = -6      /**< the items do not fit the file's count and total fields */
};

/** 54 test result codes: every test member of Tavrin_X9_Image_Analysis holds one of these. */
enum Tavrin_X9_Test_Code {
    TAVRIN_X9_TEST_NOT_DONE = 0, /**< test not done (globals: tests of that group not run) */
    TAVRIN_X9_TEST_PRESENT = 1,  /**< condition present / unusable (globals: at least one reported) */
    TAVRIN_X9_TEST_ABSENT = 2    /**< condition not present / usable (globals: run, none reported) */
};

/**
 * One image view's image-analysis results: the Image View Analysis record
 * (type 54) written after the view's image data. One member per field of the
 * record; each holds 0, 1 or 2 with the meaning the record gives it (mostly
 * Tavrin_X9_Test_Code, exceptions noted). The writer refuses values outside
 * 0-2 and groups that contradict their global code (global 0: every test of
 * the group 0; global 2: none 1; global 1: at least one 1), and a bank
 * specific test of 1 with an empty user field.
 */
typedef struct Tavrin_X9_Image_Analysis {
    int global_quality;       /**< field 2: quality tests (members partial_image .. exceeds_maximum_size) */
    int global_usability;     /**< field 3: usability tests (members usability_date .. usability_transit_endorsement) */
    int bank_specific_test;   /**< field 4: 0 none, 1 run with results in user_field, 2 run, nothing to report */
    int partial_image;        /**< field 5 */
    int excessive_skew;       /**< field 6 */
    int piggyback;            /**< field 7 */
    int too_light_or_dark;    /**< field 8 */
    int streaks_or_bands;     /**< field 9 */
    int below_minimum_size;   /**< field 10: compressed image too small */
    int exceeds_maximum_size; /**< field 11: compressed image too large */
    int image_enabled_pod;    /**< field 13: 0 unknown, 1 not used in an image-enabled POD, 2 used */
    int source_document_bad;  /**< field 14: 0 not done, 1 unusable and the paper bad, 2 unusable, the paper good */
    int usability_date;       /**< field 15: 0 not done, 1 unusable, 2 usable (so are fields 16-26) */
    int usability_payee;      /**< field 16 */
    int usability_convenience_amount;      /**< field 17 */
    int usability_legal_amount;            /**< field 18 */
    int usability_signature;               /**< field 19 */
    int usability_payor_name_address;      /**< field 20 */
    int usability_micr_line;               /**< field 21 */
    int usability_memo_line;               /**< field 22 */
    int usability_payor_bank_name_address; /**< field 23 */
    int usability_payee_endorsement;       /**< field 24 */
    int usability_bofd_endorsement;        /**< field 25 */
    int usability_transit_endorsement;     /**< field 26 */
    char user_field[21]; /**< field 28: bank-specific results, at most 20 printable ASCII characters, terminated */
} Tavrin_X9_Image_Analysis;

/** MICR valid indicator (check detail field 11). */
enum Tavrin_X9_Micr_Valid {
    TAVRIN_X9_MICR_NOT_REPORTED = 0,           /**< left blank */
    TAVRIN_X9_MICR_GOOD = 1,                   /**< good read */
    TAVRIN_X9_MICR_GOOD_FIELD_MISSING = 2,     /**< good read, the on-us field missing */
    TAVRIN_X9_MICR_READ_ERROR = 3,             /**< read error (unreadable characters, or keyed in after a misread) */
    TAVRIN_X9_MICR_FIELD_MISSING_AND_ERROR = 4 /**< on-us field missing and a read error */
};

/** Largest item amount in cents (ten digits). */
#define TAVRIN_X9_MAX_AMOUNT 9999999999LL

/**
 * One cheque for the writer. Texts are terminated; NULL means empty. The
 * writer copies everything it keeps, so the caller may free the buffers when
 * Tavrin_X9_Writer_Add_Item returns.
 */
typedef struct Tavrin_X9_Item {
    const char* routing;   /**< payor routing number, 9 digits with its check digit (or TTTT-AAAA-C with dashes) */
    const char* on_us;     /**< on-us field: digits, blanks, '/' (on-us symbol), '-' (dash), '*' (unreadable); at most
                              20 characters */
    const char* aux_on_us; /**< auxiliary on-us: digits, blanks, '-' or '*'; at most 15 */
    const char* epc;       /**< external processing code: empty or one digit or '*' */
    int has_amount;        /**< nonzero when amount_cents holds the amount */
    int64_t amount_cents;  /**< the amount in cents, 1 .. TAVRIN_X9_MAX_AMOUNT */
    int micr_valid;        /**< a Tavrin_X9_Micr_Valid value */
    const unsigned char* front_tiff;                /**< the front image: a little-endian, one-strip TIFF G4 file */
    size_t front_tiff_size;                         /**< its size in bytes (at most 9,999,999) */
    const unsigned char* back_tiff;                 /**< the back image, as the front */
    size_t back_tiff_size;                          /**< its size in bytes */
    const Tavrin_X9_Image_Analysis* front_analysis; /**< NULL: no analysis record for the front */
    const Tavrin_X9_Image_Analysis* back_analysis;  /**< NULL: no analysis record for the back */
} Tavrin_X9_Item;

/** A writer: opened with a profile, given items, closed into a file. */
typedef struct Tavrin_X9_Writer Tavrin_X9_Writer;

/**
 * Opens a writer with a profile: a JSON object (UTF-8 text) with the members
 * destination_routing, destination_name, origin_routing, origin_name (all
 * required), ece_routing, business_date (YYYYMMDD), creation_date, creation_time
 * (HHMM), encoding ("ebcdic" or "ascii"), test_file, standard_level,
 * items_per_bundle, cycle, cash_letter_id, file_id_modifier,
 * first_item_sequence, contact_name, contact_phone, deposit_account and
 * deposit_branch (see tavrin_x9(3) for their defaults). Returns NULL when the
 * profile is refused, with "member: what is wrong" in `error`.
 */
TAVRIN_X9_API Tavrin_X9_Writer* Tavrin_X9_Writer_Open(const char* profile_json, char* error, size_t error_size);

/**
 * Adds one item. Returns TAVRIN_X9_OK, or TAVRIN_X9_ITEM_REFUSED with the
 * reason in `error` (the item is not kept; later items are unaffected), or
 * TAVRIN_X9_BAD_ARGUMENT / TAVRIN_X9_OUT_OF_MEMORY.
 */
TAVRIN_X9_API int Tavrin_X9_Writer_Add_Item(Tavrin_X9_Writer* writer, const Tavrin_X9_Item* item, char* error,
                                            size_t error_size);

/** Number of items the writer holds. */
TAVRIN_X9_API size_t Tavrin_X9_Writer_Item_Count(const Tavrin_X9_Writer* writer);

/**
 * Writes the file to `path`: under a temporary name in the same folder, then
 * renamed over `path`. A failed write removes the temporary file and leaves
 * whatever stood at `path`. The writer stays open (it may write again).
 */
TAVRIN_X9_API int Tavrin_X9_Writer_Write(Tavrin_X9_Writer* writer, const char* path, char* error, size_t error_size);

/** Frees the writer (NULL is allowed). */
TAVRIN_X9_API void Tavrin_X9_Writer_Free(Tavrin_X9_Writer* writer);

/** Severity of a finding. */
enum Tavrin_X9_Severity {
    TAVRIN_X9_ERROR = 1,  /**< the file would be rejected */
    TAVRIN_X9_WARNING = 2 /**< acceptable or not depending on the receiver's profile */
};

/** Character set of a file, as detected. */
enum Tavrin_X9_Encoding {
    TAVRIN_X9_ENCODING_UNKNOWN = 0, /**< not detected (the first record is not a file header) */
    TAVRIN_X9_ENCODING_EBCDIC = 1,  /**< EBCDIC, code page 037 */
    TAVRIN_X9_ENCODING_ASCII = 2    /**< ASCII */
};

/** One finding of the checker. Texts live as long as the report. */
typedef struct Tavrin_X9_Finding {
    int severity;        /**< a Tavrin_X9_Severity */
    size_t record_index; /**< 1-based index of the record (0: the file as a whole) */
    uint64_t offset;     /**< byte offset of the record in the file (its length prefix, if any) */
    int record_type;     /**< the record's type (1 .. 99), or -1 when unknown */
    const char* field;   /**< "f7 Item Amount" or the like; empty when the finding is about the whole record */
    const char* message; /**< what is wrong */
} Tavrin_X9_Finding;

/** What a report found in a file. */
typedef struct Tavrin_X9_Summary {
    size_t errors;        /**< findings that reject the file */
    size_t warnings;      /**< findings that depend on a profile */
    size_t records;       /**< records read */
    size_t cash_letters;  /**< type 10 records */
    size_t bundles;       /**< type 20 records */
    size_t items;         /**< type 25 records */
    size_t images;        /**< type 52 records with image data */
    uint64_t total_cents; /**< sum of the items' amounts */
    int encoding;         /**< a Tavrin_X9_Encoding */
    int length_prefixed;  /**< nonzero when records carry the 4-byte length prefix */
} Tavrin_X9_Summary;

/** One item as read back. Texts and image bytes live as long as the report. */
typedef struct Tavrin_X9_Read_Item {
    size_t record_index;        /**< index of its check detail record */
    size_t cash_letter;         /**< 1-based cash letter it is in */
    size_t bundle;              /**< 1-based bundle within the file */
    const char* routing;        /**< the 9 routing digits as written (fields 4 and 5) */
    const char* on_us;          /**< the on-us field, blanks trimmed */
    const char* aux_on_us;      /**< the auxiliary on-us field, blanks trimmed */
    const char* epc;            /**< external processing code, or empty */
    const char* sequence;       /**< the 15-character item sequence number, as written */
    int64_t amount_cents;       /**< the amount; -1 when the field is not numeric */
    int micr_valid;             /**< field 11 (0 when blank or not a digit) */
    const unsigned char* front; /**< the front view's image bytes, or NULL */
    size_t front_size;          /**< their count */
    const unsigned char* back;  /**< the back view's image bytes, or NULL */
    size_t back_size;           /**< their count */
} Tavrin_X9_Read_Item;

/** The checker's report on one file. */
typedef struct Tavrin_X9_Report Tavrin_X9_Report;

/**
 * Reads and checks the file at `path`. Returns NULL only when the file cannot
 * be read or memory runs out (the reason in `error`); a malformed file gives a
 * report with findings.
 */
TAVRIN_X9_API Tavrin_X9_Report* Tavrin_X9_Check_File(const char* path, char* error, size_t error_size);

/** Checks `size` bytes in memory; the report keeps its own copy. NULL only on a null pointer or no memory. */
TAVRIN_X9_API Tavrin_X9_Report* Tavrin_X9_Check_Bytes(const unsigned char* data, size_t size);

/** Fills `summary`; returns TAVRIN_X9_OK, or TAVRIN_X9_BAD_ARGUMENT on a null pointer. */
TAVRIN_X9_API int Tavrin_X9_Report_Summary(const Tavrin_X9_Report* report, Tavrin_X9_Summary* summary);

/** Number of findings (errors and warnings, in file order). */
TAVRIN_X9_API size_t Tavrin_X9_Report_Finding_Count(const Tavrin_X9_Report* report);

/** Fills `finding` with finding `index` (0-based); TAVRIN_X9_BAD_ARGUMENT when out of range. */
TAVRIN_X9_API int Tavrin_X9_Report_Finding(const Tavrin_X9_Report* report, size_t index, Tavrin_X9_Finding* finding);

/** Number of items read (check detail records). */
TAVRIN_X9_API size_t Tavrin_X9_Report_Item_Count(const Tavrin_X9_Report* report);

/** Fills `item` with item `index` (0-based); TAVRIN_X9_BAD_ARGUMENT when out of range. */
TAVRIN_X9_API int Tavrin_X9_Report_Item(const Tavrin_X9_Report* report, size_t index, Tavrin_X9_Read_Item* item);

/** Frees the report (NULL is allowed). */
TAVRIN_X9_API void Tavrin_X9_Report_Free(Tavrin_X9_Report* report);

/** The library's version, "1.0.0" or the like. */
TAVRIN_X9_API const char* Tavrin_X9_Version(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TAVRIN_X9_H */
