#pragma once
#include <string>

#include "runtime/dateTime.h"

// The recorder's settings on a card, reached by setting id. The settings
// editor and the card dialogs talk to a model only through this interface;
// the base answers every call as for a setting the model does not have.

enum {
    CFG_ITEM_RESOLUTION = 1,
    CFG_ITEM_FPS = 2,
    CFG_ITEM_RECAUDIO = 3,
    CFG_ITEM_NORMALOVERWRITE = 6,
    CFG_ITEM_SDSPACELOG = 10,
    CFG_ITEM_DATE_TIME = 15,
    CFG_ITEM_RECSWOVERWRITE = 16,
    CFG_ITEM_GSNROVERWRITE = 17,
    CFG_ITEM_TRIGGERSOUND = 18,
    CFG_ITEM_LCDAUTOOFF = 19,
    CFG_ITEM_ACCSEN = 20,
    CFG_ITEM_CSACCSENX = 21,
    CFG_ITEM_CSACCSENY = 22,
    CFG_ITEM_CSACCSENZ = 23,
    CFG_ITEM_SDSPACENORMAL = 24,
    CFG_ITEM_SDSPACERECSW = 25,
    CFG_ITEM_SDSPACEEVGS = 26,
    CFG_ITEM_SDSPACESECURITY = 27,
};

// One row of a choice setting: the UI text shown and the value the file holds.
struct _KOV_SConfigChoice {
    int index;
    int textId;
    int value;
    int isDefault;
};

struct _KOV_SConfigRange {
    int min;
    int max;
    int step;
    int def;
};

struct _KOV_SConfigDateTime {
    int set;
    _KOV_SDateTime value;
};

// Job callbacks run on the job's own thread.
using KOV_FCardInitDone = void (*)(int ok, void* user);
using KOV_FDeleteDone = void (*)(int code, void* user);
using KOV_FJobProgress = void (*)(int total, int done, void* user);

// Stands for the owner window handed to the card-initialise job; the job only
// keeps it for its caller.
using KOV_HOwner = void*;

class KOV_CConfigCommon {
public:
    virtual ~KOV_CConfigCommon() = default;

    // Throw KOV_EConfigException (runtime/exceptions.h).
    virtual void Load() = 0;
    virtual void LoadFrom(const wchar_t* root) = 0;
    virtual void Save() = 0;
    virtual void SaveTo(const wchar_t* root) = 0;

    virtual int IsSupportedModel();
    virtual int IsUnchanged();
    virtual int NeedsCardInit();
    virtual int IsCardReady();
    virtual void StartCardInit(KOV_HOwner owner, int keep, KOV_FCardInitDone done, KOV_FJobProgress progress,
                               void* user);
    virtual wchar_t GetDriveLetter();
    virtual void StartDeleteData(int keep, KOV_FDeleteDone done, KOV_FJobProgress progress, void* user);
    virtual void CancelDeleteData();

    // 0 with *out set, or -1 for a row or id without a choice (rows from 0 up).
    virtual int GetChoice(int id, int row, const _KOV_SConfigChoice** out, int* isCurrent);
    virtual void SetChoice(int id, const _KOV_SConfigChoice* row);
    virtual int GetDefaultChoice(int id);
    virtual int IsOptionSelected(int id, int value);
    virtual void SelectOption(int id, int value);
    virtual int IsDefaultOption(int id, int value);
    virtual int GetRange(int id, _KOV_SConfigRange* out);
    virtual void SetRangeValue(int id, int value);
    virtual int GetDefaultRangeValue(int id);
    virtual void GetDateTime(int id, _KOV_SConfigDateTime* out);
    virtual void SetDateTime(int id, const _KOV_SConfigDateTime* in);
    virtual void GetDefaultDateTime(int id, _KOV_SConfigDateTime* out);
    virtual int GetDefaultValue(int id, int* out);
    virtual int GetValue(int id, int* out);
    // The firmware version into buffer (size bytes with the terminator); its length or 0.
    virtual int ReadVersion(char* buffer, int size);
    virtual int IsLoaded();
    // The folder (a file-system path) whose write was refused with the last
    // CONFIG_ERR_ACCESS_DENIED; "" when none was.
    virtual std::string DeniedFolder();
    // The cluster size the last card initialisation's format gave the card
    // when it is not the one asked for (the desktop's disk service formatted
    // it in a size of its own choosing); 0 when it is, or is not known.
    virtual unsigned FormattedClusterBytes();
    // Whether the last card initialisation failed because the partition the
    // disk service handed over was not the card that was found (another card
    // put in meanwhile): nothing was written to it then.
    virtual bool CardChangedDuringInit();
};
