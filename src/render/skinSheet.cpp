// Renders every compiled-in skin picture with its index into one PNG, through
// the drawer itself, for reviewing the skin:  skinSheet <output.png>
#include "platform/pngImage.h"
#include "render/drawerGdi.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s output.png\n", argv[0]);
        return 2;
    }
    constexpr int kSheetWidth = 1400, kGap = 8, kLabel = 14, kFont = 3;  // MEDIALIST_KEY
    try {
        KOV_CDrawerGdi drawer;
        // First pass: place the cells in rows.
        struct Cell {
            int index, x, y;
            _KOV_SPicHandle* picture;
        };
        std::vector<Cell> cells;
        int x = kGap, y = kGap, rowHeight = 0;
        for (int i = 0; i < 248; ++i) {
            _KOV_SPicHandle* p = drawer.LoadPicture(i);
            // Narrow pictures still get 24 pixels, which leaves room for the index under them.
            const int w = std::max(p->width, 24);
            // A cell must leave the gap free at the right edge: at x = 1300 a picture 100 wide
            // needs 1300 + 100 + 8 = 1408, more than 1400, so it starts a new row at x = 8.
            if (x + w + kGap > kSheetWidth) {
                x = kGap;
                y += rowHeight + kLabel + kGap;
                rowHeight = 0;
            }
            cells.push_back({i, x, y, p});
            x += w + kGap;
            rowHeight = std::max(rowHeight, p->height);
        }
        // The sheet's height is known only once all the cells are placed, which is why drawing
        // needs a second pass. The pictures stay loaded from the first pass until each is drawn.
        drawer.Attach(kSheetWidth, y + rowHeight + kLabel + kGap, 1);
        drawer.ClearWith(2);  // PANEL_BACK, what most panels lie on
        for (const Cell& c : cells) {
            drawer.Draw(c.picture, c.x, c.y);
            const std::wstring label = std::to_wstring(c.index);
            drawer.Text(c.x, c.y + c.picture->height + 1, label.c_str(), kFont);
            drawer.ReleasePicture(c.picture);
        }
        // The image holds a pointer to the drawer's pixels, so it is encoded here, while the
        // drawer is still in scope.
        const _KOV_SPicHandle* sheet = drawer.GetCurrentPicture();
        const plat::PixelImage image{static_cast<unsigned char*>(sheet->bits),
                                     sheet->width,
                                     sheet->height,
                                     sheet->stride,
                                     32,
                                     sheet->topDown != 0};
        if (!plat::EncodePngFile(image, false, argv[1])) {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            return 1;
        }
    } catch (const KOV_EDrawException& e) {
        // Encoding is the last step, so a drawing failure leaves no output written.
        std::fprintf(stderr, "drawing failed (code %d)\n", e.Code());
        return 1;
    }
    return 0;
}
