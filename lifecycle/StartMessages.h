#pragma once

// Holds the toolkit's messages while the application object starts, and
// passes them on once it has. When the toolkit cannot start, what the user
// reads depends on why: where no display could be opened at all (no
// graphical session), one line says so; otherwise the toolkit's own messages
// (the platform plugin it could not find or load, the plugins it has) are
// passed on whole. Either way the run ends with status 1. Only one may live at a time: it holds
// the process's message handler.
class StartMessages {
public:
    StartMessages();
    ~StartMessages();
    StartMessages(const StartMessages&) = delete;
    StartMessages& operator=(const StartMessages&) = delete;

    // The toolkit has started: the messages held so far are passed on, and
    // later ones go straight through.
    void release();

private:
    bool released_ = false;
};
