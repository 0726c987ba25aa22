// Draws the launcher's pictures: the background, the nine button images, the
// window icons and the Windows installer's two pictures. Run it after changing the layout or the palette:
//   blimmerton-draw-art <source>/resources
// The regions below follow the controls' fixed positions in the panel.

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// One palette for every picture.
const QColor kNight(18, 12, 38);
const QColor kDusk(58, 31, 107);
const QColor kEmber(242, 177, 52);
const QColor kEmberDeep(196, 112, 24);
const QColor kTeal(46, 196, 182);
// Alpha 215 out of 255 lets a little of the landscape show through the cards, so they must be
// painted after it.
const QColor kCard(10, 8, 22, 215);
const QColor kField(24, 24, 24);  // the fields' own colour, #181818
const QColor kRim(255, 255, 255, 40);

// The window's outline: a title strip whose right end holds the minimise and close
// buttons (at (685, 49) and (740, 49), 44 x 30 each), on a wider body.
const QRectF kTitle(30, 30, 776, 72);
// The top edge, 102, equals the title strip's bottom, 30 + 72, so the two parts meet without a
// gap. The plate rectangle below is computed from both at start-up, in order of definition, and so
// has to stay after them; it comes to (30, 30), 840 x 615.
const QRectF kBody(30, 102, 840, 543);
const QRectF kPlate = kTitle.united(kBody);
// The news card with its heading tab; the tab is centred on the "News" heading,
// which the window draws at (180, 140) in a 100 x 100 label, left-aligned.
const QRectF kNewsTab(152, 166, 135, 40);
// The tab's bottom is at 166 + 40 = 206, 6 pixels below this card's top, so the two shapes overlap
// and can be joined into one outline.
const QRectF kNewsCard(45, 200, 310, 162);
const QRectF kLoginCard(500, 118, 345, 330);

// Creates missing parent folders first, since QImage does not. A folder that could not be made
// shows up as a failed write, which is reported on stderr and returned as false.
bool save(const QImage& image, const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QImage canvas(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so without this fill the margins and rounded
    // corners would show garbage.
    image.fill(Qt::transparent);
    return image;
}

// Leaves its own pen and brush set on the painter, so callers must set theirs again before drawing
// anything else.
void drawCard(QPainter& p, const QRectF& r) {
    p.setPen(QPen(kRim, 1));
    p.setBrush(kCard);
    p.drawRoundedRect(r, 12, 12);
}

// Paints back to front: sky, stars, moon, two ridges, keep, front ridge. It fills the plate's
// whole rectangle with square corners and relies on the caller's clip for the outline.
void drawLandscape(QPainter& p, const QRectF& plate) {
    QLinearGradient sky(plate.topLeft(), plate.bottomLeft());
    sky.setColorAt(0.0, kNight);
    sky.setColorAt(0.55, kDusk);
    sky.setColorAt(1.0, QColor(120, 52, 92));
    p.setBrush(sky);
    p.setPen(Qt::NoPen);
    p.drawRect(plate);

    // A fixed seed keeps the stars where they were on every redraw.
    QRandomGenerator stars(0xB11);
    for (int i = 0; i < 140; ++i) {
        // Position, alpha and radius come from one random sequence in this order, so adding,
        // removing or swapping a draw moves every later star. Stars stay in the upper 60 percent
        // of the plate: y runs from 30 to just under 30 + 615 * 0.6 = 399.
        const double x = plate.left() + stars.bounded(plate.width());
        const double y = plate.top() + stars.bounded(plate.height() * 0.6);
        const int alpha = 60 + stars.bounded(160);
        p.setBrush(QColor(255, 255, 255, alpha));
        const double r = 0.6 + stars.bounded(1.2);
        p.drawEllipse(QPointF(x, y), r, r);
    }

    // In the gap between the two cards.
    const QPointF moonAt(428, 190);
    QRadialGradient moon(moonAt, 70);
    moon.setColorAt(0.0, QColor(255, 236, 190, 255));
    // The steep drop in alpha between 0.35 and 0.45 of the radius, 24.5 to 31.5 pixels out, makes
    // the moon's edge; beyond it only a halo fades to nothing at 70.
    moon.setColorAt(0.35, QColor(255, 220, 150, 230));
    moon.setColorAt(0.45, QColor(255, 200, 120, 60));
    moon.setColorAt(1.0, QColor(255, 200, 120, 0));
    p.setBrush(moon);
    p.drawEllipse(moonAt, 70, 70);

    // Fills everything below a wavy line down to the plate's bottom, so each later ridge covers
    // the lower part of the earlier ones. Two sines of different frequency keep the crest from
    // looking regular, and it stays within 1.4 * amp of base: for 470 and 34, between 422.4 and
    // 517.6.
    auto hills = [&](double base, double amp, double freq, double phase, const QColor& colour) {
        QPainterPath path(QPointF(plate.left(), plate.bottom()));
        // Sampling every 4 pixels from 30 lands exactly on the right edge, 870, so the crest
        // reaches the plate's side.
        for (double x = plate.left(); x <= plate.right() + 1; x += 4) {
            path.lineTo(x, base - amp * std::sin(x * freq + phase) - amp * 0.4 * std::sin(x * freq * 2.7));
        }
        path.lineTo(plate.right(), plate.bottom());
        path.closeSubpath();
        p.setBrush(colour);
        p.drawPath(path);
    };
    hills(470, 34, 0.011, 0.8, QColor(62, 30, 86));
    hills(530, 26, 0.017, 2.1, QColor(40, 20, 62));

    // A keep on the far ridge: the world the launcher leads into.
    p.save();
    // The keep stands in the gap between the two cards, on the middle ridge.
    p.translate(-30, 160);
    // Scaling applies to the coordinates before the shift, so x becomes x * 1.08 - 30 and y
    // becomes y * 1.08 + 160. The keep's sides at 388 and 472 land near 389 and 480, between the
    // cards' edges at 355 and 500.
    p.scale(1.08, 1.08);
    p.setBrush(QColor(28, 14, 44));
    QPainterPath keep;
    keep.addRect(398, 262, 64, 90);
    keep.addRect(388, 236, 22, 116);
    keep.addRect(450, 236, 22, 116);
    for (int i = 0; i < 3; ++i) {
        // Three battlements, 5 wide and 8 apart, fit the 22-pixel tower: the last ends at 388 + 16
        // + 5 = 409, inside 410. They reach 2 pixels into the tower top at 236, so no gap shows.
        keep.addRect(388 + i * 8, 228, 5, 10);
        keep.addRect(450 + i * 8, 228, 5, 10);
    }
    QPainterPath spire;
    spire.moveTo(418, 262);
    spire.lineTo(430, 206);
    spire.lineTo(442, 262);
    keep.addPath(spire);
    p.drawPath(keep.simplified());
    p.setBrush(QColor(255, 205, 120, 200));
    // The lit windows are given in the keep's own coordinates, so they must be drawn before the
    // restore and after the dark silhouette.
    p.drawRect(QRectF(426, 290, 8, 12));
    p.drawRect(QRectF(396, 270, 5, 8));
    p.drawRect(QRectF(459, 270, 5, 8));
    p.restore();

    hills(600, 18, 0.023, 4.0, QColor(22, 12, 36));
}

QPainterPath platePath() {
    QPainterPath title;
    // Reaching well into the body, so that only its top corners are rounded.
    title.addRoundedRect(kTitle.adjusted(0, 0, 0, 40), 18, 18);
    QPainterPath body;
    // The body's rounded top left corner is filled by the title's downward extension; its top
    // right corner lies beyond the strip and stays rounded.
    body.addRoundedRect(kBody, 18, 18);
    QPainterPath plate = title.united(body);
    // The fillet where the strip's right end meets the body's top edge.
    QPainterPath fillet;
    const double r = 14;
    // A 14-pixel square in the inner corner, from (806, 88) to (820, 102). Subtracting a circle
    // centred on its outer top corner, (820, 88), leaves the concave curve that joins the two
    // edges.
    fillet.addRect(QRectF(kTitle.right(), kBody.top() - r, r, r));
    QPainterPath round;
    round.addEllipse(QPointF(kTitle.right() + r, kBody.top() - r), r, r);
    return plate.united(fillet.subtracted(round)).simplified();
}

QPainterPath newsCardPath() {
    QPainterPath tab;
    tab.addRoundedRect(kNewsTab.adjusted(0, 0, 0, 20), 10, 10);
    QPainterPath card;
    card.addRoundedRect(kNewsCard, 12, 12);
    QPainterPath shape = tab.united(card);
    // The same fillet on both sides of the tab, mirrored by the sign. On the left, x is 152, the
    // square covers 144 to 152 and the circle is centred at (144, 192); on the right, the square
    // starts at 287 and the centre is (295, 192).
    for (const double side : {-1.0, 1.0}) {
        const double x = side < 0 ? kNewsTab.left() : kNewsTab.right();
        const double r = 8;
        QPainterPath fillet;
        fillet.addRect(QRectF(side < 0 ? x - r : x, kNewsCard.top() - r, r, r));
        QPainterPath round;
        round.addEllipse(QPointF(x + side * r, kNewsCard.top() - r), r, r);
        shape = shape.united(fillet.subtracted(round));
    }
    return shape.simplified();
}

QImage background() {
    QImage image = canvas(900, 680);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath plate = platePath();

    // Soft shadow in the margin, so the panel floats over the desktop.
    p.setPen(Qt::NoPen);
    // A pen 2 * i wide reaches i pixels past the outline, so the faint layers pile up near the
    // panel and thin out 12 pixels away. With the shift of 6 the shadow extends 18 below the
    // plate, inside the 35-pixel bottom margin.
    for (int i = 12; i > 0; --i) {
        p.setPen(QPen(QColor(0, 0, 0, 7), 2 * i, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(0, 0, 0, 7));
        p.drawPath(plate.translated(0, 6));
    }
    p.setPen(Qt::NoPen);

    p.save();
    // Everything up to the restore is cut to the rounded outline, which lets the landscape, strip
    // and divider be drawn as plain rectangles and lines.
    p.setClipPath(plate);
    drawLandscape(p, kPlate);

    // The title strip: the logo on the left, the two window buttons at its right end.
    QLinearGradient strip(0, kTitle.top(), 0, kTitle.bottom());
    strip.setColorAt(0.0, QColor(8, 6, 18, 240));
    strip.setColorAt(1.0, QColor(8, 6, 18, 150));
    p.setBrush(strip);
    p.drawRect(kTitle);
    p.setPen(QPen(QColor(kEmber.red(), kEmber.green(), kEmber.blue(), 150), 1));
    // The half pixel centres the 1-pixel line on a single pixel row instead of smearing it over
    // two.
    p.drawLine(QPointF(kBody.left(), kBody.top() + 0.5), QPointF(kBody.right(), kBody.top() + 0.5));
    // A recess the two buttons sit in, 11 pixels of margin all round.
    p.setPen(QPen(QColor(255, 255, 255, 22), 1));
    p.setBrush(QColor(0, 0, 0, 110));
    p.drawRoundedRect(QRectF(674.5, 38.5, 121, 52), 10, 10);
    p.setPen(QPen(QColor(255, 255, 255, 30), 1));
    // The divider sits midway between the buttons: the first ends at 685 + 44 = 729, the second
    // starts at 740, and the middle is 734.5.
    p.drawLine(QPointF(734.5, 50), QPointF(734.5, 78));

    QFont logo("DejaVu Serif", 30, QFont::Bold);
    logo.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    QPainterPath word;
    // Starts where the version line below it starts.
    word.addText(100, 82, logo, "BLIMMERTON");
    QLinearGradient gold(0, 50, 0, 86);
    gold.setColorAt(0.0, QColor(255, 228, 150));
    gold.setColorAt(0.6, kEmber);
    gold.setColorAt(1.0, kEmberDeep);
    p.setPen(QPen(QColor(60, 28, 8), 2));
    p.setBrush(gold);
    p.drawPath(word);
    QFont tag("DejaVu Sans", 9, QFont::Bold);
    tag.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    p.setFont(tag);
    p.setPen(kTeal);
    // Placed from the measured width of the word, so it follows along if the logo's font or
    // spacing changes. Both share the baseline 82.
    p.drawText(QPointF(100 + word.boundingRect().width() + 16, 82), "LAUNCHER");

    // News: a card with a tab for its heading.
    p.setPen(QPen(kRim, 1));
    p.setBrush(kCard);
    p.drawPath(newsCardPath());
    p.setPen(QPen(QColor(kEmber.red(), kEmber.green(), kEmber.blue(), 120), 1));
    // Trimmed by 14 pixels at each end to stay clear of the tab's corners, which have a radius of
    // 10.
    p.drawLine(QPointF(kNewsTab.left() + 14, kNewsTab.top() + 0.5),
               QPointF(kNewsTab.right() - 14, kNewsTab.top() + 0.5));

    drawCard(p, kLoginCard);
    // Under the status line and the progress bar.
    p.setPen(QPen(kRim, 1));
    p.drawLine(QPointF(520, 240), QPointF(825, 240));

    // Sign-in caption and field frames; the fields paint their own #181818 inside.
    QFont caption("DejaVu Sans", 8, QFont::Bold);
    caption.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    p.setFont(caption);
    p.setPen(QColor(255, 255, 255, 170));
    p.drawText(QPointF(515, 300), "SIGN IN");
    p.setPen(QPen(QColor(kTeal.red(), kTeal.green(), kTeal.blue(), 120), 1));
    p.setBrush(kField);
    p.drawRoundedRect(QRectF(512.5, 320.5, 219, 34), 4, 4);
    p.drawRoundedRect(QRectF(512.5, 361.5, 219, 34), 4, 4);
    QFont line("DejaVu Serif", 13, QFont::Normal, true);
    p.setFont(line);
    p.setPen(QColor(255, 236, 190, 210));
    p.drawText(QRectF(30, 596, 840, 30), Qt::AlignCenter, "The Blimmerverse awaits, adventurer.");
    p.restore();

    p.setPen(QPen(QColor(255, 255, 255, 50), 1.5));
    p.setBrush(Qt::NoBrush);
    // Drawn after the restore, because the clip would cut away the outer half of this stroke.
    p.drawPath(plate);
    return image;
}

using Glyph = std::function<void(QPainter&, const QRectF&, const QColor&)>;

void drawWindowButton(QImage& image, const QColor& fill, const QColor& ink, const Glyph& glyph, int sink) {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the border, and sink moves the face down without resizing it. With
    // a sink of 1 in a 30-pixel image the bottom edge is at 29.5 and its 1-pixel border ends
    // exactly at 30; a larger sink would be cut off.
    const QRectF r = QRectF(image.rect()).adjusted(1.5, 1.5 + sink, -1.5, -1.5 + sink);
    p.setPen(QPen(kRim, 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, 6, 6);
    glyph(p, r, ink);
}

void saveWindowButton(const QString& dir, const Glyph& glyph, const QColor& hoverFill, bool& ok) {
    const QSize size(44, 30);
    struct Look {
        const char* name;
        QColor fill;
        QColor ink;
        int sink;
    };
    // The names become the file names. Pressed reuses the hover colour made 1.5 times darker and
    // drops by one pixel.
    const Look looks[] = {{"normal", QColor(255, 255, 255, 28), QColor(235, 230, 245), 0},
                          {"hover", hoverFill, Qt::white, 0},
                          {"depressed", hoverFill.darker(150), QColor(220, 220, 220), 1}};
    for (const Look& look : looks) {
        QImage image = canvas(size.width(), size.height());
        drawWindowButton(image, look.fill, look.ink, glyph, look.sink);
        // Saving comes before the test of ok, so one failed picture does not stop the others from
        // being written, and an earlier failure is never overwritten by a later success.
        ok = save(image, dir + "/" + look.name + ".png") && ok;
    }
}

void saveGoButton(const QString& dir, bool& ok) {
    struct Look {
        const char* name;
        QColor top;
        QColor bottom;
        int sink;
    };
    const Look looks[] = {{"normal", QColor(255, 214, 110), kEmberDeep, 0},
                          {"hover", QColor(255, 236, 160), kEmber, 0},
                          {"depressed", kEmberDeep, QColor(150, 80, 16), 2}};
    for (const Look& look : looks) {
        QImage image = canvas(80, 52);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(2, 2 + look.sink, 76, 46);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 90));
        // The shadow stays put while the face moves: its top is at 2 + 2 = 4 in the raised looks
        // and at 4 + 0 = 4 when pressed, so the pressed button covers its own shadow.
        p.drawRoundedRect(r.translated(0, 2 - look.sink), 10, 10);
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0.0, look.top);
        g.setColorAt(1.0, look.bottom);
        p.setPen(QPen(QColor(90, 40, 8), 1.5));
        p.setBrush(g);
        p.drawRoundedRect(r, 10, 10);
        QPainterPath arrow;
        const QPointF c = r.center();
        arrow.moveTo(c.x() - 9, c.y() - 13);
        arrow.lineTo(c.x() + 14, c.y());
        arrow.lineTo(c.x() - 9, c.y() + 13);
        arrow.closeSubpath();
        p.setPen(QPen(QColor(90, 40, 8), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(40, 18, 4));
        p.drawPath(arrow);
        // The painter is still in scope here, so it is ended by hand before the image is written.
        p.end();
        ok = save(image, dir + "/" + look.name + ".png") && ok;
    }
}

QImage icon(int size) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    const QRectF disc(s * 0.04, s * 0.04, s * 0.92, s * 0.92);
    QRadialGradient g(disc.center() - QPointF(s * 0.15, s * 0.15), s * 0.7);
    g.setColorAt(0.0, kDusk.lighter(140));
    g.setColorAt(1.0, kNight);
    // Half the pen falls outside the disc, within its 4 percent inset: at 256 the inset is 10.24
    // and the half pen 6.4. The minimum of 1 keeps the ring visible at 16, where 5 percent would
    // be only 0.8.
    p.setPen(QPen(kEmber, std::max(1.0, s * 0.05)));
    p.setBrush(g);
    p.drawEllipse(disc);
    QFont font("DejaVu Serif", 10, QFont::Bold);
    // The cast rounds down: 16 gives 9 pixels and 256 gives 158.
    font.setPixelSize(std::max(8, static_cast<int>(s * 0.62)));
    QPainterPath letter;
    letter.addText(0, 0, font, "B");
    const QRectF box = letter.boundingRect();
    // The text was added with its baseline at the origin, so it is centred by its measured box
    // rather than by font metrics.
    letter.translate(disc.center() - box.center());
    QLinearGradient gold(0, box.top(), 0, box.bottom());
    gold.setColorAt(0.0, QColor(255, 228, 150));
    gold.setColorAt(1.0, kEmber);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 214, 110));
    p.drawPath(letter);
    return image;
}

// The wordmark in gold, its width fitted to width, centred on centre.
void drawWordmark(QPainter& p, const QPointF& centre, double width) {
    QFont logo("DejaVu Serif", 30, QFont::Bold);
    logo.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    QPainterPath word;
    word.addText(0, 0, logo, "BLIMMERTON");
    const double scale = width / word.boundingRect().width();
    p.save();
    p.translate(centre);
    p.scale(scale, scale);
    p.translate(-word.boundingRect().center());
    const QRectF box = word.boundingRect();
    QLinearGradient gold(0, box.top(), 0, box.bottom());
    gold.setColorAt(0.0, QColor(255, 228, 150));
    gold.setColorAt(0.6, kEmber);
    gold.setColorAt(1.0, kEmberDeep);
    p.setPen(QPen(QColor(60, 28, 8), 2));
    p.setBrush(gold);
    p.drawPath(word);
    p.restore();
}

// The side picture of the installer's first and last pages, at the size they show it:
// the moon over the keep, cut from the window's landscape without its cards.
QImage installerSide() {
    QImage landscape = canvas(900, 680);
    QPainter lp(&landscape);
    lp.setRenderHint(QPainter::Antialiasing);
    drawLandscape(lp, kPlate);
    lp.end();
    QImage side = landscape.copy(290, 96, 276, 528).scaled(164, 314, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter p(&side);
    p.setRenderHint(QPainter::Antialiasing);
    drawWordmark(p, QPointF(82, 296), 136);
    return side;
}

// The strip at the top right of the installer's other pages: the wordmark on the title's night.
QImage installerHeader() {
    QImage header(150, 57, QImage::Format_ARGB32_Premultiplied);
    header.fill(QColor(8, 6, 18));
    QPainter p(&header);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient night(0, 0, 0, 57);
    night.setColorAt(0.0, QColor(8, 6, 18));
    night.setColorAt(1.0, kNight);
    p.fillRect(header.rect(), night);
    drawWordmark(p, QPointF(75, 28.5), 128);
    return header;
}

// The dialogs' pictures: a night-blue disc with the icon's ember rim and a sign of
// its own colour, in place of the desktop's stock icons.
QImage dialogIcon(int size, const QColor& rim, const QString& sign) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    const QRectF disc(s * 0.06, s * 0.06, s * 0.88, s * 0.88);
    QRadialGradient g(disc.center() - QPointF(s * 0.12, s * 0.12), s * 0.7);
    g.setColorAt(0.0, kDusk.lighter(140));
    g.setColorAt(1.0, kNight);
    p.setPen(QPen(rim, std::max(1.5, s * 0.06)));
    p.setBrush(g);
    p.drawEllipse(disc);
    QFont font("DejaVu Serif", 10, QFont::Bold);
    font.setPixelSize(std::max(8, static_cast<int>(s * 0.56)));
    QPainterPath glyph;
    glyph.addText(0, 0, font, sign);
    glyph.translate(disc.center() - glyph.boundingRect().center());
    p.setPen(Qt::NoPen);
    p.setBrush(rim.lighter(115));
    p.drawPath(glyph);
    return image;
}

// The marks on the dialogs' buttons: a tick for yes and OK, a cross for no and cancel.
QImage buttonMark(int size, bool yes) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    p.setPen(QPen(yes ? kEmber : QColor(214, 96, 80), s * 0.16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (yes) {
        QPainterPath tick;
        tick.moveTo(s * 0.18, s * 0.52);
        tick.lineTo(s * 0.42, s * 0.76);
        tick.lineTo(s * 0.84, s * 0.26);
        p.drawPath(tick);
    } else {
        p.drawLine(QPointF(s * 0.24, s * 0.24), QPointF(s * 0.76, s * 0.76));
        p.drawLine(QPointF(s * 0.24, s * 0.76), QPointF(s * 0.76, s * 0.24));
    }
    return image;
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RESOURCES_DIR\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    bool ok = save(background(), out + "/Background.png");

    const Glyph cross = [](QPainter& p, const QRectF& r, const QColor& ink) {
        p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = r.center();
        p.drawLine(c + QPointF(-6, -6), c + QPointF(6, 6));
        p.drawLine(c + QPointF(-6, 6), c + QPointF(6, -6));
    };
    const Glyph dash = [](QPainter& p, const QRectF& r, const QColor& ink) {
        p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = r.center();
        p.drawLine(c + QPointF(-7, 4), c + QPointF(7, 4));
    };
    saveWindowButton(out + "/XButton", cross, QColor(192, 57, 43), ok);
    saveWindowButton(out + "/MButton", dash, QColor(kTeal.red(), kTeal.green(), kTeal.blue(), 200), ok);
    saveGoButton(out + "/GoButton", ok);

    for (const int size : {16, 32, 48, 64, 96, 128, 256}) {
        ok = save(icon(size), QString("%1/icons/icon_%2x%2.png").arg(out).arg(size)) && ok;
    }
    ok = save(installerSide(), out + "/installer/side.png") && ok;
    ok = save(installerHeader(), out + "/installer/header.png") && ok;

    const struct {
        const char* name;
        QColor rim;
        const char* sign;
    } dialogs[] = {
        {"critical", QColor(214, 96, 80), "!"},
        {"warning", kEmber, "!"},
        {"question", kTeal, "?"},
        {"information", kTeal, "i"},
    };
    for (const auto& d : dialogs) {
        ok = save(dialogIcon(48, d.rim, d.sign), QString("%1/dialogs/%2.png").arg(out, d.name)) && ok;
    }
    ok = save(buttonMark(16, true), out + "/dialogs/yes.png") && ok;
    ok = save(buttonMark(16, false), out + "/dialogs/no.png") && ok;
    return ok ? 0 : 1;
}
