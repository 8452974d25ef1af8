/*
 * Builds one panel's session event and publishes it only while the hub has listeners, keeping the
 * caller's stamp when one is given and returning the stamp used, or 0.
 */
#include "app/PanelEvent.h"

#include "comport/AfComPort.h"

#include <utility>

int64_t PublishPanelEvent(TSessionHub& hub, TPanelId panel, const TAfCustomComPort& port, TSessionKind kind,
                          uint32_t value, std::string text, int64_t timeNs) {
    if (!hub.Active()) return 0;
    TSessionEvent e = MakeSessionEvent(EventPort(panel), port.ComNumber(), kind, value, std::move(text));
    if (timeNs != 0) e.TimeNs = timeNs;
    hub.Publish(e);
    return e.TimeNs;
}
