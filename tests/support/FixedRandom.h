#pragma once

#include <QRandomGenerator>
#include <QtGlobal>

// A generator that starts the same way in every run, and says where it started,
// so a failure can be run again; VEXAPHONE_RANDOM_START picks another start.
inline QRandomGenerator fixedRandom(quint32 start, const char* what) {
    if (qEnvironmentVariableIsSet("VEXAPHONE_RANDOM_START"))
        start = quint32(qEnvironmentVariableIntValue("VEXAPHONE_RANDOM_START"));
    qInfo("%s: random numbers from start %u", what, start);
    return QRandomGenerator(start);
}
