// The floor for start-up and memory: the main window's controls built from
// plain Qt widgets in the same places, with the same captions and font, and
// nothing else (no settings read, no sound library, no accessibility roles).
#include "ProgramFont.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QPushButton>
#include <QWidget>

namespace {

QRect twips(int left, int top, int width, int height) {
    return {left / 15, top / 15, width / 15, height / 15};
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Plain controls"));
    setProgramFont(window);
    window.resize(7170 / 15, 3780 / 15);
    for (int i = 1; i <= 18; ++i) {
        auto* button = new QPushButton(QStringLiteral("Sound %1").arg(i), &window);
        button->setGeometry(
            twips(120 + 1560 * ((i - 1) % 3), 120 + 600 * ((i - 1) / 3), 1455, 495));
    }
    auto* frame = new QFrame(&window);
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    frame->setGeometry(twips(5160, 240, 1935, 1455));
    (new QPushButton(QStringLiteral("Edit button labels..."), frame))
        ->setGeometry(twips(120, 840, 1695, 495));
    auto* check = new QCheckBox(QStringLiteral("Change button sounds"), &window);
    check->setGeometry(twips(5280, 360, 1455, 495));
    (new QPushButton(QStringLiteral("About..."), &window))
        ->setGeometry(twips(6240, 2880, 855, 375));
    (new QPushButton(QStringLiteral("&Quit"), &window))->setGeometry(twips(6240, 3360, 855, 375));
    window.show();
    return app.exec();
}
