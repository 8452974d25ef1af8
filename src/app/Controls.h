#pragma once
// The window's smaller pieces: a timer with a period and an on/off switch,
// a circle indicator, the file-save dialog, and naming a control.

#include <QColor>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>

// A control named for the tests and screen readers alike.
template <typename T>
T* Named(T* widget, const QString& name) {
    widget->setObjectName(name);
    widget->setAccessibleName(name);
    return widget;
}

class QDialog;
class QLabel;
class QLayout;
class QProgressBar;
class QPushButton;

// The lower part of a dialog that runs a job (a replay, a file's send):
// its progress (0..1000), its state, and the buttons that start and stop it
// and close the dialog (which hides it; the job goes on), laid out under
// `form` as the dialog's whole layout. Captions carry their mnemonics.
struct TJobControls {
    QProgressBar* Progress;
    QLabel* Status;
    QPushButton* Start;
    QPushButton* Stop;
};
TJobControls AddJobControls(QDialog* dialog, QLayout* form, const QString& start, const QString& startName,
                            const QString& stop);

// A timer that ticks every Interval milliseconds while enabled. Interval 0
// never ticks. Setting a different interval, or switching the timer on,
// starts the count anew; setting the current value changes nothing. A tick
// that falls due while the previous one is still handled is not queued: the
// event loop delivers at most one.
class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject* parent = nullptr);

    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t ms);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool on);
    // Whether ticks are actually due (enabled and a period above 0).
    bool Running() const { return FTimer.isActive(); }

    std::function<void()> OnTimer;

private:
    void Update();

    QTimer FTimer;
    uint32_t FInterval = 1000;
    bool FEnabled = false;
};

// A circle drawn in the brush colour on a white-filled square background.
class TShape : public QWidget {
    Q_OBJECT
public:
    explicit TShape(QWidget* parent);

    QColor BrushColor() const { return FBrush; }
    void SetBrushColor(const QColor& c);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor FBrush = Qt::white;
};

// The file-save dialog shared by both panels. It remembers the last file
// name and offers it again; it has no filter, no default extension, and
// does not ask before replacing a file. It is the toolkit's own dialog, in
// the toolkit's language (see ToolkitPolish.h). Tests replace the modal
// part through SetRunner.
class TSaveDialog {
public:
    explicit TSaveDialog(QWidget* owner) : FOwner(owner) {}

    QString FileName() const { return FFileName; }
    // True when the user confirmed a name, which FileName then holds.
    bool Execute();

    // Runs instead of the real dialog: given the offered name, returns
    // whether the user confirmed and sets the chosen name.
    using TRunner = std::function<bool(QString& fileName)>;
    static void SetRunner(TRunner runner);

private:
    QWidget* FOwner;
    QString FFileName;
};
