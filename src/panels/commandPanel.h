#pragma once
// What the panels of this layer share: the command loop on the panel's own
// thread (a command that throws is logged and dropped, the loop goes on), the
// surface made at the owner's size or the panel's own, presenting and asking
// the owner for a repaint, and the ending of a record update.
#include "runtime/exclusion.h"
#include "shell/panelBase.h"
#include "shell/panelButtonControl.h"
#include "recording/panelRecInfoData.h"
#include "shell/panelOwner.h"

#include <vector>

// The sender of PANEL_CMD_UPDATE_RECORD learns that a panel drew the current
// record; nonzero asks that panel to request the repaint of every record
// panel at once (the last of a fan-out answers nonzero, so one record costs
// one repaint).
using RecordDoneCallback = int (*)(int panelId, LPARAM user);

// The panels that show the current record: G-sensor graph and plot, speed
// meter, information, compass.
inline const std::vector<int> kRecordPanelIds = {PANEL_ID_ACC_GRAPH, PANEL_ID_ACC_PLOT, PANEL_ID_SPEED_METER,
                                                 PANEL_ID_MOVIE_INFO, PANEL_ID_COMPASS};
// Their slots as bits: the answers that complete one record update.
constexpr int RECORD_PANELS_MASK = (1 << PANEL_SLOT_ACC_GRAPH) | (1 << PANEL_SLOT_ACC_PLOT) |
                                   (1 << PANEL_SLOT_SPEED_METER) | (1 << PANEL_SLOT_MOVIE_INFO) |
                                   (1 << PANEL_SLOT_COMPASS);

class KOV_CCommandPanel : public KOV_CPanelBase {
public:
    KOV_CCommandPanel(KOV_CPanelOwner* owner, int panelId, int buffers = 2);
    ~KOV_CCommandPanel() override;

    void CreateSurface(int width, int height) override;
    int OnStarted() override { return 0; }
    int ThreadMain() override;

    int PanelId() const { return m_panelId; }
    // The record the panel last drew (an empty item before any or after a
    // reset); any thread.
    _KOV_SRecInfoItem ShownRecord();

protected:
    // One command on the panel's thread.
    virtual void OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) = 0;

    // Makes the surface at the panel's own size and reports it.
    void MakeFixedSurface(int width, int height, int* outWidth, int* outHeight);
    // A panel sized by the owner resizes on its own thread: PANEL_CMD_RESIZE
    // carries the size (height << 16 | width in wParam). Posted: the owner
    // resizes under its layout lock on the user-interface thread, which waits
    // for no panel; until the panel has drawn at the new size the owner
    // composes its last picture scaled, and the panel's redraw replaces it.
    void PostResize(int width, int height);
    static void UnpackSize(WPARAM wParam, int* width, int* height);
    // Draws the whole picture into the current back buffer.
    virtual void Draw() {}
    // Draws, presents and asks the owner for the repaint.
    void Redraw();
    // Draw, with a failure logged rather than passed on, then the new
    // picture presented; the repaint is the caller's to ask.
    void DrawAndPresent();
    void RequestOwnRedraw();
    // A player that lets go of its records empties every panel that shows
    // the current record. Posted: nothing waits for it, and the records a player posts
    // to them afterwards reach each of them after the clearing.
    void ClearRecordPanels();
    // Draws the current record, then answers the sender: wParam is its
    // RecordDoneCallback (or 0), lParam its user value. The sender is
    // answered exactly once, even when drawing failed; without a callback
    // the panel asks for its own repaint.
    void AnswerRecord(WPARAM callback, LPARAM user);
    // Reads the store's current record into *item and answers as AnswerRecord
    // does, but without drawing when *item is what the shown picture was drawn
    // from (shown) and the new record would be drawn alike (DrawsAlike): the
    // picture stays, and the sender is still answered.
    void UpdateRecord(WPARAM callback, LPARAM user, _KOV_SRecInfoItem* item, bool shown);
    // Whether Draw would draw next exactly as it drew shown; false unless a
    // panel says how (a graph changes with every record).
    virtual bool DrawsAlike(const _KOV_SRecInfoItem& shown, const _KOV_SRecInfoItem& next) const;
    // The commands of a panel that shows the store's current record: a reset,
    // a removed drive or the player's clear empties item and redraws,
    // PANEL_CMD_UPDATE_RECORD updates it (UpdateRecord). False for any other command.
    bool HandleCurrentRecord(PanelCmd command, WPARAM wParam, LPARAM lParam, _KOV_SRecInfoItem* item);
    // A record panel's Draw names the record it drew.
    void NoteShown(const _KOV_SRecInfoItem& item);

private:
    // The sender of a record is told it was drawn.
    void Answer(WPARAM callback, LPARAM user);

    // The last Draw failed: the picture shown may be any earlier one.
    bool m_drawFailed = false;

    KOV_CExclusion m_shownLock;
    _KOV_SRecInfoItem m_shown;

protected:
    const int m_panelId;
    const int m_buffers;
};

// A place in pixels from the top-left corner with the given alignments.
inline _KOV_SDrawPosition PixelPlace(int x, int alignX, int y, int alignY) {
    return {{x, DRAW_ORIGIN_NEAR, alignX, DRAW_UNIT_PIXEL}, {y, DRAW_ORIGIN_NEAR, alignY, DRAW_UNIT_PIXEL}};
}
inline _KOV_SDrawPosition PercentPlace(int x, int alignX, int y, int alignY) {
    return {{x, DRAW_ORIGIN_NEAR, alignX, DRAW_UNIT_PERCENT}, {y, DRAW_ORIGIN_NEAR, alignY, DRAW_UNIT_PERCENT}};
}

// "%.*f" of value in the C locale's digits whatever the user's locale, with a
// '+' before positive values and zero when plusSign is set, padded with zeros
// to at least width characters.
void FormatDecimal(wchar_t* buffer, int length, double value, int decimals, bool plusSign = false, int width = 0);
