#include "BoardFixture.h"
#include "ProgramFont.h"
#include "WrappingButton.h"
#include "WrappingCheckBox.h"

#include <QAccessible>
#include <QFontInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

namespace {

// What a theme tool (qt6ct, say) does once the program has started: a larger
// font of its own for the whole application.
void themeSetsItsFont() {
    QFont large("DejaVu Sans");
    large.setPointSize(13);
    QApplication::setFont(large);
}

} // namespace

// Every caption of both windows, in the program's font, fits its control as
// the control draws it: no line cut at the top or the bottom, no word wider
// than the control, whatever font the application was given after the windows
// were made. Runs at the scales the suite sets (QT_SCALE_FACTOR).
class tst_Captions : public QObject {
    Q_OBJECT

private slots:
    // A missing font package must fail here, not bring cut captions back; and
    // the windows keep their font when the application's changes.
    void fontIsTheOneTheLayoutsWereDrawnFor() {
        BoardFixture f;
        QVERIFY(f.start());
        themeSetsItsFont();
        f.form->LabChnBut()->click();
        for (QWidget* window :
             {static_cast<QWidget*>(f.form.get()), static_cast<QWidget*>(f.form->labelEditor())}) {
            const QFontInfo info(window->font());
            QVERIFY2(info.family() == "Liberation Sans" || info.family() == "Arimo",
                     qPrintable(info.family()));
            QCOMPARE(info.pointSize(), 8);
        }
    }

#ifndef _WIN32 // fontconfig's
    // On a system without any of the fonts the program lists (one with
    // DejaVu alone, made here for fontconfig), the program's font is still
    // a sans, not the serif or the monospace font there.
    void sansWhereTheListedFontsAreMissing() {
        const QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString config = dir.filePath("fonts.conf");
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
            "<fontconfig>\n<dir>/usr/share/fonts/truetype/dejavu</dir>\n<cachedir>" +
            QFile::encodeName(dir.filePath("cache")) +
            "</cachedir>\n<include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n"
            "</fontconfig>\n");
        file.close();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("FONTCONFIG_FILE", config);
        env.insert("VEXAPHONE_PRINT_FONT", "1");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        const QString family = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        QVERIFY2(family.startsWith("DejaVu Sans") && !family.contains("Mono"),
                 qPrintable("the program's font came out as " + family));
    }
#endif

    void fits_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("lines");
        for (int i = 1; i <= SoundBoard::ButCount; ++i)
            QTest::addRow("CommandBut%d", i)
                << QString("CommandBut%1").arg(i) << QString("Sound %1").arg(i) << 1;
        QTest::newRow("QuitBut") << "QuitBut"
                                 << "&Quit" << 1;
        QTest::newRow("AboutBut") << "AboutBut"
                                  << "About..." << 1;
        QTest::newRow("LabChnBut") << "LabChnBut"
                                   << "Edit button labels..." << 1;
        QTest::newRow("ButSoundChk") << "ButSoundChk"
                                     << "Change button sounds" << 2;
    }
    void fits() {
        QFETCH(QString, control);
        QFETCH(QString, caption);
        QFETCH(int, lines);
        BoardFixture f(numberedValues("Sound "));
        QVERIFY(f.start());
        themeSetsItsFont();
        auto* widget = f.form->findChild<QWidget*>(control);
        QVERIFY(widget);
        QRect bounds;
        if (auto* button = qobject_cast<WrappingButton*>(widget))
            bounds = button->captionBounds();
        else
            bounds = qobject_cast<WrappingCheckBox*>(widget)->captionBounds();
        QCOMPARE(qobject_cast<QAbstractButton*>(widget)->text(), caption);
        const QString where = QString("caption at %1,%2 %3x%4 in %5x%6")
                                  .arg(bounds.x())
                                  .arg(bounds.y())
                                  .arg(bounds.width())
                                  .arg(bounds.height())
                                  .arg(widget->width())
                                  .arg(widget->height());
        QVERIFY2(widget->rect().contains(bounds), qPrintable(where));
        // Wrapped onto the lines the layout was drawn for: "Change button" /
        // "sounds" in the check box, one line on each button.
        const int lineHeight = QFontMetrics(widget->font()).boundingRect(caption).height();
        QVERIFY2(bounds.height() / lineHeight == lines,
                 qPrintable(where + QString(", lines of %1").arg(lineHeight)));
    }

    // The editor's "Done" is a plain button: its caption fits on one line.
    void doneFits() {
        BoardFixture f;
        QVERIFY(f.start());
        themeSetsItsFont();
        f.form->LabChnBut()->click();
        QPushButton* done = f.form->labelEditor()->DoneBut();
        const QFontMetrics metrics(done->font());
        QVERIFY(metrics.horizontalAdvance(done->text()) < done->width() - 8);
        QVERIFY(metrics.height() < done->height() - 4);
        QLineEdit* box = f.form->labelEditor()->ButTextBox(1);
        QVERIFY(QFontMetrics(box->font()).height() <= box->contentsRect().height());
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // With VEXAPHONE_PRINT_FONT set, prints the family the program's font
    // comes out as here, and ends.
    if (qEnvironmentVariableIsSet("VEXAPHONE_PRINT_FONT")) {
        QWidget window;
        setProgramFont(window);
        std::printf("%s\n", qPrintable(QFontInfo(window.font()).family()));
        return 0;
    }
    tst_Captions test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_Captions.moc"
