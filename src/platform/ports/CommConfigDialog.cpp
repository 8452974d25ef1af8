#include "platform/ports/CommConfigDialog.h"

#include "platform/ports/PortOpen.h"

#include <atomic>

namespace {

class TNoCommConfigDialog : public TCommConfigDialog {
public:
    bool Execute(const std::string&, void*, const COMMPROP&, COMMCONFIG&) override { return false; }
};

TNoCommConfigDialog gNoDialog;
std::atomic<TCommConfigDialog*> gDialog{nullptr};

}  // namespace

void SetCommConfigDialog(TCommConfigDialog* dialog) { gDialog.store(dialog); }

TCommConfigDialog& CommConfigDialog() {
    TCommConfigDialog* d = gDialog.load();
    return d ? *d : gNoDialog;
}

bool CommConfigDialogA(const std::string& deviceName, void* owner, COMMCONFIG* config) {
    if (config == nullptr) return false;
    // By name, whether the port is open or not: an open device has the same
    // properties, and the name is all the caller passes.
    COMMPROP properties;
    if (!GetDefaultCommProperties(deviceName, &properties)) return false;
    return CommConfigDialog().Execute(deviceName, owner, properties, *config);
}
