#include "dialog_units.h"

#include <QFontMetrics>

#include <cstdlib>

namespace tavrin::testapp {

namespace {
// The framework measures the average width over the 52 Latin letters.
constexpr const char* measured_letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int measured_count = 52;
} // namespace

dialog_base_units base_units_of(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(QString::fromLatin1(measured_letters));
    // Half-letter rounding of letters / 52, in integers as the framework does it.
    const int average = (letters / (measured_count / 2) + 1) / 2;
    return {average, metrics.height()};
}

int scale_rounded(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    const long long magnitude = (std::llabs(product) + std::llabs(c) / 2) / std::llabs(c);
    return static_cast<int>((product < 0) != (c < 0) ? -magnitude : magnitude);
}

QRect to_pixels(const dialog_units_rect& r, dialog_base_units base) {
    // Place and size each converted on its own, as the framework creates controls.
    return {scale_rounded(r.x, base.x, 4), scale_rounded(r.y, base.y, 8), scale_rounded(r.width, base.x, 4),
            scale_rounded(r.height, base.y, 8)};
}

QSize to_pixels(int width, int height, dialog_base_units base) {
    return {scale_rounded(width, base.x, 4), scale_rounded(height, base.y, 8)};
}

} // namespace tavrin::testapp
