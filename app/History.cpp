#include "app/History.h"

#include <QSet>
#include <QUndoCommand>

#include "document/CTeselDoc.h"

namespace tesel::app {

// The document has done the step already when it is pushed, so the first redo does nothing; so do
// the undos and redos that rebuild the stack.
class History::Step : public QUndoCommand {
  public:
    Step(History& history, EstadoImagen before, EstadoImagen after)
        : history_(history), before_(std::move(before)), after_(std::move(after)) {
        setText(QStringLiteral("Segmentación"));
    }
    void undo() override {
        if (!history_.applying_) history_.apply(before_);
    }
    void redo() override {
        if (!history_.applying_) history_.apply(after_);
    }
    const EstadoImagen& before() const { return before_; }
    const EstadoImagen& after() const { return after_; }

  private:
    History& history_;
    EstadoImagen before_;
    EstadoImagen after_;
};

History::History(CTeselDoc& document, QObject* parent) : QObject(parent), document_(document) {
    document_.registrarPaso = [this](const EstadoImagen& before, const EstadoImagen& after) {
        record(before, after);
    };
    connect(&stack_, &QUndoStack::cleanChanged, this, [this](bool clean) {
        document_.SetModifiedFlag(!clean);
        emit changed();
    });
}

History::~History() {
    // The stack says it is clean as it goes; nobody is listening by then.
    stack_.blockSignals(true);
    document_.registrarPaso = nullptr;
}

void History::record(const EstadoImagen& before, const EstadoImagen& after) {
    applying_ = true;
    stack_.push(new Step(*this, before, after));
    applying_ = false;
    trim();
    emit changed();
    emit imageChanged();
}

void History::apply(const EstadoImagen& state) {
    document_.restaurar(state);
    emit changed();
    emit imageChanged();
}

void History::clear() {
    stack_.clear();
    stack_.setClean();
    document_.SetModifiedFlag(false);
    emit changed();
}

void History::setClean() {
    stack_.setClean();
    document_.SetModifiedFlag(false);
}

qint64 History::bytes() const {
    return bytesFrom(0);
}

qint64 History::bytesFrom(int first) const {
    QSet<const void*> seen;
    qint64 total = 0;
    const auto count = [&](const void* block, size_t size) {
        if (!block || seen.contains(block)) return;
        seen.insert(block);
        total += qint64(size);
    };
    for (int i = first; i < stack_.count(); ++i) {
        const auto* step = static_cast<const Step*>(stack_.command(i));
        for (const EstadoImagen* e : {&step->before(), &step->after()}) {
            if (e->filas) count(e->filas.get(), bytesDe(*e->filas));
            if (e->regiones) count(e->regiones.get(), bytesDe(*e->regiones));
        }
    }
    return total;
}

void History::setLimit(qint64 bytes) {
    limit_ = bytes;
    trim();
}

void History::trim() {
    // Only steps that are done can go: the document stands after them.
    int drop = 0;
    while (drop < stack_.index() && bytesFrom(drop) > limit_) ++drop;
    if (drop == 0) return;
    // Qt's stack lets go of no step from its bottom: it is built again without them.
    QList<std::pair<EstadoImagen, EstadoImagen>> kept;
    for (int i = drop; i < stack_.count(); ++i) {
        const auto* step = static_cast<const Step*>(stack_.command(i));
        kept.append({step->before(), step->after()});
    }
    const int index = stack_.index() - drop;
    const int clean = stack_.cleanIndex() < 0 ? -1 : stack_.cleanIndex() - drop;
    const QSignalBlocker block(stack_);
    applying_ = true;
    stack_.clear();
    for (int i = 0; i < kept.size(); ++i) {
        if (i == clean) stack_.setClean();
        stack_.push(new Step(*this, kept[i].first, kept[i].second));
    }
    if (clean == kept.size()) stack_.setClean();
    stack_.setIndex(index);  // steps undone before stay undone, and the document as it is
    applying_ = false;
    if (clean < 0) stack_.resetClean();
    document_.SetModifiedFlag(!stack_.isClean());
    emit stepsDropped(drop);
    emit changed();
}

QString sizeText(qint64 bytes) {
    const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    const bool whole = value == double(qint64(value));
    return QStringLiteral("%1 %2")
        .arg(value, 0, 'f', whole ? 0 : 1)
        .arg(QString::fromLatin1(units[unit]));
}

}  // namespace tesel::app
