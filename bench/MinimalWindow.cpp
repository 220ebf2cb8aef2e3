// The baseline for start-up and memory: the least a Qt Widgets program can do to
// show one empty window of the main window's size.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(478, 252);
    window.show();
    return app.exec();
}
