/*
 * Lays out a form once in the constructor and fills in its texts, icon and firmware version each
 * time the dialog opens. DoModal does the filling before it runs the form, so the configuration
 * has to be set by then. While the form runs it passes control ids to OnControl, which opens a
 * page or ends the form.
 */
#include "tools/versionInfoDlg.h"

#include "platform/codePage.h"
#include "platform/openFile.h"
#include "render/skinPng.h"
#include "runtime/diagLog.h"
#include "runtime/uiText.h"
#include "tools/toolProtocol.h"

namespace {

using plat::FormKind;

constexpr int kLargeIconSide = 32;

struct TextRow {
    int id;
    int uiText;  // 0: the literal
    const char* literal;
};
// A row with uiText 0 must carry a literal: 1075 shows its own, while 1074 looks up text 159 and
// leaves the literal null.
constexpr TextRow kTexts[] = {
    {1074, 159, nullptr}, {1075, 0, "Travisk"}, {1078, 160, nullptr}, {1079, 0, PRODUCT_VERSION_TEXT},
    {1076, 161, nullptr}, {1080, 162, nullptr}, {1200, 163, nullptr}, {1201, 164, nullptr},
};

}  // namespace

CVersionInfoDlg::CVersionInfoDlg() {
    m_form.Add(VERSION_ICON, FormKind::Picture, {0, 2});
    m_form.Add(1074, FormKind::Label, {0, 0});
    m_form.Add(1075, FormKind::Label, {0, 1});
    m_form.Add(1078, FormKind::Label, {1, 0});
    m_form.Add(1079, FormKind::Label, {1, 1});
    m_form.Add(1076, FormKind::Label, {2, 0});
    m_form.Add(VERSION_FIRMWARE, FormKind::Label, {2, 1});
    m_form.Add(1080, FormKind::Text, {3, 0, 2});
    m_form.Add(1200, FormKind::Label, {4, 0, 2});
    m_form.Add(VERSION_TERMS_LINK, FormKind::Link, {5, 0, 2});
    m_form.Add(1201, FormKind::Label, {6, 0, 2});
    m_form.Add(VERSION_PRIVACY_LINK, FormKind::Link, {7, 0, 2});
    m_form.Add(VERSION_OK, FormKind::Button, {8, 1});
}

void CVersionInfoDlg::OnInitDialog() {
    m_form.Reset();
    for (const TextRow& row : kTexts) m_form.SetText(row.id, row.uiText ? ToolText(row.uiText) : row.literal);
    m_form.SetText(VERSION_TERMS_LINK, MAP_TERMS_ADDRESS);
    m_form.SetText(VERSION_PRIVACY_LINK, MAP_PRIVACY_ADDRESS);
    m_form.SetText(VERSION_OK, "OK");
    // An icon the form already holds is kept. The bytes are copied by size, since picture data may
    // contain zeros that would end a plain C string.
    if (m_form.Picture(VERSION_ICON).empty()) {
        int size = 0;
        const unsigned char* icon = FindSkinResource(SKIN_RESOURCE_APP_ICON, kLargeIconSide, &size);
        if (icon)
            m_form.SetPicture(VERSION_ICON,
                              std::string(reinterpret_cast<const char*>(icon), static_cast<size_t>(size)));
        else LOG_WARN("tools", "the program icon is missing from the version dialog");
    }
    // Stays empty without a configuration, when nothing is read or when a conversion fails; the
    // empty text then replaces one from an earlier opening. The bytes are taken as code page 932
    // and reach UTF-8 through wide characters.
    std::string firmware;
    char version[64] = {};
    if (m_config && m_config->ReadVersion(version, sizeof version) > 0) {
        // Keeps at most 63 bytes of text, so the conversion finds an end even if the read filled
        // the buffer.
        version[sizeof version - 1] = 0;
        std::wstring wide;
        if (!plat::Cp932ToWide(version, wide, plat::Invalid::Replace) ||
            !plat::WideToUtf8(wide, firmware, plat::Invalid::Replace))
            firmware.clear();
    }
    m_form.SetText(VERSION_FIRMWARE, firmware);
}

// The result is the same whether the user pressed OK or closed the window.
int CVersionInfoDlg::DoModal() {
    OnInitDialog();
    RunForm(UI_TEXT_VERSION_CAPTION, [this](int id) { OnControl(id); });
    return TOOL_RESULT_CANCEL;
}

void CVersionInfoDlg::OnControl(int id) {
    if (id == VERSION_TERMS_LINK || id == VERSION_PRIVACY_LINK) {
        const std::string page = id == VERSION_TERMS_LINK ? MAP_TERMS_ADDRESS : MAP_PRIVACY_ADDRESS;
        // An opener that was set takes the place of the platform's. A failure is logged and the
        // dialog stays open.
        const bool opened = m_openLink ? m_openLink(page) : plat::OpenLink(OwnerWindow(), page);
        if (!opened) LOG_WARN("tools", "the page %s could not be opened", page.c_str());
    } else if (id == VERSION_OK || id == plat::FORM_CLOSE) {
        m_form.End(TOOL_RESULT_CANCEL);
    }
}
