#pragma once
// The operating system's port configuration dialog, as a service the
// toolkit installs. The dialog edits a configuration record for a named
// device and tells whether the user confirmed it. It is given what the
// device can be set to, so that it offers nothing the device refuses.
//
// Without an installed dialog the call shows nothing and reports "not
// confirmed", so code that offers the dialog works headless.

#include "platform/serial/SerialTypes.h"

#include <string>

class TCommConfigDialog {
public:
    virtual ~TCommConfigDialog() = default;
    // Modal. `owner` is the window that owns the dialog, null for the
    // application's main window. `properties` is the device's record
    // (platform/serial/CommProperties.h). On confirmation `config` holds the edited
    // record and the result is true; on cancel `config` is left as given.
    virtual bool Execute(const std::string& deviceName, void* owner, const COMMPROP& properties,
                         COMMCONFIG& config) = 0;
};

// Installs the process-wide dialog; null restores the default one. The
// caller keeps ownership and must keep it alive while installed.
void SetCommConfigDialog(TCommConfigDialog* dialog);
TCommConfigDialog& CommConfigDialog();

// Shows the installed dialog on `config` with the named device's properties:
// true when the user confirmed. A device that cannot be found shows nothing.
bool CommConfigDialogA(const std::string& deviceName, void* owner, COMMCONFIG* config);
