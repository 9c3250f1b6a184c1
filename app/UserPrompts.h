// What asks the user or tells the user something modally: message boxes and file dialogs. The
// program goes through one instance of this; tests put in their own.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace tesel::app {

struct FileRequest {
    enum class Mode { Open, Save };
    Mode mode = Mode::Open;
    QStringList nameFilters;
    QString defaultSuffix;  // without the dot, empty for none
    QString initialName;
    QString directory;  // the folder the dialog starts in, empty for the working folder
};

struct FileAnswer {
    bool accepted = false;
    QString path;
    int filterIndex = 1;  // 1-based, as the dialog filter counts
};

enum class SaveAnswer { Save, Discard, Cancel };

class UserPrompts {
  public:
    virtual ~UserPrompts() = default;
    // A modal message box with an OK button, titled with the application's name.
    virtual void message(QWidget* parent, const QString& text) = 0;
    virtual FileAnswer askFile(QWidget* parent, const FileRequest& request) = 0;
    // Whether to save the work before it goes: Save, Discard or Cancel, as desktop programs ask.
    virtual SaveAnswer askSaveChanges(QWidget* parent, const QString& text) = 0;
};

// The instance in use: Qt's message boxes and file dialogs unless a test set another.
UserPrompts& prompts();
// Makes `p` the instance in use (nullptr: back to Qt's); the caller keeps ownership.
void setPrompts(UserPrompts* p);

}  // namespace tesel::app
