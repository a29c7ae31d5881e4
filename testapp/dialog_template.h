// The main dialog as a template: one row per control, with its number, kind,
// text, place and size in dialog units and its styles, in the order the
// dialog creates them. The dialog is built from this table alone.
#pragma once

#include <array>

namespace tavrin::testapp {

// Controls that the program never addresses have no number.
inline constexpr int no_number = -1;

enum class control_kind {
    push_button,
    picture_button, // shows a bitmap instead of its text
    edit,           // single line, border, horizontal auto-scroll
    label,          // left-aligned static text naming an edit field
    group_box,
    picture, // static bitmap (the logo), as large as its bitmap whatever the template says
    text,    // left-aligned static text
};

// Styles beyond what a kind implies.
enum control_style : unsigned {
    plain = 0,
    default_button = 1U << 0, // the button Enter presses
    sunken_edge = 1U << 1,    // a client edge around the control
    modal_frame = 1U << 2,    // a raised outer frame
    read_only = 1U << 3,      // an edit field the user cannot change
};

// Position and size in dialog units.
struct dialog_units_rect {
    int x;
    int y;
    int width;
    int height;
};

struct control_template {
    int number;
    control_kind kind;
    const char* text;
    dialog_units_rect at;
    unsigned styles;
    int names = no_number; // static text: the control it names (its accessible name)
};

struct dialog_header {
    const char* caption;
    int width; // client area, dialog units
    int height;
    const char* font_family; // stands in for "MS Sans Serif"
    int font_points;
};

inline constexpr dialog_header main_dialog{"tavrin_dll_test_app", 640, 419, "DejaVu Sans", 8};

// Bitmap resource 129, the maker's logo, and icon resource 128.
inline constexpr const char* logo_resource = ":/testapp/logo.png";
inline constexpr const char* icon_resource = ":/testapp/icon.png";
inline constexpr const char* small_icon_resource = ":/testapp/icon16.png";

using ck = control_kind;

// clang-format off
inline constexpr auto main_dialog_controls = std::to_array<control_template>({
    // Group boxes first, so that the fields they surround lie above them.
    {1039, ck::group_box, "micr results",        {7, 104, 207, 168},   plain},
    {1038, ck::group_box, "scanner info",        {240, 106, 207, 166}, plain},
    {1050, ck::group_box, "scanner statistics",  {472, 106, 161, 166}, plain},

    // Buttons
    {1,    ck::push_button, "OK",              {583, 7, 50, 14},   default_button},
    {2,    ck::push_button, "Cancel",          {583, 23, 50, 14},  plain},
    {1000, ck::push_button, "PRINT",           {407, 44, 39, 18},  plain},
    {1001, ck::push_button, "MICR",            {408, 68, 39, 17},  plain},
    {1019, ck::push_button, "RESET",           {593, 71, 40, 17},  plain},
    {1053, ck::push_button, "SCAN",            {354, 68, 40, 18},  plain},
    {1054, ck::push_button, "SCAN/MICR",       {461, 68, 52, 17},  plain},
    {1055, ck::push_button, "SCAN/MICR/PRINT", {462, 44, 72, 17},  plain},
    {1061, ck::push_button, "GET STATUS",      {523, 239, 57, 20}, plain},
    {1056, ck::picture_button, "Button4",      {7, 284, 296, 114},   sunken_edge},
    {1057, ck::picture_button, "",             {337, 285, 296, 113}, sunken_edge},

    // Text fields, each after its label: label, field.
    {1014, ck::label, "MICR",             {15, 124, 23, 8},    plain, 1002},
    {1002, ck::edit,  "",                 {39, 121, 164, 13},  plain},
    {1009, ck::label, "BANK",             {15, 144, 21, 10},   plain, 1006},
    {1006, ck::edit,  "",                 {39, 143, 91, 12},   plain},
    {1013, ck::label, "ROUTING #",        {15, 165, 44, 10},   plain, 1012},
    {1012, ck::edit,  "",                 {63, 164, 67, 12},   plain},
    {1010, ck::label, "ACCT",             {22, 185, 20, 9},    plain, 1007},
    {1007, ck::edit,  "",                 {46, 183, 84, 13},   plain},
    {1016, ck::label, "AMOUNT",           {33, 206, 33, 10},   plain, 1015},
    {1015, ck::edit,  "",                 {69, 204, 58, 13},   plain},
    {1011, ck::label, "CHECK #",          {25, 222, 32, 9},    plain, 1008},
    {1008, ck::edit,  "",                 {61, 222, 65, 12},   plain},
    {1018, ck::label, "AUX ONUS",         {26, 246, 39, 11},   plain, 1017},
    {1017, ck::edit,  "",                 {70, 246, 57, 12},   plain},
    {1021, ck::label, "MODEL",            {251, 121, 29, 10},  plain, 1020},
    {1020, ck::edit,  "",                 {285, 118, 154, 12}, plain},
    {1023, ck::label, "MODEL NAME",       {250, 137, 52, 10},  plain, 1022},
    {1022, ck::edit,  "",                 {305, 135, 134, 12}, plain},
    {1024, ck::label, "FIRMWARE VERSION", {250, 153, 75, 11},  plain, 1025},
    {1025, ck::edit,  "",                 {331, 153, 107, 12}, plain},
    {1027, ck::label, "FONT VERSION",     {250, 169, 58, 9},   plain, 1026},
    {1026, ck::edit,  "",                 {310, 169, 128, 12}, plain},
    {1031, ck::label, "MANUFACTURER",     {251, 185, 67, 10},  plain, 1029},
    {1029, ck::edit,  "",                 {324, 185, 114, 13}, plain},
    {1030, ck::label, "TEMP STRING",      {252, 202, 53, 11},  plain, 1028},
    {1028, ck::edit,  "",                 {311, 201, 126, 13}, plain},
    {1033, ck::label, "USER STRING #1",   {252, 218, 66, 9},   plain, 1032},
    {1032, ck::edit,  "",                 {322, 218, 115, 12}, plain},
    {1035, ck::label, "USER STRING #2",   {253, 235, 68, 11},  plain, 1034},
    {1034, ck::edit,  "",                 {322, 234, 115, 12}, plain},
    {1037, ck::label, "FACTORY STRING",   {252, 251, 73, 9},   plain, 1036},
    {1036, ck::edit,  "",                 {329, 250, 107, 12}, plain},
    {1041, ck::label, "# POR",            {483, 130, 26, 11},  plain, 1040},
    {1040, ck::edit,  "",                 {513, 130, 112, 12}, plain},
    {1043, ck::label, "# INK-DOTS",       {483, 148, 44, 10},  plain, 1042},
    {1042, ck::edit,  "",                 {531, 146, 94, 12},  plain},
    {1045, ck::label, "# FORMS",          {483, 165, 35, 9},   plain, 1044},
    {1044, ck::edit,  "",                 {521, 164, 103, 12}, plain},
    {1047, ck::label, "# MICR DOCS",      {483, 181, 50, 10},  plain, 1046},
    {1046, ck::edit,  "",                 {539, 180, 86, 12},  plain},
    {1049, ck::label, "# SCAN DOCS",      {483, 199, 52, 8},   plain, 1048},
    {1048, ck::edit,  "",                 {541, 197, 85, 12},  plain},
    {1052, ck::label, "MECH STATUS",      {485, 215, 54, 10},  plain, 1051},
    {1051, ck::edit,  "",                 {541, 214, 85, 13},  plain},
    {1059, ck::label, "DLL Version",      {154, 27, 41, 11},   plain, 1058},
    {1058, ck::edit,  "",                 {199, 26, 46, 12},   plain},
    // Where the images go, under the logo; the user cannot change it.
    {1062, ck::label, "IMAGES FOLDER",    {22, 73, 58, 10},    plain, 1060},
    {1060, ck::edit,  "",                 {82, 71, 264, 12},   read_only},

    // Other static controls; a caption under a picture button names it.
    {no_number, ck::picture, "", {22, 20, 125, 42}, sunken_edge | modal_frame},
    {no_number, ck::text, "FRONT   Click on image to enlarge", {20, 404, 140, 8},   plain, 1056},
    {no_number, ck::text, "BACK   Click on image to enlarge",  {352, 401, 117, 11}, plain, 1057},
});
// clang-format on

} // namespace tavrin::testapp
