#pragma once
// "Zapis sesji": while on, every session event of both panels goes into a
// capture file (session/CaptureWriter.h). The window has one control, made
// on first use; its checkable action goes into the session menu. Turning it
// on asks for the file and the rotation limits; a file that cannot be
// written stops the capture with one error box. User-interface thread only.

#include "app/CaptureDialog.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QWidget;
class TForm1;

class TCaptureControl : public QObject {
    Q_OBJECT
public:
    // The window's control, made (a child of the window) when first asked for.
    static TCaptureControl& Of(TForm1& form);
    ~TCaptureControl() override;

    // Adds "&Zapis sesji" (checkable, Ctrl+R) to the menu.
    void AddTo(QMenu* menu);
    QAction* Action() const { return FAction; }

    // Asks for the file and the limits, given the last choice; nullopt when
    // the user cancels. The default shows TCaptureDialog; tests put their own.
    using TChooser = std::function<std::optional<TCaptureChoice>(QWidget* parent, const TCaptureChoice& last)>;
    void SetChooser(TChooser chooser) { FChooser = std::move(chooser); }

    // Starts recording (stopping a capture under way first); false, with an
    // error box, when the file cannot be made. The action shows the state.
    bool Start(const TCaptureChoice& choice);
    void Stop();
    bool Capturing() const { return FWriter != nullptr; }
    // The files of the capture under way or the last one.
    const std::vector<std::string>& Files() const { return FFiles; }

private:
    explicit TCaptureControl(TForm1& form);
    void Toggled(bool on);
    void Take(const TSessionEvent& event);
    void ShowCheck(bool on);

    TForm1& FForm;
    QAction* FAction = nullptr;
    TChooser FChooser;
    TCaptureChoice FLast;
    std::unique_ptr<TCaptureWriter> FWriter;
    int FListener = 0;
    std::vector<std::string> FFiles;
};
