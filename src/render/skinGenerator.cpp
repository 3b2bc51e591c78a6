// Build-time tool: draws the skin pictures listed in the picture manifest with
// Cairo and Pango, writes each as a PNG and writes a C++ source holding the PNG
// bytes (and the font configuration) as the program's compiled-in resources.
//
//   skinGenerator <pictures.txt> <fonts.conf> <png folder> <output .cpp> <icon name>
//
// The application icon is drawn at every size the desktop asks for and also
// written as an icon theme's tree (<png folder>/hicolor/NxN/apps/<icon name>.png).
#include "render/skinPng.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct Rgb {
    double r, g, b;
};

// The palette: colours of the skin's colour table, so that pictures and the
// frames the panels draw look like one design.
Rgb FromColour(int index) {
    const COLORREF c = g_SkinColours[index].colour;
    return {GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0};
}
const Rgb kEdge = FromColour(1);        // WINDOW_EDGE
const Rgb kPanel = FromColour(2);       // PANEL_BACK
const Rgb kList = FromColour(3);        // MEDIA_LIST_BACK
const Rgb kEvent = FromColour(4);       // MEDIA_LIST_EVENT
const Rgb kDark = FromColour(20);       // VOLUME_BAR_BACK
const Rgb kWhite = FromColour(21);      // VOLUME_BAR
const Rgb kPointer = FromColour(22);    // COMPASS_POINTER
const Rgb kSelect = FromColour(24);     // MENU_SELECT_BACK
const Rgb kGreyText = FromColour(28);   // MENU_DISABLE_STRING
const Rgb kSeparator = FromColour(30);  // MENU_SEPARATOR_2
const Rgb kPush = FromColour(13);       // MEDIA_LIST_PUSH
const Rgb kGsen[3] = {FromColour(17), FromColour(18), FromColour(19)};

Rgb Mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
void Set(cairo_t* cr, Rgb c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    r = std::min(r, std::min(w, h) / 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 1.5 * M_PI);
    cairo_close_path(cr);
}

void Label(cairo_t* cr, const std::string& text, double cx, double cy, double px, bool bold, Rgb colour) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* d = pango_font_description_from_string("IPAGothic");
    pango_font_description_set_absolute_size(d, px * PANGO_SCALE);
    pango_font_description_set_weight(d, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    pango_layout_set_text(layout, text.c_str(), -1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    Set(cr, colour);
    cairo_move_to(cr, cx - w / 2.0, cy - h / 2.0);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

void Triangle(cairo_t* cr, double x, double y, double s, int direction) {
    // direction: 0 right, 1 left, 2 up, 3 down; (x, y) the centre
    const double h = s / 2;
    switch (direction) {
        case 0:
            cairo_move_to(cr, x - h * 0.8, y - h);
            cairo_line_to(cr, x + h, y);
            cairo_line_to(cr, x - h * 0.8, y + h);
            break;
        case 1:
            cairo_move_to(cr, x + h * 0.8, y - h);
            cairo_line_to(cr, x - h, y);
            cairo_line_to(cr, x + h * 0.8, y + h);
            break;
        case 2:
            cairo_move_to(cr, x - h, y + h * 0.8);
            cairo_line_to(cr, x, y - h);
            cairo_line_to(cr, x + h, y + h * 0.8);
            break;
        default:
            cairo_move_to(cr, x - h, y - h * 0.8);
            cairo_line_to(cr, x, y + h);
            cairo_line_to(cr, x + h, y - h * 0.8);
            break;
    }
    cairo_close_path(cr);
    cairo_fill(cr);
}

void Arrowed(cairo_t* cr, double cx, double cy, double r, bool clockwise) {
    const double a0 = clockwise ? -M_PI * 0.9 : -M_PI * 0.1, a1 = clockwise ? M_PI * 0.4 : -M_PI * 1.4;
    if (clockwise) cairo_arc(cr, cx, cy, r, a0, a1);
    else cairo_arc_negative(cr, cx, cy, r, a0, a1);
    cairo_stroke(cr);
    const double ex = cx + r * std::cos(a1), ey = cy + r * std::sin(a1);
    Triangle(cr, ex, ey, r * 0.9, clockwise ? 1 : 0);
}

// A button face's symbol, drawn in the current source colour inside a square of side s centred at (cx, cy).
void Glyph(cairo_t* cr, const std::string& g, double cx, double cy, double s) {
    const double h = s / 2;
    cairo_set_line_width(cr, std::max(1.5, s / 9));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    if (g == "close") {
        cairo_move_to(cr, cx - h * .6, cy - h * .6);
        cairo_line_to(cr, cx + h * .6, cy + h * .6);
        cairo_move_to(cr, cx + h * .6, cy - h * .6);
        cairo_line_to(cr, cx - h * .6, cy + h * .6);
        cairo_stroke(cr);
    } else if (g == "maximise" || g == "fullscreen") {
        cairo_rectangle(cr, cx - h * .6, cy - h * .55, h * 1.2, h * 1.1);
        cairo_stroke(cr);
        if (g == "maximise") {
            cairo_rectangle(cr, cx - h * .6, cy - h * .55, h * 1.2, h * .25);
            cairo_fill(cr);
        }
    } else if (g == "restore" || g == "normalscreen") {
        cairo_rectangle(cr, cx - h * .6, cy - h * .2, h * .9, h * .8);
        cairo_stroke(cr);
        cairo_move_to(cr, cx - h * .3, cy - h * .2);
        cairo_line_to(cr, cx - h * .3, cy - h * .6);
        cairo_line_to(cr, cx + h * .6, cy - h * .6);
        cairo_line_to(cr, cx + h * .6, cy + h * .2);
        cairo_line_to(cr, cx + h * .3, cy + h * .2);
        cairo_stroke(cr);
    } else if (g == "minimise") {
        cairo_move_to(cr, cx - h * .6, cy + h * .4);
        cairo_line_to(cr, cx + h * .6, cy + h * .4);
        cairo_stroke(cr);
    } else if (g == "calendar") {
        cairo_rectangle(cr, cx - h * .7, cy - h * .55, h * 1.4, h * 1.2);
        cairo_stroke(cr);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 2; ++j)
                cairo_rectangle(cr, cx - h * .5 + i * h * .4, cy - h * .1 + j * h * .35, h * .2, h * .2);
        cairo_fill(cr);
    } else if (g == "minus" || g == "gdown" || g == "tdown" || g == "zoomout") {
        cairo_move_to(cr, cx - h * .55, cy);
        cairo_line_to(cr, cx + h * .55, cy);
        cairo_stroke(cr);
    } else if (g == "plus" || g == "gup" || g == "tup" || g == "zoomin") {
        cairo_move_to(cr, cx - h * .55, cy);
        cairo_line_to(cr, cx + h * .55, cy);
        cairo_move_to(cr, cx, cy - h * .55);
        cairo_line_to(cr, cx, cy + h * .55);
        cairo_stroke(cr);
    } else if (g == "gdefault" || g == "tdefault" || g == "zoomreset") {
        Label(cr, "1:1", cx, cy, s * .42, true, {0, 0, 0});
    } else if (g == "up" || g == "down") {
        Triangle(cr, cx, cy, s * .55, g == "up" ? 2 : 3);
    } else if (g == "dup" || g == "ddown") {
        const int d = g == "dup" ? 2 : 3;
        Triangle(cr, cx, cy - h * .3, s * .45, d);
        Triangle(cr, cx, cy + h * .3, s * .45, d);
    } else if (g == "left" || g == "right") {
        Triangle(cr, cx, cy, s * .5, g == "right" ? 0 : 1);
    } else if (g == "play") {
        Triangle(cr, cx + h * .1, cy, s * .6, 0);
    } else if (g == "pause") {
        cairo_rectangle(cr, cx - h * .45, cy - h * .5, h * .3, h);
        cairo_rectangle(cr, cx + h * .15, cy - h * .5, h * .3, h);
        cairo_fill(cr);
    } else if (g == "next" || g == "prev") {
        const bool next = g == "next";
        Triangle(cr, cx + (next ? -h * .15 : h * .15), cy, s * .5, next ? 0 : 1);
        cairo_rectangle(cr, next ? cx + h * .3 : cx - h * .45, cy - h * .5, h * .15, h);
        cairo_fill(cr);
    } else if (g == "faster" || g == "slower") {
        const int d = g == "faster" ? 0 : 1;
        Triangle(cr, cx - h * .25, cy, s * .4, d);
        Triangle(cr, cx + h * .25, cy, s * .4, d);
    } else if (g == "mapswitch" || g == "subview" || g == "subviewoff") {
        cairo_rectangle(cr, cx - h * .7, cy - h * .5, h * 1.4, h);
        cairo_stroke(cr);
        if (g != "subviewoff") {
            cairo_rectangle(cr, cx, cy - h * .5, h * .7, h * .55);
            cairo_fill(cr);
        }
        if (g == "mapswitch") Triangle(cr, cx - h * .35, cy + h * .2, s * .25, 0);
    } else if (g == "repeat" || g == "repcontinue" || g == "reponce") {
        Arrowed(cr, cx, cy, h * .55, true);
        if (g == "reponce") Label(cr, "1", cx, cy, s * .35, true, {0, 0, 0});
        if (g == "repcontinue") Triangle(cr, cx, cy, s * .25, 0);
    } else if (g == "volume" || g == "mute") {
        cairo_move_to(cr, cx - h * .7, cy - h * .25);
        cairo_line_to(cr, cx - h * .4, cy - h * .25);
        cairo_line_to(cr, cx, cy - h * .6);
        cairo_line_to(cr, cx, cy + h * .6);
        cairo_line_to(cr, cx - h * .4, cy + h * .25);
        cairo_line_to(cr, cx - h * .7, cy + h * .25);
        cairo_close_path(cr);
        cairo_fill(cr);
        if (g == "volume") {
            cairo_arc(cr, cx, cy, h * .5, -0.8, 0.8);
            cairo_stroke(cr);
        } else {
            cairo_move_to(cr, cx + h * .2, cy - h * .3);
            cairo_line_to(cr, cx + h * .7, cy + h * .3);
            cairo_move_to(cr, cx + h * .7, cy - h * .3);
            cairo_line_to(cr, cx + h * .2, cy + h * .3);
            cairo_stroke(cr);
        }
    } else if (g == "move" || g == "movecancel" || g == "movereset") {
        for (int d = 0; d < 4; ++d) {
            const double dx = d == 0 ? 1 : d == 1 ? -1 : 0, dy = d == 2 ? -1 : d == 3 ? 1 : 0;
            Triangle(cr, cx + dx * h * .55, cy + dy * h * .55, s * .25, d);
        }
        cairo_move_to(cr, cx - h * .5, cy);
        cairo_line_to(cr, cx + h * .5, cy);
        cairo_move_to(cr, cx, cy - h * .5);
        cairo_line_to(cr, cx, cy + h * .5);
        cairo_stroke(cr);
        if (g == "movecancel") {
            cairo_arc(cr, cx, cy, h * .8, 0, 2 * M_PI);
            cairo_stroke(cr);
        }
        if (g == "movereset") {
            cairo_arc(cr, cx, cy, h * .2, 0, 2 * M_PI);
            cairo_fill(cr);
        }
    } else if (g == "rotleft" || g == "rotright") {
        Arrowed(cr, cx, cy, h * .55, g == "rotright");
    } else if (g == "rotreset") {
        Arrowed(cr, cx, cy, h * .55, false);
        cairo_arc(cr, cx, cy, h * .15, 0, 2 * M_PI);
        cairo_fill(cr);
    } else if (g == "pin" || g == "unpin") {
        cairo_arc(cr, cx, cy - h * .2, h * .35, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_move_to(cr, cx, cy);
        cairo_line_to(cr, cx, cy + h * .7);
        cairo_stroke(cr);
        if (g == "unpin") {
            cairo_move_to(cr, cx - h * .7, cy - h * .7);
            cairo_line_to(cr, cx + h * .7, cy + h * .7);
            cairo_stroke(cr);
        }
    } else if (g.rfind("text:", 0) == 0) {
        double r, gg, b, a;
        cairo_pattern_get_rgba(cairo_get_source(cr), &r, &gg, &b, &a);
        Label(cr, g.substr(5), cx, cy, std::min(s * .5, 13.0), true, {r, gg, b});
    }
    // "day" faces carry no symbol: the calendar writes the day number on them.
}

void Button(cairo_t* cr, int w, int h, const std::string& glyph, int state, bool titleBar) {
    const double off = state == 3 ? 1 : 0;
    if (titleBar) {
        // On the title band: a bare symbol, a light wash when hovered or pressed.
        if (state == 2 || state == 3) {
            RoundRect(cr, 1, 1, w - 2, h - 2, 4);
            if (glyph == "close") Set(cr, kEvent, state == 2 ? 0.85 : 1.0);
            else Set(cr, kWhite, state == 2 ? 0.3 : 0.5);
            cairo_fill(cr);
        }
        Set(cr, kWhite);
        Glyph(cr, glyph, w / 2.0 + off, h / 2.0 + off, std::min(w, h) * 0.8);
        return;
    }
    RoundRect(cr, 0.5, 0.5, w - 1, h - 1, std::min(w, h) / 5.0);
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 0, h);
    Rgb top, bottom;
    switch (state) {
        case 2:
            top = Mix(kSelect, kWhite, .45);
            bottom = kSelect;
            break;
        case 3:
            top = Mix(kSelect, kDark, .35);
            bottom = Mix(kSelect, kDark, .1);
            break;
        case 4:
            top = Mix(kPush, kWhite, .4);
            bottom = kPush;
            break;
        default:
            top = Mix(kList, kWhite, .6);
            bottom = kList;
            break;
    }
    cairo_pattern_add_color_stop_rgb(fill, 0, top.r, top.g, top.b);
    cairo_pattern_add_color_stop_rgb(fill, 1, bottom.r, bottom.g, bottom.b);
    cairo_set_source(cr, fill);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(fill);
    Set(cr, state == 4 ? kGreyText : kSeparator);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    Set(cr, state == 4 ? kGreyText : state == 3 ? kWhite : kDark);
    Glyph(cr, glyph, w / 2.0 + off, h / 2.0 + off, std::min(w, h) * 0.8);
}

void Panel(cairo_t* cr, double x, double y, double w, double h, Rgb c, double alpha, double radius) {
    RoundRect(cr, x + .5, y + .5, w - 1, h - 1, radius);
    Set(cr, c, alpha);
    cairo_fill_preserve(cr);
    Set(cr, kSeparator);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

void Rose(cairo_t* cr, int w, int h) {
    // The compass turns the whole picture: corners in the panel's colour
    // vanish into the panel, so only the rose seems to turn.
    Set(cr, kPanel);
    cairo_paint(cr);
    const double cx = w / 2.0, cy = h / 2.0, r = std::min(w, h) / 2.0 - 2;
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    Set(cr, Mix(kPanel, kWhite, .5));
    cairo_fill_preserve(cr);
    Set(cr, kDark);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    for (int deg = 0; deg < 360; deg += 10) {
        const double a = deg * M_PI / 180, inner = r - (deg % 90 == 0 ? 16 : deg % 30 == 0 ? 10 : 5);
        cairo_move_to(cr, cx + inner * std::sin(a), cy - inner * std::cos(a));
        cairo_line_to(cr, cx + (r - 2) * std::sin(a), cy - (r - 2) * std::cos(a));
    }
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    const char* points[] = {"N", "E", "S", "W"};
    for (int i = 0; i < 4; ++i) {
        const double a = i * M_PI / 2, d = r - 30;
        Label(cr, points[i], cx + d * std::sin(a), cy - d * std::cos(a), 20, true, i == 0 ? kPointer : kDark);
    }
    // The needle: red half to the north.
    for (int half = 0; half < 2; ++half) {
        const double dir = half ? 1 : -1;
        cairo_move_to(cr, cx, cy + dir * (r - 48));
        cairo_line_to(cr, cx + 9, cy);
        cairo_line_to(cr, cx - 9, cy);
        cairo_close_path(cr);
        Set(cr, half ? kDark : kPointer);
        cairo_fill(cr);
    }
    cairo_arc(cr, cx, cy, 5, 0, 2 * M_PI);
    Set(cr, kWhite);
    cairo_fill(cr);
}

void Meter(cairo_t* cr, int w, int h) {
    Panel(cr, 0, 0, w, h, kDark, 1.0, 10);
    const double cx = 100, cy = 118, r = 92;
    cairo_set_line_width(cr, 6);
    cairo_arc(cr, cx, cy, r, M_PI * 1.05, M_PI * 1.95);
    Set(cr, Mix(kDark, kWhite, .25));
    cairo_stroke(cr);
    cairo_arc(cr, cx, cy, r, M_PI * 1.05, M_PI * 1.5);
    Set(cr, kEdge);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 2);
    for (int i = 0; i <= 12; ++i) {
        const double a = M_PI * (1.05 + 0.9 * i / 12);
        cairo_move_to(cr, cx + (r - 12) * std::cos(a), cy + (r - 12) * std::sin(a));
        cairo_line_to(cr, cx + (r - 4) * std::cos(a), cy + (r - 4) * std::sin(a));
    }
    Set(cr, kWhite);
    cairo_stroke(cr);
    // The digits stand at x 56..138, y 54..90; the unit right of them.
    Label(cr, "km/h", 178, 80, 16, true, kWhite);
}

void Scope(cairo_t* cr, int w, int h, const std::string& g) {
    const double cx = w / 2.0, cy = h / 2.0, r = std::min(w, h) / 2.0 - 1;
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    Set(cr, kDark);
    cairo_fill(cr);
    Set(cr, Mix(kDark, kWhite, .35));
    cairo_set_line_width(cr, 1);
    for (int ring = 1; ring <= 4; ++ring) {
        cairo_arc(cr, cx, cy, r * ring / 4, 0, 2 * M_PI);
        cairo_stroke(cr);
    }
    cairo_move_to(cr, cx - r, cy);
    cairo_line_to(cr, cx + r, cy);
    cairo_move_to(cr, cx, cy - r);
    cairo_line_to(cr, cx, cy + r);
    cairo_stroke(cr);
    Label(cr, g + "G", cx + r * .62, cy + r * .62, 12, true, kWhite);
}

void Picture(cairo_t* cr, const std::string& art, int w, int h, int state, int index) {
    const auto kind = art.substr(0, art.find(':'));
    const auto arg = art.find(':') == std::string::npos ? std::string() : art.substr(art.find(':') + 1);
    if (kind == "button") return Button(cr, w, h, arg, state, index < 12);
    if (kind == "rose") return Rose(cr, w, h);
    if (kind == "meter") return Meter(cr, w, h);
    if (kind == "scope") return Scope(cr, w, h, arg);
    if (kind == "digit") {
        Label(cr, arg, w / 2.0, h / 2.0, h * 0.95, true, kWhite);
        return;
    }
    if (kind == "thumb") {
        Panel(cr, 0, 0, w, h, Mix(kEdge, kWhite, .3), 1.0, 4);
        return;
    }
    if (kind == "pointer") {
        cairo_arc(cr, w / 2.0, h / 2.0, w / 2.0 - .5, 0, 2 * M_PI);
        Set(cr, arg == "top" ? kPointer : kGsen[1], arg == "top" ? 1.0 : 0.7);
        cairo_fill(cr);
        return;
    }
    if (kind == "zbar") {
        Panel(cr, 0, 0, w, h, kDark, 1.0, 3);
        Set(cr, Mix(kDark, kWhite, .35));
        for (int i = 1; i < 8; ++i) {
            cairo_move_to(cr, 3, h * i / 8.0);
            cairo_line_to(cr, w - 3, h * i / 8.0);
        }
        cairo_stroke(cr);
        return;
    }
    if (kind == "preplay") {
        Panel(cr, 0, 0, w, h, kDark, 1.0, 12);
        Set(cr, kEdge);
        Triangle(cr, w / 2.0, h / 2.0 - 12, 56, 0);
        Label(cr, "再生を待っています", w / 2.0, h - 32, 16, false, kWhite);
        return;
    }
    // Backgrounds.
    if (arg == "detail") {
        // The left 100 pixels stay clear for the button labels.
        Panel(cr, 100, 0, w - 100, h, kDark, 0.75, 8);
        return;
    }
    if (arg == "list") {
        cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 0, h);
        const Rgb top = Mix(kList, kWhite, .5);
        cairo_pattern_add_color_stop_rgb(fill, 0, top.r, top.g, top.b);
        cairo_pattern_add_color_stop_rgb(fill, 1, kList.r, kList.g, kList.b);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_set_source(cr, fill);
        cairo_fill(cr);
        cairo_pattern_destroy(fill);
        Set(cr, kSeparator);
        cairo_rectangle(cr, 0, h - 1, w, 1);
        cairo_fill(cr);
        return;
    }
    if (arg == "map") {
        cairo_rectangle(cr, 0, 0, w, h);
        Set(cr, Mix(kPanel, kWhite, .4));
        cairo_fill(cr);
        Set(cr, kList);
        cairo_set_line_width(cr, 1);
        for (int i = 16; i < w; i += 32) {
            cairo_move_to(cr, i + .5, 0);
            cairo_line_to(cr, i + .5, h);
        }
        for (int i = 16; i < h; i += 32) {
            cairo_move_to(cr, 0, i + .5);
            cairo_line_to(cr, w, i + .5);
        }
        cairo_stroke(cr);
        Set(cr, kEvent);
        cairo_arc(cr, w / 2.0, h / 2.0 - 24, 14, M_PI * 0.85, M_PI * 2.15);
        cairo_line_to(cr, w / 2.0, h / 2.0 + 6);
        cairo_close_path(cr);
        cairo_fill(cr);
        Label(cr, "地図を表示できません", w / 2.0, h / 2.0 + 36, 14, true, kDark);
        return;
    }
    if (arg == "graph") {
        // Dark like the scope: the loading text over it is drawn in a light grey.
        Panel(cr, 0, 0, w, h, kDark, 1.0, 3);
        Set(cr, Mix(kDark, kWhite, .15));
        for (int i = 1; i < 4; ++i) {
            cairo_move_to(cr, 1, h * i / 4.0 + .5);
            cairo_line_to(cr, w - 1, h * i / 4.0 + .5);
        }
        for (int i = 1; i < 6; ++i) {
            cairo_move_to(cr, w * i / 6.0 + .5, 1);
            cairo_line_to(cr, w * i / 6.0 + .5, h - 1);
        }
        cairo_stroke(cr);
        return;
    }
    if (arg == "axes") {
        // The plot's value column: each value row is named by its axis letter.
        Panel(cr, 0, 0, w, h, kDark, 0.85, 6);
        const char* axes[3] = {"X", "Y", "Z"};
        const double rows[3] = {18, 50, 79};
        for (int k = 0; k < 3; ++k) Label(cr, axes[k], 20, rows[k], 14, true, Mix(kGsen[k], kWhite, .55));
        return;
    }
    if (arg == "thumbnail") {
        Panel(cr, 0, 0, w, h, kDark, 0.92, 10);
        return;
    }
    if (arg == "volume") {
        Panel(cr, 0, 0, w, h, kDark, 0.9, 6);
        return;
    }
    const bool dark = arg == "value" || arg == "speed";
    Panel(cr, 0, 0, w, h, dark ? kDark : Mix(kPanel, kWhite, .5), dark ? 0.85 : 1.0, h / 3.0);
}

// The application icon: a small camera lens on the window-edge blue.
// The application icon: a dash camera, its lens and the recording light, on a
// face like a chosen button. Measures are fractions of the side, rounded to
// whole pixels where a small icon would otherwise blur.
void AppIcon(cairo_t* cr, int side) {
    const double s = side, line = std::max(1.0, std::round(s / 32));
    RoundRect(cr, line / 2, line / 2, s - line, s - line, s * 0.2);
    cairo_pattern_t* face = cairo_pattern_create_linear(0, 0, 0, s);
    const Rgb top = Mix(kSelect, kWhite, .45);
    cairo_pattern_add_color_stop_rgb(face, 0, top.r, top.g, top.b);
    cairo_pattern_add_color_stop_rgb(face, 1, kSelect.r, kSelect.g, kSelect.b);
    cairo_set_source(cr, face);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(face);
    Set(cr, kSeparator);
    cairo_set_line_width(cr, line);
    cairo_stroke(cr);
    // The body, with the mount on its top.
    const double bodyX = std::round(s * 0.12), bodyY = std::round(s * 0.3);
    RoundRect(cr, bodyX, bodyY, s - 2 * bodyX, std::round(s * 0.52), s * 0.1);
    Set(cr, kDark);
    cairo_fill(cr);
    cairo_rectangle(cr, std::round(s * 0.38), std::round(s * 0.18), std::round(s * 0.24), bodyY - std::round(s * 0.18));
    cairo_fill(cr);
    const double cx = s / 2, cy = bodyY + std::round(s * 0.52) / 2;
    cairo_arc(cr, cx, cy, s * 0.19, 0, 2 * M_PI);
    Set(cr, kEdge);
    cairo_fill(cr);
    cairo_arc(cr, cx, cy, s * 0.11, 0, 2 * M_PI);
    Set(cr, kDark);
    cairo_fill(cr);
    cairo_arc(cr, cx - s * 0.04, cy - s * 0.04, s * 0.035, 0, 2 * M_PI);
    Set(cr, kWhite, 0.8);
    cairo_fill(cr);
    if (side >= 24) {
        cairo_arc(cr, s * 0.77, bodyY + s * 0.09, s * 0.045, 0, 2 * M_PI);
        Set(cr, kEvent);
        cairo_fill(cr);
    }
}

// Writes straight-alpha RGBA; a pixel that would come out exactly as the key
// colour is moved one step off it, so no visible pixel is ever transparent by accident.
bool WritePng(cairo_surface_t* surface, const std::string& path, std::vector<unsigned char>& bytes) {
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const COLORREF key = g_SkinColours[0].colour;
    std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        const uint32_t* in = reinterpret_cast<const uint32_t*>(data + y * stride);
        for (int x = 0; x < w; ++x) {
            const uint32_t p = in[x];
            const unsigned a = p >> 24;
            unsigned c[3] = {(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF};
            for (auto& v : c) v = a ? std::min(255u, (v * 255 + a / 2) / a) : 0;
            if (a && c[0] == GetRValue(key) && c[1] == GetGValue(key) && c[2] == GetBValue(key)) c[0] -= 1;
            unsigned char* o = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            o[0] = static_cast<unsigned char>(c[0]);
            o[1] = static_cast<unsigned char>(c[1]);
            o[2] = static_cast<unsigned char>(c[2]);
            o[3] = static_cast<unsigned char>(a);
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) return false;
    bytes.resize(size);
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr)) return false;
    bytes.resize(size);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

struct Resource {
    int type;
    int id;
    std::vector<unsigned char> bytes;
};

bool Render(int w, int h, const std::string& path, std::vector<unsigned char>& bytes, auto draw) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    draw(cr);
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS && WritePng(surface, path, bytes);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s pictures.txt fonts.conf png-folder output.cpp icon-name\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[3];
    mkdir(folder.c_str(), 0755);
    std::vector<Resource> resources;
    std::ifstream manifest(argv[1]);
    std::string line;
    int expected = 0;
    while (std::getline(manifest, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string index, name, width, height, art, state;
        std::getline(fields, index, '\t');
        std::getline(fields, name, '\t');
        std::getline(fields, width, '\t');
        std::getline(fields, height, '\t');
        std::getline(fields, art, '\t');
        std::getline(fields, state, '\t');
        const int n = std::atoi(index.c_str()), w = std::atoi(width.c_str()), h = std::atoi(height.c_str());
        if (n != expected || w <= 0 || h <= 0 || name != g_SkinImages[n].name) {
            std::fprintf(stderr, "manifest row %d (%s) does not match the skin table\n", expected, name.c_str());
            return 1;
        }
        ++expected;
        Resource r{SKIN_RESOURCE_PNG, g_SkinImages[n].resourceId, {}};
        const int st = std::atoi(state.c_str());
        if (!Render(w, h, folder + "/" + name + ".png", r.bytes, [&](cairo_t* cr) { Picture(cr, art, w, h, st, n); })) {
            std::fprintf(stderr, "cannot draw %s\n", name.c_str());
            return 1;
        }
        resources.push_back(std::move(r));
    }
    if (expected != 248) {
        std::fprintf(stderr, "manifest lists %d pictures, the skin has 248\n", expected);
        return 1;
    }
    for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
        const std::string size = std::to_string(side) + "x" + std::to_string(side), theme = folder + "/hicolor/" + size;
        for (const std::string& made : {folder + "/hicolor", theme, theme + "/apps"}) mkdir(made.c_str(), 0755);
        Resource icon{SKIN_RESOURCE_APP_ICON, side, {}};
        if (!Render(side, side, theme + "/apps/" + argv[5] + ".png", icon.bytes,
                    [side](cairo_t* cr) { AppIcon(cr, side); }))
            return 1;
        // The small one is also the icon the title bar draws.
        if (side == 16) resources.push_back(Resource{SKIN_RESOURCE_ICON, SKIN_ICON_APP, icon.bytes});
        resources.push_back(std::move(icon));
    }
    std::ifstream conf(argv[2], std::ios::binary);
    Resource fonts{SKIN_RESOURCE_FONT_CONFIG, 1,
                   std::vector<unsigned char>(std::istreambuf_iterator<char>(conf), std::istreambuf_iterator<char>())};
    if (fonts.bytes.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    resources.push_back(std::move(fonts));

    const std::string target = argv[4], partial = target + ".part";
    {
        std::ofstream out(partial);
        out << "// Made by the skin generator from the picture manifest. Do not edit.\n"
               "struct _KOV_SSkinResource {\n    int type;\n    int id;\n    const unsigned char* data;\n    int size;\n};\n";
        for (size_t i = 0; i < resources.size(); ++i) {
            out << "static const unsigned char r" << i << "[] = {";
            for (size_t b = 0; b < resources[i].bytes.size(); ++b)
                out << (b % 24 ? "" : "\n") << static_cast<int>(resources[i].bytes[b]) << ',';
            out << "};\n";
        }
        out << "extern const _KOV_SSkinResource g_SkinResources[] = {\n";
        for (size_t i = 0; i < resources.size(); ++i)
            out << "    {" << resources[i].type << ", " << resources[i].id << ", r" << i << ", "
                << resources[i].bytes.size() << "},\n";
        out << "};\nextern const int g_SkinResourceCount = " << resources.size() << ";\n";
        if (!out) return 1;
    }
    return std::rename(partial.c_str(), target.c_str()) == 0 ? 0 : 1;
}
