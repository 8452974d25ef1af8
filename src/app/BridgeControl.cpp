#include "app/BridgeControl.h"

#include "app/PanelEvent.h"
#include "app/Unit1.h"
#include "platform/system/Application.h"
#include "platform/system/Exceptions.h"
#include "platform/system/Format.h"
#include "session/PortBridge.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

namespace {

// Shown after the handler that stopped the bridge has returned, so that a
// close or an unplug is not held up by the box.
void ShowLater(QObject* context, const std::string& message) {
    QTimer::singleShot(0, context, [message] {
        Application().ShowException(std::make_exception_ptr(Exception(message)));
    });
}

}  // namespace

void InstallBridge(TForm1& form, QMenu* ports) { (new TBridgeControl(form))->AddActions(ports); }

TBridgeControl::TBridgeControl(TForm1& form) : QObject(&form), FForm(form) {
    Hook(0);
    Hook(1);
}

TBridgeControl::~TBridgeControl() {
    // The window frees its ports before its children go, so neither they
    // nor the window are touched here; the hooks they may still hold do
    // nothing from now on.
    *FAlive = false;
}

TAfComPort& TBridgeControl::Port(int side) const { return FForm.Panel(PanelAt(side)).Port(); }

void TBridgeControl::Hook(int side) {
    TAfComPort& port = Port(side);
    // Each hook calls the handler it replaces first.
    auto chain = [this, side, alive = FAlive](TNotifyEvent prev, void (TBridgeControl::*own)(int)) {
        return [this, side, alive, prev = std::move(prev), own](TObject* s) {
            if (prev) prev(s);
            if (*alive) (this->*own)(side);
        };
    };
    port.OnPortClose = chain(port.OnPortClose, &TBridgeControl::PortClosed);
    port.OnOutBufFree = chain(port.OnOutBufFree, &TBridgeControl::OutFree);
    port.OnCTSChanged = chain(port.OnCTSChanged, &TBridgeControl::FollowLines);
    port.OnDSRChanged = chain(port.OnDSRChanged, &TBridgeControl::FollowLines);
    port.OnDeviceLost = [this, side, alive = FAlive, prev = port.OnDeviceLost](TObject* s) {
        const bool handled = prev && prev(s);
        return (*alive && DeviceLost(side)) || handled;
    };
}

void TBridgeControl::AddActions(QMenu* ports) {
    // The menu's accessible names are the texts without '&'.
    auto add = [&](const QString& text, std::function<void(bool)> turn) {
        QAction* action = ports->addAction(text);
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [turn = std::move(turn)](bool on) {
            try {
                turn(on);
            } catch (...) {
                Application().HandleException(std::current_exception());
            }
        });
        return action;
    };
    FBridgeAction = add(QStringLiteral("&Most A \u2194 B"), [this](bool on) { TurnBridge(on); });
    FBridgeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    FLinesAction = add(QStringLiteral("&Linie modemowe przez most"), [this](bool on) { TurnLines(on); });
}

// ---------------------------------------------------------------------------
// The bridge

void TBridgeControl::TurnBridge(bool on) {
    if (on == BridgeOn()) return;
    if (!on) {
        FForm.SetBridge(nullptr);
        FBridge.reset();
        Tell(0, TSessionKind::Bridge, 0);
        return;
    }
    for (int side : {0, 1}) {
        if (Port(side).Connected()) continue;
        if (FBridgeAction) FBridgeAction->setChecked(false);
        throw Exception(Format("Nie można włączyć mostu: port COM%d nie jest otwarty.", Port(side).ComNumber()));
    }
    FBridge = std::make_unique<TPortBridge>(*FForm.Port1, *FForm.Port2, FForm.Session());
    FForm.SetBridge(FBridge.get());
    Tell(0, TSessionKind::Bridge, kBridgeOn | (FLines ? kBridgeLines : 0));
    if (FLines) {
        FollowLines(0);
        FollowLines(1);
    }
}

bool TBridgeControl::StopBridge(int side, const char* why) {
    if (!BridgeOn()) return false;
    FForm.SetBridge(nullptr);
    FBridge.reset();
    if (FBridgeAction) FBridgeAction->setChecked(false);
    const std::string reason = Format("port COM%d %s", Port(side).ComNumber(), why);
    Tell(side, TSessionKind::Bridge, 0, reason);
    // What a held side still has waiting comes with its next data event or
    // the core's idle poll, now without the bridge.
    ShowLater(this, "Most zatrzymany: " + reason + ".");
    return true;
}

void TBridgeControl::TurnLines(bool on) {
    if (on != FLines && BridgeOn()) Tell(0, TSessionKind::Bridge, kBridgeOn | (on ? kBridgeLines : 0));
    FLines = on;
    if (on && BridgeOn()) {
        FollowLines(0);
        FollowLines(1);
    }
}

void TBridgeControl::FollowLines(int side) {
    if (!FLines || !BridgeOn() || !Port(side).Connected()) return;
    const TPortBridge::TDriven driven = FBridge->FollowLines(side);
    // The far panel's lamps show what its port now sends.
    const TPanelControls& far = FForm.Panel(Other(PanelAt(side))).Controls();
    far.RtsShape->SetBrushColor(driven.Rts ? Qt::red : Qt::white);
    far.DtrShape->SetBrushColor(driven.Dtr ? Qt::red : Qt::white);
}

void TBridgeControl::OutFree(int side) {
    if (!BridgeOn() || !FBridge->OutFree(side)) return;
    // The held side reads what the drained port can take now.
    const int near = 1 - side;
    TAfComPort& port = Port(near);
    if (!port.Connected()) return;
    const int32_t waiting = port.InBufUsed();
    if (waiting <= 0) return;
    if (near == 0)
        FForm.Port1DataReceived(&port, waiting);
    else
        FForm.Port2DataReceived(&port, waiting);
}

void TBridgeControl::PortClosed(int side) {
    StopBridge(side, "zamknięty");
}

bool TBridgeControl::DeviceLost(int side) {
    // The bridge's box says that the port went away and what it stopped: it
    // takes the place of the port's own.
    return StopBridge(side, "odłączony");
}

void TBridgeControl::Tell(int side, TSessionKind kind, uint32_t value, std::string text) {
    PublishPanelEvent(FForm.Session(), PanelAt(side), Port(side), kind, value, std::move(text));
}
