// Dialog units to pixels, from the dialog font's own metrics, as the dialog
// framework of the template's origin converts them: a horizontal unit is a
// quarter of the font's average character width, a vertical unit an eighth
// of its character height, so the layout keeps its proportions whatever the
// screen and font size.
#pragma once

#include "dialog_template.h"

#include <QFont>
#include <QRect>
#include <QSize>

namespace tavrin::testapp {

// The font's average character width and height in pixels.
struct dialog_base_units {
    int x;
    int y;
};

dialog_base_units base_units_of(const QFont& font);

// a * b / c rounded to the nearest integer, halves away from zero, as the
// framework's conversion rounds.
int scale_rounded(int a, int b, int c);

QRect to_pixels(const dialog_units_rect& r, dialog_base_units base);
QSize to_pixels(int width, int height, dialog_base_units base);

} // namespace tavrin::testapp
