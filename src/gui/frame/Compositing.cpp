#include <QImage>
#include <QRect>
#include <QRegion>
#include <QVector>
#include <QWidget>

#include "gui/frame/Compositing.h"

namespace bmr::gui {

void shapeWindow(QWidget& window, const QString& backgroundPath) {
    const QImage picture = QImage(backgroundPath).convertToFormat(QImage::Format_ARGB32);
    if (picture.isNull()) {
        return;
    }
    // Half opaque or more belongs to the window; the faint shadow around it does not.
    // Row by row, as runs: a bitmap's colour convention is easy to get backwards.
    QVector<QRect> runs;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width();) {
            if (qAlpha(row[x]) < 128) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < picture.width() && qAlpha(row[x]) >= 128) {
                ++x;
            }
            runs.append(QRect(start, y, x - start, 1));
        }
    }
    QRegion shape;
    shape.setRects(runs.constData(), static_cast<int>(runs.size()));
    window.setMask(shape);
}

}  // namespace bmr::gui
