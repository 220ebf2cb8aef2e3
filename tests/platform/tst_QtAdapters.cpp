#include "ModalHelper.h"
#include "QtMessageBoxService.h"
#include "QtOpenerDialogue.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

class tst_QtAdapters : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString wav_;

private slots:
    void initTestCase() {
        wav_ = dir_.filePath("clip.wav");
        QFile f(wav_);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    void dialogueChoosesAWaveFile() {
        QtOpenerDialogue dialogue;
        QStringList filters;
        bool modal = false;
        whenModalShows([&](QWidget* w) {
            auto* fileDialog = qobject_cast<QFileDialog*>(w);
            QVERIFY(fileDialog);
            filters = fileDialog->nameFilters();
            modal = fileDialog->isModal() && fileDialog->fileMode() == QFileDialog::ExistingFile;
            fileDialog->selectFile(wav_);
            QMetaObject::invokeMethod(fileDialog, "accept");
        });
        dialogue.ShowOpen();
        QCOMPARE(filters, QStringList{"Sounds (*.wav)"});
        QVERIFY(modal);
        QCOMPARE(dialogue.FileName(), wav_);
    }

    // A cancel gives the empty text, also right after a file was chosen.
    void cancelGivesNothing() {
        QtOpenerDialogue dialogue;
        whenModalShows([&](QWidget* w) {
            auto* fileDialog = qobject_cast<QFileDialog*>(w);
            fileDialog->selectFile(wav_);
            QMetaObject::invokeMethod(fileDialog, "accept");
        });
        dialogue.ShowOpen();
        QCOMPARE(dialogue.FileName(), wav_);
        whenModalShows([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
        dialogue.ShowOpen();
        QCOMPARE(dialogue.FileName(), QString());
    }

    // Both adapters open over the active window, which is their parent (so
    // they stack above it and centre on it), and the boxes hold the whole
    // program: the main window takes no click while one is open. They have
    // no fixed layout, so they keep the desktop's font, not the window's.
    void modalOverTheMainWindow_data() {
        QTest::addColumn<bool>("fileDialog");
        QTest::newRow("message box") << false;
        QTest::newRow("open-file dialog") << true;
    }
    void modalOverTheMainWindow() {
        QFETCH(bool, fileDialog);
        QWidget main;
        QFont small("Liberation Sans");
        small.setPointSize(8);
        main.setFont(small);
        const QFont desktop = QApplication::font();
        QVERIFY(desktop.pointSizeF() != 8);
        auto* button = new QPushButton("Sound", &main);
        button->resize(100, 40);
        main.resize(300, 200);
        main.show();
        QApplication::setActiveWindow(&main);
        QVERIFY(QTest::qWaitForWindowActive(&main));
        int clicks = 0;
        connect(button, &QPushButton::clicked, [&] { ++clicks; });
        QWidget* parent = nullptr;
        Qt::WindowModality modality = Qt::NonModal;
        QFont shownFont;
        whenModalShows([&](QWidget* w) {
            parent = w->parentWidget();
            modality = w->windowModality();
            shownFont = w->font();
            // Through the window system, as a user's click comes, modality included.
            QTest::mouseClick(main.windowHandle(), Qt::LeftButton, {}, QPoint(50, 20));
            if (auto* dialog = qobject_cast<QDialog*>(w))
                dialog->reject();
        });
        if (fileDialog) {
            QtOpenerDialogue dialogue;
            dialogue.ShowOpen();
        } else {
            QtMessageBoxService().information("About:", "text");
        }
        QCOMPARE(parent, &main);
        QCOMPARE(modality, Qt::ApplicationModal);
        QCOMPARE(shownFont, desktop);
        QCOMPARE(clicks, 0);
        QTest::mouseClick(main.windowHandle(), Qt::LeftButton, {}, QPoint(50, 20));
        QCoreApplication::processEvents(); // once the box is gone, the click gets through
        QCOMPARE(clicks, 1);
    }

    void messageBoxes_data() {
        QTest::addColumn<bool>("critical");
        QTest::addColumn<int>("icon");
        QTest::newRow("information") << false << int(QMessageBox::Information);
        QTest::newRow("critical") << true << int(QMessageBox::Critical);
    }
    void messageBoxes() {
        QFETCH(bool, critical);
        QFETCH(int, icon);
        QtMessageBoxService messages;
        QString title, text;
        int shownIcon = -1;
        QList<QAbstractButton*> buttons;
        whenModalShows([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            shownIcon = box->icon();
            buttons = box->buttons();
            QCOMPARE(box->standardButton(buttons.value(0)), QMessageBox::Ok);
            box->button(QMessageBox::Ok)->click();
        });
        if (critical)
            messages.critical("Title", "Some text");
        else
            messages.information("Title", "Some text");
        QCOMPARE(title, QStringLiteral("Title"));
        QCOMPARE(text, QStringLiteral("Some text"));
        QCOMPARE(shownIcon, icon);
        QCOMPARE(buttons.size(), 1);
    }
};

QTEST_MAIN(tst_QtAdapters)
#include "tst_QtAdapters.moc"
