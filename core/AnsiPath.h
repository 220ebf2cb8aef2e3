#pragma once

#include <QString>

// A path as Windows' ANSI interfaces can take it (sndPlaySoundA, and the
// settings files in the ANSI code page). A path that the code page cannot hold
// would come out with question marks and name no file; its short (8.3) form,
// where the volume keeps short names, is plain ASCII and names the same file.
// Every other path, and every path elsewhere than on Windows, is given back as
// it is.
QString ansiHoldablePath(const QString& path);
