// The document's history: one undo step per segmentation (Qt's undo stack), holding the image
// before and after it. It keeps at most a bound of image memory (1 GiB), dropping the oldest
// steps first, and keeps the document's modified flag: modified is away from the clean point.
#pragma once

#include <QObject>
#include <QUndoStack>

#include "document/EstadoImagen.h"

class CTeselDoc;

namespace tesel::app {

class History : public QObject {
    Q_OBJECT
  public:
    static constexpr qint64 kDefaultLimit = qint64(1) << 30;

    // Records the document's steps from now on.
    explicit History(CTeselDoc& document, QObject* parent = nullptr);
    ~History() override;

    QUndoStack& stack() { return stack_; }
    bool canUndo() const { return stack_.canUndo(); }
    bool canRedo() const { return stack_.canRedo(); }
    void undo() { stack_.undo(); }
    void redo() { stack_.redo(); }

    // Another picture: no step before it, and nothing to save.
    void clear();
    // What stands now has been saved.
    void setClean();

    // The image memory the steps hold: each state counted once, however many steps share it.
    qint64 bytes() const;
    qint64 limit() const { return limit_; }
    void setLimit(qint64 bytes);

  signals:
    // The oldest steps went to stay within the limit.
    void stepsDropped(int count);
    // What the steps allow changed: undo, redo, the modified flag.
    void changed();
    // The document's image changed by a step, an undo or a redo.
    void imageChanged();

  private:
    class Step;
    friend class Step;

    void record(const EstadoImagen& before, const EstadoImagen& after);
    void apply(const EstadoImagen& state);
    void trim();
    qint64 bytesFrom(int firstStep) const;

    CTeselDoc& document_;
    QUndoStack stack_;
    qint64 limit_ = kDefaultLimit;
    bool applying_ = false;  // the steps' undo and redo leave the document alone
};

// A memory size as the status bar says it ("1 GiB", "3.5 MiB").
QString sizeText(qint64 bytes);

}  // namespace tesel::app
