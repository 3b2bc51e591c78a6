/*
 * Turns text ids and calendar values into the wide strings shown to the user. Fixed texts live in
 * one table, read through GetUiText, which stands between a caller's id and the array bounds;
 * GetUiTextWith copies a text from there and fills its slot. The date and time functions each
 * supply a pattern to the private Format, which alone writes to the caller's buffer and decides
 * what failure looks like. Weekday names come from the same table, by an offset from the id of
 * Sunday. No function keeps state between calls.
 */
#include "runtime/uiText.h"

#include <cstdarg>
#include <cwchar>

// _KOV_SDateTime is a plain record of six ints; only its fields are read
// here, so the runtime needs its layout and nothing of its code.
#include "runtime/dateTime.h"

// A row's position is its id, so a row put in or taken out in the middle shifts every later text
// away from its constant in the header. The number comments are not checked by the compiler. Too
// many rows fail to compile, but too few leave null pointers at the end, which GetUiText would
// pass on. The header's extern declaration must come first, since a const array would otherwise be
// private to this source.
const wchar_t* const UiTextTable[UI_TEXT_COUNT] = {
    /*   0 */ L"Travisk",
    /*   1 */ L"機種が選択されていません",
    /*   2 */ L"常時録画",
    /*   3 */ L"イベント記録",
    /*   4 */ L"履歴記録",
    /*   5 */ L"日",
    /*   6 */ L"月",
    /*   7 */ L"火",
    /*   8 */ L"水",
    /*   9 */ L"木",
    /*  10 */ L"金",
    /*  11 */ L"土",
    /*  12 */ L"Sun",
    /*  13 */ L"Mon",
    /*  14 */ L"Tue",
    /*  15 */ L"Wed",
    /*  16 */ L"Thu",
    /*  17 */ L"Fri",
    /*  18 */ L"Sat",
    /*  19 */ L"時間",
    /*  20 */ L"分",
    /*  21 */ L"秒",
    /*  22 */ L"ミリ秒",
    /*  23 */ L"コマ/秒",
    /*  24 */ L"SDカードまたは、バックアップフォルダを選択してください",
    /*  25 */ L"SDカードを選択してください",
    /*  26 */ L"イベント",
    /*  27 */ L"常時",
    /*  28 */ L"履歴",
    /*  29 */ L"緯度",
    /*  30 */ L"経度",
    /*  31 */ L"失敗",
    /*  32 */ L"失敗しました",
    /*  33 */ L"失敗",
    /*  34 */ L"データがありませんでした",
    /*  35 */ L"キャンセルされました",
    /*  36 */ L"データフォルダの読み込みに失敗しました",
    /*  37 */ L"記録設定",
    /*  38 */ L"記録設定",
    /*  39 */ L"録画方法",
    /*  40 */ L"解像度",
    /*  41 */ L"録画コマ数",
    /*  42 */ L"音声記録",
    /*  43 */ L"常時録画開始方法",
    /*  44 */ L"無線LAN切断後録画",
    /*  45 */ L"履歴記録周期",
    /*  46 */ L"履歴記録時間",
    /*  47 */ L"履歴記録方法",
    /*  48 */ L"録画ボタン",
    /*  49 */ L"常時録画開始",
    /*  50 */ L"イベント記録開始",
    /*  51 */ L"上書きモード",
    /*  52 */ L"常時録画",
    /*  53 */ L"イベント記録",
    /*  54 */ L"履歴記録",
    /*  55 */ L"ワンタッチ記録",
    /*  56 */ L"Gセンサ記録",
    /*  57 */ L"SDカード容量配分",
    /*  58 */ L"常時録画",
    /*  59 */ L"イベント記録",
    /*  60 */ L"日時設定",
    /*  61 */ L"設定する",
    /*  62 */ L"システム",
    /*  63 */ L"イベントビープ音",
    /*  64 */ L"画面自動オフ",
    /*  65 */ L"Gセンサ設定",
    /*  66 */ L"Gセンサ感度設定",
    /*  67 */ L"X軸 (前後)",
    /*  68 */ L"Y軸 (左右)",
    /*  69 */ L"Z軸 (上下)",
    /*  70 */ L"SDカードメンテ初期化",
    /*  71 */ L"録画データ削除",
    /*  72 */ L"設定初期化",
    /*  73 */ L"SDカードへ保存",
    /*  74 */ L"キャンセル",
    /*  75 */ L"短押し",
    /*  76 */ L"長押し",
    /*  77 */ L"ON",
    /*  78 */ L"OFF",
    /*  79 */ L"常時録画",
    /*  80 */ L"イベント記録",
    /*  81 */ L"常時+イベント",
    /*  82 */ L"VGA",
    /*  83 */ L"720P",
    /*  84 */ L"1080P",
    /*  85 */ L"1080P HD",
    /*  86 */ L"30コマ/秒",
    /*  87 */ L"15コマ/秒",
    /*  88 */ L"10コマ/秒",
    /*  89 */ L"5コマ/秒",
    /*  90 */ L"1コマ/秒",
    /*  91 */ L"電源に連動",
    /*  92 */ L"録画ボタンに連動",
    /*  93 */ L"録画継続",
    /*  94 */ L"録画終了",
    /*  95 */ L"1コマ/秒",
    /*  96 */ L"2コマ/秒",
    /*  97 */ L"24時間",
    /*  98 */ L"168時間",
    /*  99 */ L"480時間",
    /* 100 */ L"電源に連動",
    /* 101 */ L"常時録画に連動",
    /* 102 */ L"%d %%",
    /* 103 */ L"無効",
    /* 104 */ L"30秒",
    /* 105 */ L"1分",
    /* 106 */ L"3分",
    /* 107 */ L"%d.%d G",
    /* 108 */ L"設定を変更します。\r\rSDカードに保存しますか？",
    /* 109 */ L"設定が変更されています。\r\nSDカードに保存せずに終了してよろしいですか？",
    /* 110 */ L"設定値表示を初期状態に戻します。\r\nよろしいですか？",
    /* 111 */
    L"設定を変更するにはSDカードを初期化する必要があります。\r\n設定変更前に初期化を行います。\r\nよろしいですか？",
    /* 112 */ L"SDカードが書き込み禁止状態です。\r\nライトプロテクトスイッチをOFFにして下さい。",
    /* 113 */ L"映像",
    /* 114 */ L"履歴",
    /* 115 */ L"SDカード",
    /* 116 */ L"設定",
    /* 117 */ L"インフォメーション",
    /* 118 */ L"終了",
    /* 119 */ L"静止画変換",
    /* 120 */ L"バックアップ",
    /* 121 */ L"ログデータ変換",
    /* 122 */ L"SDカードメンテ初期化",
    /* 123 */ L"SDカード使用量",
    /* 124 */ L"機種選択",
    /* 125 */ L"再生画面ツール",
    /* 126 */ L"記録情報",
    /* 127 */ L"バージョン情報",
    /* 128 */ L"ホームページ",
    /* 129 */ L"HLM-5 WiFi",
    /* 130 */ L"KT470",
    /* 131 */ L"KT470WF",
    /* 132 */ L"常に表示する",
    /* 133 */ L"自動的に隠す",
    /* 134 */ L"機種が違います",
    /* 135 */ L"SDカードを初期化して機種を変更しますか？",
    /* 136 */ L"機種変更",
    /* 137 */
    L"警告：初期化して機種変更するとデータは消去されます。\r\n\r\n機種変更する場合は「OK」を、中止する場合は「キャンセル」をクリックして下さい。\r\n\r\n初期化中はSDカードを抜かないでください。",
    /* 138 */ L"SDカードメンテ初期化",
    /* 139 */
    L"警告：初期化するとデータは消去されます。\r\n\r\n初期化をする場合は「OK」を、中止する場合は「キャンセル」をクリックして下さい。",
    /* 140 */ L"本当に初期化してもよろしいですか？\r\n\r\n初期化中はSDカードを抜かないでください。",
    /* 141 */ L"SDカードの初期化が完了しました。",
    /* 142 */ L"ドライブ：",
    /* 143 */ L"記録設定データを維持",
    /* 144 */ L"スタート",
    /* 145 */ L"キャンセル",
    /* 146 */ L"録画データ削除",
    /* 147 */ L"録画データの削除を行います。\r\nよろしいですか？",
    /* 148 */ L"記録設定データの初期化を行います。\r\nよろしいですか？",
    /* 149 */ L"録画データの削除、記録設定データの初期化を行います。\r\nよろしいですか？",
    /* 150 */ L"録画データの削除が完了しました。",
    /* 151 */ L"記録設定データの初期化が完了しました。",
    /* 152 */ L"録画データの削除、記録設定データの初期化が完了しました。",
    /* 153 */ L"キャンセルされました",
    /* 154 */ L"録画データ削除",
    /* 155 */ L"記録設定データ初期化",
    /* 156 */ L"OK",
    /* 157 */ L"キャンセル",
    /* 158 */ L"Travisk 情報",
    /* 159 */ L"製品名",
    /* 160 */ L"バージョン番号",
    /* 161 */ L"ファームウェア",
    /* 162 */ L"Travisk development team",
    /* 163 */ L"Google Maps / Google Earth追加利用規約",
    /* 164 */ L"Google Privacy Policy",
    /* 165 */ L"SDカード使用量",
    /* 166 */ L"使用量 (設定値)",
    /* 167 */ L"使用量 (容量配分)",
    /* 168 */ L"イベント記録",
    /* 169 */ L"常時録画",
    /* 170 */ L"Gセンサ記録",
    /* 171 */ L"ワンタッチ記録",
    /* 172 */ L"駐車記録",
    /* 173 */ L"履歴記録",
    /* 174 */ L"その他",
    /* 175 */ L"設定値",
    /* 176 */ L"容量配分",
    /* 177 */ L"SDカード使用量",
    /* 178 */ L"イベント記録",
    /* 179 */ L"常時録画",
    /* 180 */ L"Gセンサ記録",
    /* 181 */ L"ワンタッチ記録",
    /* 182 */ L"駐車記録",
    /* 183 */ L"OK",
    /* 184 */ L"解析中・・・",
    /* 185 */ L"静止画変換",
    /* 186 */ L"保存する場所",
    /* 187 */ L"参照",
    /* 188 */ L"表示中の静止画",
    /* 189 */ L"コマ数指定(選択した静止画から)",
    /* 190 */ L"秒間",
    /* 191 */ L"30コマ/秒",
    /* 192 */ L"15コマ/秒",
    /* 193 */ L"10コマ/秒",
    /* 194 */ L"5コマ/秒",
    /* 195 */ L"1コマ/秒",
    /* 196 */ L"2コマ/分",
    /* 197 */ L"1コマ/分",
    /* 198 */ L"12コマ/時",
    /* 199 */ L"6コマ/時",
    /* 200 */ L"スタート",
    /* 201 */ L"キャンセル",
    /* 202 */ L"完了しました",
    /* 203 */ L"キャンセルされました",
    /* 204 */ L"静止画変換",
    /* 205 */ L"静止画変換中・・・",
    /* 206 */ L"バックアップ",
    /* 207 */ L"バックアップ中・・・",
    /* 208 */ L"ログデータ変換",
    /* 209 */ L"ログデータ変換中・・・",
    /* 210 */ L"リスト読み込み",
    /* 211 */ L"SDカード解析中・・・",
    /* 212 */ L"リスト読み込み",
    /* 213 */ L"データフォルダ解析中・・・",
    /* 214 */ L"SDカードメンテ初期化",
    /* 215 */ L"初期化中・・・",
    /* 216 */ L"録画データ削除",
    /* 217 */ L"録画データ削除中・・・",
    /* 218 */ L"キャンセル",
    /* 219 */ L"ポイント",
    /* 220 */ L"ルート",
    /* 221 */ L"日付",
    /* 222 */ L"時刻",
    /* 223 */ L"速度(GPS値)",
    /* 224 */ L"進行方向",
    /* 225 */ L"km/h",
    /* 226 */ L"度",
    /* 227 */ L"ログデータ変換",
    /* 228 */ L"保存する場所",
    /* 229 */ L"ファイル名",
    /* 230 */ L"変換するポイントの密度(1～30)",
    /* 231 */ L"幅(1～10)",
    /* 232 */ L"透明度(0～255)",
    /* 233 */ L"色",
    /* 234 */ L"変換ファイル",
    /* 235 */ L"全て選択",
    /* 236 */ L"ポイント(ログファイルデータの点による位置を表現します)",
    /* 237 */ L"ルート(ログファイルデータの線分図形を表現します)",
    /* 238 */ L"Google Earth 起動",
    /* 239 */ L"参照",
    /* 240 */ L"スタート",
    /* 241 */ L"キャンセル",
    /* 242 */ L"同じ名前のファイルが存在します。\r\n上書きしますか？",
    /* 243 */ L"完了しました",
    /* 244 */ L"キャンセルされました",
    /* 245 */ L"警告",
    /* 246 */ L"Google Earthを起動できませんでした。",
    /* 247 */ L"警告",
    /* 248 */ L"ファイル名を入力してください。",
    /* 249 */ L"バックアップ",
    /* 250 */ L"バックアップされるイベント記録",
    /* 251 */ L"バックアップされる常時録画",
    /* 252 */ L"バックアップされる履歴記録",
    /* 253 */ L"保存する場所",
    /* 254 */ L"参照",
    /* 255 */ L"全て選択",
    /* 256 */ L"バックアップデータサイズ",
    /* 257 */ L"スタート",
    /* 258 */ L"キャンセル",
    /* 259 */ L"完了しました",
    /* 260 */ L"キャンセルされました",
    /* 261 */ L"失敗しました",
    /* 262 */ L"上書き確認",
    /* 263 */ L" %s は既に存在します。\r\n上書きしますか？",
    /* 264 */ L"はい",
    /* 265 */ L"全て上書き",
    /* 266 */ L"いいえ",
    /* 267 */ L"キャンセル",
    /* 268 */ L"記録情報",
    /* 269 */ L"記録開始日時",
    /* 270 */ L"記録時間",
    /* 271 */ L"解像度",
    /* 272 */ L"記録コマ数",
    /* 273 */ L"機器ID",
    /* 274 */ L"OK",
    /* 275 */ L"警告",
    /* 276 */ L"機種が選択されていません",
    /* 277 */ L"ワンタッチ",
    /* 278 */ L"Gセンサ",
    /* 279 */ L"駐車記録",
    /* 280 */ L"ワンタッチ/駐車記録",
    /* 281 */ L"Gセンサ/駐車記録",
    /* 282 */ L"LOADING．．．",
    /* 283 */ L"失敗",
    /* 284 */ L"設定値が読み込めませんでした。\r\nドライブレコーダー本体で一度録画を行ってください。",
    /* 285 */ L"拡大",
    /* 286 */ L"縮小",
    /* 287 */ L"拡大縮小を元に戻す",
    /* 288 */ L"画面拡大",
    /* 289 */ L"画面移動",
    /* 290 */ L"移動を元に戻す",
    /* 291 */ L"右回転",
    /* 292 */ L"左回転",
    /* 293 */ L"回転を元に戻す",
    // Texts this program adds: a movie that could no longer be read, the files
    // a scan left out, writes the card refused, movie libraries missing,
    // settings that could not be saved, a damaged movie left out, a card the
    // system formatted in another cluster size than the recorder's, and a
    // card found changed when its initialisation was to write it.
    /* 294 */ L"動画ファイルを読み込めなくなったため、再生を終了しました。",
    /* 295 */ L"次のファイルは読み込めないため、表示していません。",
    /* 296 */ L"ほか %s 件",
    /* 297 */ L"空のファイル",
    /* 298 */ L"途中で途切れた動画（電源が切れた時など）",
    /* 299 */ L"動画ではないファイル",
    /* 300 */ L"読み込めないファイル",
    /* 301 */ L"履歴記録の領域が壊れているため、履歴記録をすべて表示できません",
    /* 302 */ L"パスが長すぎるファイル",
    /* 303 */ L"%s に書き込む権限がありません。\r\nフォルダのアクセス権を確認してください。",
    /* 304 */ L"FFmpegのライブラリを読み込めないため、動画を再生できません。\r\nインストールを確認してください。",
    /* 305 */
    L"設定を %s に保存できませんでした。\r\n今回変更した設定は次回の起動時に引き継がれません。フォルダに書き込めるか確認してください。",
    /* 306 */ L"壊れている動画",
    /* 307 */
    L"SDカードの初期化が完了しました。\r\nただし、このパソコンではクラスタサイズを指定してフォーマットできなかったため、"
    L"クラスタサイズは 32 KB ではなく %s になりました。",
    /* 308 */
    L"初期化中にSDカードが入れ替わったため、初期化を中止しました。SDカードには何も書き込んでいません。\r\n"
    L"初期化するSDカードを入れ直してから、もう一度お試しください。",
};

// The pointer leads to a constant that lasts as long as the program: callers neither free nor
// change it. An unknown id, such as -1 or 309, gives an empty text and not null, so the result can
// go straight into a std::wstring.
const wchar_t* GetUiText(int id) { return id >= 0 && id < UI_TEXT_COUNT ? UiTextTable[id] : L""; }

// Works on its own copy, so the shared table stays untouched. Id 296 with the value "3" gives "ほか
// 3 件".
std::wstring GetUiTextWith(int id, const std::wstring& value) {
    // The value goes in as text, never as a format: a file name may hold a '%'.
    std::wstring text = GetUiText(id);
    // Only the first "%s" is a slot. A text without one, or the empty text of an unknown id, comes
    // back as it is and the value is dropped.
    const size_t slot = text.find(L"%s");
    // The 2 is the length of "%s". The inserted value is not searched again, so a "%s" inside a
    // file name stays as it stands.
    if (slot != std::wstring::npos) text.replace(slot, 2, value);
    return text;
}

// Sums the weekday shifts of the years, months and days and takes the remainder by 7. 5 March 2024
// gives 9 + 5 + 506 - 20 + 2024 + 5 = 2529, remainder 2, a Tuesday. The date must not be null, and
// month and day are not checked: a month outside 1..12 still yields a number, but a meaningless
// one.
int GetDayOfWeek(const _KOV_SDateTime* date) {
    int m = date->month;
    int y = date->year;
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year. 1 January 2000 is thus worked out as month 13 of 1999 and
    // gives 2519, remainder 6, a Saturday.
    if (m == 1 || m == 2) {
        m += 12;
        y -= 1;
    }
    // The month term relies on integer division: it is 9 for March, 12 for April and 14 for May,
    // growing by the days over four weeks in the month just passed. The year terms add one day a
    // year and one more per leap year by the 4, 100 and 400 rule.
    int w = ((13 * m + 8) / 5 + y / 400 + y / 4 - y / 100 + y + date->day) % 7;
    // Truncating division gives a negative remainder before year 1; keep the
    // result a weekday number all the same.
    return w < 0 ? w + 7 : w;
}

namespace {

// firstId is the id of Sunday in the wanted language; the other six names must follow it in the
// table.
const wchar_t* WeekdayName(int firstId, int weekday) {
    // GetUiText's own check is not enough here: weekday 7 from the Japanese Sunday, 5, would reach
    // id 12 and show "Sun", and -1 would show the text before the names.
    return weekday >= 0 && weekday <= 6 ? GetUiText(firstId + weekday) : L"";
}

// Arguments are passed unchecked, so their types must match the pattern. Wide strings need %ls,
// because a plain %s means a narrow string in standard wide formatting.
int Format(wchar_t* buffer, int length, const wchar_t* format, ...) {
    // Must come before the cast below, which would turn a negative length into a huge size. With
    // no room even for the terminating zero, nothing is written.
    if (buffer == nullptr || length <= 0) return -1;
    va_list args;
    va_start(args, format);
    int written = std::vswprintf(buffer, static_cast<size_t>(length), format, args);
    va_end(args);
    // vswprintf reports a lack of room as a negative number, not as the length needed, so a caller
    // can't learn the right size from the result. What it leaves in the buffer then is not
    // dependable; emptying it keeps a cut-off date from being shown.
    if (written < 0 || written >= length) {
        buffer[0] = L'\0';
        return -1;
    }
    return written;
}

}  // namespace

// March 2024 gives "2024/03": 7 characters, so the buffer needs 8.
int FormatYearMonth(wchar_t* buffer, int length, int year, int month) {
    return Format(buffer, length, L"%04d/%02d", year, month);
}

// The widths are minimums: a year of five digits takes five places. "2024/03/05" returns 10 with a
// length of 11, but -1 with a length of 10.
int FormatDate(wchar_t* buffer, int length, int year, int month, int day) {
    return Format(buffer, length, L"%04d/%02d/%02d", year, month, day);
}

// The weekday is taken as given and not compared with the date; GetDayOfWeek supplies a matching
// one. An invalid weekday leaves "()" after the date.
int FormatDateWeekday(wchar_t* buffer, int length, int year, int month, int day, int weekday) {
    return Format(buffer, length, L"%04d/%02d/%02d(%ls)", year, month, day, WeekdayName(UI_TEXT_SUNDAY, weekday));
}

// Ends with the colon after the hour, as in "2024/03/05(火) 09:", leaving the minutes off.
int FormatDateWeekdayHour(wchar_t* buffer, int length, int year, int month, int day, int weekday, int hour) {
    return Format(buffer, length, L"%04d/%02d/%02d(%ls) %02d:", year, month, day, WeekdayName(UI_TEXT_SUNDAY, weekday),
                  hour);
}

int FormatDateHour(wchar_t* buffer, int length, int year, int month, int day, int hour) {
    return Format(buffer, length, L"%04d/%02d/%02d %02d:", year, month, day, hour);
}

int FormatDateWeekdayLong(wchar_t* buffer, int length, int year, int month, int day, int weekday) {
    return Format(buffer, length, L"%04d年 %02d月 %02d日(%ls)", year, month, day, WeekdayName(UI_TEXT_SUNDAY, weekday));
}

// "2024/03/05(火) 09:07:30" has 22 characters and so needs a buffer of 23.
int FormatDateTimeWeekday(wchar_t* buffer, int length, int year, int month, int day, int weekday, int hour, int minute,
                          int second) {
    return Format(buffer, length, L"%04d/%02d/%02d(%ls) %02d:%02d:%02d", year, month, day,
                  WeekdayName(UI_TEXT_SUNDAY, weekday), hour, minute, second);
}

// Has as many characters as FormatDateTimeWeekday gives for a four-digit year, so the same buffer
// serves both.
int FormatDateTimeNone(wchar_t* buffer, int length) {
    return Format(buffer, length, L"%ls", L"----/--/--(\u2015) --:--:--");
}

// Hours are not wrapped at 24, so a duration of 100 hours shows as "100時" and takes one more
// place.
int FormatTimeLong(wchar_t* buffer, int length, int hours, int minutes, int seconds) {
    return Format(buffer, length, L"%02d時 %02d分 %02d秒", hours, minutes, seconds);
}

int FormatTime(wchar_t* buffer, int length, int hours, int minutes, int seconds) {
    return Format(buffer, length, L"%02d:%02d:%02d", hours, minutes, seconds);
}

// The fields of t are read before Format checks the buffer, so t must be valid even when the
// buffer is null.
int FormatDateTimeLong(wchar_t* buffer, int length, const _KOV_SDateTime* t) {
    return Format(buffer, length, L"%04d年%02d月%02d日 %02d時%02d分%02d秒", t->year, t->month, t->day, t->hour,
                  t->minute, t->second);
}

// Has no slash or colon, which a path would not take or some file systems refuse. With four-digit
// years the stamps, such as 20240305_090730, sort by name in order of time.
int FormatFileStamp(wchar_t* buffer, int length, const _KOV_SDateTime* t) {
    return Format(buffer, length, L"%04d%02d%02d_%02d%02d%02d", t->year, t->month, t->day, t->hour, t->minute,
                  t->second);
}

// Three-letter names make this two characters longer than the Japanese form: "2024/03/05(Tue)"
// needs a buffer of 16.
int FormatDateWeekdayEn(wchar_t* buffer, int length, int year, int month, int day, int weekday) {
    return Format(buffer, length, L"%04d/%02d/%02d(%ls)", year, month, day, WeekdayName(UI_TEXT_SUNDAY_EN, weekday));
}

// "2024/03/05(Tue) 09:" needs 20 places, the terminating zero included.
int FormatDateWeekdayHourEn(wchar_t* buffer, int length, int year, int month, int day, int weekday, int hour) {
    return Format(buffer, length, L"%04d/%02d/%02d(%ls) %02d:", year, month, day,
                  WeekdayName(UI_TEXT_SUNDAY_EN, weekday), hour);
}
