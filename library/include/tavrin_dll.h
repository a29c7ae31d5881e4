/**
 * @file tavrin_dll.h
 * tavrin_dll: driver library for the Tavrin USB desktop cheque scanner.
 *
 * Valid C (C99 and later) and C++. Every record crosses the boundary by
 * pointer; the caller owns it and the library only reads or fills it during
 * the call. A null pointer argument gives the function's failure result and
 * touches nothing (Init_Scanner's NULL means "no notices"). No function of
 * this library throws or, unless TAVRIN_DEBUG=1 is set in the environment
 * when the library is loaded (then one line per event goes to standard
 * error), prints or logs: results are the only report. The one exception:
 * a scenario file named in TAVRIN_VIRTUAL_SCANNER that is refused is
 * reported in one line on standard error when the library first looks for a
 * scanner (Init_Scanner or Get_Scanner_Power_State), TAVRIN_DEBUG or not.
 *
 * Threads: calls from several threads are safe. Every function that talks to
 * the scanner or uses what the library stores (validation text, image format,
 * captured document) holds one library-wide lock for the whole call, so such
 * calls run one at a time: a call waits for the one in progress, which may
 * take as long as that call's transfers. Parse_MICR, Get_DLL_Version,
 * Get_Scanner_Capabilities, Set_Scanner_Parameters and fnTavrin_dll share
 * nothing and take no lock.
 *
 * Integer widths: every integer in these signatures is 32-bit signed.
 */
#ifndef TAVRIN_DLL_H
#define TAVRIN_DLL_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <stddef.h>
#include <stdint.h>
#endif

#if defined(_WIN32)
#define TAVRIN_API __declspec(dllimport)
#elif defined(TAVRIN_BUILDING_LIBRARY)
#define TAVRIN_API __attribute__((visibility("default")))
#else
#define TAVRIN_API
#endif

#ifdef __cplusplus
#define TAVRIN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define TAVRIN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Named numbers of the interface. Enumerations, so C89 compilers take them
 * too; each is an int and passes unchanged as an int32_t argument. */

/** File types of scan_fmt.file_type. */
enum Tavrin_File_Type {
    TAVRIN_FILE_RAW = 0,     /**< raw capture, .raw */
    TAVRIN_FILE_BMP = 16,    /**< 1/4-scale 8-bit grey preview, .bmp */
    TAVRIN_FILE_TIFF = 32,   /**< TIFF, uncompressed 1-bit, .tif */
    TAVRIN_FILE_TIFF_G4 = 33 /**< TIFF, CCITT G4, .tif */
};

/** Side counts of scan_fmt.sides. */
enum Tavrin_Sides {
    TAVRIN_SIDES_FRONT = 1, /**< front only */
    TAVRIN_SIDES_BOTH = 2   /**< front and back */
};

/** Document commands of Scanner_Cmd. */
enum Tavrin_Command {
    TAVRIN_CMD_PRINT = 1,          /**< print the validation text */
    TAVRIN_CMD_MICR = 2,           /**< read the MICR line only */
    TAVRIN_CMD_SCAN = 4,           /**< scan front and back */
    TAVRIN_CMD_SCAN_MICR = 6,      /**< read the MICR line and scan */
    TAVRIN_CMD_SCAN_MICR_PRINT = 7 /**< read the MICR line, print and scan */
};

/** Information types of Get_Scanner_Info. */
enum Tavrin_Info_Type {
    TAVRIN_INFO_MODEL = 0,            /**< model */
    TAVRIN_INFO_MODEL_NAME = 1,       /**< model name */
    TAVRIN_INFO_FIRMWARE_VERSION = 2, /**< firmware version */
    TAVRIN_INFO_FONT_VERSION = 3,     /**< font version */
    TAVRIN_INFO_7 = 7,                /**< information 7 */
    TAVRIN_INFO_9 = 9,                /**< information 9 */
    TAVRIN_INFO_12 = 12,              /**< information 12 */
    TAVRIN_INFO_13 = 13,              /**< information 13 */
    TAVRIN_INFO_14 = 14               /**< information 14 */
};

/** Sizes of Get_Scanner_Info's buffer. */
enum Tavrin_Info_Buffer {
    TAVRIN_INFO_BUFFER_SIZE = 257, /**< bytes the caller's buffer must hold */
    TAVRIN_INFO_TEXT_OFFSET = 3    /**< where the text starts in the buffer */
};

/** Counter types of Get_Scanner_Statistics. */
enum Tavrin_Statistic {
    TAVRIN_STAT_POWER_ON_RESETS = 0,   /**< power-on resets */
    TAVRIN_STAT_INK_DOTS = 9,          /**< ink dots printed */
    TAVRIN_STAT_FORMS = 11,            /**< forms */
    TAVRIN_STAT_MICR_DOCUMENTS = 16,   /**< documents whose MICR line was read */
    TAVRIN_STAT_SCANNED_DOCUMENTS = 24 /**< documents scanned */
};

/** Results of Get_Scanner_Power_State. */
enum Tavrin_Power_Change {
    TAVRIN_POWER_NO_CHANGE = 0, /**< no change */
    TAVRIN_POWER_ONLINE = 1,    /**< the scanner came online */
    TAVRIN_POWER_OFFLINE = 2    /**< the scanner went offline */
};

/** MICR statuses of Scan_Results.micr_status and MICR_Parsed.micr_status,
 * and the lengths of the texts. */
enum Tavrin_Micr {
    TAVRIN_MICR_GOOD = '0',     /**< a good read */
    TAVRIN_MICR_TOO_LONG = 'L', /**< a good read longer than micr_text holds */
    TAVRIN_MICR_LINE_MAX = 79,  /**< longest line Parse_MICR splits */
    TAVRIN_VALIDATION_MAX = 80  /**< longest validation text */
};

/** Device-change notice target. Pass a pointer to one of these as the window
 * handle of Init_Scanner (or NULL for no notices). While the registration is
 * alive the library calls device_changed(context) from its own monitor thread
 * whenever a scanner-vendor USB device arrives or leaves, never while holding
 * the library's lock. The callback must only hand the notice over to the
 * client's own thread without waiting for it (post an event, write to a
 * pipe); the client then calls Get_Scanner_Power_State from there. It must
 * not call the library, nor wait for a thread that may be inside the library:
 * Init_Scanner and Get_Scanner_Power_State wait for a callback in progress
 * before they withdraw its registration. The record must stay valid until
 * the next Init_Scanner or library unload. */
typedef struct Tavrin_Device_Notify {
    void (*device_changed)(void* context); /**< called with context on each arrival or removal */
    void* context;                         /**< handed to device_changed unchanged */
} Tavrin_Device_Notify;

/** Filled by Scanner_Cmd. Fields a command does not write keep the caller's
 * values, so clear the record before the call when that matters. */
typedef struct Scan_Results {
    int32_t command;          /**< the command passed to Scanner_Cmd */
    int32_t option;           /**< the option passed, stored unchanged */
    int32_t scan_code;        /**< byte 3 of the scan answer; 'p' when good */
    int32_t spare1[2];        /**< never written */
    int32_t image_columns;    /**< column count C, after a successful capture */
    int32_t sides_scanned;    /**< 2 once front and back were captured */
    int32_t scan_columns;     /**< column count C of the scan answer */
    int32_t spare2;           /**< never written */
    int32_t answer_byte7;     /**< byte 7 of the scan answer */
    int32_t answer_byte8;     /**< byte 8 of the scan answer */
    int32_t transfer_columns; /**< whole columns in the fetched image */
    int32_t column_pixels;    /**< pixels per column, a multiple of 8 */
    int32_t micr_status;      /**< MICR read status: '0' a good read; 'L' a good
                                 read whose line is longer than micr_text holds
                                 (refused whole, never cut); any other value is
                                 the scanner's own status */
    char micr_text[160];      /**< MICR line; empty unless micr_status is '0' */
} Scan_Results;

/** Filled by Parse_MICR. micr_status is set by the caller; each text slot
 * holds at most 31 characters and its terminating zero. */
typedef struct MICR_Parsed {
    int32_t micr_status;   /**< '0' (48) or Parse_MICR refuses the line */
    int32_t check_type;    /**< 1 no auxiliary on-us field, 2 one was found */
    char micr_text[80];    /**< the line as passed */
    char routing[32];      /**< between the first two transit symbols */
    char account[32];      /**< symbols shown as - a t o */
    char check_number[32]; /**< check (serial) number */
    char bank[32];         /**< characters 5 to 8 of a 9-character routing */
    char aux_onus[32];     /**< auxiliary on-us field */
    char amount[32];       /**< between the first two amount symbols */
    char epc;              /**< external processing code digit, or 0 */
} MICR_Parsed;

/** Image file format for Write_Data_Files. */
typedef struct scan_fmt {
    int32_t file_type; /**< 0 raw, 16 BMP, 32 TIFF, 33 TIFF G4 */
    int32_t sides;     /**< 1 front only, 2 front and back */
} scan_fmt;

/** Filled by Get_Scanner_Capabilities with fixed values. */
typedef struct CapScanner {
    int32_t cap_1;         /**< largest side count: 2 */
    int32_t cap_2;         /**< 0 */
    int32_t cap_3;         /**< bits per pixel: 1 */
    int32_t x_dpi;         /**< 200 */
    int32_t y_dpi;         /**< 200 */
    int32_t sensor_pixels; /**< 832 */
    int32_t cap_7;         /**< 3500 */
    int32_t cap_8;         /**< 1 */
    int32_t cap_9;         /**< 1 */
    int32_t cap_10;        /**< 0 */
    int32_t cap_11;        /**< 0 */
} CapScanner;

/** The library defines no fields for this record and never reads it. */
typedef struct ScanParameters ScanParameters;

/** Opens the first supported scanner; 1 found and opened, 0 not. notify is
 * NULL or a Tavrin_Device_Notify record for device-change notices. */
TAVRIN_API int32_t Init_Scanner(void* notify);
/** Sends the reset command; 1 taken by the scanner, 0 not (or none open). */
TAVRIN_API int32_t Reset_Scanner(void);
/** Reopens the scanner; 0 no change, 1 came online, 2 went offline. */
TAVRIN_API int32_t Get_Scanner_Power_State(void);
/** Information text of a type (0 model, 1 model name, 2 firmware version,
 * 3 font version, 7, 9, 12, 13, 14); 1 read, 0 not. On success text+3 holds
 * the zero-terminated text. The buffer must hold 257 bytes. */
TAVRIN_API int32_t Get_Scanner_Info(int32_t type, char* text);
/** Counter of a type (0 power-on resets, 9 ink dots, 11 forms, 16 MICR
 * documents, 24 scanned documents) into *value; 1 read, 0 not. */
TAVRIN_API int32_t Get_Scanner_Statistics(int32_t type, int32_t* value);
/** Mechanical status byte into *status; type must be 0. 1 read, 0 not. */
TAVRIN_API int32_t Get_Scanner_Status(int32_t type, int32_t* status);
/** Stores the validation text (at most 80 characters) for print commands. */
TAVRIN_API int32_t Set_Validation(const char* text);
/** Document commands: 1 print, 2 MICR, 4 scan, 6 scan with MICR,
 * 7 scan with MICR and print; 1 done, 0 failed or not a command. option is
 * stored in results and otherwise not used. A scanning command (4, 6, 7) that
 * fails leaves no document for Write_Data_Files, even when its MICR line was
 * good. */
TAVRIN_API int32_t Scanner_Cmd(int32_t command, int32_t option, Scan_Results* results);
/** Stores the file type and sides for Write_Data_Files; 1 valid, 0 not (a
 * stored invalid format makes Write_Data_Files write nothing). */
TAVRIN_API int32_t Set_Image_Data_Format(const scan_fmt* format);
/** Writes folder+prefix+number+suffix+extension (.raw, .bmp, .tif) for each
 * side of the document the last scanning command captured, in the format of
 * the last Set_Image_Data_Format; any number of times, in any formats.
 *
 * Names: the parts are joined exactly as given, nothing added or checked: a
 * folder needs its trailing slash ("out/"), and what a part holds ("..", a
 * "/") is the caller's to vouch for. The whole name, folder included, holds
 * at most 255 characters; a longer one fails (3 / 2 or -2). Every file is
 * written under a temporary name in its folder and renamed over the name only
 * when complete, so a failed write keeps the earlier file of that name.
 *
 * Results:
 *  0  every file written;
 *  1  nothing written: the stored format is not valid, a name part is NULL,
 *     or no document is held (nothing scanned yet, or the last scanning
 *     command failed);
 *  3 / 2  the front / back raw or BMP file could not be written (also a BMP
 *     side without preview rows: all black below its margin, or fewer than 8
 *     columns); after 2 the front file is already written;
 *  negative: a TIFF file could not be written, from the first side that
 *     failed: the front (then nothing is written for the back) or, when the
 *     front file was written, the back. -1 no rows below the side's margin,
 *     -2 name longer than 255 characters, -3 no file can be made in the
 *     folder, -4 the TIFF library refused the picture, -5 writing, closing or
 *     renaming failed. */
TAVRIN_API int32_t Write_Data_Files(const char* folder, const char* prefix, const char* number,
                                    const char* front_suffix, const char* back_suffix);
/** Splits a MICR line; micr_line may point at parsed->micr_text. 0 and the
 * record untouched unless parsed->micr_status is '0' (so 'L' is refused). */
TAVRIN_API int32_t Parse_MICR(const char* micr_line, int32_t reserved, MICR_Parsed* parsed);
/** Writes "1.18" and its terminating zero (5 bytes); 1, or 0 for NULL. */
TAVRIN_API int32_t Get_DLL_Version(char* text);
/** Fills the record with fixed values; returns 0. */
TAVRIN_API int32_t Get_Scanner_Capabilities(CapScanner* caps);
/** Ignores its argument; returns 0. */
TAVRIN_API int32_t Set_Scanner_Parameters(ScanParameters* parameters);
/** Returns 42. */
TAVRIN_API int32_t fnTavrin_dll(void);

/** Reads 0; the library never uses it. */
TAVRIN_API extern int32_t nTavrin_dll;

#ifdef __cplusplus
} /* extern "C" */

/** Carries nothing; kept for clients that bind to it. */
class TAVRIN_API CTavrin_dll {
public:
    CTavrin_dll();                                    /**< does nothing */
    CTavrin_dll& operator=(const CTavrin_dll& other); /**< returns *this */
};
#endif

/* Record layouts are part of the interface: callers built separately rely on
 * every size and offset below. */
TAVRIN_STATIC_ASSERT(sizeof(int32_t) == 4, "32-bit int");
TAVRIN_STATIC_ASSERT(sizeof(Tavrin_Device_Notify) == 2 * sizeof(void*), "Tavrin_Device_Notify size");
TAVRIN_STATIC_ASSERT(offsetof(Tavrin_Device_Notify, context) == sizeof(void*), "Tavrin_Device_Notify.context");

TAVRIN_STATIC_ASSERT(sizeof(Scan_Results) == 216, "Scan_Results size");
TAVRIN_STATIC_ASSERT(offsetof(Scan_Results, command) == 0, "Scan_Results.command");
TAVRIN_STATIC_ASSERT(offsetof(Scan_Results, option) == 4, "Scan_Results.option");
TAVRIN_STATIC_ASSERT(offsetof(Scan_Results, scan_code) == 8, "Scan_Results.scan_code");
TAVRIN_STATIC_ASSERT(offsetof(Scan_Results, spare1) == 12, "Scan_Results.spare1");
TAVRIN_STATIC_ASSERT(offsetof(Scan_Results, image_columns) == 20, "Scan_Results.image_columns");
TAVRIN_STATIC_ASSERT(offsetof(Scan_Results, sides_scanned) == 24, "Scan_Results.sides_scanned");
TAVRIN_STATIC_ASSERT(offsetof(Scan_Results, scan_columns) == 28, "Scan_Results.scan_columns");
TAVRIN_STATIC_ASSERT(offsetof(Scan_Results, spare2) == 32, "Scan_Results.spare2");
TAVRIN_STATIC_ASSERT(offsetof(Scan_Results, answer_byte7) == 36, "Scan_Results.answer_byte7");
TAVRIN_STATIC_ASSERT(offsetof(Scan_Results, answer_byte8) == 40, "Scan_Results.answer_byte8");
TAVRIN_STATIC_ASSERT(offsetof(Scan_Results, transfer_columns) == 44, "Scan_Results.transfer_columns");
TAVRIN_STATIC_ASSERT(offsetof(Scan_Results, column_pixels) == 48, "Scan_Results.column_pixels");
TAVRIN_STATIC_ASSERT(offsetof(Scan_Results, micr_status) == 52, "Scan_Results.micr_status");
TAVRIN_STATIC_ASSERT(offsetof(Scan_Results, micr_text) == 56, "Scan_Results.micr_text");

TAVRIN_STATIC_ASSERT(sizeof(MICR_Parsed) == 284, "MICR_Parsed size");
TAVRIN_STATIC_ASSERT(offsetof(MICR_Parsed, micr_status) == 0, "MICR_Parsed.micr_status");
TAVRIN_STATIC_ASSERT(offsetof(MICR_Parsed, check_type) == 4, "MICR_Parsed.check_type");
TAVRIN_STATIC_ASSERT(offsetof(MICR_Parsed, micr_text) == 8, "MICR_Parsed.micr_text");
TAVRIN_STATIC_ASSERT(offsetof(MICR_Parsed, routing) == 88, "MICR_Parsed.routing");
TAVRIN_STATIC_ASSERT(offsetof(MICR_Parsed, account) == 120, "MICR_Parsed.account");
TAVRIN_STATIC_ASSERT(offsetof(MICR_Parsed, check_number) == 152, "MICR_Parsed.check_number");
TAVRIN_STATIC_ASSERT(offsetof(MICR_Parsed, bank) == 184, "MICR_Parsed.bank");
TAVRIN_STATIC_ASSERT(offsetof(MICR_Parsed, aux_onus) == 216, "MICR_Parsed.aux_onus");
TAVRIN_STATIC_ASSERT(offsetof(MICR_Parsed, amount) == 248, "MICR_Parsed.amount");
TAVRIN_STATIC_ASSERT(offsetof(MICR_Parsed, epc) == 280, "MICR_Parsed.epc");
TAVRIN_STATIC_ASSERT(TAVRIN_MICR_LINE_MAX + 1 == sizeof(((MICR_Parsed*)0)->micr_text),
                     "MICR_Parsed.micr_text holds the longest line");

TAVRIN_STATIC_ASSERT(sizeof(scan_fmt) == 8, "scan_fmt size");
TAVRIN_STATIC_ASSERT(offsetof(scan_fmt, file_type) == 0, "scan_fmt.file_type");
TAVRIN_STATIC_ASSERT(offsetof(scan_fmt, sides) == 4, "scan_fmt.sides");

TAVRIN_STATIC_ASSERT(sizeof(CapScanner) == 44, "CapScanner size");
TAVRIN_STATIC_ASSERT(offsetof(CapScanner, cap_1) == 0, "CapScanner.cap_1");
TAVRIN_STATIC_ASSERT(offsetof(CapScanner, x_dpi) == 12, "CapScanner.x_dpi");
TAVRIN_STATIC_ASSERT(offsetof(CapScanner, y_dpi) == 16, "CapScanner.y_dpi");
TAVRIN_STATIC_ASSERT(offsetof(CapScanner, sensor_pixels) == 20, "CapScanner.sensor_pixels");
TAVRIN_STATIC_ASSERT(offsetof(CapScanner, cap_11) == 40, "CapScanner.cap_11");

#undef TAVRIN_STATIC_ASSERT

#endif /* TAVRIN_DLL_H */
