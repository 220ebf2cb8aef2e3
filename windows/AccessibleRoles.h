#pragma once

// How the program's windows present themselves to a screen reader: each
// top-level window as an application window (AT-SPI "frame") named by its
// title, with its controls in tab order; the captionless frame around the
// check box as a plain group, not as a window. Installed once, on the first call.
void installAccessibleRoles();
