/*
 * Builds a modeless three-page dialog that edits the frame's toolbars and menu options directly,
 * with no OK or Apply step. Items in the command and toolbar lists carry an id, and handlers look
 * the action or toolbar up from that id through the frame when needed. Choosing a category refills
 * the command list, whose items are dragged out as ids. Showing the dialog switches on the
 * customize mode that the toolbars share; hiding or destroying it switches the mode off. Changes
 * to the set of toolbars go through the frame, after which the toolbar list is rebuilt.
 */
#include "app/CustomizeDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/CMainFrame.h"
#include "app/CommandActions.h"
#include "app/CommandToolBar.h"
#include "app/Resources.h"

namespace tesel::app {
namespace {

// Holds a command id on items of the command list and a toolbar id on items of the toolbar list.
constexpr int kIdRole = Qt::UserRole;

// The commands list hands out the dragged command's id.
class CommandList : public QListWidget {
  public:
    using QListWidget::QListWidget;

  protected:
    QStringList mimeTypes() const override { return {QString::fromLatin1(kCommandMimeType)}; }
    // Sends the id as decimal text, so command 126 travels as "126". Only the first item is sent.
    // With no items the null result makes Qt start no drag.
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override {
        if (items.isEmpty()) return nullptr;
        auto* mime = new QMimeData;
        mime->setData(QString::fromLatin1(kCommandMimeType),
                      QByteArray::number(items.first()->data(kIdRole).toInt()));
        return mime;
    }
};

// The popups of the main menu, each with the commands it holds at any depth.
QList<std::pair<QString, QList<int>>> menuCategories() {
    // Walks the flat menu table once. An entry at depth 0 opens a category and every deeper entry
    // falls into the latest one, so the table must start with a depth 0 entry: out.last() needs a
    // non-empty list.
    QList<std::pair<QString, QList<int>>> out;
    QList<int> all;
    for (const MenuEntry& e : mainMenu()) {
        if (e.depth == 0) {
            out.append({QString::fromUtf8(e.text).remove(QLatin1Char('&')), {}});
            continue;
        }
        // These entries go into neither their popup's category nor the full list.
        if (e.id <= 0 || e.id == ID_FILE_MRU_FILE1 || e.id == ID_VIEW_TOOLBAR) continue;
        out.last().second << e.id;
        // A command found in two popups is listed under both, but once under "All Commands".
        if (!all.contains(e.id)) all << e.id;
    }
    out.append({QStringLiteral("All Commands"), all});
    return out;
}

}  // namespace

// The pages come first because the calls at the end use their widgets: selecting row 0 fires
// fillCommands, which needs commands_, and fillToolbars needs the four buttons. As a child of the
// frame, the dialog is destroyed with it at the latest.
CustomizeDialog::CustomizeDialog(CMainFrame& frame) : QDialog(&frame), frame_(frame) {
    setObjectName(QString::number(ID_VIEW_CUSTOMIZE));
    setWindowTitle(QStringLiteral("Customize"));
    setModal(false);
    auto* tabs = new QTabWidget(this);
    tabs->addTab(buildCommandsPage(), QStringLiteral("&Commands"));
    tabs->addTab(buildToolbarsPage(), QStringLiteral("&Toolbars"));
    tabs->addTab(buildOptionsPage(), QStringLiteral("&Options"));

    auto* close = new QDialogButtonBox(QDialogButtonBox::Close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(close);
    // Close has the reject role in a button box, so its click arrives as rejected.
    connect(close, &QDialogButtonBox::rejected, this, &QDialog::close);

    categories_->setCurrentRow(0);
    fillToolbars();
    resize(520, 360);
}

QWidget* CustomizeDialog::buildCommandsPage() {
    auto* page = new QWidget;
    categories_ = new QListWidget;
    // Only the names are kept. The row number is the link to the commands: fillCommands uses it as
    // an index into a fresh menuCategories(), so this list must keep that order and stay unsorted.
    for (const auto& [name, ids] : menuCategories()) categories_->addItem(name);
    commands_ = new CommandList;
    commands_->setDragEnabled(true);
    commands_->setDragDropMode(QAbstractItemView::DragOnly);
    commands_->setDefaultDropAction(Qt::CopyAction);
    commands_->setIconSize(QSize(16, 15));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral(
        "To add a command to a toolbar: select a category and drag the command out of this "
        "dialog box to a toolbar.")));
    auto* lists = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("Categories:")));
    left->addWidget(categories_);
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel(QStringLiteral("Commands:")));
    right->addWidget(commands_);
    lists->addLayout(left, 1);
    lists->addLayout(right, 2);
    layout->addLayout(lists);
    layout->addLayout(buildUserImagesRow());
    connect(categories_, &QListWidget::currentRowChanged, this, &CustomizeDialog::fillCommands);
    return page;
}

QLayout* CustomizeDialog::buildUserImagesRow() {
    // The images of ./UserImages.bmp, for the buttons of the selected command.
    userImages_ = new QListWidget;
    userImages_->setViewMode(QListView::IconMode);
    userImages_->setIconSize(QSize(16, 15));
    userImages_->setMaximumHeight(60);
    userImages_->setFlow(QListView::LeftToRight);
    // Items are added in the frame's order, so a row number here is the image index passed to
    // setUserImage.
    for (const QPixmap& image : frame_.userImages())
        new QListWidgetItem(QIcon(image), {}, userImages_);
    auto* assign = new QPushButton(QStringLiteral("&Assign Image"));
    auto* restore = new QPushButton(QStringLiteral("De&fault Image"));
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("User-defined images:")));
    row->addWidget(userImages_, 1);
    row->addWidget(assign);
    row->addWidget(restore);
    const bool haveImages = !frame_.userImages().isEmpty();
    // The casts give the braced list a single element type, which its deduction requires.
    for (QWidget* w : {static_cast<QWidget*>(userImages_), static_cast<QWidget*>(assign),
                       static_cast<QWidget*>(restore)})
        w->setEnabled(haveImages);
    connect(assign, &QPushButton::clicked, this, [this] {
        QListWidgetItem* c = commands_->currentItem();
        // Needs both a selected command and a selected image; a current row of -1 means no image
        // is chosen.
        if (!c || userImages_->currentRow() < 0) return;
        frame_.setUserImage(c->data(kIdRole).toInt(), userImages_->currentRow());
        // The icon is read back from the action, so the list shows what the action now has.
        c->setIcon(frame_.actions().action(c->data(kIdRole).toInt())->icon());
    });
    connect(restore, &QPushButton::clicked, this, [this] {
        QListWidgetItem* c = commands_->currentItem();
        if (!c) return;
        // An index of -1, which no image row can have, stands for the default image.
        frame_.setUserImage(c->data(kIdRole).toInt(), -1);
        c->setIcon(frame_.actions().action(c->data(kIdRole).toInt())->icon());
    });
    return row;
}

QWidget* CustomizeDialog::buildToolbarsPage() {
    auto* page = new QWidget;
    toolbars_ = new QListWidget;
    new_ = new QPushButton(QStringLiteral("&New..."));
    rename_ = new QPushButton(QStringLiteral("Rena&me..."));
    delete_ = new QPushButton(QStringLiteral("&Delete"));
    reset_ = new QPushButton(QStringLiteral("&Reset"));
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {new_, rename_, delete_, reset_}) buttons->addWidget(b);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(page);
    auto* listColumn = new QVBoxLayout;
    listColumn->addWidget(new QLabel(QStringLiteral("Toolbars:")));
    listColumn->addWidget(toolbars_);
    layout->addLayout(listColumn, 1);
    layout->addLayout(buttons);

    connect(toolbars_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const int id = item->data(kIdRole).toInt();
        // The bar's own state, not the action's check mark, which is read only when shown.
        QList<CommandToolBar*> bars{frame_.toolBar()};
        bars += frame_.userToolbars();
        // A toolbar's id is also the id of the action triggered here. The action fires only when
        // box and bar disagree: for a visible bar whose box was just cleared, isHidden() and the
        // Checked test are both false, hence equal. Changes to an item that leave the two in
        // agreement do nothing.
        for (CommandToolBar* bar : bars)
            if (bar->id() == id && bar->isHidden() == (item->checkState() == Qt::Checked))
                frame_.actions().action(id)->trigger();
    });
    connect(toolbars_, &QListWidget::currentRowChanged, this, &CustomizeDialog::updateButtons);
    connect(new_, &QPushButton::clicked, this, [this] {
        bool ok = false;
        // The suggested name counts on from the existing user toolbars: with two of them it is
        // "Custom 3".
        const QString name = QInputDialog::getText(
            this, QStringLiteral("New Toolbar"), QStringLiteral("Toolbar Name:"), QLineEdit::Normal,
            QStringLiteral("Custom %1").arg(frame_.userToolbars().size() + 1), &ok);
        if (ok && !name.trimmed().isEmpty()) newToolbar(name.trimmed());
    });
    connect(rename_, &QPushButton::clicked, this, [this] {
        CommandToolBar* bar = selectedToolbar();
        if (!bar) return;
        bool ok = false;
        const QString name = QInputDialog::getText(this, QStringLiteral("Rename Toolbar"),
                                                   QStringLiteral("Toolbar Name:"),
                                                   QLineEdit::Normal, bar->windowTitle(), &ok);
        if (ok && !name.trimmed().isEmpty()) renameToolbar(name.trimmed());
    });
    connect(delete_, &QPushButton::clicked, this, &CustomizeDialog::deleteToolbar);
    connect(reset_, &QPushButton::clicked, this, &CustomizeDialog::resetToolbar);
    return page;
}

QWidget* CustomizeDialog::buildOptionsPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* personalized = new QGroupBox(QStringLiteral("Personalized menus and toolbars"));
    auto* personalizedLayout = new QVBoxLayout(personalized);
    recentlyUsed_ = new QCheckBox(QStringLiteral("Menus show recently used commands &first"));
    // Set before toggled is connected, so opening the dialog does not write the setting back.
    recentlyUsed_->setChecked(frame_.actions().recentlyUsedMenus());
    auto* resetUsage = new QPushButton(QStringLiteral("&Reset my usage data"));
    personalizedLayout->addWidget(recentlyUsed_);
    personalizedLayout->addWidget(resetUsage, 0, Qt::AlignLeft);
    layout->addWidget(personalized);
    layout->addStretch();
    connect(recentlyUsed_, &QCheckBox::toggled, this,
            [this](bool on) { frame_.actions().setRecentlyUsedMenus(on); });
    connect(resetUsage, &QPushButton::clicked, this, [this] { frame_.actions().resetUsage(); });
    return page;
}

// Needed besides hideEvent: once this destructor has run, the base class's hiding of a visible
// window no longer reaches the override, and the static mode would stay on.
CustomizeDialog::~CustomizeDialog() {
    CommandToolBar::setCustomizeMode(false);
}

// The list is refilled at each showing, since toolbars may have been shown, hidden or changed
// while the dialog was closed.
void CustomizeDialog::showEvent(QShowEvent* event) {
    CommandToolBar::setCustomizeMode(true);
    fillToolbars();
    QDialog::showEvent(event);
}

void CustomizeDialog::hideEvent(QHideEvent* event) {
    CommandToolBar::setCustomizeMode(false);
    QDialog::hideEvent(event);
}

// Row -1, meaning no current category, leaves the list empty.
void CustomizeDialog::fillCommands(int category) {
    commands_->clear();
    const auto categories = menuCategories();
    if (category < 0 || category >= categories.size()) return;
    for (int id : categories[category].second) {
        QAction* a = frame_.actions().action(id);
        QIcon icon = a->icon();
        if (icon.isNull()) {  // a blank image keeps the names in one column
            QPixmap blank(16, 15);
            blank.fill(Qt::transparent);
            icon = QIcon(blank);
        }
        auto* item = new QListWidgetItem(icon, a->text().remove(QLatin1Char('&')), commands_);
        item->setData(kIdRole, id);
    }
}

void CustomizeDialog::fillToolbars() {
    // Blocks itemChanged and currentRowChanged until the function returns. Otherwise setting up
    // each item would run the check box handler on half-filled items. This is also why
    // updateButtons is called by hand at the end.
    const QSignalBlocker block(toolbars_);
    const int row = toolbars_->currentRow();
    toolbars_->clear();
    QList<CommandToolBar*> bars{frame_.toolBar()};
    bars += frame_.userToolbars();
    for (CommandToolBar* bar : bars) {
        auto* item = new QListWidgetItem(bar->windowTitle(), toolbars_);
        item->setData(kIdRole, bar->id());
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(bar->isHidden() ? Qt::Unchecked : Qt::Checked);
    }
    // Keeps the selection by position, within range: no selection (-1) becomes row 0, and when the
    // last of five toolbars goes, row 4 becomes row 3.
    toolbars_->setCurrentRow(std::min(std::max(row, 0), toolbars_->count() - 1));
    updateButtons();
}

// Finds the bar by id on each call instead of keeping pointers in the items, so an item whose
// toolbar is gone yields null.
CommandToolBar* CustomizeDialog::selectedToolbar() const {
    const QListWidgetItem* item = toolbars_->currentItem();
    if (!item) return nullptr;
    const int id = item->data(kIdRole).toInt();
    if (frame_.toolBar()->id() == id) return frame_.toolBar();
    for (CommandToolBar* bar : frame_.userToolbars())
        if (bar->id() == id) return bar;
    return nullptr;
}

// The frame's own toolbar can only be reset, the user's can only be renamed or deleted. With
// nothing selected all three are off. New depends on the number of user toolbars alone.
void CustomizeDialog::updateButtons() {
    CommandToolBar* bar = selectedToolbar();
    const bool user = bar && bar != frame_.toolBar();
    rename_->setEnabled(user);
    delete_->setEnabled(user);
    reset_->setEnabled(bar == frame_.toolBar());
    new_->setEnabled(frame_.userToolbars().size() < kUserToolbarCount);
}

void CustomizeDialog::newToolbar(const QString& name) {
    // When the frame creates no toolbar, the list and its selection stay as they are.
    if (frame_.createUserToolbar(name)) {
        fillToolbars();
        toolbars_->setCurrentRow(toolbars_->count() - 1);
    }
}

void CustomizeDialog::renameToolbar(const QString& name) {
    frame_.renameUserToolbar(selectedToolbar(), name);
    fillToolbars();
}

void CustomizeDialog::deleteToolbar() {
    CommandToolBar* bar = selectedToolbar();
    // Checked here too because the method is public and can be called without the button, whose
    // disabled state would otherwise prevent this.
    if (!bar || bar == frame_.toolBar()) return;
    frame_.deleteUserToolbar(bar);
    fillToolbars();
}

void CustomizeDialog::resetToolbar() {
    // A null selection fails the comparison, as toolBar() is already dereferenced in
    // selectedToolbar and so must exist.
    if (CommandToolBar* bar = selectedToolbar(); bar == frame_.toolBar()) bar->reset();
}

}  // namespace tesel::app
