/* Writes a one-cheque image cash letter from a profile and the cheque's two
 * TIFF G4 files, then checks the file as a receiving bank would and prints
 * its summary and findings. Uses tavrin_x9 alone: no scanner is needed.
 *
 *   x9_cash_letter PROFILE.json FRONT.tif BACK.tif OUT.x9
 *
 * With the demo cheque's images (tavrin-scan --virtual builtin scan
 * --formats g4) and examples/branch-batch/profile.json.
 */
#include "tavrin_x9.h"

#include <stdio.h>
#include <stdlib.h>

/* The whole of a file in memory (NUL-terminated, for the profile's text). */
static unsigned char* read_all(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) return NULL;
    size_t room = 4096, used = 0;
    unsigned char* data = malloc(room);
    size_t n;
    while (data != NULL && (n = fread(data + used, 1, room - used - 1, f)) > 0) {
        used += n;
        if (room - used < 2) {
            unsigned char* bigger = realloc(data, room * 2);
            if (bigger == NULL) free(data);
            data = bigger;
            room *= 2;
        }
    }
    if (data != NULL && ferror(f)) {
        free(data);
        data = NULL;
    }
    fclose(f);
    if (data == NULL) return NULL;
    data[used] = '\0';
    *size = used;
    return data;
}

static int write_and_check(const char* profile_json, const unsigned char* front, size_t front_size,
                           const unsigned char* back, size_t back_size, const char* out) {
    char err[256];
    Tavrin_X9_Writer* w = Tavrin_X9_Writer_Open(profile_json, err, sizeof err);
    if (w == NULL) {
        fprintf(stderr, "profile refused: %s\n", err);
        return 1;
    }
    Tavrin_X9_Item it = {0};
    it.routing = "021000021";
    it.on_us = "12345678/";
    it.aux_on_us = "001234";
    it.has_amount = 1;
    it.amount_cents = 12500;
    it.micr_valid = TAVRIN_X9_MICR_GOOD;
    it.front_tiff = front;
    it.front_tiff_size = front_size;
    it.back_tiff = back;
    it.back_tiff_size = back_size;
    if (Tavrin_X9_Writer_Add_Item(w, &it, err, sizeof err) != TAVRIN_X9_OK) {
        fprintf(stderr, "cheque refused: %s\n", err);
        Tavrin_X9_Writer_Free(w);
        return 1;
    }
    int written = Tavrin_X9_Writer_Write(w, out, err, sizeof err);
    Tavrin_X9_Writer_Free(w);
    if (written != TAVRIN_X9_OK) {
        fprintf(stderr, "not written: %s\n", err);
        return 1;
    }

    Tavrin_X9_Report* r = Tavrin_X9_Check_File(out, err, sizeof err);
    if (r == NULL) {
        fprintf(stderr, "cannot check %s: %s\n", out, err);
        return 1;
    }
    Tavrin_X9_Summary s;
    Tavrin_X9_Report_Summary(r, &s);
    printf("%s: items %zu, total %llu cents, images %zu, errors %zu, warnings %zu\n", out, s.items,
           (unsigned long long)s.total_cents, s.images, s.errors, s.warnings);
    for (size_t i = 0; i < Tavrin_X9_Report_Finding_Count(r); ++i) {
        Tavrin_X9_Finding f;
        Tavrin_X9_Report_Finding(r, i, &f);
        printf("  %s: record %zu %s: %s\n", f.severity == TAVRIN_X9_ERROR ? "error" : "warning", f.record_index,
               f.field, f.message);
    }
    Tavrin_X9_Report_Free(r);
    return s.errors == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s PROFILE.json FRONT.tif BACK.tif OUT.x9\n", argv[0]);
        return 2;
    }
    size_t profile_size = 0, front_size = 0, back_size = 0;
    unsigned char* profile = read_all(argv[1], &profile_size);
    unsigned char* front = read_all(argv[2], &front_size);
    unsigned char* back = read_all(argv[3], &back_size);
    int rc = 1;
    if (profile == NULL || front == NULL || back == NULL)
        fprintf(stderr, "cannot read %s\n", profile == NULL ? argv[1] : front == NULL ? argv[2] : argv[3]);
    else
        rc = write_and_check((const char*)profile, front, front_size, back, back_size, argv[4]);
    free(profile);
    free(front);
    free(back);
    return rc;
}
