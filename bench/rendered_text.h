// A page of dense rendered text for the benchmarks: lines of prose set in
// DejaVu Sans Mono at about 8 points (22 pixels at 200 dpi), drawn by Qt
// without antialiasing, as a typed or printed document reaches the sensor.
// Its runs are real letter shapes, which code differently from random dots.
#pragma once

#include "t6_pictures.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tavrin::bench {

// Upright rows, MSB first, a set bit black; `width` x `height` pixels.
inline image::t6_pictures::sample rendered_text(std::uint32_t width, std::uint32_t height) {
    // Qt draws text only with a GUI application; no display is needed.
    static std::unique_ptr<QGuiApplication> app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "bench";
        static char* argv[] = {name, nullptr};
        return std::make_unique<QGuiApplication>(argc, argv);
    }();
    QImage page(static_cast<int>(width), static_cast<int>(height), QImage::Format_Grayscale8);
    page.fill(Qt::white);
    {
        QPainter painter(&page);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        painter.setRenderHint(QPainter::Antialiasing, false);
        QFont font("DejaVu Sans Mono");
        font.setPixelSize(22);
        font.setStyleStrategy(QFont::NoAntialias);
        painter.setFont(font);
        painter.setPen(Qt::black);
        const QString words = QStringLiteral(
            "Pay to the order of the bearer the sum stated below, drawn on account 12345678 at the branch "
            "of the first national bank; endorsed for deposit only, 2027-01-03, teller 42, batch 0193. ");
        QString line;
        int at = 0;
        for (int y = 24; y < static_cast<int>(height); y += 26) {
            line.clear();
            while (line.size() < 200) {
                line += words.mid(at % static_cast<int>(words.size()), 37);
                at += 37;
            }
            painter.drawText(8, y, line);
        }
    }
    image::t6_pictures::sample s{width, height, std::vector<std::uint8_t>((width + 7) / 8 * height)};
    for (std::uint32_t y = 0; y < height; ++y) {
        const uchar* row = page.constScanLine(static_cast<int>(y));
        for (std::uint32_t x = 0; x < width; ++x) {
            if (row[x] < 128) s.set(y, x);
        }
    }
    return s;
}

} // namespace tavrin::bench
