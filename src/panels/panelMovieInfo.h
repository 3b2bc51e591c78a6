#pragma once
// The movie information: the current record's date and time, latitude and
// longitude in degrees, minutes and seconds.
#include "panels/commandPanel.h"
#include "recording/panelRecInfoData.h"

constexpr int MOVIE_INFO_WIDTH = 190;
constexpr int MOVIE_INFO_HEIGHT = 150;

// "<label>  d°mm′ss.sss″" of a value in degrees (sign once, before the
// degrees; seconds that round to 60.000 carry into the minutes), or the dashed
// form when there is no position. Returns the characters written.
int FormatDegrees(wchar_t* buffer, int length, const wchar_t* label, double degrees, bool valid);

class KOV_CPanelMovieInfo : public KOV_CCommandPanel {
public:
    explicit KOV_CPanelMovieInfo(KOV_CPanelOwner* owner);
    ~KOV_CPanelMovieInfo() override;

    void CreateFixedSurface(int* width, int* height) override;
    void OnInit() override;
    const wchar_t* GetPanelName() override { return L"KOV_CPanelMovieInfo"; }

protected:
    void OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) override;
    void Draw() override;
    bool DrawsAlike(const _KOV_SRecInfoItem& shown, const _KOV_SRecInfoItem& next) const override;

private:
    _KOV_SRecInfoItem m_item;
    _KOV_SDrawPosition m_places[3]{};
};
