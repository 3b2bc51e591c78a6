#include "platform/textEngine.h"

#include "platform/codePage.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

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

void SetFontConfiguration(const char* xml) { std::call_once(g_configOnce, MakeConfig, xml); }

struct TextEngine::State {
    PangoFontMap* fontMap = nullptr;
    // One context per anti-aliasing mode, its font options set once: the
    // layouts of each mode share it.
    PangoContext* contexts[2] = {};  // sharp, smooth

    // Laid-out text, most recently used first: a label drawn every picture is
    // laid out and measured once. Guarded by lock, which is taken before
    // g_pangoLock and, unlike it, only by this engine's users.
    struct Laid {
        std::string key;
        PangoLayout* layout;
        int width, height;
    };
    std::mutex lock;
    std::list<Laid> laid;
    std::unordered_map<std::string, std::list<Laid>::iterator> index;
    long layoutsMade = 0;

    ~State() {
        for (const Laid& l : laid) g_object_unref(l.layout);
        for (PangoContext* c : contexts)
            if (c) g_object_unref(c);
        if (fontMap) g_object_unref(fontMap);
    }

    static std::string Key(const std::string& utf8, const FontSpec& font, bool smooth) {
        std::string key = Utf8(font.face);
        key += '\0';
        key += std::to_string(font.height);
        key += font.bold ? 'b' : '-';
        key += font.italic ? 'i' : '-';
        key += smooth ? 's' : '-';
        key += '\0';
        return key + utf8;
    }

    // The text laid out in the font for the anti-aliasing; lock held. Pango
    // is entered only for text not laid out yet.
    const Laid& Layout(const wchar_t* text, const FontSpec& font, bool smooth) {
        const std::string utf8 = Utf8(text);
        std::string key = Key(utf8, font, smooth);
        if (auto found = index.find(key); found != index.end()) {
            laid.splice(laid.begin(), laid, found->second);
            return laid.front();
        }
        std::lock_guard<std::mutex> hold(g_pangoLock);
        PangoLayout* layout = pango_layout_new(contexts[smooth ? 1 : 0]);
        PangoFontDescription* d = Describe(font);
        pango_layout_set_font_description(layout, d);
        pango_font_description_free(d);
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        ++layoutsMade;
        if (laid.size() >= kKept) {
            g_object_unref(laid.back().layout);
            index.erase(laid.back().key);
            laid.pop_back();
        }
        laid.push_front(Laid{key, layout, w, h});
        index.emplace(std::move(key), laid.begin());
        return laid.front();
    }

    // Enough for every label of a panel, with room for the texts that change.
    static constexpr size_t kKept = 256;
};

TextEngine::TextEngine() : m_state(std::make_unique<State>()) {
    SetFontConfiguration(nullptr);
    std::lock_guard<std::mutex> hold(g_pangoLock);
    m_state->fontMap = pango_cairo_font_map_new();
    if (g_config && PANGO_IS_FC_FONT_MAP(m_state->fontMap))
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(m_state->fontMap), g_config);
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(m_state->fontMap), 96.0);
    for (bool smooth : {false, true}) {
        PangoContext* context = pango_font_map_create_context(m_state->fontMap);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, smooth ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        m_state->contexts[smooth ? 1 : 0] = context;
    }
}

TextEngine::~TextEngine() {
    std::lock_guard<std::mutex> hold(g_pangoLock);
    m_state.reset();
}

bool TextEngine::Measure(const wchar_t* text, const FontSpec& font, int* width, int* height) {
    if (!text) return false;
    std::lock_guard<std::mutex> hold(m_state->lock);
    const State::Laid& laid = m_state->Layout(text, font, true);
    if (width) *width = laid.width;
    if (height) *height = laid.height;
    return true;
}

bool TextEngine::Draw(Canvas& target, int x, int y, const wchar_t* text, const FontSpec& font, COLORREF colour,
                      bool smooth, const RECT* box) {
    if (!text) return false;
    std::lock_guard<std::mutex> hold(m_state->lock);
    struct Job {
        PangoLayout* layout;
        int x, y;
        COLORREF colour;
    } job{m_state->Layout(text, font, smooth).layout, x, y, colour};
    std::lock_guard<std::mutex> pango(g_pangoLock);
    return target.Paint(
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
}

int TextEngine::CountMissingGlyphs(const wchar_t* text, const FontSpec& font) {
    if (!text) return 0;
    std::lock_guard<std::mutex> hold(m_state->lock);
    PangoLayout* layout = m_state->Layout(text, font, true).layout;
    std::lock_guard<std::mutex> pango(g_pangoLock);
    return pango_layout_get_unknown_glyphs_count(layout);
}

long TextEngine::LayoutsMade() {
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->layoutsMade;
}

}  // namespace plat
