#include "ModalHelper.h"
#include "QtMessageBoxService.h"
#include "QtOpenerDialogue.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>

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

    // The path comes in the platform's own form (backslashes on Windows, as
    // the gong's line has them), and the 8-bit text that the player gets and
    // "Sounds.ini" keeps opens the chosen file: where the code page cannot hold
    // the long name, the short one stands in for it.
    void dialogueChoosesAWaveFile_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "ring.wav";
        QTest::newRow("in the code page") << QStringLiteral(u"caf\u00e9.wav");
        QTest::newRow("outside the code page") << QStringLiteral(u"\u65e5\u672c song.wav");
    }
    void dialogueChoosesAWaveFile() {
        QFETCH(QString, name);
        const QString path = dir_.filePath(name);
        const QByteArray content = name.toUtf8();
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
        f.close();
        QtOpenerDialogue dialogue;
        QStringList filters;
        bool modal = false;
        whenModalShows([&](QWidget* w) {
            auto* fileDialog = qobject_cast<QFileDialog*>(w);
            QVERIFY(fileDialog);
            filters = fileDialog->nameFilters();
            modal = fileDialog->isModal() && fileDialog->fileMode() == QFileDialog::ExistingFile;
            fileDialog->selectFile(path);
            QMetaObject::invokeMethod(fileDialog, "accept");
        });
        dialogue.ShowOpen();
        QCOMPARE(filters, QStringList{"Sounds (*.wav)"});
        QVERIFY(modal);

        const QString chosen = dialogue.FileName();
        const QString native = QDir::toNativeSeparators(path);
        const QByteArray bytes = chosen.toLocal8Bit();
        if (QString::fromLocal8Bit(native.toLocal8Bit()) == native)
            QCOMPARE(chosen, native);
        else
            QCOMPARE(QString::fromLocal8Bit(bytes), chosen);
        QVERIFY2(!chosen.contains(QDir::separator() == u'/' ? u'\\' : u'/'), qPrintable(chosen));
        std::FILE* opened = std::fopen(bytes.constData(), "rb");
        QVERIFY2(opened, bytes.constData());
        char read[64] = {};
        const size_t n = std::fread(read, 1, sizeof read, opened);
        std::fclose(opened);
        QCOMPARE(QByteArray(read, qsizetype(n)), content);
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
        QCOMPARE(dialogue.FileName(), QDir::toNativeSeparators(wav_));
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
        main.activateWindow();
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

    // The failed save's box: critical, with Retry (the default) and Cancel;
    // the answer is the button pressed, and Escape is Cancel.
    void retryOrCancelBox_data() {
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("retry");
        QTest::newRow("Retry") << "Retry" << true;
        QTest::newRow("Cancel") << "Cancel" << false;
        QTest::newRow("Escape") << "Escape" << false;
        QTest::newRow("Return") << "Return" << true;
    }
    void retryOrCancelBox() {
        QFETCH(QString, press);
        QFETCH(bool, retry);
        QtMessageBoxService messages;
        QString text;
        int shownIcon = -1;
        QList<int> buttons;
        int byDefault = -1;
        whenModalShows([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            text = box->text();
            shownIcon = box->icon();
            for (QAbstractButton* b : box->buttons())
                buttons << int(box->standardButton(b));
            byDefault = int(box->standardButton(box->defaultButton()));
            if (press == "Retry")
                box->button(QMessageBox::Retry)->click();
            else if (press == "Cancel")
                box->button(QMessageBox::Cancel)->click();
            else
                QTest::keyClick(box, press == "Escape" ? Qt::Key_Escape : Qt::Key_Return);
        });
        const MessageBoxService::Answer answer = messages.retryOrCancel("Title", "Some text");
        QCOMPARE(answer,
                 retry ? MessageBoxService::Answer::Retry : MessageBoxService::Answer::Cancel);
        QCOMPARE(text, QStringLiteral("Some text"));
        QCOMPARE(shownIcon, int(QMessageBox::Critical));
        std::sort(buttons.begin(), buttons.end());
        QCOMPARE(buttons, (QList<int>{int(QMessageBox::Retry), int(QMessageBox::Cancel)}));
        QCOMPARE(byDefault, int(QMessageBox::Retry));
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
