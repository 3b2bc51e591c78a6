#pragma once
// The texts the user sees, addressed by number, and the date and time
// formatters. Everything here is constant and initialised before main, so it
// may be used from any thread at any time.

#include <string>

struct _KOV_SDateTime;

constexpr int UI_TEXT_COUNT = 309;

// The texts the code names; the tables of settings and menus carry their own
// numbers. Several ids share one text: each names its own place.
constexpr int UI_TEXT_APP_NAME = 0;
constexpr int UI_TEXT_MODEL_NONE = 1;  // the model name while none is chosen
constexpr int UI_TEXT_RECORDINGS_NORMAL = 2;
constexpr int UI_TEXT_RECORDINGS_EVENT = 3;
constexpr int UI_TEXT_RECORDINGS_LOG = 4;
constexpr int UI_TEXT_SUNDAY = 5;      // to Saturday at 11
constexpr int UI_TEXT_SUNDAY_EN = 12;  // to Saturday at 18
constexpr int UI_TEXT_HOURS = 19;
constexpr int UI_TEXT_MINUTES = 20;
constexpr int UI_TEXT_SECONDS = 21;
constexpr int UI_TEXT_FRAMES_PER_SECOND = 23;
constexpr int UI_TEXT_CHOOSE_SOURCE = 24;  // a card or a backup folder
constexpr int UI_TEXT_CHOOSE_CARD = 25;
constexpr int UI_TEXT_LEGEND_EVENT = 26;  // the media list's columns
constexpr int UI_TEXT_LEGEND_NORMAL = 27;
constexpr int UI_TEXT_LEGEND_LOG = 28;
constexpr int UI_TEXT_LATITUDE = 29;
constexpr int UI_TEXT_LONGITUDE = 30;
constexpr int UI_TEXT_FAILURE = 31;       // a caption
constexpr int UI_TEXT_FAILED = 32;        // a message
constexpr int UI_TEXT_READ_FAILURE = 33;  // the caption of the three below
constexpr int UI_TEXT_NO_DATA = 34;
constexpr int UI_TEXT_CANCELLED = 35;
constexpr int UI_TEXT_READ_FAILED = 36;
constexpr int UI_TEXT_SETTINGS_CAPTION = 37;  // the card settings editor
constexpr int UI_TEXT_SETTINGS_RECORDING = 38;
constexpr int UI_TEXT_SETTINGS_OVERWRITE = 51;
constexpr int UI_TEXT_SETTINGS_SYSTEM = 62;
constexpr int UI_TEXT_SETTINGS_GSENSOR = 66;
constexpr int UI_TEXT_SETTINGS_PERCENT = 102;  // formats: %d %%
constexpr int UI_TEXT_SETTINGS_G = 107;        // %d.%d G
constexpr int UI_TEXT_SETTINGS_SAVE_ASK = 108;
constexpr int UI_TEXT_SETTINGS_DISCARD_ASK = 109;
constexpr int UI_TEXT_SETTINGS_DEFAULTS_ASK = 110;
constexpr int UI_TEXT_SETTINGS_FORMAT_ASK = 111;
constexpr int UI_TEXT_CARD_WRITE_PROTECTED = 112;
constexpr int UI_TEXT_MODEL_1 = 129;  // the names of models 1 and 2
constexpr int UI_TEXT_MODEL_2 = 130;
constexpr int UI_TEXT_FORMAT_CAPTION = 138;  // the card format tool
constexpr int UI_TEXT_FORMAT_DONE = 141;
constexpr int UI_TEXT_FORMAT_DRIVE = 142;
constexpr int UI_TEXT_FORMAT_KEEP_SETTINGS = 143;
constexpr int UI_TEXT_FORMAT_START = 144;
constexpr int UI_TEXT_FORMAT_CANCEL = 145;
constexpr int UI_TEXT_DELETE_CAPTION = 146;  // the card delete tool
constexpr int UI_TEXT_DELETE_CANCELLED = 153;
constexpr int UI_TEXT_DELETE_RECORDINGS = 154;
constexpr int UI_TEXT_DELETE_SETTINGS = 155;
constexpr int UI_TEXT_DELETE_OK = 156;
constexpr int UI_TEXT_DELETE_CANCEL = 157;
constexpr int UI_TEXT_VERSION_CAPTION = 158;
constexpr int UI_TEXT_USAGE_CAPTION = 165;  // the card usage tool
constexpr int UI_TEXT_STILL_CAPTION = 185;  // the still picture tool
constexpr int UI_TEXT_STILL_FOLDER = 186;
constexpr int UI_TEXT_STILL_BROWSE = 187;
constexpr int UI_TEXT_STILL_SHOWN = 188;
constexpr int UI_TEXT_STILL_SPAN = 189;
constexpr int UI_TEXT_STILL_SECONDS = 190;
constexpr int UI_TEXT_STILL_START = 200;
constexpr int UI_TEXT_STILL_CANCEL = 201;
constexpr int UI_TEXT_STILL_SAVED = 202;
constexpr int UI_TEXT_STILL_CANCELLED = 203;
constexpr int UI_TEXT_PROGRESS_CANCEL = 218;
constexpr int UI_TEXT_KML_POINTS_FOLDER = 219;  // what a written KML file says
constexpr int UI_TEXT_KML_ROUTE_FOLDER = 220;
constexpr int UI_TEXT_KML_DATE = 221;
constexpr int UI_TEXT_KML_TIME = 222;
constexpr int UI_TEXT_KML_SPEED = 223;
constexpr int UI_TEXT_KML_COURSE = 224;
constexpr int UI_TEXT_KML_SPEED_UNIT = 225;
constexpr int UI_TEXT_KML_COURSE_UNIT = 226;
constexpr int UI_TEXT_KML_CAPTION = 227;  // the log conversion tool
constexpr int UI_TEXT_KML_FOLDER = 228;
constexpr int UI_TEXT_KML_NAME = 229;
constexpr int UI_TEXT_KML_STEP = 230;
constexpr int UI_TEXT_KML_WIDTH = 231;
constexpr int UI_TEXT_KML_ALPHA = 232;
constexpr int UI_TEXT_KML_COLOUR = 233;
constexpr int UI_TEXT_KML_FILES = 234;
constexpr int UI_TEXT_KML_SELECT_ALL = 235;
constexpr int UI_TEXT_KML_POINTS = 236;
constexpr int UI_TEXT_KML_ROUTE = 237;
constexpr int UI_TEXT_KML_OPEN_VIEWER = 238;
constexpr int UI_TEXT_KML_BROWSE = 239;
constexpr int UI_TEXT_KML_START = 240;
constexpr int UI_TEXT_KML_CANCEL = 241;
constexpr int UI_TEXT_KML_OVERWRITE_ASK = 242;
constexpr int UI_TEXT_KML_DONE = 243;
constexpr int UI_TEXT_KML_CANCELLED = 244;
constexpr int UI_TEXT_WARNING = 245;
constexpr int UI_TEXT_KML_VIEWER_FAILED = 246;
constexpr int UI_TEXT_KML_WARNING = 247;
constexpr int UI_TEXT_KML_NAME_MISSING = 248;
constexpr int UI_TEXT_BACKUP_CAPTION = 249;
constexpr int UI_TEXT_BACKUP_EVENT = 250;
constexpr int UI_TEXT_BACKUP_NORMAL = 251;
constexpr int UI_TEXT_BACKUP_LOG = 252;
constexpr int UI_TEXT_BACKUP_FOLDER = 253;
constexpr int UI_TEXT_BACKUP_BROWSE = 254;
constexpr int UI_TEXT_BACKUP_SELECT_ALL = 255;
constexpr int UI_TEXT_BACKUP_SIZE = 256;
constexpr int UI_TEXT_BACKUP_START = 257;
constexpr int UI_TEXT_BACKUP_CANCEL = 258;
constexpr int UI_TEXT_BACKUP_DONE = 259;
constexpr int UI_TEXT_BACKUP_CANCELLED = 260;
constexpr int UI_TEXT_BACKUP_FAILED = 261;
constexpr int UI_TEXT_OVERWRITE_CAPTION = 262;
constexpr int UI_TEXT_OVERWRITE_ASK = 263;  // about the file %s
constexpr int UI_TEXT_OVERWRITE_YES = 264;
constexpr int UI_TEXT_OVERWRITE_ALL = 265;
constexpr int UI_TEXT_OVERWRITE_NO = 266;
constexpr int UI_TEXT_OVERWRITE_CANCEL = 267;
constexpr int UI_TEXT_INFO_CAPTION = 268;  // the record information tool
constexpr int UI_TEXT_INFO_START = 269;
constexpr int UI_TEXT_INFO_DURATION = 270;
constexpr int UI_TEXT_INFO_RESOLUTION = 271;
constexpr int UI_TEXT_INFO_RATE = 272;
constexpr int UI_TEXT_INFO_DEVICE = 273;
constexpr int UI_TEXT_INFO_OK = 274;
constexpr int UI_TEXT_NO_MODEL_CAPTION = 275;
constexpr int UI_TEXT_NO_MODEL = 276;
constexpr int UI_TEXT_KIND_SWITCH = 277;  // the kinds of event recordings
constexpr int UI_TEXT_KIND_GSENSOR = 278;
constexpr int UI_TEXT_KIND_PARKING = 279;
constexpr int UI_TEXT_KIND_SWITCH_PARKED = 280;
constexpr int UI_TEXT_KIND_GSENSOR_PARKED = 281;
constexpr int UI_TEXT_LOADING = 282;
constexpr int UI_TEXT_USAGE_FAILURE = 283;
constexpr int UI_TEXT_USAGE_NO_SETTINGS = 284;

// The texts this program adds to the recorder maker's table.
constexpr int UI_TEXT_PLAY_FAILED = 294;          // a movie could no longer be read: its play ended
constexpr int UI_TEXT_LEFT_OUT = 295;             // heads the list of files a scan left out
constexpr int UI_TEXT_LEFT_OUT_MORE = 296;        // "and %s more" after the names shown
constexpr int UI_TEXT_LEFT_OUT_REASON = 297;      // + REC_LEFT_OUT_*: why a file was left out
constexpr int UI_TEXT_WRITE_NOT_PERMITTED = 303;  // the user may not write the folder %s
constexpr int UI_TEXT_NO_MEDIA_LIBRARIES = 304;   // FFmpeg could not be loaded: no movie plays
constexpr int UI_TEXT_SETTINGS_NOT_SAVED = 305;   // the settings could not be written to the folder %s
constexpr int UI_TEXT_LEFT_OUT_DAMAGED = 306;     // a later left-out reason: a movie whose index is damaged
constexpr int UI_TEXT_FORMAT_DONE_CLUSTER = 307;  // initialised, but with clusters of %s
constexpr int UI_TEXT_FORMAT_CARD_CHANGED = 308;  // the card was swapped for another: nothing written

// Text id -> text. Several ids share one text.
extern const wchar_t* const UiTextTable[UI_TEXT_COUNT];

// The text of `id`, or "" for an id outside the table.
const wchar_t* GetUiText(int id);
// The text of `id` with its "%s" replaced by value, taken as plain text.
std::wstring GetUiTextWith(int id, const std::wstring& value);

// Weekday number (0 Sunday .. 6 Saturday) of a date. Only year, month and
// day are read.
int GetDayOfWeek(const _KOV_SDateTime* date);

// The formatters write into `buffer` (`length` characters, terminating zero
// included) and return the number of characters written without the zero.
// Text that does not fit is not written: the buffer holds "" and the result
// is -1. A weekday is 0..6 and shows as UI text UI_TEXT_SUNDAY + weekday
// (UI_TEXT_SUNDAY_EN for the English forms); a weekday outside 0..6 shows as
// an empty name.
int FormatYearMonth(wchar_t* buffer, int length, int year, int month);
int FormatDate(wchar_t* buffer, int length, int year, int month, int day);
int FormatDateWeekday(wchar_t* buffer, int length, int year, int month, int day, int weekday);
int FormatDateWeekdayHour(wchar_t* buffer, int length, int year, int month, int day, int weekday, int hour);
int FormatDateHour(wchar_t* buffer, int length, int year, int month, int day, int hour);
int FormatDateWeekdayLong(wchar_t* buffer, int length, int year, int month, int day, int weekday);
int FormatDateTimeWeekday(wchar_t* buffer, int length, int year, int month, int day, int weekday, int hour, int minute,
                          int second);
// The placeholder shown while no time is known; it takes no values.
int FormatDateTimeNone(wchar_t* buffer, int length);
int FormatTimeLong(wchar_t* buffer, int length, int hours, int minutes, int seconds);
int FormatTime(wchar_t* buffer, int length, int hours, int minutes, int seconds);
int FormatDateTimeLong(wchar_t* buffer, int length, const _KOV_SDateTime* dateTime);
// yyyymmdd_hhmmss, for default file names.
int FormatFileStamp(wchar_t* buffer, int length, const _KOV_SDateTime* dateTime);
// English weekday names (Sun .. Sat).
int FormatDateWeekdayEn(wchar_t* buffer, int length, int year, int month, int day, int weekday);
int FormatDateWeekdayHourEn(wchar_t* buffer, int length, int year, int month, int day, int weekday, int hour);
