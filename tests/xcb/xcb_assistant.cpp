// The assistant tab on a real X display (Qt's xcb platform under Xvfb, run by scripts/xvfb-test with and
// without a window manager), signed in to the loopback assistant, fed a turn the way a panel streams it:
// the reply grows in small pieces, a tool step, an unlock card, a renewals card without a card id, a
// two-line command in a code block waiting for approval; the window is minimised (hidden, without a
// window manager) and restored mid-turn, after which the history brings the whole reply in one step; the
// window is resized; the command is approved and the job ends; YOLO is turned on and the tab left; the
// list is scrolled up and the conversation switched; a question of 8,000 characters without a blank;
// drafts pasted from the clipboard with Ctrl+V and set whole. At each step it checks what the screen
// shows: every entry below the one before it, every text view as tall as its text, every line inside its
// view, the code block's lines on the screen, the unlock table's header and rows, the switch and "回到最新"
// as the state says, the renewals card once, the composer as tall as its draft's lines (four at most).

#include "support/assistant_script.h"
#include "support/session_fixture.h"
#include "support/visible_text.h"

#include "ai/global_ai_controller.h"
#include "quorvik_app.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/toggle_switch.h"
#include "ui/assistant/ai_composer.h"
#include "ui/assistant/ai_data_card_view.h"
#include "ui/assistant/ai_message_entries.h"
#include "ui/assistant/ai_tab.h"
#include "ui/main_shell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>

using namespace session_test;
namespace script = assistant_script;
namespace turn = assistant_script::streamed;

namespace {

constexpr int kAiIndex = 2;
// Waits for the panel and the event loop: generous, the program also runs under a sanitizer on a busy machine.
constexpr int kWait = 20000;

QImage screenOf(const QRect& global) {
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// Pixels of a band that differ from `ground` by at least 64 in a channel: text drawn there.
int inkIn(const QImage& image, QRgb ground) {
  int ink = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (std::max({std::abs(qRed(line[x]) - qRed(ground)), std::abs(qGreen(line[x]) - qGreen(ground)),
                    std::abs(qBlue(line[x]) - qBlue(ground))}) >= 64)
        ++ink;
    }
  }
  return ink;
}

bool near(QRgb a, QRgb b, int by = 24) {
  return std::abs(qRed(a) - qRed(b)) <= by && std::abs(qGreen(a) - qGreen(b)) <= by &&
         std::abs(qBlue(a) - qBlue(b)) <= by;
}

// The lines a document is laid out in.
int lineCount(const QTextDocument* doc) {
  int lines = 0;
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
    lines += block.layout() ? block.layout()->lineCount() : 0;
  return lines;
}

// The lines of a plain-text field (each wrapped line one) that lie whole inside its view, on the screen.
QList<QRect> linesShown(const QPlainTextEdit* field) {
  QList<QRect> shown;
  const QRect port = field->viewport()->rect();
  for (QTextBlock block = field->document()->begin(); block.isValid(); block = block.next()) {
    const QTextLayout* layout = block.layout();
    for (int i = 0; layout && i < layout->lineCount(); ++i) {
      QTextCursor at(block);
      at.setPosition(block.position() + layout->lineAt(i).textStart());
      const QRect line = field->cursorRect(at);
      if (port.contains(line))
        shown << QRect(field->viewport()->mapToGlobal(QPoint(0, line.top())), QSize(port.width(), line.height()));
    }
  }
  return shown;
}

// Keys typed into the window, as the keyboard sends them: to whatever has the focus.
void typeInto(QWindow* window, const QString& ascii) {
  for (const QChar c : ascii) QTest::keyClick(window, c.toLatin1());
}

void picture(QWidget* window, const char* name) {
  const QString dir = qEnvironmentVariable("QUORVIK_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QTest::qWait(200);
  QVERIFY(
      screenOf(QRect(window->mapToGlobal(QPoint(0, 0)), window->size())).save(dir + u'/' + QString::fromLatin1(name)));
}

}  // namespace

class XcbAssistantTest : public QObject {
  Q_OBJECT

  FakeAssistantServer m_server;
  std::unique_ptr<Fixture> m_fixture;
  std::unique_ptr<QWidget> m_window;
  QuorvikApp* m_app = nullptr;
  AiTab* m_tab = nullptr;

  GlobalAiController* controller() const { return m_tab->controller(); }
  QScrollArea* scroll() const { return m_tab->findChild<QScrollArea*>(QStringLiteral("messages")); }

  QList<std::pair<QString, QWidget*>> entries() const {
    QList<std::pair<QString, QWidget*>> out;
    for (const QString& key : m_tab->entryKeys()) out.append({key, m_tab->entry(key)});
    return out;
  }

  // The list as the screen shows it once the event loop has settled; the faults of the last look.
  QStringList settledFaults() {
    QStringList faults;
    (void)QTest::qWaitFor(
        [&] {
          QTest::qWait(50);
          faults = visible_text::faults(entries());
          return faults.isEmpty();
        },
        1500);
    return faults;
  }

  QWidget* replyEntry() const {
    const QStringList keys = m_tab->entryKeys();
    for (const QString& key : keys)
      if (key.endsWith(QStringLiteral(":reply"))) return m_tab->entry(key);
    return nullptr;
  }

  // The view of the reply's code block (it does not wrap).
  QTextEdit* codeView() const {
    QWidget* reply = replyEntry();
    if (!reply) return nullptr;
    for (QTextEdit* view : reply->findChildren<QTextEdit*>())
      if (view->isVisibleTo(reply) && view->toPlainText().contains(QStringLiteral("df -h /"))) return view;
    return nullptr;
  }

  // Each line of the code block on the screen: inside the list's viewport, with text drawn in its band.
  void codeLinesOnScreen() {
    QTextEdit* code = codeView();
    QVERIFY(code);
    QWidget* reply = replyEntry();
    QScrollBar* bar = scroll()->verticalScrollBar();
    // The code in the middle of the viewport.
    const int top = code->mapTo(scroll()->widget(), QPoint(0, 0)).y();
    bar->setValue(std::max(0, top - scroll()->viewport()->height() / 3));
    const QRect port(scroll()->viewport()->mapToGlobal(QPoint(0, 0)), scroll()->viewport()->size());
    const QRect box(reply->mapToGlobal(QPoint(0, 0)), reply->size());
    const QList<QRectF> lines = visible_text::linesOf(code, reply);
    QStringList shown;
    for (QTextBlock block = code->document()->begin(); block.isValid(); block = block.next()) shown << block.text();
    QVERIFY2(shown.join(u'\n').contains(turn::kCommand), qPrintable(shown.join(u'|')));
    QCOMPARE(lines.size(), 2);
    for (const QRectF& line : lines) {
      const QRect global = line.toAlignedRect().translated(reply->mapToGlobal(QPoint(0, 0)));
      QVERIFY2(port.contains(global) && box.contains(global), "a line of the code block is off its bubble");
      const QRect band(code->mapToGlobal(QPoint(0, 0)).x(), global.y(), code->width(), global.height());
      // On the screen once the scrolled list has been drawn again.
      QTRY_VERIFY2_WITH_TIMEOUT(inkIn(screenOf(band), AppColors::surface) > 20,
                                "a line of the code block shows nothing", kWait);
    }
  }

  void restore() {
    if (m_window->isMinimized()) m_window->showNormal();
    else m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get(), 5000));
    m_window->activateWindow();
  }

 private Q_SLOTS:
  void initTestCase() {
    buildAppTheme().apply(*qApp);
    QVERIFY(m_server.listen());
    script::serve(m_server);
    m_server.setAnswer("GET", script::kMessages, turn::history(false));
    m_server.setAnswer("POST", script::kMessages, script::ok({{"jobId", "job-2"}}));
    const QString job = script::kBase + QStringLiteral("/jobs/job-2");
    m_server.setAnswer("GET", job, script::ok({{"status", "running"}}));
    m_server.setAnswer("POST", job + QStringLiteral("/confirm"), FakeAnswer::json(200, {{"success", true}}));
    m_server.streamEvents(job + QStringLiteral("/events"));

    m_fixture = std::make_unique<Fixture>();
    m_fixture->now = QDateTime::currentDateTime();
    QVERIFY(m_fixture->connectWith(
        StoredConnection(saved_connections::accountFields(m_server.baseUrl(), m_fixture->now.addSecs(3600)))));
    m_window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_app = new QuorvikApp(m_fixture->session.get(), m_window.get());
    layout->addWidget(m_app);
    m_window->setGeometry(40, 40, 1280, 820);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTRY_VERIFY_WITH_TIMEOUT(m_app->shell(), kWait);
    m_app->shell()->select(kAiIndex);
    m_tab = qobject_cast<AiTab*>(m_app->shell()->page(kAiIndex));
    QVERIFY(m_tab);
    QTRY_VERIFY_WITH_TIMEOUT(controller() && !controller()->loading() && m_tab->entryKeys().size() == 2, kWait);
  }
  void cleanupTestCase() {
    m_window.reset();
    m_fixture.reset();
  }

  // The reply grows in pieces around a step, two cards and a code block waiting for approval.
  void aStreamedTurn() {
    auto* composer = m_tab->findChild<AiComposer*>(QStringLiteral("composer"));
    composer->setFocus();
    composer->insertPlainText(turn::kQuestion);
    QTest::keyClick(composer, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openStreams().size(), 1, kWait);
    m_server.sendPieces(turn::turnEvents(QDateTime::currentDateTime()), std::chrono::milliseconds(3));
    QTRY_VERIFY_WITH_TIMEOUT(m_tab->entry(QStringLiteral("approval:ap-2")), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(controller()->turn()->reply, turn::kReply, kWait);
    const QStringList faults = settledFaults();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    picture(m_window.get(), "ai-stream-approval.png");
    codeLinesOnScreen();

    // The reasoning opened: its text shows whole, and everything below moves down for it.
    QWidget* reasoning = m_tab->entry(QStringLiteral("reasoning:job-2"));
    QVERIFY(reasoning);
    reasoning->findChild<QAbstractButton*>(QStringLiteral("reasoningToggle"))->click();
    auto* body = reasoning->findChild<QTextEdit*>(QStringLiteral("reasoningBody"));
    QTRY_VERIFY_WITH_TIMEOUT(body->isVisible() && body->toPlainText() == turn::kFirst, kWait);
    const QStringList opened = settledFaults();
    QVERIFY2(opened.isEmpty(), qPrintable(opened.join(u'\n')));
  }

  // The unlock table: the "节点" column and one per service as its header, a row per node.
  void theUnlockTableShows() {
    QWidget* card = m_tab->entry(QStringLiteral("job-2:unlock-1"));
    QVERIFY(card);
    scroll()->verticalScrollBar()->setValue(card->y() - 8);
    const QRect port(scroll()->viewport()->mapToGlobal(QPoint(0, 0)), scroll()->viewport()->size());
    for (const QString& text :
         {QStringLiteral("节点"), QStringLiteral("Netflix"), QStringLiteral("Disney+"), QStringLiteral("东京-01"),
          QStringLiteral("香港-02"), QStringLiteral("JP"), QStringLiteral("✕"), QStringLiteral("1/2 项可用")}) {
      QWidget* shown = nullptr;
      for (QWidget* w : card->findChildren<QWidget*>()) {
        const bool named = w->property("text").toString() == text || w->accessibleName() == text;
        if (named && w->isVisible() && w->width() > 0 && w->height() > 0) shown = w;
      }
      QVERIFY2(shown, qPrintable(text + QStringLiteral(" is not shown")));
      const QRect at(shown->mapToGlobal(QPoint(0, 0)), shown->size());
      QVERIFY2(port.contains(at.center()), qPrintable(text + QStringLiteral(" is outside the list's view")));
      QVERIFY2(QRect(card->mapToGlobal(QPoint(0, 0)), card->size()).contains(at),
               qPrintable(text + QStringLiteral(" is outside its card")));
      QTRY_VERIFY2_WITH_TIMEOUT(inkIn(screenOf(at), AppColors::card) > 0,
                                qPrintable(text + QStringLiteral(" draws nothing")), kWait);
    }
    picture(m_window.get(), "ai-stream-unlock.png");
  }

  // Minimised (hidden without a window manager) and restored: the history brings the whole reply at once.
  void pausedAndResumed() {
    m_server.setAnswer("GET", script::kMessages, turn::history(true));
    m_window->showMinimized();
    if (!QTest::qWaitFor([&] { return m_window->windowHandle()->visibility() == QWindow::Minimized; }, 2000))
      m_window->hide();  // no window manager: nothing minimises a window
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openStreams().size(), 0, kWait);
    restore();
    QTRY_VERIFY_WITH_TIMEOUT(controller()->turn()->reply == turn::kWhole, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openStreams().size(), 1, kWait);
    scroll()->verticalScrollBar()->setValue(scroll()->verticalScrollBar()->maximum());
    const QStringList faults = settledFaults();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    QVERIFY(replyEntry()->height() > 200);
    picture(m_window.get(), "ai-stream-resumed.png");
    codeLinesOnScreen();
  }

  void resized() {
    for (const QSize size : {QSize(860, 700), QSize(620, 760), QSize(1280, 820)}) {
      m_window->resize(size);
      QTRY_COMPARE_WITH_TIMEOUT(m_window->size(), size, kWait);
      const QStringList faults = settledFaults();
      QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("at %1 px: ").arg(size.width()) + faults.join(u'\n')));
    }
    codeLinesOnScreen();
  }

  // Approved, run, done: the history refresh brings the same cards; each card is one entry.
  void theJobEnds() {
    QWidget* card = m_tab->entry(QStringLiteral("approval:ap-2"));
    QAbstractButton* run = nullptr;
    for (QAbstractButton* button : card->findChildren<QAbstractButton*>())
      if (button->text() == QStringLiteral("执行")) run = button;
    QVERIFY(run);
    QTRY_VERIFY_WITH_TIMEOUT(run->isEnabled(), kWait);
    run->click();
    const QString job = script::kBase + QStringLiteral("/jobs/job-2");
    QTRY_COMPARE_WITH_TIMEOUT(m_server.count("POST", job + QStringLiteral("/confirm")), 1, kWait);
    m_server.setAnswer(
        "GET", job, script::ok({{"status", "completed"}, {"result", {{"assistantText", turn::kWhole.toStdString()}}}}));
    m_server.send(turn::endEvents());
    QTRY_VERIFY_WITH_TIMEOUT(!controller()->running() && !controller()->loading(), kWait);
    int renewals = 0;
    int unlock = 0;
    for (const auto& [key, widget] : entries()) {
      auto* view = qobject_cast<AiDataCardView*>(widget);
      if (!view || !view->isVisible()) continue;
      if (view->card()->kind == AiCardKind::renewals) ++renewals;
      if (view->card()->kind == AiCardKind::unlock) ++unlock;
    }
    QCOMPARE(renewals, 1);
    QCOMPARE(unlock, 1);
    const QStringList faults = settledFaults();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    picture(m_window.get(), "ai-stream-done.png");
  }

  // YOLO on, another tab and back: the switch is off, its thumb at the start over the dark track.
  void yoloEndsWithTheTab() {
    auto* yolo = m_tab->findChild<ToggleSwitch*>(QStringLiteral("yoloSwitch"));
    QVERIFY(yolo->isEnabled());
    yolo->click();
    QCOMPARE(controller()->mode(), QStringLiteral("yolo"));
    QTest::qWait(300);
    m_app->shell()->select(0);
    QTRY_VERIFY_WITH_TIMEOUT(!m_tab->isVisible(), kWait);
    m_app->shell()->select(kAiIndex);
    QTRY_VERIFY_WITH_TIMEOUT(m_tab->isVisible(), kWait);
    QCOMPARE(controller()->mode(), QStringLiteral("ask"));
    QVERIFY(!yolo->isChecked());
    const auto shot = [yolo] { return screenOf(QRect(yolo->mapToGlobal(QPoint(0, 0)), yolo->size())); };
    // The thumb's centre at each end of the track (52 × 32, centred), once it has slid back.
    const int cy = yolo->height() / 2;
    const int left = (yolo->width() - 52) / 2 + 16;
    const int right = (yolo->width() + 52) / 2 - 16;
    QTRY_VERIFY2_WITH_TIMEOUT(near(shot().pixel(left, cy), AppColors::secondaryText), "the thumb is not at the start",
                              kWait);
    QVERIFY2(near(shot().pixel(right, cy), AppColors::fill), "the track's end is not the dark track");
  }

  // Scrolled up, "回到最新" shows; another conversation brings following back and the button goes.
  void aConversationSwitchFollowsAgain() {
    QScrollBar* bar = scroll()->verticalScrollBar();
    QVERIFY(bar->maximum() > 300);
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    auto* latest = m_tab->findChild<QAbstractButton*>(QStringLiteral("backToLatest"));
    QTRY_VERIFY_WITH_TIMEOUT(latest->isVisible(), kWait);
    QVERIFY(!m_tab->followsLatest());
    m_server.setAnswer("POST", script::kBase + QStringLiteral("/conversations/current"),
                       FakeAnswer::json(200, {{"success", true}}));
    m_server.setAnswer("GET", script::kBase + QStringLiteral("/conversations/s2/messages"),
                       script::ok({{"messages", boost::json::array{}}}));
    controller()->selectConversation(QStringLiteral("s2"));
    QTRY_COMPARE_WITH_TIMEOUT(controller()->conversationId(), std::optional<QString>(QStringLiteral("s2")), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!controller()->loading(), kWait);
    QVERIFY(m_tab->followsLatest());
    QTRY_VERIFY_WITH_TIMEOUT(!latest->isVisible(), kWait);
  }

  // A question of 8,000 characters without a blank wraps in its bubble; a four-line draft shows whole.
  void longTextWraps() {
    m_server.setAnswer("POST", script::kBase + QStringLiteral("/conversations/s2/messages"),
                       script::ok({{"jobId", "job-3"}}));
    const QString job = script::kBase + QStringLiteral("/jobs/job-3");
    m_server.setAnswer("GET", job, script::ok({{"status", "running"}}));
    m_server.streamEvents(job + QStringLiteral("/events"));
    auto* composer = m_tab->findChild<AiComposer*>(QStringLiteral("composer"));
    composer->setFocus();
    composer->setPlainText(QString(8000, u'x'));
    QTest::keyClick(composer, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(controller()->turn() && controller()->turn()->question.size() == 8000, kWait);
    QStringList keys;
    QTRY_VERIFY_WITH_TIMEOUT(
        (keys = m_tab->entryKeys(), !keys.isEmpty() && keys.last().endsWith(QStringLiteral(":thinking"))), kWait);
    QWidget* question = m_tab->entry(keys[keys.size() - 2]);
    QVERIFY(question->height() > 300);
    const QStringList faults = settledFaults();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    m_server.setAnswer("GET", job, script::ok({{"status", "completed"}}));
    m_server.endStreams();

    // Four lines typed with Shift+Enter: all four in view, nothing to scroll yet; a fifth scrolls.
    QTRY_VERIFY_WITH_TIMEOUT(!controller()->running() && !controller()->loading() && composer->isEnabled(), kWait);
    composer->clear();
    const auto linesInView = [composer] {
      int shown = 0;
      for (QTextBlock block = composer->document()->begin(); block.isValid(); block = block.next()) {
        const QRect at = composer->cursorRect(QTextCursor(block));
        if (at.top() >= 0 && at.bottom() < composer->viewport()->height()) ++shown;
      }
      return shown;
    };
    for (int i = 1; i <= 4; ++i) {
      if (i > 1) QTest::keyClick(composer, Qt::Key_Return, Qt::ShiftModifier);
      composer->insertPlainText(QStringLiteral("第 %1 行 line").arg(i));
    }
    QCOMPARE(composer->document()->blockCount(), 4);
    QTRY_COMPARE_WITH_TIMEOUT(linesInView(), 4, kWait);
    QCOMPARE(composer->verticalScrollBar()->maximum(), 0);
    const int fourLines = composer->height();
    QTest::keyClick(composer, Qt::Key_Return, Qt::ShiftModifier);
    // The fifth line, empty, is in view at once.
    QTRY_VERIFY_WITH_TIMEOUT(composer->viewport()->rect().contains(composer->cursorRect()), kWait);
    QTest::keyClicks(composer, QStringLiteral("line 5"));
    QTRY_VERIFY_WITH_TIMEOUT(composer->verticalScrollBar()->maximum() > 0, kWait);
    QCOMPARE(composer->height(), fourLines);
    QCOMPARE(linesInView(), 4);
    // The line being typed is the one in view.
    QTRY_VERIFY_WITH_TIMEOUT(composer->viewport()->rect().contains(composer->cursorRect()), kWait);
    picture(m_window.get(), "ai-long-question.png");

    // A draft without a blank wraps anywhere: it grows to four lines and then scrolls, never sideways.
    composer->clear();
    QTRY_VERIFY_WITH_TIMEOUT(composer->height() < fourLines, kWait);
    int height = composer->height();
    int grew = 1;
    for (int typed = 0; composer->verticalScrollBar()->maximum() == 0; typed += 20) {
      QVERIFY2(typed < 4000, "four lines of a draft never filled the composer");
      typeInto(m_window->windowHandle(), QStringLiteral("abcdefghijklmnopqrst"));
      QVERIFY2(composer->horizontalScrollBar()->value() == 0 && !composer->horizontalScrollBar()->isVisible(),
               qPrintable(QStringLiteral("the draft is scrolled sideways by %1 px, %2 lines")
                              .arg(composer->horizontalScrollBar()->value())
                              .arg(lineCount(composer->document()))));
      const int lines = lineCount(composer->document());
      QVERIFY2(lines >= grew, "the draft lost a line");
      if (lines > grew && lines > 1 && lines <= 4) {
        QVERIFY2(composer->height() > height,
                 qPrintable(QStringLiteral("the composer did not grow to line %1").arg(lines)));
        height = composer->height();
      }
      grew = lines;
    }
    // It began to scroll at the fifth line, not before.
    QCOMPARE(grew, 5);
    QCOMPARE(composer->height(), fourLines);
    QTRY_VERIFY_WITH_TIMEOUT(composer->viewport()->rect().contains(composer->cursorRect()), kWait);
    picture(m_window.get(), "ai-long-draft.png");
    composer->clear();
  }

  // A draft pasted with Ctrl+V into the empty composer, or set whole as a restored one, sizes the composer
  // without another key: to its lines, wrapped ones counted, at most four, each drawn; a longer one scrolls,
  // never sideways, with its end in view.
  void aPastedDraftSizesTheComposer() {
    auto* composer = m_tab->findChild<AiComposer*>(QStringLiteral("composer"));
    QTRY_VERIFY_WITH_TIMEOUT(!controller()->running() && !controller()->loading() && composer->isEnabled(), kWait);
    QWindow* window = m_window->windowHandle();
    composer->clear();
    composer->setFocus();
    // Its height for one to four lines, typed.
    QList<int> heightFor{0};
    for (int lines = 1; lines <= 4; ++lines) {
      if (lines > 1) QTest::keyClick(window, Qt::Key_Return, Qt::ShiftModifier);
      QTest::keyClick(window, Qt::Key_A);
      QTRY_VERIFY_WITH_TIMEOUT(linesShown(composer).size() == lines && composer->height() > heightFor.last(), kWait);
      heightFor << composer->height();
    }

    const struct {
      const char* what;
      QString text;
      bool pasted;
      int wrapsTo;  // lines at least, at the window's width
      const char* picture;
    } cases[] = {
        {"700 letters pasted", QString(700, u'b'), true, 5, "ai-pasted-draft.png"},
        {"120 letters pasted", QString(120, u'b'), true, 2, nullptr},
        {"60 words pasted", QStringLiteral("word ").repeated(60), true, 3, nullptr},
        {"three short lines pasted", QStringLiteral("一\n二\n三"), true, 3, nullptr},
        {"a long draft set whole", QString(700, u'b'), false, 5, nullptr},
        {"a wrapping draft set whole", QString(120, u'b'), false, 2, nullptr},
    };
    for (const auto& c : cases) {
      const QString what = QString::fromLatin1(c.what);
      composer->clear();
      QTRY_COMPARE_WITH_TIMEOUT(composer->height(), heightFor[1], kWait);
      if (c.pasted) {
        QGuiApplication::clipboard()->setText(c.text);
        QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
      } else {
        composer->setPlainText(c.text);
      }
      QVERIFY2(composer->toPlainText() == c.text, qPrintable(what + QStringLiteral(": the text did not land")));
      QTRY_VERIFY2_WITH_TIMEOUT(lineCount(composer->document()) >= c.wrapsTo,
                                qPrintable(what + QStringLiteral(": %1 lines").arg(lineCount(composer->document()))),
                                kWait);
      const int lines = lineCount(composer->document());
      const int shown = std::min(lines, 4);
      QTRY_VERIFY2_WITH_TIMEOUT(composer->height() == heightFor[shown],
                                qPrintable(what + QStringLiteral(": %1 px high for %2 lines, %3 px wanted")
                                                      .arg(composer->height())
                                                      .arg(lines)
                                                      .arg(heightFor[shown])),
                                kWait);
      QTRY_VERIFY2_WITH_TIMEOUT(
          linesShown(composer).size() == shown,
          qPrintable(what + QStringLiteral(": %1 lines in view").arg(linesShown(composer).size())), kWait);
      QVERIFY2((composer->verticalScrollBar()->maximum() > 0) == (lines > 4),
               qPrintable(what + QStringLiteral(": scrolls by %1 px").arg(composer->verticalScrollBar()->maximum())));
      QVERIFY2(composer->horizontalScrollBar()->value() == 0 && !composer->horizontalScrollBar()->isVisible(),
               qPrintable(what + QStringLiteral(": scrolled sideways")));
      // The end of the text, where the cursor is, is in view.
      QTRY_VERIFY2_WITH_TIMEOUT(composer->viewport()->rect().contains(composer->cursorRect()),
                                qPrintable(what + QStringLiteral(": its end is out of view")), kWait);
      for (const QRect& line : linesShown(composer))
        QTRY_VERIFY2_WITH_TIMEOUT(inkIn(screenOf(line), AppColors::fill) > 0,
                                  qPrintable(what + QStringLiteral(": a line shows nothing")), kWait);
      if (c.picture) picture(m_window.get(), c.picture);
    }
    composer->clear();
  }

  // A turn the panel ends by job.error, in a conversation whose history holds a short question in Chinese
  // and a long one: each short question's bubble hugs its text on one line, the long one's is 560 px wide
  // and wraps; the focus is in the composer again once it is enabled, so the keys typed next, without a
  // click, land there.
  void aFailedTurnLeavesTheFocusInTheComposer() {
    const QString shortQuestion = QStringLiteral("please give me a short summary of all my nodes today");
    const QString chinese = QStringLiteral("昨天哪台机器负载最高？");
    const QString longQuestion = QStringLiteral(
        "please compare the load of every node in Tokyo and Hong Kong over the last week, tell me which ones were "
        "busiest at night and whether any of them ran out of disk space or memory");
    const QString messages = script::kBase + QStringLiteral("/conversations/s2/messages");
    const QString job = script::kBase + QStringLiteral("/jobs/job-4");
    m_server.setAnswer("POST", messages, script::ok({{"jobId", "job-4"}}));
    m_server.setAnswer("GET", job, script::ok({{"status", "running"}}));
    m_server.streamEvents(job + QStringLiteral("/events"));
    m_server.setAnswer(
        "GET", messages,
        script::ok({{"messages",
                     {{{"id", "h1"}, {"role", "user"}, {"kind", "chat"}, {"content", chinese.toStdString()}},
                      {{"id", "h2"}, {"role", "assistant"}, {"kind", "chat"}, {"content", "东京-01，CPU 到了 92%。"}},
                      {{"id", "h3"}, {"role", "user"}, {"kind", "chat"}, {"content", longQuestion.toStdString()}},
                      {{"id", "h4"}, {"role", "assistant"}, {"kind", "chat"}, {"content", "好的，我来对比。"}},
                      {{"id", "h5"}, {"role", "user"}, {"kind", "chat"}, {"content", shortQuestion.toStdString()}}}}}));

    auto* composer = m_tab->findChild<AiComposer*>(QStringLiteral("composer"));
    QTRY_VERIFY_WITH_TIMEOUT(!controller()->running() && !controller()->loading() && composer->isEnabled(), kWait);
    const int streams = m_server.streamCount();
    composer->clear();
    composer->setFocus();
    typeInto(m_window->windowHandle(), shortQuestion);
    QTRY_COMPARE_WITH_TIMEOUT(composer->toPlainText(), shortQuestion, kWait);
    QTest::keyClick(m_window->windowHandle(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(m_server.streamCount() > streams && m_server.openStreams().size() == 1, kWait);
    m_server.send(script::sseEvent(1, "global_ai.text_delta", turn::delta(QStringLiteral("我先看一下"))) +
                  script::sseEvent(2, "job.error", R"({"message":"模型服务暂时不可用"})"));
    QTRY_VERIFY_WITH_TIMEOUT(controller()->turn() && controller()->turn()->terminal(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!controller()->loading() && composer->isEnabled(), kWait);
    const auto shownQuestions = [this] {
      QStringList shown;
      for (const auto& [key, widget] : entries())
        if (auto* bubble = dynamic_cast<AiBubble*>(widget); bubble && bubble->user()) shown << bubble->text();
      return shown;
    };
    QTRY_VERIFY_WITH_TIMEOUT(shownQuestions().contains(chinese) && shownQuestions().contains(longQuestion), kWait);

    typeInto(m_window->windowHandle(), QStringLiteral("next"));
    const QPointer<QWidget> focused = m_window->focusWidget();
    QTRY_COMPARE_WITH_TIMEOUT(composer->toPlainText(), QStringLiteral("next"), kWait);
    QVERIFY2(m_window->focusWidget() == composer,
             qPrintable(QStringLiteral("the focus is on %1").arg(focused ? focused->objectName() : QString())));

    scroll()->verticalScrollBar()->setValue(scroll()->verticalScrollBar()->maximum());
    const QStringList faults = settledFaults();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    int checked = 0;
    const int widest = AiBubble::userWidth - 2 * AiBubble::padX;
    for (const auto& [key, widget] : entries()) {
      auto* bubble = dynamic_cast<AiBubble*>(widget);
      if (!bubble || !bubble->user()) continue;
      auto* text = bubble->findChild<QTextEdit*>(QStringLiteral("userText"));
      QVERIFY(text);
      const QString what = key + QStringLiteral(" \"") + bubble->text() + QStringLiteral("\": ");
      if (bubble->text() == longQuestion) {
        QVERIFY2(lineCount(text->document()) > 1 && text->width() == widest,
                 qPrintable(what +
                            QStringLiteral("%1 lines %2 px wide").arg(lineCount(text->document())).arg(text->width())));
      } else {
        QVERIFY2(lineCount(text->document()) == 1 && text->width() < widest,
                 qPrintable(what +
                            QStringLiteral("%1 lines %2 px wide").arg(lineCount(text->document())).arg(text->width())));
        // Its one line fills the view but for the few pixels left over.
        QVERIFY2(text->document()->idealWidth() > text->width() - 8,
                 qPrintable(what + QStringLiteral("a line %1 px wide in a view %2 px wide")
                                       .arg(text->document()->idealWidth())
                                       .arg(text->width())));
      }
      ++checked;
    }
    QVERIFY(checked >= 3);
    QVERIFY(shownQuestions().contains(shortQuestion));
    picture(m_window.get(), "ai-user-bubbles.png");
    composer->clear();
  }
};

QTEST_MAIN(XcbAssistantTest)
#include "xcb_assistant.moc"
