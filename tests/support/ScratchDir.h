#pragma once

#include "SoundBoard.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

// A temporary program directory for one test, with helpers to put settings
// files into it and read them back as bytes.
class ScratchDir {
public:
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

    void write(const QString& name, const QByteArray& bytes) const {
        QFile f(file(name));
        QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(f.errorString()));
        QCOMPARE(f.write(bytes), bytes.size());
    }

    QByteArray read(const QString& name) const {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir dir_;
};

// CR LF-ended lines from a list of values, the way the program writes them.
inline QByteArray settingsBytes(const QList<QByteArray>& values) {
    QByteArray bytes;
    for (const QByteArray& v : values)
        bytes += v + "\r\n";
    return bytes;
}

inline QList<QByteArray> numberedValues(const char* prefix, int count = SoundBoard::ButCount) {
    QList<QByteArray> values;
    for (int i = 1; i <= count; ++i)
        values.append(QByteArray(prefix) + QByteArray::number(i));
    return values;
}
