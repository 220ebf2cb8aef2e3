#pragma once

class QString;

// Everything the program does to the process it was started in, in one
// place. apply() runs first in main, before the toolkit or anything else can
// open a file, write a message or start a thread. On Linux:
//
// - Descriptors 0, 1 and 2 that the start left closed (`vexaphone 2>&-`, as
//   some launchers start programs) are opened on /dev/null. Otherwise the
//   display's connection would become the error output, and the toolkit's
//   first warning would be written into it.
// - SIGPIPE is ignored: a message to an output that nobody reads any more
//   (a terminal that was closed) fails instead of ending the program.
// - SIGXFSZ is ignored: under a limit on file size (`ulimit -f`) a write past
//   it fails with EFBIG instead of ending the program, whether it is the
//   sound server's client sizing its shared memory or a save.
// - The termination signals (SIGTERM, SIGHUP, SIGINT) are left as the start
//   gave them until the run is watched; TerminationSignals then catches
//   those that were not ignored at the start (under `nohup`, or as a shell's
//   background job, a hangup or an interrupt stays ignored). From the run's
//   end on they are ignored (endOfRun()), so that the process ends with the
//   run's status however many come while it tears down.
// - Where no thread can be had (the user's process limit reached, or no room
//   left for a thread's stack), the program says so on its error output and
//   ends with status 1 at once: the toolkit would wait for ever for a thread
//   it could not start. That is checked at the start, and then in every
//   message of the toolkit's (checkMessage()).
//
// On Windows, which has none of these signals, apply() does nothing.
class ProcessSetup {
public:
    ProcessSetup() = delete;

    static void apply();
    // Whether the run may catch this termination signal: not where it was
    // ignored when the process started.
    static bool mayCatch(int signalNumber);
    // The run is over: from here on termination signals are ignored.
    static void endOfRun();
    // Ends the process where the toolkit says that it could not start a
    // thread. apply() has every message checked; a handler that holds
    // messages instead of passing them on checks them itself.
    static void checkMessage(const QString& text);
};
