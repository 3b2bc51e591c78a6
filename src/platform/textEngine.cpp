#include "platform/textEngine.h"

#include "platform/codePage.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <mutex>
#include <string>

namespace plat {

namespace {

std::once_flag g_configOnce;
// Pango and GLib keep process-wide state (type registry, slice allocator, font
// caches) whose own locking is invisible to ThreadSanitizer and not documented
// as safe for concurrent first use; engines on different threads take turns.
std::mutex g_pangoLock;
FcConfig* g_config = nullptr;  // lives for the process; engines hold references

void MakeConfig(const char* xml) {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return;
    if (xml && !FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml), FcTrue)) {
        FcConfigDestroy(config);
        return;
    }
    g_config = config;
}

std::string Utf8(const wchar_t* text) {
    std::string out;
    if (text) WideToUtf8(text, out, Invalid::Replace);
    return out;
}

PangoFontDescription* Describe(const FontSpec& font) {
    PangoFontDescription* d = pango_font_description_new();
    const std::string face = Utf8(font.face);
    pango_font_description_set_family(d, face.empty() ? "sans-serif" : face.c_str());
    pango_font_description_set_absolute_size(d, static_cast<double>(font.height > 0 ? font.height : 1) * PANGO_SCALE);
    pango_font_description_set_weight(d, font.bold ? PANGO_WEIGHT_ULTRAHEAVY : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return d;
}

}  // namespace

void SetFontConfiguration(const char* xml) {
    std::call_once(g_configOnce, MakeConfig, xml);
}

struct TextEngine::State {
    PangoFontMap* fontMap = nullptr;
    PangoContext* context = nullptr;

    ~State() {
        if (context) g_object_unref(context);
        if (fontMap) g_object_unref(fontMap);
    }

    // A layout of one line of text in the font, for the given anti-aliasing.
    PangoLayout* Layout(const wchar_t* text, const FontSpec& font, bool smooth) {
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, smooth ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        PangoLayout* layout = pango_layout_new(context);
        PangoFontDescription* d = Describe(font);
        pango_layout_set_font_description(layout, d);
        pango_font_description_free(d);
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        const std::string utf8 = Utf8(text);
        pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
        return layout;
    }
};

TextEngine::TextEngine() : m_state(std::make_unique<State>()) {
    SetFontConfiguration(nullptr);
    std::lock_guard<std::mutex> hold(g_pangoLock);
    m_state->fontMap = pango_cairo_font_map_new();
    if (g_config && PANGO_IS_FC_FONT_MAP(m_state->fontMap))
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(m_state->fontMap), g_config);
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(m_state->fontMap), 96.0);
    m_state->context = pango_font_map_create_context(m_state->fontMap);
}

TextEngine::~TextEngine() {
    std::lock_guard<std::mutex> hold(g_pangoLock);
    m_state.reset();
}

bool TextEngine::Measure(const wchar_t* text, const FontSpec& font, int* width, int* height) {
    if (!text) return false;
    std::lock_guard<std::mutex> hold(g_pangoLock);
    PangoLayout* layout = m_state->Layout(text, font, true);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

bool TextEngine::Draw(Canvas& target, int x, int y, const wchar_t* text, const FontSpec& font, COLORREF colour,
                      bool smooth, const RECT* box) {
    if (!text) return false;
    std::lock_guard<std::mutex> hold(g_pangoLock);
    struct Job {
        PangoLayout* layout;
        int x, y;
        COLORREF colour;
    } job{m_state->Layout(text, font, smooth), x, y, colour};
    const bool ok = target.Paint(
        [](void* cairoContext, void* user) {
            auto* cr = static_cast<cairo_t*>(cairoContext);
            auto* j = static_cast<Job*>(user);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            cairo_set_source_rgb(cr, GetRValue(j->colour) / 255.0, GetGValue(j->colour) / 255.0,
                                 GetBValue(j->colour) / 255.0);
            cairo_move_to(cr, j->x, j->y);
            pango_cairo_update_layout(cr, j->layout);
            pango_cairo_show_layout(cr, j->layout);
        },
        &job, box);
    g_object_unref(job.layout);
    return ok;
}

int TextEngine::CountMissingGlyphs(const wchar_t* text, const FontSpec& font) {
    if (!text) return 0;
    std::lock_guard<std::mutex> hold(g_pangoLock);
    PangoLayout* layout = m_state->Layout(text, font, true);
    int missing = pango_layout_get_unknown_glyphs_count(layout);
    g_object_unref(layout);
    return missing;
}

}  // namespace plat
