#pragma once

#include "DescriptorReserve.h"
#include "SettingsError.h"

#include <QObject>
#include <functional>
#include <mutex>
#include <optional>

class MessageBoxService;
class QSessionManager;

// Every way the run ends, and the one save they share. Quit and the close box
// (the main window's Close), the session's end (the toolkit told to quit) and
// a termination signal end the run here: the settings are saved once,
// closing() lets the windows go, and ended() gives the run's status, 0, or 1
// after a failed save. A failed save at the window's Close is told in a box
// that offers to try again, as often as the user likes, so that what was done
// in the run is not lost for a file held by another program; Cancel ends the
// run with 1. A later way out saves nothing: while the box is up it ends the
// run at once with 1, and once the run has ended it does nothing.
//
// A failed save's reason is never dropped: where no box told it (a signal,
// the session's end, the display's loss, a box cut short by one of them) it
// goes to the error output, waiting a moment for a full pipe, and to the
// system log, where a program started from a launcher leaves its trace.
// The session manager's
// request for the user's data saves and the run goes on. Where the process
// ends under the run (any exit(), as the toolkit calls it on X11 when the
// display is gone; on Wayland its _exit() right after its message, from its
// event thread), the settings are saved on that way out too. Only one object may watch
// a run at a time: the message handler and the exit hook are the process's.
class RunEnd : public QObject {
    Q_OBJECT
public:
    // Writes the settings; gives why it could not, or nothing.
    using Save = std::function<std::optional<SettingsError>()>;

    // With a box, a failed save at the window's Close is told there.
    explicit RunEnd(Save save, MessageBoxService* box = nullptr, QObject* parent = nullptr);
    ~RunEnd() override;

    // From here on every way out ends the run through this object: the
    // window's Close, the application's Quit, the session manager, the
    // termination signals and the display's loss. A few descriptors are held
    // from here on for the save and its box.
    void watch(QObject& mainWindow);

    // Ends the run now, on the UI thread, with no box: a signal, the session's end.
    void end();
    // Writes the settings now, and the run goes on; false when the save failed,
    // whose reason goes to the error output and the system log (no box may
    // interrupt a logout). The run's end saves again in any case. The session
    // manager's request, which calls it, has nobody to tell the result to: it
    // is for the tests, which check it against the files.
    bool commit();
    // The process is ending under the run, not through it: any exit() (Qt's
    // X11 client calls it at the display's loss) or Qt's Wayland client's
    // _exit() after its message. Saves once, if nothing has, from whichever
    // thread this runs on.
    void processEnding();

signals:
    // The settings are saved, or could not be: `saveFailure` says why, empty
    // when they were. The windows go now.
    void closing(const QString& saveFailure);
    // The run is over, with this status.
    void ended(int status);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void commitData(QSessionManager& manager);
    void endRun(bool mayAsk);
    std::optional<SettingsError> saveNow(); // under saving_
    void tellUntold();                      // under saving_
    void saveAsLastStep();
    void finish(int status);

    Save save_;
    MessageBoxService* box_;
    DescriptorReserve reserve_; // under saving_
    QObject* window_ = nullptr;
    // Held while a save runs, so that the toolkit's thread ending the process
    // cannot cut a save short or start a second one.
    std::mutex saving_;
    bool over_ = false;   // under saving_
    bool failed_ = false; // under saving_
    // A failed save's reason that no box has told yet; under saving_.
    std::optional<QString> untold_;
    bool endedSent_ = false;
};
