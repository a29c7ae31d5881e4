/* A client of tavrin_x9.h and libtavrin_x9.so alone: writes a one-cheque
 * cash letter to argv[1], checks it and reads its item back. */
#include "tavrin_x9.h"

#include <stdio.h>
#include <string.h>

static int fail(const char* what) {
    fprintf(stderr, "x9_public_test: %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: x9_public_test FILE");
    /* A tiny little-endian one-strip G4 TIFF: header, 6 entries, 4 strip bytes. */
    unsigned char tiff[8 + 2 + 6 * 12 + 4 + 4] = {'I', 'I', 42, 0, 8, 0, 0, 0, 6, 0};
    const unsigned short tags[6][2] = {{256, 100}, {257, 50}, {259, 4}, {273, 86}, {278, 50}, {279, 4}};
    for (int i = 0; i < 6; ++i) {
        unsigned char* e = tiff + 10 + i * 12;
        e[0] = (unsigned char)tags[i][0];
        e[1] = (unsigned char)(tags[i][0] >> 8);
        e[2] = 3;
        e[4] = 1;
        e[8] = (unsigned char)tags[i][1];
        e[9] = (unsigned char)(tags[i][1] >> 8);
    }
    char error[256];
    Tavrin_X9_Writer* w =
        Tavrin_X9_Writer_Open("{\"destination_routing\": \"987654320\", \"destination_name\": \"CLEARING BANK\","
                              " \"origin_routing\": \"123456780\", \"origin_name\": \"EXAMPLE BANK\"}",
                              error, sizeof error);
    if (w == NULL) return fail(error);
    Tavrin_X9_Item item;
    memset(&item, 0, sizeof item);
    item.routing = "021000021";
    item.on_us = "12345678/";
    item.has_amount = 1;
    item.amount_cents = 12500;
    item.micr_valid = TAVRIN_X9_MICR_GOOD;
    item.front_tiff = tiff;
    item.front_tiff_size = sizeof tiff;
    item.back_tiff = tiff;
    item.back_tiff_size = sizeof tiff;
    if (Tavrin_X9_Writer_Add_Item(w, &item, error, sizeof error) != TAVRIN_X9_OK) return fail(error);
    if (Tavrin_X9_Writer_Write(w, argv[1], error, sizeof error) != TAVRIN_X9_OK) return fail(error);
    Tavrin_X9_Writer_Free(w);

    Tavrin_X9_Report* r = Tavrin_X9_Check_File(argv[1], error, sizeof error);
    if (r == NULL) return fail(error);
    Tavrin_X9_Summary s;
    Tavrin_X9_Read_Item back;
    if (Tavrin_X9_Report_Summary(r, &s) != TAVRIN_X9_OK || s.errors != 0 || s.items != 1 || s.total_cents != 12500)
        return fail("the file does not check clean");
    if (Tavrin_X9_Report_Item(r, 0, &back) != TAVRIN_X9_OK || strcmp(back.routing, "021000021") != 0 ||
        back.front_size != sizeof tiff || memcmp(back.front, tiff, sizeof tiff) != 0)
        return fail("the item does not read back");
    Tavrin_X9_Report_Free(r);
    printf("tavrin_x9 %s: written and checked\n", Tavrin_X9_Version());
    return 0;
}
