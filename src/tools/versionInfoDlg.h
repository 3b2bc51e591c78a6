#pragma once
// The version dialog: the program's icon, product, program and firmware
// versions, the maker's notice and the map provider's terms and privacy pages.

#include "tools/configCommon.h"
#include "tools/dialogCommon.h"

inline constexpr const char* PRODUCT_VERSION_TEXT = "1.1.4";
inline constexpr const char* MAP_TERMS_ADDRESS = "https://maps.google.com/help/terms_maps.html";
inline constexpr const char* MAP_PRIVACY_ADDRESS = "https://policies.google.com/privacy";

enum VersionControl {
    VERSION_FIRMWARE = 1077,
    VERSION_ICON = 1082,
    VERSION_TERMS_LINK = 1198,
    VERSION_PRIVACY_LINK = 1199,
    VERSION_OK = 1,
};

class CVersionInfoDlg : public CDialogCommon {
public:
    CVersionInfoDlg();
    // The configuration of the loaded source; may be null or have no root.
    void SetConfig(KOV_CConfigCommon* config) { m_config = config; }
    int DoModal();

    void OnInitDialog();
    void OnControl(int id);
    // Opens a page (the links); tests replace it.
    void SetLinkOpener(std::function<bool(const std::string&)> opener) { m_openLink = std::move(opener); }

protected:
    LRESULT OnMessage(UINT, WPARAM, LPARAM) override { return 0; }

private:
    KOV_CConfigCommon* m_config = nullptr;
    std::function<bool(const std::string&)> m_openLink;
};
