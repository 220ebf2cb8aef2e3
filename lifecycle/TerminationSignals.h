#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGHUP and SIGINT (a service manager, `kill`, the terminal
// closing, Ctrl+C) into a Qt signal on the event loop, so that the program can
// end as its close box ends it instead of dying on the spot. The handler only
// writes the signal's number to a pipe; the rest runs on the event loop. While
// an object of this class lives, those signals no longer end the process; one
// that was ignored when the process started (`nohup`) is left ignored.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* notifier_ = nullptr;
};
