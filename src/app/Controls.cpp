#include "app/Controls.h"

#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QTreeView>

#include <climits>

TTimer::TTimer(QObject* parent) : QObject(parent) {
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, [this] {
        if (OnTimer) OnTimer();
    });
}

void TTimer::SetInterval(uint32_t ms) {
    if (ms == FInterval) return;
    FInterval = ms;
    Update();
}

void TTimer::SetEnabled(bool on) {
    if (on == FEnabled) return;
    FEnabled = on;
    Update();
}

void TTimer::Update() {
    FTimer.stop();
    if (!FEnabled || FInterval == 0) return;
    // A period beyond what the toolkit's timer takes (more than 24 days,
    // which is what a negative number typed as the period gives) is cut to
    // the longest it takes.
    FTimer.start(static_cast<int>(std::min<uint32_t>(FInterval, INT_MAX)));
}

TShape::TShape(QWidget* parent) : QWidget(parent) {}

void TShape::SetBrushColor(const QColor& c) {
    if (c == FBrush) return;
    FBrush = c;
    update();
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(FBrush);
    const int d = std::min(width(), height()) - 1;
    p.drawEllipse(QRectF(0.5, 0.5, d, d));
}

namespace {
TSaveDialog::TRunner& Runner() {
    static TSaveDialog::TRunner runner;
    return runner;
}

// Wide enough for the file list's columns beside its side bar; the size,
// type and date columns take what their entries need, the name the rest.
void ShowColumns(QFileDialog& dialog) {
    dialog.resize(760, 460);
    auto* details = dialog.findChild<QTreeView*>();
    if (!details) return;
    QHeaderView* header = details->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
}
}  // namespace

void TSaveDialog::SetRunner(TRunner runner) { Runner() = std::move(runner); }

bool TSaveDialog::Execute() {
    QString name = FFileName;
    bool ok;
    if (Runner()) {
        ok = Runner()(name);
    } else {
        QFileDialog dialog(FOwner);
        // The toolkit's own dialog: it speaks the program's language, where a
        // desktop's dialog would follow the desktop's.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        dialog.setSizeGripEnabled(true);
        ShowColumns(dialog);
        if (!name.isEmpty()) dialog.selectFile(name);
        ok = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
        if (ok) name = dialog.selectedFiles().constFirst();
    }
    if (ok) FFileName = name;
    return ok;
}

TJobControls AddJobControls(QDialog* dialog, QLayout* form, const QString& start, const QString& startName,
                            const QString& stop) {
    TJobControls c;
    c.Progress = Named(new QProgressBar, QStringLiteral("Postęp"));
    c.Progress->setRange(0, 1000);
    c.Progress->setValue(0);
    c.Status = Named(new QLabel, QStringLiteral("Stan"));
    c.Status->setWordWrap(true);
    c.Start = Named(new QPushButton(start), startName);
    c.Stop = Named(new QPushButton(stop), QStringLiteral("Stop"));
    auto* close = Named(new QPushButton(QStringLiteral("&Zamknij")), QStringLiteral("Zamknij"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(c.Start);
    buttons->addWidget(c.Stop);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(form);
    layout->addWidget(c.Progress);
    layout->addWidget(c.Status);
    layout->addLayout(buttons);
    return c;
}
