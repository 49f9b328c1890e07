// The layers drawn inside the window: dialogs, sheets and menus. Keys count only once a layer is on
// screen, the focus stays inside it, the window's shortcuts wait, and it goes with the page that opened it.

#include "support/run_task.h"

#include "theme/app_theme.h"
#include "theme/push_button.h"
#include "ui/widgets/action_sheet.h"
#include "ui/widgets/bottom_sheet.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/popup_menu.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <optional>

namespace {

// A window with a field and a page inside it, as the client has them.
struct Window {
  QWidget window;
  QLineEdit* field;
  QWidget* page;

  explicit Window(QSize size = {800, 600}) {
    auto* layout = new QVBoxLayout(&window);
    field = new QLineEdit(&window);
    layout->addWidget(field);
    page = new QWidget(&window);
    layout->addWidget(page, 1);
    window.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    field->setFocus();
  }
};

ModalDialog* confirmation(QWidget* owner) {
  ModalDialog* dialog =
      ModalDialog::confirmation(owner, QStringLiteral("全部标为已读？"),
                                QStringLiteral("3 条未读通知会标为已读，不能撤销。"), QStringLiteral("全部已读"));
  return dialog;
}

// Opens a layer and records how it ends.
struct Answer {
  std::optional<int> result;
  explicit Answer(OverlaySurface* surface) {
    QObject::connect(surface, &OverlaySurface::finished, surface, [this](int r) { result = r; });
    surface->open();
  }
};

}  // namespace

class OverlayKitTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }

  // No key answers a layer before it has been painted or while its window is hidden; once it is on
  // screen, Enter runs the focused (default) button and Esc rejects.
  void keysCountOnlyOnScreen_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");
    QTest::newRow("enter") << int(Qt::Key_Return) << OverlaySurface::accepted;
    QTest::newRow("keypad enter") << int(Qt::Key_Enter) << OverlaySurface::accepted;
    QTest::newRow("space") << int(Qt::Key_Space) << OverlaySurface::accepted;
    QTest::newRow("escape") << int(Qt::Key_Escape) << OverlaySurface::rejected;
  }
  void keysCountOnlyOnScreen() {
    QFETCH(int, key);
    QFETCH(int, result);
    Window w;
    ModalDialog* dialog = confirmation(w.page);
    dialog->setDefaultButton(dialog->findChild<PushButton*>(QStringLiteral("confirm")));
    Answer answer(dialog);
    // Before its first paint the keys go nowhere, wherever they are sent.
    QVERIFY(!dialog->isOnScreen());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QTest::keyClick(dialog, Qt::Key(key));
    QVERIFY(!answer.result);
    // Nor while the window is hidden.
    QTRY_VERIFY(dialog->isOnScreen());
    w.window.hide();
    QVERIFY(!dialog->isOnScreen());
    QTest::keyClick(dialog->findChild<PushButton*>(QStringLiteral("confirm")), Qt::Key(key));
    QVERIFY(!answer.result);
    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QTRY_VERIFY(dialog->isOnScreen());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QCOMPARE(answer.result, std::optional<int>(result));
    QTRY_VERIFY(!w.window.findChild<ModalDialog*>());
  }

  // Tab stays among the dialog's buttons; focus moved outside comes back; the window's shortcuts do not
  // fire while it is open; closing gives the focus back to where it was.
  void focusAndShortcutsStayInside() {
    Window w;
    int escapes = 0;
    int refreshes = 0;
    auto* back = new QShortcut(QKeySequence(Qt::Key_Escape), w.page);
    back->setContext(Qt::WidgetWithChildrenShortcut);
    connect(back, &QShortcut::activated, [&] { ++escapes; });
    auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), &w.window);  // a window-wide shortcut
    connect(f5, &QShortcut::activated, [&] { ++refreshes; });
    QTest::keyClick(w.field, Qt::Key_F5);
    QCOMPARE(refreshes, 1);

    ModalDialog* dialog = confirmation(w.page);
    Answer answer(dialog);
    QTRY_VERIFY(dialog->isOnScreen());
    for (int i = 0; i < 5; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QVERIFY(dialog->isAncestorOf(QApplication::focusWidget()));
    }
    w.field->setFocus();
    QTRY_VERIFY(dialog->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(w.field, Qt::Key_A);  // keys sent past the dialog are dropped
    QCOMPARE(w.field->text(), QString());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    QCOMPARE(refreshes, 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(answer.result, std::optional<int>(OverlaySurface::rejected));
    QCOMPARE(escapes, 0);
    QCOMPARE(QApplication::focusWidget(), w.field);
  }

  // A click beside the card dismisses the dialog, a click on it does not; the layer follows the window.
  void clicksAndSize() {
    Window w;
    ModalDialog* dialog = confirmation(w.page);
    Answer answer(dialog);
    QTRY_VERIFY(dialog->isOnScreen());
    QCOMPARE(dialog->geometry(), w.window.rect());
    const QRect card = dialog->panel()->geometry();
    QVERIFY(QRect(0, 0, 800, 600).contains(card));
    QVERIFY(qAbs(card.center().x() - 400) <= 1);
    QTest::mouseClick(dialog->panel(), Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(!answer.result);
    w.window.resize(300, 400);
    QTRY_COMPARE(dialog->geometry(), QRect(0, 0, 300, 400));
    QVERIFY(dialog->panel()->geometry().width() <= 300 - 48);
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(answer.result, std::optional<int>(OverlaySurface::rejected));
  }

  // A layer goes, unanswered, with the page that opened it; whoever waits hears "rejected".
  void goesWithItsOwner() {
    Window w;
    auto* page = new QWidget(w.page);
    std::optional<bool> confirmed;
    QPointer<ModalDialog> dialog = confirmation(page);
    auto asking = [](ModalDialog* d, std::optional<bool>* out) -> QCoro::Task<> {
      QCoro::Task<bool> asked = ModalDialog::ask(d);
      *out = co_await std::move(asked);
    }(dialog, &confirmed);
    QTRY_VERIFY(dialog->isOnScreen());
    delete page;
    QTRY_VERIFY(confirmed.has_value());
    QCOMPARE(*confirmed, false);
    QTRY_VERIFY(dialog.isNull());
  }

  // An accept check that refuses keeps the dialog open (a name that does not validate).
  void acceptCheck() {
    Window w;
    auto* dialog = new ModalDialog(w.page, QStringLiteral("新建目录"));
    auto* field = new QLineEdit;
    dialog->setBody(field);
    dialog->addButton(QStringLiteral("取消"), ModalDialog::Role::reject);
    PushButton* submit = dialog->addButton(QStringLiteral("创建"), ModalDialog::Role::accept);
    dialog->setDefaultButton(submit);
    dialog->setInitialFocus(field);
    dialog->setAcceptCheck([field] { return !field->text().isEmpty(); });
    Answer answer(dialog);
    QTRY_VERIFY(dialog->isOnScreen());
    QCOMPARE(QApplication::focusWidget(), field);
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(!answer.result);
    QTest::keyClicks(field, QStringLiteral("logs"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(answer.result, std::optional<int>(OverlaySurface::accepted));
  }

  // The sheet stands on the bottom edge, at most 720 wide and 0.8 of the window high; a short drag of
  // its handle springs back, a long one closes it.
  void sheetSizeAndDrag() {
    Window w({1000, 500});
    auto* sheet = new BottomSheet(w.page);
    for (int i = 0; i < 40; ++i) sheet->contentLayout()->addWidget(new QLabel(QStringLiteral("行 %1").arg(i)));
    Answer answer(sheet);
    QTRY_VERIFY(sheet->isOnScreen());
    const QRect panel = sheet->panel()->geometry();
    QCOMPARE(panel.width(), BottomSheet::maxWidth);
    QCOMPARE(panel.bottom(), 499);
    QCOMPARE(panel.height(), 400);
    QWidget* strip = sheet->handle()->parentWidget();
    const QPoint at = strip->rect().center();
    QTest::mousePress(strip, Qt::LeftButton, {}, at);
    QTest::mouseMove(strip, at + QPoint(0, 30));
    QCOMPARE(sheet->panel()->y(), panel.y() + 30);
    QTest::mouseRelease(strip, Qt::LeftButton, {}, at + QPoint(0, 30));
    QVERIFY(!answer.result);
    QCOMPARE(sheet->panel()->geometry(), panel);
    QTest::mousePress(strip, Qt::LeftButton, {}, at);
    QTest::mouseMove(strip, at + QPoint(0, 120));
    QTest::mouseRelease(strip, Qt::LeftButton, {}, at + QPoint(0, 120));
    QCOMPARE(answer.result, std::optional<int>(OverlaySurface::rejected));
  }

  // Rows answer by click or by keyboard; Esc answers none.
  void actionSheetChoices_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("chosen");
    QTest::newRow("click") << "click" << 1;
    QTest::newRow("down and enter") << "keys" << 2;
    QTest::newRow("escape") << "escape" << -1;
  }
  void actionSheetChoices() {
    QFETCH(QString, how);
    QFETCH(int, chosen);
    Window w;
    auto* sheet = new ActionSheet(w.page, QStringLiteral("README.txt"));
    sheet->addAction(0xe2c4, QStringLiteral("下载"));
    QAbstractButton* rename = sheet->addAction(0xe3c9, QStringLiteral("改名"));
    sheet->addAction(0xe872, QStringLiteral("删除"));
    std::optional<int> answer;
    auto choosing = [](ActionSheet* s, std::optional<int>* out) -> QCoro::Task<> {
      QCoro::Task<int> picked = ActionSheet::choose(s);
      *out = co_await std::move(picked);
    }(sheet, &answer);
    QTRY_VERIFY(sheet->isOnScreen());
    if (how == "click") {
      QTest::mouseClick(rename, Qt::LeftButton);
    } else if (how == "keys") {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    } else {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    }
    QTRY_VERIFY(answer.has_value());
    QCOMPARE(*answer, chosen);
  }

  // The menu stays inside the window at any width, below its button or above it when there is no room.
  void menuStaysInsideTheWindow_data() {
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("button");
    QTest::newRow("wide, button at the right") << QSize(1280, 820) << QPoint(1240, 60);
    QTest::newRow("narrow") << QSize(320, 700) << QPoint(290, 60);
    QTest::newRow("button near the bottom") << QSize(600, 420) << QPoint(20, 390);
    QTest::newRow("tiny window") << QSize(150, 160) << QPoint(120, 20);
  }
  void menuStaysInsideTheWindow() {
    QFETCH(QSize, window);
    QFETCH(QPoint, button);
    QWidget w;
    w.resize(window);
    auto* anchor = new QPushButton(&w);
    anchor->setGeometry(QRect(button, QSize(26, 26)));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    PopupMenu menu;
    for (const char* text : {"默认排序", "名称", "总流量", "到期时间", "在线时间", "CPU 使用率", "内存使用率"})
      menu.addAction(QString::fromUtf8(text))->setCheckable(true);
    menu.addSeparator();
    menu.addAction(QStringLiteral("实时排序"))->setCheckable(true);
    menu.popup(anchor);
    QVERIFY(menu.surface());
    const QRect panel = menu.surface()->findChild<QWidget*>(QStringLiteral("menuPanel"))->geometry();
    QVERIFY2(
        QRect(QPoint(0, 0), window).contains(panel),
        qPrintable(QStringLiteral("%1,%2 %3x%4").arg(panel.x()).arg(panel.y()).arg(panel.width()).arg(panel.height())));
    if (window.height() - (button.y() + 26) > panel.height() + 16) QVERIFY(panel.top() > button.y() + 26);
  }

  // Arrows skip separators and go round; Enter triggers the item after the menu has closed; Esc
  // triggers nothing. Only the checked item draws a check mark.
  void menuKeysAndChecks() {
    Window w;
    auto* anchor = new QPushButton(w.page);
    anchor->setGeometry(10, 10, 26, 26);
    anchor->show();
    PopupMenu menu;
    QAction* name = menu.addAction(QStringLiteral("按名称"));
    QAction* size = menu.addAction(QStringLiteral("按大小"));
    menu.addSeparator();
    QAction* date = menu.addAction(QStringLiteral("按日期"));
    for (QAction* a : {name, size, date}) a->setCheckable(true);
    size->setChecked(true);
    QSignalSpy dates(date, &QAction::triggered);
    QSignalSpy names(name, &QAction::triggered);

    menu.popup(anchor);
    QPointer<OverlaySurface> open = menu.surface();
    QTRY_VERIFY(open->isOnScreen());
    auto* panel = open->findChild<QWidget*>(QStringLiteral("menuPanel"));
    // The check column: bright pixels only in the row of the checked item.
    const QImage image = panel->grab().toImage();
    const auto inkInRow = [&](int row) {
      int ink = 0;
      const qreal ratio = image.devicePixelRatio();
      for (int y = int((6 + 36 * row + 8) * ratio); y < int((6 + 36 * row + 28) * ratio); ++y)
        for (int x = int(12 * ratio); x < int(30 * ratio); ++x) ink += qGray(image.pixel(x, y)) > 160;
      return ink;
    };
    QCOMPARE(inkInRow(0), 0);
    QVERIFY(inkInRow(1) > 10);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);  // from none, upwards: the last item
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(dates.count(), 1);
    QTRY_VERIFY(open.isNull());

    menu.popup(anchor);
    open = menu.surface();
    QTRY_VERIFY(open->isOnScreen());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);  // past the separator
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);  // round to the first
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(open.isNull());
    QCOMPARE(names.count(), 0);
    menu.popup(anchor);
    QTRY_VERIFY(menu.surface()->isOnScreen());
    for (int i = 0; i < 4; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(names.count(), 1);
  }
};

QTEST_MAIN(OverlayKitTest)
#include "test_overlay_kit.moc"
