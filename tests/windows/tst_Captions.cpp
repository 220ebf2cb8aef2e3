#include "BoardFixture.h"
#include "WrappingButton.h"
#include "WrappingCheckBox.h"

#include <QAccessible>
#include <QFontInfo>
#include <QLineEdit>
#include <QTest>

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

QTEST_MAIN(tst_Captions)
#include "tst_Captions.moc"
