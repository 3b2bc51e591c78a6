/*
 * Neutral answers for a configuration that has nothing loaded and no card ready. Nothing here
 * keeps state or touches a card: setters discard their arguments, and the start functions return
 * without calling the callbacks they are given, so a caller must not wait for a completion from
 * them.
 */
#include "tools/configCommon.h"

int KOV_CConfigCommon::IsSupportedModel() { return 1; }
int KOV_CConfigCommon::IsUnchanged() { return 1; }
int KOV_CConfigCommon::NeedsCardInit() { return 0; }
int KOV_CConfigCommon::IsCardReady() { return 0; }
void KOV_CConfigCommon::StartCardInit(KOV_HOwner, int, KOV_FCardInitDone, KOV_FJobProgress, void*) {}
wchar_t KOV_CConfigCommon::GetDriveLetter() { return L' '; }
void KOV_CConfigCommon::StartDeleteData(int, KOV_FDeleteDone, KOV_FJobProgress, void*) {}
void KOV_CConfigCommon::CancelDeleteData() {}

// The result is -1 and the choice pointer is not written, so it must not be used after this call.
int KOV_CConfigCommon::GetChoice(int, int, const _KOV_SConfigChoice**, int* isCurrent) {
    if (isCurrent) *isCurrent = 0;
    return -1;
}

void KOV_CConfigCommon::SetChoice(int, const _KOV_SConfigChoice*) {}
int KOV_CConfigCommon::GetDefaultChoice(int) { return 0; }
int KOV_CConfigCommon::IsOptionSelected(int, int) { return 0; }
void KOV_CConfigCommon::SelectOption(int, int) {}
int KOV_CConfigCommon::IsDefaultOption(int, int) { return 0; }

// Gives the middle of the range 0 to 100; out may be null when only the value is wanted.
int KOV_CConfigCommon::GetRange(int, _KOV_SConfigRange* out) {
    if (out) {
        out->min = 0;
        out->max = 100;
    }
    return 50;
}

void KOV_CConfigCommon::SetRangeValue(int, int) {}
int KOV_CConfigCommon::GetDefaultRangeValue(int) { return 0; }

// Only the set flag is cleared; the other fields keep what the caller had in them.
void KOV_CConfigCommon::GetDateTime(int, _KOV_SConfigDateTime* out) {
    if (out) out->set = 0;
}

void KOV_CConfigCommon::SetDateTime(int, const _KOV_SConfigDateTime*) {}

void KOV_CConfigCommon::GetDefaultDateTime(int, _KOV_SConfigDateTime* out) {
    if (out) out->set = 0;
}

int KOV_CConfigCommon::GetDefaultValue(int, int*) { return 0; }
int KOV_CConfigCommon::GetValue(int, int*) { return 0; }
int KOV_CConfigCommon::ReadVersion(char*, int) { return 0; }
int KOV_CConfigCommon::IsLoaded() { return 0; }
std::string KOV_CConfigCommon::DeniedFolder() { return ""; }
unsigned KOV_CConfigCommon::FormattedClusterBytes() { return 0; }
bool KOV_CConfigCommon::CardChangedDuringInit() { return false; }
