#pragma once
// A panel's session events, made in one place for every publisher of the
// window: the panels, the bridge's control and the reconnect.
//
// Thread contract: user-interface thread only, like the hub.

#include "app/PanelId.h"
#include "session/SessionEvent.h"

#include <cstdint>
#include <string>

class TAfCustomComPort;

// Publishes an event of `panel`, whose port is `port` (its COM number goes
// into the event), while somebody listens; a caller whose text costs tests
// Active() before building it. The event is stamped now (MakeSessionEvent),
// or at `timeNs` when that is not 0: received bytes carry their first byte's
// arrival, sent ones the moment they were handed to the port. Returns the
// event's stamp, 0 when nobody listens.
int64_t PublishPanelEvent(TSessionHub& hub, TPanelId panel, const TAfCustomComPort& port, TSessionKind kind,
                          uint32_t value = 0, std::string text = {}, int64_t timeNs = 0);
