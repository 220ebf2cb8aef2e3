#pragma once

// The toolkit's wording changes between its releases, so the program reads it
// only where a message is the only sign it gets of what happened; wherever the
// system can be asked instead (does a display open?), it is asked. Every
// phrase the program reads is here.
namespace ToolkitWords {

// Qt could not start a thread, goes on, and then waits for it for ever.
inline constexpr char ThreadCreationError[] = "QThread::start: Thread creation error";
// Qt's Wayland client lost its connection and ends the process with _exit()
// right after saying so.
inline constexpr char WaylandConnectionLost[] = "The Wayland connection";

} // namespace ToolkitWords
