// The window program's resources as data: menus 128 and 119, accelerators 128, the toolbar, the
// string table (with the standard commands' prompts) and the command identifiers. One function
// (CommandActions) turns them into Qt actions and menus.
#pragma once

#include <QKeyCombination>
#include <QString>
#include <span>

namespace tesel::app {

// Command and resource identifiers.
enum Id : int {
    IDR_MAINFRAME = 128,
    IDR_POPUP_EDIT = 119,
    IDD_ABOUTBOX = 100,
    IDD_OPCIONES_CREC_REG = 311,
    IDD_CONFIGURACION_CUDA = 1,
    IDP_OLE_INIT_FAILED = 100,
    IDS_TOOLBAR_STANDARD = 124,
    IDS_TOOLBAR_CUSTOMIZE = 125,
    ID_VIEW_CUSTOMIZE = 126,
    IDS_EDIT_MENU = 306,
    ID_VIEW_APPLOOK_WIN_2000 = 205,
    ID_VIEW_APPLOOK_OFF_XP = 206,
    ID_VIEW_APPLOOK_WIN_XP = 207,
    ID_VIEW_APPLOOK_OFF_2003 = 208,
    ID_VIEW_APPLOOK_VS_2005 = 209,
    ID_VIEW_APPLOOK_VS_2008 = 210,
    ID_VIEW_APPLOOK_OFF_2007 = 211,  // 211 to 214: Office 2007, style left as it was
    ID_VIEW_APPLOOK_OFF_2007_BLUE = 215,
    ID_VIEW_APPLOOK_OFF_2007_BLACK = 216,
    ID_VIEW_APPLOOK_OFF_2007_SILVER = 217,
    ID_VIEW_APPLOOK_OFF_2007_AQUA = 218,
    ID_VIEW_APPLOOK_WINDOWS_7 = 219,
    ID_CREC_REG_CUDA = 32771,
    ID_CONFIGURACION_CUDA = 32772,
    ID_VIEW_ZOOM_IN = 32773,
    ID_VIEW_ZOOM_OUT = 32774,
    ID_VIEW_ACTUAL_SIZE = 32775,
    ID_VIEW_FIT = 32776,
    ID_VIEW_SHOW_ORIGINAL = 32777,
    ID_VIEW_BOUNDARIES = 32778,
    ID_VIEW_LIVE_TUNING = 32779,
    ID_PREVIEW_DISCARD = 32780,  // Escape: the live tuning preview goes, on no menu
    ID_FILE_EXPORT_LABEL_MAP = 32781,
    ID_FILE_EXPORT_REGION_TABLE = 32782,
    ID_REGIONES = 32783,
    ID_VIEW_RESULT_COLOURS = 32784,  // the three ways of colouring the regions, one at a time
    ID_VIEW_MEAN_COLOUR = 32785,
    ID_VIEW_DISTINCT_COLOURS = 32786,
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_CLOSE = 57602,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_PRINT_SETUP = 57606,
    ID_FILE_PRINT = 57607,
    ID_FILE_PRINT_DIRECT = 57608,
    ID_FILE_PRINT_PREVIEW = 57609,
    ID_FILE_MRU_FILE1 = 57616,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_EDIT_REDO = 57644,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    AFX_IDS_APP_TITLE = 57344,
    AFX_IDS_IDLEMESSAGE = 57345,
    ID_INDICATOR_CAPS = 59137,
    ID_INDICATOR_NUM = 59138,
    ID_INDICATOR_SCRL = 59139,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
    ID_VIEW_MENUBAR = 59398,  // the menu bar's own id
    ID_VIEW_USER_TOOLBAR1 = 59432,
    ID_VIEW_USER_TOOLBAR10 = 59441,
    AFX_IDS_UNTITLED = 61443,
};

constexpr int kRecentFileCount = 4;
constexpr int kUserToolbarCount = ID_VIEW_USER_TOOLBAR10 - ID_VIEW_USER_TOOLBAR1 + 1;

// One line of a menu resource. A popup opens with kPopup and holds the entries one level deeper
// that follow it; a separator has no text.
struct MenuEntry {
    static constexpr int kPopup = -1;
    static constexpr int kSeparator = 0;
    enum Flag : unsigned { None = 0, Grayed = 1 };
    int depth;
    const char* text;  // UTF-8, "&" marks the mnemonic, "\t" starts the accelerator's text
    int id;
    unsigned flags = None;
};

struct Accelerator {
    QKeyCombination keys;
    int id;
};

struct StringEntry {
    int id;
    const char* text;  // UTF-8
};

std::span<const MenuEntry> mainMenu();        // menu 128
std::span<const MenuEntry> contextMenu();     // menu 119
std::span<const Accelerator> accelerators();  // accelerators 128
std::span<const int> standardToolbar();       // toolbar 128/129, 0 for a separator
std::span<const StringEntry> stringTable();
std::span<const int> basicCommands();  // shown while menus show recently used commands

// A string of the table, empty when it has none.
QString loadString(int id);
// The status-bar prompt of a command (the part of its string before "\n").
QString commandPrompt(int id);
// The tool tip of a command (the part of its string after "\n").
QString commandToolTip(int id);

// Where the settings live: the organisation and the application of QSettings.
extern const char* const kRegistryKey;  // "Local AppWizard-Generated Applications"
extern const char* const kProfileName;  // "Tesel"

// The dialog filter "desc|pattern|…||" as Qt name filters.
QStringList nameFiltersFromFilter(const QString& filter);
extern const char* const kFiltroBMP;
// Open: every kind of image the program reads, then the BMP filter and one filter per kind,
// then any file.
extern const char* const kFiltroAbrir;
// Save As: every kind of image it writes (the same), then the BMP filter and one per kind.
extern const char* const kFiltroGuardar;
extern const char* const kNombreGuardar;  // the name Save As proposes
extern const char* const kExtensionGuardar;
extern const char* const kFiltroMapaEtiquetas;  // Export Label Map: a PNG or a TIFF image
extern const char* const kFiltroTablaRegiones;  // Export Region Table: a CSV file

}  // namespace tesel::app
