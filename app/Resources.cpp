/*
 * Keeps the menus, keys, toolbar, command strings and dialog filters as constant arrays, with the
 * few functions that read them. The command id ties the tables together: one number can stand in a
 * menu line, a key row, the toolbar and the string table. The span functions hand the arrays out
 * as they are, while loadString searches the strings and the prompt and tool tip functions cut its
 * answer at the first line break. The filter texts have no ids and become Qt name filters through
 * nameFiltersFromFilter.
 */
#include "app/Resources.h"

#include <QStringList>

namespace tesel::app {
namespace {

using M = MenuEntry;
// No command has the id -1 or 0, so the id alone tells a popup, a separator and a command apart; a
// new command must take neither.
constexpr int P = MenuEntry::kPopup;
constexpr int S = MenuEntry::kSeparator;

// The tree is written flat, in display order: an entry belongs to the nearest popup above it that
// is one level shallower. "Office 200&7" at depth 2 is a popup, so the four styles at depth 3 are
// its own, and "Segmentacion" at depth 0 then closes three popups at once. Depth may grow only by
// one, and only right after a P. Text after "\t" is just shown; the keys themselves stand in
// kAccelerators, so change both together.
const MenuEntry kMainMenu[] = {
    {0, "&File", P},
    {1, "&New\tCtrl+N", ID_FILE_NEW},
    {1, "&Open...\tCtrl+O", ID_FILE_OPEN},
    {1, "&Save\tCtrl+S", ID_FILE_SAVE},
    {1, "Save &As...", ID_FILE_SAVE_AS},
    {1, "Export &Label Map...", ID_FILE_EXPORT_LABEL_MAP},
    {1, "Export Region &Table...", ID_FILE_EXPORT_REGION_TABLE},
    {1, nullptr, S},
    {1, "&Print...\tCtrl+P", ID_FILE_PRINT},
    {1, "Print Pre&view", ID_FILE_PRINT_PREVIEW},
    {1, "P&rint Setup...", ID_FILE_PRINT_SETUP},
    {1, nullptr, S},
    {1, "Recent File", ID_FILE_MRU_FILE1, M::Grayed},
    {1, nullptr, S},
    {1, "E&xit", ID_APP_EXIT},
    {0, "&Edit", P},
    {1, "&Undo\tCtrl+Z", ID_EDIT_UNDO},
    {1, "&Redo\tCtrl+Y", ID_EDIT_REDO},
    {1, nullptr, S},
    {1, "Cu&t\tCtrl+X", ID_EDIT_CUT},
    {1, "&Copy\tCtrl+C", ID_EDIT_COPY},
    {1, "&Paste\tCtrl+V", ID_EDIT_PASTE},
    {0, "&View", P},
    {1, "&Toolbars and Docking Windows", P},
    {2, "<placeholder>", ID_VIEW_TOOLBAR},
    {1, "&Status Bar", ID_VIEW_STATUS_BAR},
    {1, nullptr, S},
    {1, "Zoom &In\tCtrl++", ID_VIEW_ZOOM_IN},
    {1, "Zoom &Out\tCtrl+-", ID_VIEW_ZOOM_OUT},
    {1, "Act&ual Size\tCtrl+0", ID_VIEW_ACTUAL_SIZE},
    {1, "&Fit to Window\tCtrl+9", ID_VIEW_FIT},
    {1, nullptr, S},
    {1, "Show O&riginal\tCtrl+B", ID_VIEW_SHOW_ORIGINAL},
    {1, "Region &Boundaries", ID_VIEW_BOUNDARIES},
    {1, "&Live Tuning", ID_VIEW_LIVE_TUNING},
    {1, nullptr, S},
    {1, "Colores del resultado", ID_VIEW_RESULT_COLOURS},
    {1, "Color medio", ID_VIEW_MEAN_COLOUR},
    {1, "Colores distintos", ID_VIEW_DISTINCT_COLOURS},
    {1, nullptr, S},
    {1, "&Application Look", P},
    {2, "Windows &2000", ID_VIEW_APPLOOK_WIN_2000},
    {2, "Office &XP", ID_VIEW_APPLOOK_OFF_XP},
    {2, "&Windows XP", ID_VIEW_APPLOOK_WIN_XP},
    {2, "Office 200&3", ID_VIEW_APPLOOK_OFF_2003},
    {2, "Visual Studio 200&5", ID_VIEW_APPLOOK_VS_2005},
    {2, "Visual Studio 200&8", ID_VIEW_APPLOOK_VS_2008},
    {2, "Office 200&7", P},
    {3, "&Blue Style", ID_VIEW_APPLOOK_OFF_2007_BLUE},
    {3, "B&lack Style", ID_VIEW_APPLOOK_OFF_2007_BLACK},
    {3, "&Silver Style", ID_VIEW_APPLOOK_OFF_2007_SILVER},
    {3, "&Aqua Style", ID_VIEW_APPLOOK_OFF_2007_AQUA},
    {0, "Segmentacion", P},
    {1, "Crec Reg CUDA", ID_CREC_REG_CUDA},
    {1, "Regiones", ID_REGIONES},
    {0, "Opciones", P},
    {1, "Configuracion CUDA", ID_CONFIGURACION_CUDA},
    {0, "&Help", P},
    {1, "&About Tesel...", ID_APP_ABOUT},
};

// The depth-0 popup is only the holder: the commands to show are its three children at depth 1,
// under the main menu's ids.
const MenuEntry kContextMenu[] = {
    {0, "Edit", P},
    {1, "Cu&t\tCtrl+X", ID_EDIT_CUT},
    {1, "&Copy\tCtrl+C", ID_EDIT_COPY},
    {1, "&Paste\tCtrl+V", ID_EDIT_PASTE},
};

// A modifier joined to a Qt::Key with | gives a QKeyCombination in Qt 6. On macOS Qt takes
// ControlModifier as the Command key.
constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Alt = Qt::AltModifier;

// A command may have several rows: Undo answers to Ctrl+Z and Alt+Backspace. A key combination
// must appear once only, since Qt runs neither of two shortcuts that claim the same keys. Ctrl+=
// stands beside Ctrl++ because many keyboards have the plus on the shifted = key, and so zooming
// in needs no Shift.
const Accelerator kAccelerators[] = {
    {Ctrl | Qt::Key_N, ID_FILE_NEW},
    {Ctrl | Qt::Key_O, ID_FILE_OPEN},
    {Ctrl | Qt::Key_S, ID_FILE_SAVE},
    {Ctrl | Qt::Key_P, ID_FILE_PRINT},
    {Ctrl | Qt::Key_Z, ID_EDIT_UNDO},
    {Ctrl | Qt::Key_X, ID_EDIT_CUT},
    {Ctrl | Qt::Key_C, ID_EDIT_COPY},
    {Ctrl | Qt::Key_V, ID_EDIT_PASTE},
    {Alt | Qt::Key_Backspace, ID_EDIT_UNDO},
    {Shift | Qt::Key_Delete, ID_EDIT_CUT},
    {Ctrl | Qt::Key_Insert, ID_EDIT_COPY},
    {Shift | Qt::Key_Insert, ID_EDIT_PASTE},
    {QKeyCombination(Qt::Key_F6), ID_NEXT_PANE},
    {Shift | Qt::Key_F6, ID_PREV_PANE},
    {Ctrl | Qt::Key_Y, ID_EDIT_REDO},
    {Ctrl | Qt::Key_Plus, ID_VIEW_ZOOM_IN},
    {Ctrl | Qt::Key_Equal, ID_VIEW_ZOOM_IN},
    {Ctrl | Qt::Key_Minus, ID_VIEW_ZOOM_OUT},
    {Ctrl | Qt::Key_0, ID_VIEW_ACTUAL_SIZE},
    {Ctrl | Qt::Key_9, ID_VIEW_FIT},
    {Ctrl | Qt::Key_B, ID_VIEW_SHOW_ORIGINAL},
    {QKeyCombination(Qt::Key_Escape), ID_PREVIEW_DISCARD},
};

// Ten entries in display order, two of them separators, so the size is not the number of buttons.
const int kStandardToolbar[] = {
    ID_FILE_NEW, ID_FILE_OPEN,  ID_FILE_SAVE, 0, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE,
    0,           ID_FILE_PRINT, ID_APP_ABOUT,
};

// A list of ids without depth or separators. Being in it puts no command on a menu:
// ID_VIEW_APPLOOK_WINDOWS_7 is in neither menu table.
const int kBasicCommands[] = {
    ID_FILE_NEW,
    ID_FILE_OPEN,
    ID_FILE_SAVE,
    ID_FILE_PRINT,
    ID_APP_EXIT,
    ID_EDIT_CUT,
    ID_EDIT_PASTE,
    ID_EDIT_UNDO,
    ID_APP_ABOUT,
    ID_VIEW_STATUS_BAR,
    ID_VIEW_TOOLBAR,
    ID_VIEW_APPLOOK_OFF_2003,
    ID_VIEW_APPLOOK_VS_2005,
    ID_VIEW_APPLOOK_OFF_2007_BLUE,
    ID_VIEW_APPLOOK_OFF_2007_SILVER,
    ID_VIEW_APPLOOK_OFF_2007_BLACK,
    ID_VIEW_APPLOOK_OFF_2007_AQUA,
    ID_VIEW_APPLOOK_WINDOWS_7,
};

// The program's strings and the framework's standard prompts ("prompt\ntool tip").
const StringEntry kStrings[] = {
    {IDP_OLE_INIT_FAILED,
     "OLE initialization failed.  Make sure that the OLE libraries are the correct version."},
    {IDS_TOOLBAR_STANDARD, "Standard"},
    {IDS_TOOLBAR_CUSTOMIZE, "Customize..."},
    {IDR_MAINFRAME, "Tesel\n\nTesel\n\n\nTesel.Document\nTesel.Document"},
    {IDS_EDIT_MENU, "Edit"},
    {AFX_IDS_APP_TITLE, "Tesel"},
    {AFX_IDS_IDLEMESSAGE, "Ready"},
    {ID_INDICATOR_CAPS, "CAP"},
    {ID_INDICATOR_NUM, "NUM"},
    {ID_INDICATOR_SCRL, "SCRL"},
    {AFX_IDS_UNTITLED, "Untitled"},
    {ID_FILE_NEW, "Create a new document\nNew"},
    {ID_FILE_OPEN, "Open an existing document\nOpen"},
    {ID_FILE_CLOSE, "Close the active document\nClose"},
    {ID_FILE_SAVE, "Save the active document\nSave"},
    {ID_FILE_SAVE_AS, "Save the active document with a new name\nSave As"},
    {ID_FILE_EXPORT_LABEL_MAP,
     "Save the region label of each pixel as a grey PNG image\nExport Label Map"},
    {ID_FILE_EXPORT_REGION_TABLE,
     "Save the size, mean colour and bounds of each region label as a CSV table\nExport Region "
     "Table"},
    {ID_FILE_PRINT_SETUP, "Change the printer and printing options\nPrint Setup"},
    {ID_FILE_PRINT, "Print the active document\nPrint"},
    {ID_FILE_PRINT_DIRECT, "Print the active document using current options\nQuick Print"},
    {ID_FILE_PRINT_PREVIEW, "Display full pages\nPrint Preview"},
    {ID_FILE_MRU_FILE1 + 0, "Open this document"},
    {ID_FILE_MRU_FILE1 + 1, "Open this document"},
    {ID_FILE_MRU_FILE1 + 2, "Open this document"},
    {ID_FILE_MRU_FILE1 + 3, "Open this document"},
    {ID_EDIT_COPY, "Copy the selection and put it on the Clipboard\nCopy"},
    {ID_EDIT_CUT, "Cut the selection and put it on the Clipboard\nCut"},
    {ID_EDIT_PASTE, "Insert Clipboard contents\nPaste"},
    {ID_EDIT_UNDO, "Undo the last action\nUndo"},
    {ID_EDIT_REDO, "Redo the previously undone action\nRedo"},
    {ID_VIEW_ZOOM_IN, "Enlarge the image\nZoom In"},
    {ID_VIEW_ZOOM_OUT, "Reduce the image\nZoom Out"},
    {ID_VIEW_ACTUAL_SIZE, "Show the image one to one\nActual Size"},
    {ID_VIEW_FIT, "Show the whole image in the window\nFit to Window"},
    {ID_VIEW_SHOW_ORIGINAL, "Show the image as it was before the segmentation\nShow Original"},
    {ID_VIEW_BOUNDARIES, "Show or hide the borders between regions\nRegion Boundaries"},
    {ID_VIEW_LIVE_TUNING, "Show or hide the live tuning panel\nLive Tuning"},
    {ID_PREVIEW_DISCARD, "Drop the live tuning preview\nDrop Preview"},
    {ID_REGIONES,
     "Segment the image into regions of like colour, each painted with its mean colour\nRegiones"},
    {ID_VIEW_RESULT_COLOURS, "Show the result as the segmentation painted it\nResult Colours"},
    {ID_VIEW_MEAN_COLOUR,
     "Show every region in its mean colour, the rest as the photograph\nMean Colour"},
    {ID_VIEW_DISTINCT_COLOURS,
     "Show neighbouring regions in colours that never look alike\nDistinct Colours"},
    {ID_APP_ABOUT, "Display program information, version number and copyright\nAbout"},
    {ID_APP_EXIT, "Quit the application; prompts to save documents\nExit"},
    {ID_NEXT_PANE, "Switch to the next window pane\nNext Pane"},
    {ID_PREV_PANE, "Switch back to the previous window pane\nPrevious Pane"},
    {ID_VIEW_TOOLBAR, "Show or hide the toolbar\nToggle ToolBar"},
    {ID_VIEW_STATUS_BAR, "Show or hide the status bar\nToggle Status Bar"},
};

}  // namespace

// A const at namespace scope is private to its file unless declared extern before; the header's
// declarations give these names their external linkage. Changing this key or the profile name
// leaves settings already stored behind.
const char* const kRegistryKey = "Local AppWizard-Generated Applications";
const char* const kProfileName = "Tesel";
const char* const kFiltroBMP = "Archivos BMP de 24 bits (*.bmp)|*.bmp||";
// Both dialogs start on every kind of image at once, with the BMP filter and one per kind after it.
const char* const kFiltroAbrir =
    "Imágenes (*.bmp *.png *.jpg *.jpeg *.tif *.tiff *.webp)|"
    "*.bmp;*.png;*.jpg;*.jpeg;*.tif;*.tiff;*.webp|"
    "Archivos BMP de 24 bits (*.bmp)|*.bmp|"
    "Imágenes PNG (*.png)|*.png|"
    "Imágenes JPEG (*.jpg *.jpeg)|*.jpg;*.jpeg|"
    "Imágenes TIFF (*.tif *.tiff)|*.tif;*.tiff|"
    "Imágenes WebP (*.webp)|*.webp|"
    "Todos los archivos (*)|*||";
// Same kinds in the same order as kFiltroAbrir, so a 1-based filter index means the same in both:
// 1 is every image, 2 BMP, 5 TIFF. "Any file" comes last there, so its absence here shifts no
// index.
const char* const kFiltroGuardar =
    "Imágenes (*.bmp *.png *.jpg *.jpeg *.tif *.tiff *.webp)|"
    "*.bmp;*.png;*.jpg;*.jpeg;*.tif;*.tiff;*.webp|"
    "Archivos BMP de 24 bits (*.bmp)|*.bmp|"
    "Imágenes PNG (*.png)|*.png|"
    "Imágenes JPEG (*.jpg *.jpeg)|*.jpg;*.jpeg|"
    "Imágenes TIFF (*.tif *.tiff)|*.tif;*.tiff|"
    "Imágenes WebP (*.webp)|*.webp||";
// A PNG sample has at most 16 bits, which ends at label 65535; the TIFF entry offers 32 bits.
const char* const kFiltroMapaEtiquetas =
    "Imágenes PNG de 16 bits (*.png)|*.png|"
    "Imágenes TIFF de 32 bits (*.tif *.tiff)|*.tif;*.tiff||";
const char* const kFiltroTablaRegiones = "Archivos CSV (*.csv)|*.csv||";
const char* const kNombreGuardar = "imagenSegmentada";
// Written with its dot, whereas FileRequest::defaultSuffix goes without one.
const char* const kExtensionGuardar = ".bmp";

// This span and those below view arrays that live as long as the program, so callers may keep them
// and own nothing.
std::span<const MenuEntry> mainMenu() {
    return kMainMenu;
}
std::span<const MenuEntry> contextMenu() {
    return kContextMenu;
}
std::span<const Accelerator> accelerators() {
    return kAccelerators;
}
std::span<const int> standardToolbar() {
    return kStandardToolbar;
}
std::span<const StringEntry> stringTable() {
    return kStrings;
}
std::span<const int> basicCommands() {
    return kBasicCommands;
}

// Searches from the top, as the table is not sorted by id, and takes the first match. Only the
// number counts: IDD_ABOUTBOX and IDP_OLE_INIT_FAILED are both 100 and get the same text. An id
// without a row gives an empty string.
QString loadString(int id) {
    for (const StringEntry& s : kStrings)
        if (s.id == id) return QString::fromUtf8(s.text);
    return {};
}

QString commandPrompt(int id) {
    return loadString(id).section(QLatin1Char('\n'), 0, 0);
}

// Takes everything after the first line break: ID_FILE_NEW gives "New". A string without a break,
// such as "Open this document", has a prompt but no tool tip.
QString commandToolTip(int id) {
    const QString s = loadString(id);
    const qsizetype nl = s.indexOf(QLatin1Char('\n'));
    return nl < 0 ? QString() : s.mid(nl + 1);
}

// Splits at each bar and reads the parts in pairs, description then patterns. "Archivos CSV
// (*.csv)|*.csv||" splits into four parts: the first two make one filter and the empty third ends
// the loop. A last part without a partner is ignored.
QStringList nameFiltersFromFilter(const QString& filter) {
    QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& desc = parts[i];
        if (desc.isEmpty()) break;  // "||" ends the list
        QString patterns = parts[i + 1];
        // Has to come before the comparison: "*.tif;*.tiff" becomes "*.tif *.tiff", which the TIFF
        // description already holds in parentheses, so nothing is added twice.
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // Qt reads the patterns from the parentheses of the description.
        if (desc.contains(QLatin1Char('(') + patterns + QLatin1Char(')')))
            out << desc;
        else
            out << desc + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return out;
}

}  // namespace tesel::app
