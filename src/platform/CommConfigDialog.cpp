/*
 * Holds one replaceable configuration dialog in an atomic pointer; until SetCommConfigDialog
 * installs one, every request goes to a fallback whose Execute returns false.
 */
#include "platform/CommConfigDialog.h"

#include <atomic>

namespace {

class TNoCommConfigDialog : public TCommConfigDialog {
public:
    bool Execute(const std::string&, void*, COMMCONFIG&) override { return false; }
};

TNoCommConfigDialog gNoDialog;
std::atomic<TCommConfigDialog*> gDialog{nullptr};

}  // namespace

void SetCommConfigDialog(TCommConfigDialog* dialog) { gDialog.store(dialog); }

TCommConfigDialog& CommConfigDialog() {
    TCommConfigDialog* d = gDialog.load();
    // Storing null through SetCommConfigDialog restores the fallback.
    return d ? *d : gNoDialog;
}

bool CommConfigDialogA(const std::string& deviceName, void* owner, COMMCONFIG* config) {
    if (config == nullptr) return false;
    return CommConfigDialog().Execute(deviceName, owner, *config);
}
