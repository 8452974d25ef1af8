#pragma once
// The known ports as the port-number edits offer them: a completer popup
// whose entries name each port ("3 — FT232R USB UART (FTDI, A10K3XYZ)
// /dev/ttyUSB0") and put its number into the edit when chosen, kept current
// as devices come and go, and a tool tip naming what the typed number opens.
// The edit itself is left as it is: its text is still what "Otwórz" reads.
//
// The list and the tool tips also follow edits of the port map while the
// program runs: the map and its folder are watched (inotify), not polled.
//
// Thread contract: a TPortList and the edits it serves belong to the
// user-interface thread; hot-plug events and map changes are read there
// from the event loop, with no thread of their own.

#include "platform/ports/FileWatch.h"
#include "platform/ports/PortRegistry.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QSocketNotifier;
class QTimer;
class QStandardItemModel;

// The tool tip for a port-number edit holding `text`: "COMn: " and the
// device the number opens (asked of portFor), or that none does. The text
// is converted as "Otwórz" converts it, down to the 16-bit port number.
QString PortToolTip(const QString& text, const std::function<std::optional<TKnownPort>(int)>& portFor);

class TPortList : public QObject {
    Q_OBJECT
public:
    explicit TPortList(QObject* parent, TPortRegistry& registry = ProcessPortRegistry());
    ~TPortList() override;

    // Gives the edit the list (Down arrow shows all of it, typing shows the
    // entries that start with the text) and the tool tip.
    void Attach(QLineEdit* edit);

    // Reads the known ports again; the monitor calls it when a tty comes or
    // goes, the map's watch once the changes of one save have settled.
    void Refresh();

signals:
    // After each reading of the known ports.
    void Refreshed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The entries as the popup shows them.
    QStringList Entries() const;
    // The popup's width to the entries, and the tool tip to what the
    // number opens now.
    void Fit(QLineEdit* edit);
    void UpdateToolTip(QLineEdit* edit);
    void ShowAll(QLineEdit* edit);
    // Watches the map where it is now, and its folder: an editor or another
    // copy of the program replaces the file, which ends a watch on it.
    void WatchMap();

    TPortRegistry& FRegistry;
    TPortMonitor FMonitor;
    // Dropped before the monitor whose descriptor it watches.
    std::unique_ptr<QSocketNotifier> FNotifier;
    QStandardItemModel* FModel;
    TFileWatch FMapWatch;
    // Dropped before the watch whose descriptor it watches.
    std::unique_ptr<QSocketNotifier> FMapNotifier;
    // Gathers the burst of changes one save makes into one reading.
    QTimer* FMapSettle;
    QList<QPointer<QLineEdit>> FEdits;
};
