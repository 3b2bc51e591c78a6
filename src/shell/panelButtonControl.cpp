/*
 * Keeps a panel's buttons in one list, places and draws them, and turns mouse commands into button
 * states and click, hover and hold callbacks. Input and the hold timer both work on that list, so
 * it is guarded by m_listLock. Callbacks are gathered under the lock and run after its release,
 * and the timer is started or stopped outside it too. Pictures are loaded into definitions before
 * buttons are added from them, and the buttons go before their pictures are released.
 */
#include "shell/panelButtonControl.h"

#include "runtime/diagLog.h"
#include "runtime/uiText.h"
#include "shell/panelCommand.h"

#include <algorithm>
#include <cwchar>

namespace {

// Hold calls a press of this many ticks has earned: the first at
// BUTTON_HOLD_FIRST_MS, then one per BUTTON_HOLD_REPEAT_MS.
int HoldsAfter(int ticks) {
    // If the first delay were 400 ms and the repeat 100 ms, 390 ms would give 0, 400 ms would give
    // 1 and 650 ms would give 250 / 100 + 1 = 3.
    const int ms = ticks * TIMER_RESOLUTION_MS;
    return ms < BUTTON_HOLD_FIRST_MS ? 0 : (ms - BUTTON_HOLD_FIRST_MS) / BUTTON_HOLD_REPEAT_MS + 1;
}

_KOV_SPicHandle* CurrentPicture(const _KOV_SButtonInfo& b) {
    // Disabled wins over the mouse state. The result is null for a button that has only text.
    if (!b.enabled) return b.def.disabledPicture;
    switch (b.state) {
        case BUTTON_STATE_HOVER: return b.def.hoverPicture;
        case BUTTON_STATE_PRESSED: return b.def.pressedPicture;
        case BUTTON_STATE_NORMAL: break;
    }
    return b.def.normalPicture;
}

const wchar_t* CaptionText(const _KOV_SButtonInfo& b) {
    // The result may point into b, so it must not be used after b is gone. Every path returns a
    // string, never null, which lets callers test its first character directly.
    if (b.textId == BUTTON_OWN_CAPTION) return b.caption;
    if (b.textId >= 0 && b.textId < UI_TEXT_COUNT) {
        const wchar_t* text = GetUiText(b.textId);
        return text ? text : L"";
    }
    return L"";
}

// Both edges of a button belong to it only once: two buttons side by side
// share no pixel, so one press never presses both.
bool Hit(const _KOV_SButtonInfo& b, int x, int y) {
    // A button at left 10 with width 20 takes x from 10 to 29; a neighbour at 30 takes the next
    // pixel. Hidden and disabled buttons are never hit.
    return b.shown && b.enabled && x >= b.left && x < b.left + b.def.width && y >= b.top && y < b.top + b.def.height;
}

}  // namespace

// A callback taken under the list lock and run after it is released.
struct KOV_CPanelButtonControl::Callback {
    // The values are copies, not a reference to the list entry: once the lock is released the
    // vector may move or lose that button.
    ButtonClickCallback click = nullptr;
    ButtonHoverCallback hover = nullptr;
    ButtonHoldCallback hold = nullptr;
    void* user = nullptr;
    int id = -1;
    int value = 0;

    static Callback Click(const _KOV_SButtonInfo& b) { return {b.click, nullptr, nullptr, b.user, b.id, 0}; }
    static Callback Hover(const _KOV_SButtonInfo& b, int entered) {
        return {nullptr, b.hover, nullptr, b.user, b.id, entered};
    }
    static Callback Hold(const _KOV_SButtonInfo& b, int count) {
        return {nullptr, nullptr, b.hold, b.user, b.id, count};
    }

    void Run() const {
        if (click) click(user, id);
        if (hover) hover(user, id, value);
        if (hold) hold(user, id, value);
    }
};

void InitButtonDef(_KOV_SButtonDef* def) { *def = _KOV_SButtonDef{}; }
void InitButtonInfo(_KOV_SButtonInfo* info) { *info = _KOV_SButtonInfo{}; }

void ReleaseButtonBar(std::unique_ptr<KOV_CPanelButtonControl>& bar, std::span<_KOV_SButtonDef> defs) {
    // The bar must still exist here, because the pictures are released through its drawer. Without
    // a bar the definitions are left as they are.
    if (bar) bar->RemoveButtonSet(defs);
    bar.reset();
}

KOV_CPanelButtonControl::KOV_CPanelButtonControl(KOV_IPanelDrawer* drawer) : m_drawer(drawer) {}

// The tick uses the list and its lock, so the timer has to end before the members go.
KOV_CPanelButtonControl::~KOV_CPanelButtonControl() { StopRepeat(); }

// ------------------------------------------------------------ pictures

void KOV_CPanelButtonControl::LoadButtonImages(_KOV_SButtonDef* def) {
    if (def->normalImage == SKIN_PICTURE_NONE) return;
    // This load stands outside the try: if it throws, the exception reaches the caller with def
    // still unchanged.
    _KOV_SPicHandle* normal = m_drawer->LoadPicture(def->normalImage);
    auto loadOr = [&](int image) -> _KOV_SPicHandle* {
        if (image == SKIN_PICTURE_NONE) return normal;
        try {
            return m_drawer->LoadPicture(image);
        } catch (const KOV_ECodedException& e) {
            LOG_WARN("button", "skin picture %d did not load (code %d); the normal picture %d stands in", image,
                     e.Code(), def->normalImage);
            return normal;
        }
    };
    def->normalPicture = normal;
    def->hoverPicture = loadOr(def->hoverImage);
    def->pressedPicture = loadOr(def->pressedImage);
    def->disabledPicture = loadOr(def->disabledImage);
    // The normal picture alone sets the size used for placing and hit testing, whatever the size
    // of the others.
    def->width = normal->width;
    def->height = normal->height;
}

void KOV_CPanelButtonControl::UnloadButtonImages(_KOV_SButtonDef* def) {
    _KOV_SPicHandle* pictures[] = {def->normalPicture, def->hoverPicture, def->pressedPicture, def->disabledPicture};
    for (size_t i = 0; i < std::size(pictures); ++i) {
        // Fallbacks put one picture into several slots, so each distinct pointer is released once:
        // for {N, N, P, N}, N goes at index 0 and P at index 2.
        if (pictures[i] && std::find(pictures, pictures + i, pictures[i]) == pictures + i)
            m_drawer->ReleasePicture(pictures[i]);
    }
    def->normalPicture = def->hoverPicture = def->pressedPicture = def->disabledPicture = nullptr;
}

void KOV_CPanelButtonControl::LoadButtonSet(std::span<_KOV_SButtonDef> defs, std::span<const int> firstPictures) {
    for (size_t b = 0; b < defs.size() && b < firstPictures.size(); ++b) {
        // The old contents are overwritten without releasing pictures, so a set that is already
        // loaded must go through RemoveButtonSet first.
        InitButtonDef(&defs[b]);
        ButtonPicturesFrom(&defs[b], firstPictures[b]);
        LoadButtonImages(&defs[b]);
    }
}

void KOV_CPanelButtonControl::RemoveButtonSet(std::span<_KOV_SButtonDef> defs) {
    // The listed buttons hold copies of these picture pointers, so they go first; otherwise a draw
    // could use a released picture.
    RemoveAllButtons();
    for (_KOV_SButtonDef& def : defs) UnloadButtonImages(&def);
}

// ------------------------------------------------------------ the list

_KOV_SButtonInfo& KOV_CPanelButtonControl::Find(int id) {
    // The caller holds the list lock and keeps it for as long as it uses the reference. An unknown
    // id throws.
    for (_KOV_SButtonInfo& b : m_buttons)
        if (b.id == id) return b;
    throw KOV_EPanelException(PANEL_ERR_ARGUMENT);
}

bool KOV_CPanelButtonControl::RepeatWanted() const {
    // Called under the list lock. A pressed button without a hold callback does not need the
    // timer.
    return std::any_of(m_buttons.begin(), m_buttons.end(),
                       [](const _KOV_SButtonInfo& b) { return b.state == BUTTON_STATE_PRESSED && b.hold; });
}

void KOV_CPanelButtonControl::PlaceButton(_KOV_SButtonInfo& b) {
    // A centreX of -1 means no centre was given; any other value wins over the position. A centre
    // of 100 and a width of 31 give left = 100 - 15 = 85.
    if (b.centreX != -1) {
        b.left = b.centreX - b.def.width / 2;
        b.top = b.centreY - b.def.height / 2;
        return;
    }
    if (b.position.x.origin == BUTTON_ORIGIN_UNSET) throw KOV_EPanelException(PANEL_ERR_ARGUMENT);
    int width = 0, height = 0;
    m_drawer->GetTargetSize(&width, &height);
    CalcDrawPosition(width, height, &b.position, b.def.width, b.def.height, &b.left, &b.top);
}

int KOV_CPanelButtonControl::AddButton(const _KOV_SButtonDef* def, const _KOV_SButtonInfo* info) {
    _KOV_SButtonInfo b = *info;
    b.def = *def;
    // Ends the text even when the caller filled the whole array.
    b.caption[BUTTON_CAPTION_LENGTH - 1] = L'\0';
    b.state = BUTTON_STATE_NORMAL;
    b.holdTicks = 0;
    // Pictures set by hand rather than by LoadButtonImages fall back the same way.
    for (_KOV_SPicHandle** other : {&b.def.hoverPicture, &b.def.pressedPicture, &b.def.disabledPicture})
        if (!*other) *other = b.def.normalPicture;
    // Without a picture the measured text gives the size, so a font is required. An empty caption
    // gives a size of zero, which no point can hit.
    if (!b.def.normalPicture) {
        if (b.def.font == BUTTON_NO_FONT) throw KOV_EPanelException(PANEL_ERR_ARGUMENT);
        const wchar_t* text = CaptionText(b);
        if (*text) m_drawer->GetTextExtent(text, b.def.font, &b.def.width, &b.def.height);
        else b.def.width = b.def.height = 0;
    }
    // Works on the local copy before it joins the list, so a placement that throws adds nothing.
    PlaceButton(b);
    ExclusionGuard guard(m_listLock, "button list");
    // Ids count up and are not reused after a single removal; only RemoveAllButtons starts again
    // at 0.
    b.id = m_nextId++;
    m_buttons.push_back(b);
    return b.id;
}

void KOV_CPanelButtonControl::AddButtons(std::span<const _KOV_SButtonDef> defs, std::span<int> ids,
                                         const std::function<void(int, _KOV_SButtonInfo*)>& describe) {
    // Stops at the shorter span. If one button throws, those added before it stay in the list.
    for (size_t b = 0; b < defs.size() && b < ids.size(); ++b) {
        _KOV_SButtonInfo info;
        InitButtonInfo(&info);
        describe(static_cast<int>(b), &info);
        ids[b] = AddButton(&defs[b], &info);
    }
}

void KOV_CPanelButtonControl::RemoveButton(int id) {
    bool repeat = false;
    {
        ExclusionGuard guard(m_listLock, "button list");
        std::erase_if(m_buttons, [id](const _KOV_SButtonInfo& b) { return b.id == id; });
        repeat = RepeatWanted();
    }
    // Must stay outside the lock: stopping waits for a running tick, and that tick may itself be
    // waiting for the list lock.
    MatchRepeat(repeat);
}

void KOV_CPanelButtonControl::RemoveAllButtons() {
    {
        ExclusionGuard guard(m_listLock, "button list");
        m_buttons.clear();
        // Ids handed out earlier may now name new buttons, so the panel must drop them.
        m_nextId = 0;
    }
    MatchRepeat(false);
}

// ------------------------------------------------------------ states

void KOV_CPanelButtonControl::EnableButton(int id, int enable) {
    std::vector<Callback> calls;
    bool repeat = false;
    {
        ExclusionGuard guard(m_listLock, "button list");
        _KOV_SButtonInfo& b = Find(id);
        b.enabled = enable ? 1 : 0;
        // Disabling ends a press or hover at once and queues its closing callbacks. Enabling
        // leaves the state normal until the next mouse command, even under the pointer.
        if (!b.enabled) Reset(b, calls);
        repeat = RepeatWanted();
    }
    MatchRepeat(repeat);
    for (const Callback& c : calls) c.Run();
}

void KOV_CPanelButtonControl::ShowButton(int id, int show) {
    std::vector<Callback> calls;
    bool repeat = false;
    {
        ExclusionGuard guard(m_listLock, "button list");
        _KOV_SButtonInfo& b = Find(id);
        b.shown = show ? 1 : 0;
        // The tick looks at the state and not at shown, so without this a hidden, held button
        // would go on repeating until the next mouse command.
        if (!b.shown) Reset(b, calls);
        repeat = RepeatWanted();
    }
    MatchRepeat(repeat);
    for (const Callback& c : calls) c.Run();
}

int KOV_CPanelButtonControl::IsButtonShown(int id) {
    ExclusionGuard guard(m_listLock, "button list");
    return Find(id).shown;
}

void KOV_CPanelButtonControl::SetButtonPlacement(int id, const _KOV_SDrawPosition* position) {
    ExclusionGuard guard(m_listLock, "button list");
    _KOV_SButtonInfo& b = Find(id);
    b.position = *position;
    // Clears the centre, which would otherwise win over the new position.
    b.centreX = b.centreY = -1;
    PlaceButton(b);
}

void KOV_CPanelButtonControl::LayoutButtons() {
    ExclusionGuard guard(m_listLock, "button list");
    // Needed after the drawing target changes size. Centred buttons come out where they were,
    // since their place does not depend on the target.
    for (_KOV_SButtonInfo& b : m_buttons) PlaceButton(b);
}

// ------------------------------------------------------------ drawing

void KOV_CPanelButtonControl::DrawButtons() {
    ExclusionGuard guard(m_listLock, "button list");
    for (const _KOV_SButtonInfo& b : m_buttons) {
        if (!b.shown) continue;
        const bool centred = b.centreX != -1;
        // While locked, every shown button uses its disabled picture, although its enabled flag is
        // untouched.
        _KOV_SPicHandle* picture = m_locked ? b.def.disabledPicture : CurrentPicture(b);
        if (picture) {
            if (centred) m_drawer->DrawTransparent(picture, b.left, b.top);
            else m_drawer->DrawTransparentAt(picture, &b.position);
        }
        if (b.def.font == BUTTON_NO_FONT) continue;
        const wchar_t* text = CaptionText(b);
        if (!*text) continue;
        // With a picture or a centre the text is centred in the button's box; a button with only
        // text is placed by its position.
        if (picture || centred) m_drawer->TextCentred(b.left, b.top, b.def.width, b.def.height, text, b.def.font);
        else m_drawer->TextAt(&b.position, text, b.def.font);
    }
}

// ------------------------------------------------------------ input

int KOV_CPanelButtonControl::OnInput(PanelCmd code, WPARAM wParam, LPARAM lParam) {
    // The coordinates are signed 16-bit halves, since the pointer can be left of or above the
    // panel: 0xFFF6 means -10, not 65526.
    const int x = static_cast<int16_t>(lParam & 0xFFFF);
    const int y = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
    std::vector<Callback> calls;
    bool changed = false;
    bool repeat = false;
    {
        ExclusionGuard guard(m_listLock, "button list");
        switch (code) {
            case PANEL_CMD_LBUTTONDOWN:
                if (m_locked) return 0;
                for (_KOV_SButtonInfo& b : m_buttons) {
                    if (!Hit(b, x, y)) continue;
                    b.state = BUTTON_STATE_PRESSED;
                    // The hold time counts from this press, not from an earlier one.
                    b.holdTicks = 0;
                    changed = true;
                }
                break;
            case PANEL_CMD_LBUTTONUP:
                if (m_locked) return 0;
                for (_KOV_SButtonInfo& b : m_buttons) {
                    if (b.state != BUTTON_STATE_PRESSED) continue;
                    if (!Hit(b, x, y)) {
                        // Let go elsewhere: the press ends as if the pointer had left.
                        Reset(b, calls);
                    } else {
                        b.state = BUTTON_STATE_HOVER;
                        // A press that has already earned a hold call ends with hold(0) and no
                        // click. A shorter press clicks, even on a button that has a hold
                        // callback.
                        if (b.hold && HoldsAfter(b.holdTicks) > 0) calls.push_back(Callback::Hold(b, 0));
                        else if (b.click) calls.push_back(Callback::Click(b));
                        b.holdTicks = 0;
                    }
                    changed = true;
                }
                break;
            case PANEL_CMD_MOUSEMOVE:
                if (m_locked) return 0;
                for (_KOV_SButtonInfo& b : m_buttons) {
                    const bool over = Hit(b, x, y);
                    if (!over && b.state != BUTTON_STATE_NORMAL) {
                        // Leaving a pressed button ends its press; coming back only hovers, so
                        // letting go there does not click.
                        Reset(b, calls);
                        changed = true;
                    } else if (over && b.state == BUTTON_STATE_NORMAL) {
                        b.state = BUTTON_STATE_HOVER;
                        if (b.hover) calls.push_back(Callback::Hover(b, 1));
                        changed = true;
                    }
                }
                break;
            case PANEL_CMD_MOUSELEAVE:
                for (_KOV_SButtonInfo& b : m_buttons) {
                    // Read before Reset, which sets the state back to normal.
                    changed |= b.state != BUTTON_STATE_NORMAL;
                    Reset(b, calls);
                }
                break;
            case PANEL_CMD_LOCK_BUTTONS:
                // Locking and unlocking both end any press or hover, so a press begun before the
                // lock cannot click after it.
                for (_KOV_SButtonInfo& b : m_buttons) Reset(b, calls);
                m_locked = wParam != 0;
                changed = true;
                break;
            default: return 0;
        }
        repeat = RepeatWanted();
    }
    // The repeat ends before hold(0) is called: a tick still running has
    // then returned, so hold(0) is always the last hold call of a press.
    MatchRepeat(repeat);
    for (const Callback& c : calls) c.Run();
    // 1 tells the caller that the buttons' look may have changed; 0 also covers codes not handled
    // here.
    return changed ? 1 : 0;
}

void KOV_CPanelButtonControl::Reset(_KOV_SButtonInfo& b, std::vector<Callback>& calls) {
    if (b.state == BUTTON_STATE_NORMAL) return;
    // Must come before holdTicks is cleared. hold(0) is sent only if the press had lasted long
    // enough for a hold call, and it goes ahead of hover(0). The caller holds the lock and runs
    // the calls later.
    if (b.state == BUTTON_STATE_PRESSED && b.hold && HoldsAfter(b.holdTicks) > 0) calls.push_back(Callback::Hold(b, 0));
    b.holdTicks = 0;
    b.state = BUTTON_STATE_NORMAL;
    if (b.hover) calls.push_back(Callback::Hover(b, 0));
}

// ------------------------------------------------------------ hold repeat

int KOV_CPanelButtonControl::ButtonRepeatTick(int, INT_PTR) {
    std::vector<Callback> calls;
    {
        // By id under the lock: the panel may have removed or changed the
        // button since the press.
        ExclusionGuard guard(m_listLock, "button list");
        for (_KOV_SButtonInfo& b : m_buttons) {
            if (b.state != BUTTON_STATE_PRESSED || !b.hold) continue;
            // Only a tick that crosses a threshold calls hold. With 10 ms ticks, a first delay of
            // 400 ms and a repeat of 100 ms, tick 40 would call hold(1), ticks 41 to 49 nothing
            // and tick 50 hold(2).
            const int before = HoldsAfter(b.holdTicks);
            const int after = HoldsAfter(++b.holdTicks);
            if (after > before) calls.push_back(Callback::Hold(b, after));
        }
    }
    for (const Callback& c : calls) c.Run();
    return 0;
}

void KOV_CPanelButtonControl::MatchRepeat(bool wanted) {
    // A slot of 0 or more means the timer runs, so repeated calls neither start a second one nor
    // stop it twice. One timer serves all buttons.
    if (wanted && m_repeatSlot < 0) StartRepeat();
    if (!wanted && m_repeatSlot >= 0) StopRepeat();
}

void KOV_CPanelButtonControl::StartRepeat() {
    try {
        m_repeatSlot = AddTimer(this, 0, TIMER_RESOLUTION_MS, &KOV_CPanelButtonControl::ButtonRepeatTick);
    } catch (const KOV_ECodedException& e) {
        LOG_WARN("button", "hold repeat timer not started (code %d): held buttons will not repeat", e.Code());
        // Without ticks no hold is ever earned, so a long press still ends as a click. The -1 lets
        // the next press that wants the timer try again.
        m_repeatSlot = -1;
    }
}

void KOV_CPanelButtonControl::StopRepeat() {
    KillTimerIfRunning(m_repeatSlot, "hold repeat");
    // Marks the timer as stopped, so that MatchRepeat can start a new one.
    m_repeatSlot = -1;
}
