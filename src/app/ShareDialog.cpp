/*
 * Wires each panel's share into the ports menu and provides the dialog that starts and stops it.
 * InstallShare creates a TShareServer per panel as that panel's child and registers it on the
 * panel. It also adds a checkable action that reflects whether the share listens and opens that
 * panel's dialog, which later uses find again by object name. The dialog copies port, address and
 * protocol from its controls into a TShareAddress for the server's Start. ShowState refreshes the
 * controls from the server after a start, a stop, or a client change reported through the server's
 * OnClientChanged callback.
 */
#include "app/ShareDialog.h"

#include "app/QtPlatform.h"
#include "app/Unit1.h"

#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// These object names let ShareOf and the menu action find a panel's share, and its dialog, again.
QString ShareName(TPanelId panel) { return panel == TPanelId::A ? QStringLiteral("ShareA") : QStringLiteral("ShareB"); }

}  // namespace

void InstallShare(TForm1& form, QMenu* ports) {
    ports->addSeparator();
    for (TPanelId panel : kPanelIds) {
        TPanel& owner = form.Panel(panel);
        // Parented to the panel, so the share is freed with it.
        auto* share = new TShareServer(owner, form.Session(), &owner);
        share->setObjectName(ShareName(panel));
        owner.SetShare(share);
        const QString letter = panel == TPanelId::A ? QStringLiteral("A") : QStringLiteral("B");
        QAction* action = ports->addAction(QStringLiteral("Udostępnij port %1…").arg(letter));
        action->setObjectName(QStringLiteral("Udostępnij port %1").arg(letter));
        // Checked while the share listens, as the menu's other switches
        // show theirs; choosing it opens the dialog either way.
        action->setCheckable(true);
        // The share can start or stop without this action, so the check is refreshed each time the
        // menu opens.
        QObject::connect(ports, &QMenu::aboutToShow, action, [action, share] { action->setChecked(share->Running()); });
        QObject::connect(action, &QAction::triggered, share, Guarded([&form, share, panel, action] {
                             // Qt toggles a checkable action when it is triggered; this puts the
                             // check back to the share's real state.
                             action->setChecked(share->Running());
                             // One dialog per panel, found among the form's children by its object
                             // name and made only on first use.
                             auto* dialog = form.findChild<TShareDialog*>(ShareName(panel) + QStringLiteral("Dialog"));
                             if (!dialog) {
                                 dialog = new TShareDialog(*share, panel, &form);
                                 dialog->setObjectName(ShareName(panel) + QStringLiteral("Dialog"));
                             }
                             dialog->show();
                             dialog->raise();
                         }));
    }
}

TShareServer* ShareOf(const TForm1& form, TPanelId panel) {
    // Searches only the panel's direct children, where InstallShare put the share, so a panel
    // InstallShare never served gives null.
    return form.Panel(panel).findChild<TShareServer*>(ShareName(panel), Qt::FindDirectChildrenOnly);
}

TShareDialog::TShareDialog(TShareServer& share, TPanelId panel, QWidget* parent)
    : QDialog(parent), FShare(share) {
    const QString letter = panel == TPanelId::A ? QStringLiteral("A") : QStringLiteral("B");
    setWindowTitle(QStringLiteral("Udostępnij port %1").arg(letter));
    setFont(WindowFont());
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    FPort = new QSpinBox(this);
    FPort->setObjectName(QStringLiteral("SharePort"));
    // The whole TCP port range except 0, so the value always fits the uint16_t that StartShare
    // casts it to.
    FPort->setRange(1, 65535);
    // The two panels get different default ports, so both can be shared without editing either.
    FPort->setValue(panel == TPanelId::A ? 4001 : 4002);
    // Starts from the address of a default TShareAddress.
    FAddress = new QLineEdit(QString::fromStdString(TShareAddress{}.Address), this);
    FAddress->setObjectName(QStringLiteral("ShareAddress"));
    FProtocol = new QComboBox(this);
    FProtocol->setObjectName(QStringLiteral("ShareProtocol"));
    // Item order matters: StartShare and the constructor read index 1 as raw TCP and any other
    // index as RFC 2217.
    FProtocol->addItem(QStringLiteral("RFC 2217 (telnet)"));
    FProtocol->addItem(QStringLiteral("surowy TCP"));
    form->addRow(QStringLiteral("Port TCP:"), FPort);
    form->addRow(QStringLiteral("Adres nasłuchu:"), FAddress);
    form->addRow(QStringLiteral("Protokół:"), FProtocol);
    layout->addLayout(form);
    auto* warning = new QLabel(
        QStringLiteral("Uwaga: każdy, kto może połączyć się z tym portem TCP, steruje urządzeniem (wysyła dane, "
                       "zmienia ustawienia i linie RTS/DTR). Nie ma hasła ani szyfrowania. Adres 127.0.0.1 "
                       "dopuszcza tylko programy na tym komputerze."),
        this);
    warning->setObjectName(QStringLiteral("ShareWarning"));
    warning->setWordWrap(true);
    layout->addWidget(warning);
    FState = new QLabel(this);
    FState->setObjectName(QStringLiteral("ShareState"));
    layout->addWidget(FState);
    auto* buttons = new QHBoxLayout;
    FStart = new QPushButton(QStringLiteral("Start"), this);
    FStart->setObjectName(QStringLiteral("ShareStart"));
    FStop = new QPushButton(QStringLiteral("Stop"), this);
    FStop->setObjectName(QStringLiteral("ShareStop"));
    buttons->addWidget(FStart);
    buttons->addWidget(FStop);
    layout->addLayout(buttons);
    connect(FStart, &QPushButton::clicked, this, Guarded([this] { StartShare(); }));
    connect(FStop, &QPushButton::clicked, this, Guarded([this] { StopShare(); }));
    // The server calls this when a client comes or goes; the destructor clears it so the server
    // never calls into a freed dialog.
    FShare.OnClientChanged = [this] { ShowState(); };
    // A share that already listens shows its live settings rather than the defaults.
    if (FShare.Running()) {
        FPort->setValue(FShare.ListeningPort());
        FAddress->setText(QString::fromStdString(FShare.Address().Address));
        FProtocol->setCurrentIndex(FShare.Address().Protocol == TShareProtocol::Raw ? 1 : 0);
    }
    ShowState();
}

TShareDialog::~TShareDialog() { FShare.OnClientChanged = nullptr; }

void TShareDialog::StartShare() {
    TShareAddress address;
    address.Address = FAddress->text().trimmed().toStdString();
    address.Port = static_cast<uint16_t>(FPort->value());
    address.Protocol = FProtocol->currentIndex() == 1 ? TShareProtocol::Raw : TShareProtocol::Rfc2217;
    std::string error;
    if (!FShare.Start(address, error)) {
        FState->setText(QStringLiteral("Nie można nasłuchiwać na %1:%2: %3")
                            .arg(FAddress->text())
                            .arg(FPort->value())
                            .arg(QString::fromStdString(error)));
        return;
    }
    ShowState();
}

void TShareDialog::StopShare() {
    FShare.Stop();
    ShowState();
}

// The settings are read only when the share starts, so they can be edited only while it is
// stopped.
void TShareDialog::ShowState() {
    const bool running = FShare.Running();
    FStart->setEnabled(!running);
    FStop->setEnabled(running);
    FPort->setEnabled(!running);
    FAddress->setEnabled(!running);
    FProtocol->setEnabled(!running);
    if (!running)
        FState->setText(QStringLiteral("Nie udostępniony."));
    else
        FState->setText(QStringLiteral("Nasłuch na %1:%2; %3")
                            .arg(QString::fromStdString(FShare.Address().Address))
                            .arg(FShare.ListeningPort())
                            .arg(FShare.ClientConnected() ? QStringLiteral("klient połączony.")
                                                          : QStringLiteral("brak klienta.")));
}
