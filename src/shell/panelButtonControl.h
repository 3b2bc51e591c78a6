#pragma once
// The push-button set of every panel with buttons and of the title bar:
// buttons drawn from skin pictures (normal, hover, pressed, disabled) or as
// text, hit-tested against the panel's mouse commands, with click, hover and
// press-and-hold callbacks. The set draws into the owning panel's drawer; the
// panel hands it each command first and redraws when it reports a change.
//
// Threads: every member runs on the owning panel's thread. The hold repeat
// runs on the set's timer thread and finds its button by id under the list
// lock, so a panel may add and remove buttons while one is held; the hold
// callback runs on the timer thread (panels post themselves a command there).
// Click, hover and hold(0) run on the panel's thread, outside the list lock,
// so a callback may call back into the set.
#include "render/panelDrawerInterface.h"
#include "runtime/exclusion.h"
#include "runtime/normalTimer.h"

#include <functional>
#include <memory>
#include <span>
#include <vector>

constexpr int BUTTON_ORIGIN_UNSET = 2;  // x origin of a button placed by its centre
constexpr int BUTTON_ALIGN_UNSET = 3;
constexpr int BUTTON_NO_FONT = SKIN_FONT_COUNT;  // 22: no caption
constexpr int BUTTON_OWN_CAPTION = 294;          // text id: the button's own caption
constexpr int BUTTON_CAPTION_LENGTH = 32;
// Hold repeat: the first hold call this long after the press, then one every
// BUTTON_HOLD_REPEAT_MS, counted in the timer's TIMER_RESOLUTION_MS ticks.
constexpr int BUTTON_HOLD_FIRST_MS = 200;
constexpr int BUTTON_HOLD_REPEAT_MS = 100;

enum ButtonState : int { BUTTON_STATE_NORMAL = 0, BUTTON_STATE_HOVER = 1, BUTTON_STATE_PRESSED = 2 };

// Callbacks get the button's user pointer and id.
using ButtonClickCallback = void (*)(void* user, int button);
// entered: 1 when the pointer comes over the button, 0 when it leaves.
using ButtonHoverCallback = void (*)(void* user, int button, int entered);
// count: 1, 2, 3 ... while held; 0 once a hold that was reported ends.
using ButtonHoldCallback = void (*)(void* user, int button, int count);

// The look of a button. The caller that loaded the pictures releases them
// (UnloadButtonImages); the set only borrows them.
struct _KOV_SButtonDef {
    int normalImage = SKIN_PICTURE_NONE;
    int hoverImage = SKIN_PICTURE_NONE;
    int pressedImage = SKIN_PICTURE_NONE;
    int disabledImage = SKIN_PICTURE_NONE;
    int width = 1;  // of the normal picture, or of the caption's text
    int height = 1;
    int font = BUTTON_NO_FONT;
    _KOV_SPicHandle* normalPicture = nullptr;
    _KOV_SPicHandle* hoverPicture = nullptr;
    _KOV_SPicHandle* pressedPicture = nullptr;
    _KOV_SPicHandle* disabledPicture = nullptr;
};

struct _KOV_SButtonInfo {
    int centreX = -1;  // -1: placed by position
    int centreY = -1;
    _KOV_SDrawPosition position{{0, BUTTON_ORIGIN_UNSET, BUTTON_ALIGN_UNSET, DRAW_UNIT_PIXEL},
                                {0, BUTTON_ORIGIN_UNSET, BUTTON_ALIGN_UNSET, DRAW_UNIT_PIXEL}};
    wchar_t caption[BUTTON_CAPTION_LENGTH] = {};
    int textId = BUTTON_OWN_CAPTION;  // a UI text index, or BUTTON_OWN_CAPTION
    int enabled = 1;
    int shown = 1;  // hidden buttons are neither drawn nor hit
    ButtonClickCallback click = nullptr;
    ButtonHoverCallback hover = nullptr;
    ButtonHoldCallback hold = nullptr;
    void* user = nullptr;
    int id = -1;  // given by AddButton
    int left = 0;
    int top = 0;
    ButtonState state = BUTTON_STATE_NORMAL;
    int holdTicks = 0;  // timer ticks of the current press
    _KOV_SButtonDef def;
};

void InitButtonDef(_KOV_SButtonDef* def);
void InitButtonInfo(_KOV_SButtonInfo* info);

// The four pictures of a button from its first (normal) one: normal, hover,
// pressed, disabled follow each other in the skin.
inline void ButtonPicturesFrom(_KOV_SButtonDef* def, int first) {
    def->normalImage = first;
    def->hoverImage = first + 1;
    def->pressedImage = first + 2;
    def->disabledImage = first + 3;
}

class KOV_CPanelButtonControl : public KOV_CNormalTimer<KOV_CPanelButtonControl> {
public:
    explicit KOV_CPanelButtonControl(KOV_IPanelDrawer* drawer);
    ~KOV_CPanelButtonControl() override;

    // Loads the def's pictures through the drawer; nothing when it has no
    // normal picture. A hover, pressed or disabled picture that is not given
    // or does not load is the normal one. Size = the normal picture's.
    void LoadButtonImages(_KOV_SButtonDef* def);
    // Releases each distinct picture once and clears them.
    void UnloadButtonImages(_KOV_SButtonDef* def);
    // A panel's looks at once: def i made anew from its first picture
    // firstPictures[i] (ButtonPicturesFrom) and loaded.
    void LoadButtonSet(std::span<_KOV_SButtonDef> defs, std::span<const int> firstPictures);
    // Removes every button and releases the pictures of defs.
    void RemoveButtonSet(std::span<_KOV_SButtonDef> defs);

    // Adds a copy of info with def's look; returns its id (0, 1, 2 ... in
    // order). A button without pictures is a text button sized to its caption
    // and needs a font. Throws KOV_EPanelException(PANEL_ERR_ARGUMENT) for a
    // text button without font or a button with neither centre nor position.
    int AddButton(const _KOV_SButtonDef* def, const _KOV_SButtonInfo* info);
    // Adds a button for each def b with the info describe(b, info) fills in
    // after InitButtonInfo; its id goes to ids[b].
    void AddButtons(std::span<const _KOV_SButtonDef> defs, std::span<int> ids,
                    const std::function<void(int, _KOV_SButtonInfo*)>& describe);
    // Removing a held button ends its hold without calling it back.
    void RemoveButton(int id);
    void RemoveAllButtons();

    // For the next four, an id not in the set throws
    // KOV_EPanelException(PANEL_ERR_ARGUMENT). Disabling or hiding a held
    // button ends its hold (hold(0) when holds were reported).
    void EnableButton(int id, int enable);
    void ShowButton(int id, int show);
    int IsButtonShown(int id);
    void SetButtonPlacement(int id, const _KOV_SDrawPosition* position);

    // Places every button again (after the drawer's size changed).
    void LayoutButtons();
    void DrawButtons();
    // A panel command: nonzero when any button changed (redraw).
    int OnInput(PanelCmd code, WPARAM wParam, LPARAM lParam);

    // The hold-repeat timer's callback.
    int ButtonRepeatTick(int index, INT_PTR argument);

private:
    struct Callback;
    _KOV_SButtonInfo& Find(int id);
    void PlaceButton(_KOV_SButtonInfo& button);
    // Back to normal: a press ends (hold(0) when holds were reported), a
    // hover ends (hover(0)).
    static void Reset(_KOV_SButtonInfo& button, std::vector<Callback>& calls);
    // A pressed button with a hold callback needs the repeat timer.
    bool RepeatWanted() const;
    // Starts or stops the repeat timer to match the list; outside the list lock.
    void MatchRepeat(bool wanted);
    void StartRepeat();
    void StopRepeat();

    KOV_IPanelDrawer* const m_drawer;  // the owning panel's, not owned

    KOV_CExclusion m_listLock;  // the list, the id counter and the lock flag
    std::vector<_KOV_SButtonInfo> m_buttons;
    int m_nextId = 0;
    int m_locked = 0;

    int m_repeatSlot = -1;  // panel thread only; -1: no repeat timer
};

// Removes a panel's buttons with their pictures (see RemoveButtonSet) and the
// control; nothing when there is no control.
void ReleaseButtonBar(std::unique_ptr<KOV_CPanelButtonControl>& bar, std::span<_KOV_SButtonDef> defs);
