#pragma once

#include "DescriptorReserve.h"
#include "SettingsError.h"

#include <QObject>
#include <functional>
#include <mutex>
#include <optional>

class MessageBoxService;
class QSessionManager;

// Every way the run ends, and the one save they share: Quit and the close
// box, the session's end, a termination signal, and the process ending under
// the run (any exit(); Wayland's _exit() after its message). The settings are
// saved once; closing() lets the windows go, ended() gives the status (1 after
// a failed save). At the close box a failed save offers Retry, as often as the
// user likes, or Cancel; where no box can tell it, its reason goes to the
// error output and the system log. The session manager's request for the data
// saves and the run goes on. One at a time: the message handler and the exit
// hook it installs are the process's.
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
