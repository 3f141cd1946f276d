/*
 * Draws a menu into an off-screen image and returns it as packed RGB rows. The picture layer
 * stacks background, title, optional frames, button texts and a signature; the overlay layer draws
 * just the button texts, white on black. Both layers take the same fonts and rectangles for the
 * buttons, so the highlight falls exactly on the text. Besides the pixels, a render fills in the
 * button rectangles in the caller's menu, which is why the menu is not const.
 */
#include "velmora/dvd/menu_render.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "velmora/dvd/menu_picture.h"

namespace velmora {

namespace {

const QColor kBackground(0, 128, 128);
const QColor kFrame(255, 255, 255);  // the usual window colour
const QRect kSignatureRect(QPoint(40, 430), QPoint(659, 459));
constexpr int kDpi = 96;

// Point sizes at a fixed 96 dpi, so a render is the same on every machine.
QFont MakeFont(const std::string& face, int points, bool underline) {
    QFont f(QString::fromStdString(MenuFontFamily(face)));
    // Adding 36, half of 72, rounds to the nearest pixel: 20 points give 1956 / 72 = 27. The clamp
    // keeps sizes from a template, such as 0 or 5000, within what a font can take.
    f.setPixelSize((std::clamp(points, 1, 200) * kDpi + 36) / 72);
    f.setBold(true);
    f.setUnderline(underline);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

// Windows rectangles: right and bottom lie outside.
QRect ToQRect(const MenuRect& r) { return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)); }

int Alignment(int align) {
    // Only the sign matters, so -5 is left just like -1.
    return (align < 0 ? Qt::AlignLeft : align > 0 ? Qt::AlignRight : Qt::AlignHCenter) | Qt::AlignVCenter;
}

// Word-wrapped in the rectangle, vertically centred; text that does not fit
// is shortened and ends in an ellipsis.
void DrawText(QPainter& p, const QRect& rect, int align, const std::string& text) {
    const int flags = Alignment(align) | Qt::TextWordWrap;
    QString s = QString::fromStdString(text);
    const QFontMetrics fm = p.fontMetrics();
    auto fits = [&](const QString& t) {
        const QRect need = fm.boundingRect(rect, flags, t);
        return need.height() <= rect.height() && need.width() <= rect.width();
    };
    if (!fits(s)) {
        // Binary search on the prefix length. `mid` rounds up because `lo = mid` would otherwise
        // never advance: lo 4 and hi 5 would give 4 again and again. If not even one letter fits,
        // lo ends at 0 and the ellipsis stands alone.
        int lo = 0, hi = int(s.size());  // the longest prefix that fits with the ellipsis
        while (lo < hi) {
            const int mid = (lo + hi + 1) / 2;
            if (fits(s.left(mid) + QStringLiteral("..."))) lo = mid;
            else hi = mid - 1;
        }
        s = s.left(lo) + QStringLiteral("...");
    }
    p.drawText(rect, flags, s);
}

void DrawPicture(QImage& image, const MenuPicture& picture) {
    // The smaller of the two sizes bounds the copy: a larger picture is cut at the right and
    // bottom, a smaller one leaves the background colour showing.
    const uint32_t w = std::min<uint32_t>(picture.width(), uint32_t(image.width()));
    const uint32_t h = std::min<uint32_t>(picture.height(), uint32_t(image.height()));
    for (uint32_t y = 0; y < h; ++y) {
        uchar* row = image.scanLine(int(y));
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* bgr = picture.Pixel(x, y);
            // The picture holds blue first, Format_RGB888 wants red first.
            row[3 * x] = bgr[2];
            row[3 * x + 1] = bgr[1];
            row[3 * x + 2] = bgr[0];
        }
    }
}

}  // namespace

std::string MenuFontFamily(const std::string& face) {
    if (face == "Courier New" || face == "Courier") return "Liberation Mono";
    if (face == "Arial" || face == "Helvetica") return "Liberation Sans";
    if (face == "Times New Roman" || face == "Times") return "Liberation Serif";
    return face;
}

void EnsureMenuPainter() {
    if (QCoreApplication::instance() != nullptr) return;
    // Qt reads the platform when the application object is made, so this has to be set before; a
    // choice already in the environment wins.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt keeps references to argc and argv for as long as the application lives, hence the
    // statics; `app`, made last, is destroyed first.
    static int argc = 1;
    static char name[] = "velmora";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QGuiApplication> app = std::make_unique<QGuiApplication>(argc, argv);
}

RgbImage RenderMenu(MenuDescription& menu, const MenuPicture& picture, MenuLayer layer, bool showBoxes,
                    uint32_t height) {
    EnsureMenuPainter();
    const bool overlay = layer == MenuLayer::kOverlay;
    QImage image(int(kMenuWidth), int(height), QImage::Format_RGB888);
    // 96 dpi in dots per metre: 96 / 0.0254 is about 3780.
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    image.fill(overlay ? QColor(Qt::black) : kBackground);
    if (!overlay && picture.loaded()) DrawPicture(image, picture);
    {
        // The block ends the painter before the image's rows are read below.
        QPainter p(&image);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setPen(Qt::white);
        if (!overlay) {
            p.setFont(MakeFont(menu.titleFont, menu.TitleSize(), menu.underline));
            DrawText(p, ToQRect(menu.titleRect), menu.titleAlign, menu.title);
        }
        for (MenuElement& e : menu.elements) {
            // A free element is skipped, and its button rectangle keeps whatever it held.
            if (e.vob < 0) continue;
            const QRect r = ToQRect(e.layout);
            if (!overlay && showBoxes) {
                p.setPen(kFrame);
                // drawRect's outline reaches one pixel beyond the rectangle's width and height;
                // shrinking it keeps the frame inside the layout.
                p.drawRect(r.adjusted(0, 0, -1, -1));
                p.setPen(Qt::white);
            }
            p.setFont(MakeFont(e.fontFace, e.fontSize, false));
            DrawText(p, r, e.align, e.name);
            // Set for either layer, so one render of any kind is enough before the buttons are
            // used.
            e.button = e.layout;
        }
        if (!overlay) {
            p.setFont(MakeFont("Courier New", 8, false));
            p.drawText(kSignatureRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, QStringLiteral("Velmora DVD"));
        }
    }
    RgbImage out;
    out.width = kMenuWidth;
    out.height = height;
    out.rgb.resize(size_t{kMenuWidth} * height * 3);
    // Copied row by row because a QImage may pad its scan lines while RgbImage has no padding.
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(out.rgb.data() + size_t{y} * kMenuWidth * 3, image.constScanLine(int(y)), size_t{kMenuWidth} * 3);
    return out;
}

}  // namespace velmora
