#include "theme/app_theme.h"
#include "theme/transient_bar.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

class TransientBarTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }

  // Panel texts may look like markup; the bar shows them literally.
  void showsPlainText() {
    QWidget host;
    host.resize(600, 400);
    host.show();
    const QString text = QStringLiteral("标记失败：<b>x</b> <img src=a>");
    TransientBar* bar = TransientBar::showOn(&host, text);
    QCOMPARE(bar->text(), text);
    auto* label = bar->findChild<QLabel*>();
    QVERIFY(label != nullptr);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY(bar->isVisible());
  }

  void hidesAfterItsDuration() {
    QWidget host;
    host.resize(600, 400);
    host.show();
    QPointer<TransientBar> bar = TransientBar::showOn(&host, QStringLiteral("已保存"), 30ms);
    QSignalSpy dismissed(bar.data(), &TransientBar::dismissed);
    QVERIFY(bar->isVisible());
    QTRY_VERIFY(bar.isNull());
    QCOMPARE(dismissed.count(), 1);
  }

  // Floating: centred, 16 px above the bottom, inside narrow hosts, and following the host's size.
  void floatsAtTheBottom() {
    QWidget host;
    host.resize(600, 400);
    host.show();
    TransientBar* bar = TransientBar::showOn(&host, QStringLiteral("标记失败：网络错误"));
    QCOMPARE(bar->geometry().bottom() + 1, 400 - 16);
    QCOMPARE(bar->x(), (600 - bar->width()) / 2);
    host.resize(200, 300);
    QCOMPARE(bar->geometry().bottom() + 1, 300 - 16);
    QVERIFY(bar->x() >= 16);
    QVERIFY(bar->geometry().right() < 200 - 16 + 1);
    // A long text wraps instead of running past the host.
    bar->dismiss();
    TransientBar* longBar = TransientBar::showOn(&host, QString(80, QChar(0x6587)));
    QVERIFY(longBar->width() <= 200 - 32);
    QVERIFY(longBar->height() > 60);
  }

  // A new bar replaces the one shown; the page under a bar still takes clicks.
  void replacesAndLetsClicksThrough() {
    QWidget host;
    host.resize(600, 400);
    auto* button = new QPushButton(QStringLiteral("下面"), &host);
    button->setGeometry(0, 300, 600, 100);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QPointer<TransientBar> first = TransientBar::showOn(&host, QStringLiteral("一"));
    TransientBar* second = TransientBar::showOn(&host, QStringLiteral("二"));
    QTRY_VERIFY(first.isNull());
    QCOMPARE(host.findChildren<TransientBar*>().size(), 1);

    QSignalSpy clicked(button, &QPushButton::clicked);
    const QPoint underBar = button->mapFrom(&host, second->geometry().center());
    QTest::mouseClick(button, Qt::LeftButton, {}, underBar);
    QCOMPARE(clicked.count(), 1);
    QVERIFY(second->isVisible());
  }

  // The host may go away first; nothing is left behind.
  void hostDestroyedFirst() {
    QPointer<TransientBar> bar;
    {
      QWidget host;
      host.show();
      bar = TransientBar::showOn(&host, QStringLiteral("已保存"), 20ms);
    }
    QVERIFY(bar.isNull());
    QTest::qWait(40);
    QVERIFY(TransientBar::showOn(nullptr, QStringLiteral("x")) == nullptr);
  }
};

QTEST_MAIN(TransientBarTest)
#include "test_transient_bar.moc"
