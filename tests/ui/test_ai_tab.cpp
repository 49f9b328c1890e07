/*
 * Tests AiTab, the assistant tab, inside a window where it shares a QStackedWidget with another
 * page. The Rig builds the tab with a factory that makes a GlobalAiController over fake API calls,
 * a fake event stream and a manual clock. The factory counts each build, so tests can see when
 * access or identity changes replace the controller. Stream events pushed by a test reach the tab
 * only through the controller's coroutine, so checks wait with `settles`, QTRY or qWaitFor before
 * reading entries. The tests cover access gating, the yolo switch, the composer's keys and length
 * limit, and the stop button. They also cover keyed entries kept in place across streaming and
 * history reloads, replies rendered the way AiRichText renders them, scroll following, column
 * width, the conversation sheet and dialogs, pausing while minimised, approvals and tab order.
 */
#include "ai/global_ai_controller.h"
#include "theme/app_theme.h"
#include "theme/text_field.h"
#include "theme/toggle_switch.h"
#include "ui/assistant/ai_composer.h"
#include "ui/assistant/ai_confirmation_card.h"
#include "ui/assistant/ai_conversation_sheet.h"
#include "ui/assistant/ai_data_card_view.h"
#include "ui/assistant/ai_message_entries.h"
#include "ui/assistant/ai_message_list.h"
#include "ui/assistant/ai_rich_text.h"
#include "ui/assistant/ai_tab.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/overlay_surface.h"

#include "ai/ai_controller_fakes.h"
#include "support/access_session.h"
#include "support/manual_clock.h"
#include "support/rich_text_dump.h"
#include "support/tab_chain.h"
#include "support/visible_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

// Short wrappers over AccessSession, so data rows name an account by user or a device by scope.
PanelConnectionInfo account(const char* user = "root") { return AccessSession::account(user); }
PanelConnectionInfo device(const char* scope) { return AccessSession::device(scope); }

// Builds the JSON of one assistant text delta. The text goes in unescaped, so callers write line
// breaks as `\\n` and the JSON parser turns them into newlines.
QString delta(const QString& text) { return QStringLiteral(R"({"channel":"assistant","delta":"%1"})").arg(text); }

// The id is used for both the approval id and the hash. The expiry is wall-clock time 600 s ahead,
// in milliseconds, so the approval is still open while a test runs.
QString approvalJson(const QString& id) {
  return QStringLiteral(R"({"approvalId":"%1","command":"systemctl restart nginx","commandHash":"h-%1",)"
                        R"("targetSids":["n1"],"targetLabels":["东京"],"riskLevel":"high","expiresAt":%2})")
      .arg(id)
      .arg(QDateTime::currentDateTime().addSecs(600).toMSecsSinceEpoch());
}

// A renewals card with id c1 and one item. Within the first job it shows under the key "j1:c1".
const QString kCard = QStringLiteral(R"({"cardId":"c1","card":{"v":1,"kind":"renewals","title":"续费","count":1,)"
                                     R"("items":[{"name":"东京","daysLeft":3,"amount":12.5,"currency":"USD"}]}})");

// The visible messages of a history as the panel sends it (JSON, read as the API reads it).
QList<AiMessage> historyOf(const char* json) {
  // Only messages that report themselves visible are kept, because only those get entries in the
  // tab.
  QList<AiMessage> out;
  const boost::json::value items = boost::json::parse(json);
  for (const boost::json::value& item : items.as_array()) {
    AiMessage message = AiMessage::fromJson(item.as_object());
    if (message.visible()) out.append(std::move(message));
  }
  return out;
}

// What an entry shows: a bubble's text or a card's title.
QString shownBy(QWidget* entry) {
  if (auto* bubble = dynamic_cast<AiBubble*>(entry)) return bubble->text();
  if (auto* card = qobject_cast<AiDataCardView*>(entry)) return card->card() ? card->card()->title : QString();
  return {};
}

// Bubbles and cards alive anywhere (one made and never given a place has no parent).
int liveMessageWidgets() {
  // Widgets passed to deleteLater are destroyed first, so a widget that is already gone is not
  // counted as a leftover.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  int n = 0;
  for (QWidget* widget : QApplication::allWidgets())
    n += dynamic_cast<AiBubble*>(widget) || qobject_cast<AiDataCardView*>(widget) ? 1 : 0;
  return n;
}

// The tab in a window beside another page of a stack (as the shell holds it), over fake controllers.
struct Rig {
  // `access` and `demo` set the session before the tab is built, so the tab decides gating in its
  // constructor.
  explicit Rig(std::optional<PanelConnectionInfo> access = account(), bool demo = false, int width = 1000) {
    session.info = std::move(access);
    session.demo = demo;
    window.resize(width, 800);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    stack = new QStackedWidget(&window);
    layout->addWidget(stack);
    // Each call of the factory counts one build and replaces `api` and `stream` with fresh fakes,
    // while `apis` keeps every call log. After a rebuild, `api` therefore refers to the newest
    // controller, and an older log stays available through a saved pointer.
    tab = new AiTab(session, [this](PanelSession& s, std::function<bool()> available) {
      ++built;
      api = std::make_shared<FakeAiCalls>();
      stream = std::make_shared<FakeStreamState>();
      apis.append(api);
      return std::make_unique<GlobalAiController>(std::make_unique<FakeAiApi>(s, api), std::move(available),
                                                  std::make_unique<FakeAiStream>(s, stream), &clock);
    });
    stack->addWidget(tab);
    other = new QWidget;
    stack->addWidget(other);
    // The window is shown and exposed before any test, so visibility, geometry and focus checks
    // see real layouts.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
  }

  // These accessors find widgets by object name. They return nullptr when the widget is missing,
  // and callers use the result directly.
  QLabel* notice() const { return tab->findChild<QLabel*>(QStringLiteral("notice")); }
  bool showsNotice() const { return notice()->isVisible(); }
  AiComposer* composer() const { return tab->findChild<AiComposer*>(QStringLiteral("composer")); }
  QToolButton* action() const { return tab->findChild<QToolButton*>(QStringLiteral("sendButton")); }
  ToggleSwitch* yolo() const { return tab->findChild<ToggleSwitch*>(QStringLiteral("yoloSwitch")); }
  QScrollBar* bar() const { return tab->findChild<QScrollArea*>(QStringLiteral("messages"))->verticalScrollBar(); }
  QWidget* latest() const { return tab->findChild<QWidget*>(QStringLiteral("backToLatest")); }
  QLabel* errorText() const { return tab->findChild<QLabel*>(QStringLiteral("errorText")); }
  GlobalAiController* controller() const { return tab->controller(); }

  // A question asked and its stream open.
  bool ask(const QString& question = QStringLiteral("东京节点为什么慢？")) {
    composer()->setPlainText(question);
    composer()->setFocus();
    QTest::keyClick(composer(), Qt::Key_Return);
    return QTest::qWaitFor([this] { return stream->isOpen(); }, 10000);
  }
  // Each event gets the next id as a string. Running the event loop once lets delivery start, but
  // the effect can still be pending, so callers wait before they check.
  void push(const QString& name, const QString& data) {
    stream->push(name, data, QString::number(++eventId));
    QCoreApplication::processEvents();
  }
  // What the reply's bubble shows, to compare with `rendered`.
  QString shownReply() const {
    for (const QString& key : tab->entryKeys()) {
      if (!key.endsWith(QStringLiteral(":reply"))) continue;
      if (const auto* text = tab->entry(key)->findChild<AiRichText*>()) return rich_text_dump::of(text->views());
    }
    return QStringLiteral("no reply shown");
  }
  // What a standalone AiRichText made from the same text would show.
  static QString rendered(const QString& reply) {
    const AiRichText whole(reply);
    return rich_text_dump::of(whole.views());
  }
  // Events pushed reach the tab through the controller's own coroutine.
  bool settles(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }

  AccessSession session;
  ManualClock clock;
  QWidget window;
  QStackedWidget* stack = nullptr;
  QWidget* other = nullptr;
  AiTab* tab = nullptr;
  // How many controllers the factory has built, which is 0 while the tab shows a notice.
  int built = 0;
  // Counter behind the ids that `push` gives events.
  int eventId = 0;
  std::shared_ptr<FakeAiCalls> api;
  std::shared_ptr<FakeStreamState> stream;
  QList<std::shared_ptr<FakeAiCalls>> apis;
};

}  // namespace

class AiTabTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }

  // Each row gives the session's access, the demo flag and the notice expected, and an empty
  // notice means the conversation is shown.
  void gating_data() {
    QTest::addColumn<std::optional<PanelConnectionInfo>>("access");
    QTest::addColumn<bool>("demo");
    QTest::addColumn<QString>("notice");  // empty: the conversation
    const QString noAccess = QStringLiteral("全局 AI 只对面板账号登录，或「完整代理」授权的设备开放");
    QTest::newRow("account") << std::optional(account()) << false << QString();
    QTest::newRow("device full") << std::optional(device("full")) << false << QString();
    QTest::newRow("device readonly") << std::optional(device("readonly")) << false << noAccess;
    QTest::newRow("device without scope") << std::optional(device(nullptr)) << false << noAccess;
    QTest::newRow("signed out") << std::optional<PanelConnectionInfo>() << false << noAccess;
    QTest::newRow("demonstration with full access")
        << std::optional(account()) << true << QStringLiteral("体验模式不提供 AI 助手，连接自己的面板后即可使用");
  }
  // When access is allowed, exactly one controller is built and its first API call is "current".
  // When it is denied, the notice is plain text and no controller or request exists.
  void gating() {
    QFETCH(std::optional<PanelConnectionInfo>, access);
    QFETCH(bool, demo);
    QFETCH(QString, notice);
    Rig rig(access, demo);
    if (notice.isEmpty()) {
      QVERIFY(!rig.showsNotice());
      QCOMPARE(rig.built, 1);
      QCOMPARE(rig.api->calls.first(), QStringLiteral("current"));
      QVERIFY(rig.composer()->isVisible());
    } else {
      QVERIFY(rig.showsNotice());
      QCOMPARE(rig.notice()->text(), notice);
      QCOMPARE(rig.notice()->textFormat(), Qt::PlainText);
      QCOMPARE(rig.built, 0);  // no controller, no request
      QCOMPARE(rig.controller(), nullptr);
      QVERIFY(!rig.composer()->isVisible());
    }
  }

  void accessChangeRebuildsTheController() {
    Rig rig(device("full"));
    // A QPointer tells whether the first controller has been deleted, and `firstCalls` keeps its
    // call log after `api` is replaced.
    QPointer<GlobalAiController> first = rig.controller();
    const std::shared_ptr<FakeAiCalls> firstCalls = rig.api;
    rig.composer()->setPlainText(QStringLiteral("写了一半"));

    // A notification that changes nothing of the identity or access keeps the controller.
    Q_EMIT rig.session.changed();
    QCOMPARE(rig.controller(), first.data());
    QCOMPARE(rig.composer()->toPlainText(), QStringLiteral("写了一半"));

    // Losing full access drops the controller at once. It is either already deleted or marked
    // disposed, with its calls closed, and deletion happens later, which QTRY waits for.
    rig.session.set(device("readonly"));
    QVERIFY(rig.showsNotice());
    QCOMPARE(rig.controller(), nullptr);
    QVERIFY(first.isNull() || first->isDisposed());
    QVERIFY(firstCalls->closed);
    QTRY_VERIFY(first.isNull());

    // Full access again builds a second controller that loads again, and the half-typed draft is
    // gone.
    rig.session.set(device("full"));
    QVERIFY(!rig.showsNotice());
    QCOMPARE(rig.built, 2);
    QCOMPARE(rig.api->calls.first(), QStringLiteral("current"));  // loads again
    QVERIFY(rig.composer()->toPlainText().isEmpty());

    // Another user of the same panel is another identity.
    rig.session.set(account("root"));
    QCOMPARE(rig.built, 3);
    rig.session.set(account("admin"));
    QCOMPARE(rig.built, 4);
  }

  void yoloLastsWhileTheTabIsShown() {
    Rig rig;
    QVERIFY(rig.yolo()->isEnabled());
    rig.yolo()->click();
    QCOMPARE(rig.controller()->mode(), QStringLiteral("yolo"));
    QVERIFY(rig.yolo()->isChecked());

    // Leaving the tab for the other page and coming back turns yolo off and puts the controller
    // back in "ask" mode.
    rig.stack->setCurrentWidget(rig.other);
    rig.stack->setCurrentWidget(rig.tab);
    QVERIFY(!rig.yolo()->isChecked());
    QCOMPARE(rig.controller()->mode(), QStringLiteral("ask"));

    // Minimising the window is not leaving the tab.
    rig.yolo()->click();
    rig.window.showMinimized();
    QTRY_VERIFY(rig.window.isMinimized());
    rig.window.showNormal();
    QCOMPARE(rig.controller()->mode(), QStringLiteral("yolo"));
    // Yolo is switched off again here, which is why the send below records "ask" mode.
    rig.yolo()->click();

    // While a turn runs the switch cannot be turned on.
    QVERIFY(rig.ask());
    // The fake API logs a send as "send", the conversation id, the mode and the question.
    QVERIFY(!rig.yolo()->isEnabled());
    QCOMPARE(rig.api->calls.last(), QStringLiteral("send s1 ask 东京节点为什么慢？"));
  }

  // Each row gives the composer text, the key and its modifiers, whether an input-method
  // composition is open, whether a send is expected, and the text left afterwards.
  void composerKeys_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("composing");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("left");
    QTest::newRow("enter sends") << "在吗" << Qt::KeyboardModifiers() << int(Qt::Key_Return) << false << true << "";
    QTest::newRow("keypad enter sends") << "在吗" << Qt::KeyboardModifiers(Qt::KeypadModifier) << int(Qt::Key_Enter)
                                        << false << true << "";
    QTest::newRow("shift+enter inserts a line feed")
        << "在吗" << Qt::KeyboardModifiers(Qt::ShiftModifier) << int(Qt::Key_Return) << false << false << "在吗\n";
    QTest::newRow("enter while composing only commits")
        << "在吗" << Qt::KeyboardModifiers() << int(Qt::Key_Return) << true << false << "在吗";
    // A space, an ideographic space and a byte-order mark count as blank, so Return sends nothing
    // and leaves them in place.
    QTest::newRow("enter with a blank composer")
        << QStringLiteral(" \u3000\uFEFF") << Qt::KeyboardModifiers() << int(Qt::Key_Return) << false << false
        << QStringLiteral(" \u3000\uFEFF");
  }
  void composerKeys() {
    QFETCH(QString, text);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, key);
    QFETCH(bool, composing);
    QFETCH(bool, sent);
    QFETCH(QString, left);
    Rig rig;
    AiComposer* composer = rig.composer();
    composer->setFocus();
    composer->setPlainText(text);
    composer->moveCursor(QTextCursor::End);
    // A preedit string with no attributes opens a composition, and Return then only commits it.
    if (composing) {
      QInputMethodEvent preedit(QStringLiteral("ni"), {});
      QCoreApplication::sendEvent(composer, &preedit);
      QVERIFY(composer->composing());
    }
    QTest::keyClick(composer, Qt::Key(key), modifiers);
    QCOMPARE(rig.api->count(QStringLiteral("send")), sent ? 1 : 0);
    QCOMPARE(composer->toPlainText(), left);
    // After a send the composer keeps focus, ready for the next question.
    if (sent) QVERIFY(composer->hasFocus());
  }

  void aQuestionTooLongStaysInTheComposer() {
    Rig rig;
    // A byte-order mark plus 8001 characters is still over the limit after trimming. The button
    // stays enabled, so the limit is checked on click, where an error shows and the text stays.
    const QString tooLong = QStringLiteral("\uFEFF") + QString(8001, u'问');
    rig.composer()->setPlainText(tooLong);
    QVERIFY(rig.action()->isEnabled());
    rig.action()->click();
    QCOMPARE(rig.composer()->toPlainText(), tooLong);
    QVERIFY(rig.errorText()->isVisible());
    QCOMPARE(rig.errorText()->text(), QStringLiteral("问题不能超过 8000 字"));
    QCOMPARE(rig.api->count(QStringLiteral("send")), 0);

    // Exactly 8000 after trimming (a byte-order mark counts as blank) is sent and the composer empties.
    const QString fits = QStringLiteral("\uFEFF ") + QString(8000, u'问') + QStringLiteral("\u3000");
    rig.composer()->setPlainText(fits);
    rig.action()->click();
    QCOMPARE(rig.api->count(QStringLiteral("send")), 1);
    QVERIFY(rig.composer()->toPlainText().isEmpty());
  }

  void theStopButton() {
    Rig rig;
    QVERIFY(!rig.action()->isEnabled());  // nothing typed
    // Holding "cancel" in the fake keeps the cancel request unanswered, so the tab stays in its
    // cancelling state until `release`.
    rig.api->held.insert(QStringLiteral("cancel"));
    QVERIFY(rig.ask());
    QCOMPARE(rig.action()->toolTip(), QStringLiteral("停止"));
    QVERIFY(rig.action()->isEnabled());
    // While the turn runs, the send button becomes a stop button. Clicking it starts cancelling
    // and disables it, so the stop cannot be sent twice.
    rig.action()->click();
    QVERIFY(rig.controller()->cancelling());
    QVERIFY(!rig.action()->isEnabled());
    rig.api->release(QStringLiteral("cancel"));
    QTRY_VERIFY(!rig.controller()->cancelling());
  }

  // A streamed turn: each entry is one widget for the whole turn, updated in place, in order.
  void entriesAreKeptAndUpdatedInPlace() {
    Rig rig;
    rig.api->histories[QStringLiteral("s1")] = {
        AiMessage{"m1", "user", "chat", QStringLiteral("早上好"), nullptr},
        AiMessage{"m2", "assistant", "chat", QStringLiteral("**早**"), nullptr}};
    rig.controller()->initialize();
    // History entries are keyed "history:" plus the message id.
    QCOMPARE(rig.tab->entryKeys(), (QStringList{"history:m1", "history:m2"}));

    QVERIFY(rig.ask());
    // A card alone does not end the thinking state, so the last key still ends in ":thinking".
    rig.push(QStringLiteral("global_ai.card"), kCard);
    QVERIFY(rig.settles([&] { return rig.tab->entry(QStringLiteral("j1:c1")) != nullptr; }));
    // Only a card so far: still thinking.
    QVERIFY(rig.tab->entryKeys().last().endsWith(QStringLiteral(":thinking")));

    rig.push(QStringLiteral("global_ai.text_delta"), delta(QStringLiteral("先看")));
    rig.push(QStringLiteral("global_ai.tool_call"), QStringLiteral(R"({"stepId":"s-1","alias":"查询负载"})"));
    rig.push(QStringLiteral("global_ai.confirmation_required"), approvalJson(QStringLiteral("ap-1")));
    rig.push(QStringLiteral("global_ai.text_delta"), delta(QStringLiteral("第一段")));
    QVERIFY(rig.settles([&] { return rig.controller()->turn()->reply == QStringLiteral("第一段"); }));
    const QStringList keys = rig.tab->entryKeys();
    // The eight entries in order are two history messages, the question, the reasoning of job j1,
    // the tool step, the card, the approval and the reply. The delta pushed before the tool call
    // ends up in the reasoning ("先看"), and only the later delta is the reply.
    QCOMPARE(keys.size(), 8);
    QCOMPARE(keys.mid(0, 2), (QStringList{"history:m1", "history:m2"}));
    QVERIFY(keys[2].endsWith(QStringLiteral(":question")));
    QCOMPARE(keys[3], QStringLiteral("reasoning:j1"));
    QVERIFY(keys[4].endsWith(QStringLiteral(":process:s-1")));
    QCOMPARE(keys[5], QStringLiteral("j1:c1"));
    QCOMPARE(keys[6], QStringLiteral("approval:ap-1"));
    QVERIFY(keys[7].endsWith(QStringLiteral(":reply")));  // no "thinking" with a step and an approval

    QWidget* question = rig.tab->entry(keys[2]);
    QWidget* reasoning = rig.tab->entry(keys[3]);
    QWidget* card = rig.tab->entry(keys[5]);
    QWidget* approval = rig.tab->entry(keys[6]);
    QWidget* reply = rig.tab->entry(keys[7]);
    auto* toggle = reasoning->findChild<QToolButton*>(QStringLiteral("reasoningToggle"));
    // The reasoning is opened by hand. That it is still open after 20 more deltas shows the widget
    // was not rebuilt.
    toggle->click();
    QVERIFY(reasoning->findChild<QTextEdit*>(QStringLiteral("reasoningBody"))->isVisible());
    for (int i = 0; i < 20; ++i) rig.push(QStringLiteral("global_ai.text_delta"), delta(QStringLiteral("续")));
    QVERIFY(rig.settles([&] { return rig.controller()->turn()->reply.endsWith(QString(20, u'续')); }));
    QCOMPARE(rig.tab->entryKeys(), keys);
    QCOMPARE(rig.tab->entry(keys[2]), question);
    QCOMPARE(rig.tab->entry(keys[3]), reasoning);
    QCOMPARE(rig.tab->entry(keys[5]), card);
    QCOMPARE(rig.tab->entry(keys[6]), approval);
    QCOMPARE(rig.tab->entry(keys[7]), reply);
    QVERIFY(reasoning->findChild<QTextEdit*>(QStringLiteral("reasoningBody"))->isVisible());
    QCOMPARE(reply->findChild<AiRichText*>()->text(), QStringLiteral("第一段") + QString(20, u'续'));
    QCOMPARE(reasoning->findChild<QTextEdit*>(QStringLiteral("reasoningBody"))->toPlainText(), QStringLiteral("先看"));

    // User text is plain, not markup.
    auto* userText = question->findChild<QTextEdit*>(QStringLiteral("userText"));
    // The question is shown exactly as asked, in a plain text widget.
    QCOMPARE(userText->toPlainText(), rig.controller()->turn()->question);
  }

  // Every history message has an entry of its own, shown once, whatever ids the panel gives; a refresh
  // that appends keeps the keys and widgets of what was there, and no widget is left behind.
  void historyIdsThatRepeat_data() {
    // Each row gives the history first loaded and the messages appended on the second load, as
    // JSON list items.
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("appended");
    // A chat message or (role "card") a renewals card titled `text`, with `id` as JSON.
    const auto message = [](const char* id, const char* role, const char* text) {
      boost::json::object item{{"id", boost::json::parse(id)}, {"role", role}, {"kind", "chat"}, {"content", text}};
      if (std::string_view(role) == "card") {
        item["role"] = "tool";
        item["kind"] = "card";
        item["meta"] = {{"cardId", "c"}};
        item["content"] = boost::json::serialize(boost::json::object{{"v", 1}, {"kind", "renewals"}, {"title", text}});
      }
      return QByteArray::fromStdString(boost::json::serialize(item));
    };
    const auto list = [](const QList<QByteArray>& items) { return items.join(','); };
    QTest::newRow("numeric ids") << list({message("1", "user", "问一"), message("2", "assistant", "答一"),
                                          message("3", "card", "卡一")})
                                 << list({message("4", "user", "问二"), message("5", "assistant", "答二")});
    QTest::newRow("no ids") << list({R"({"role":"user","kind":"chat","content":"问一"})",
                                     R"({"role":"assistant","kind":"chat","content":"答一"})"})
                            << list({R"({"role":"user","kind":"chat","content":"问二"})"});
    QTest::newRow("repeated ids") << list({message("\"m1\"", "user", "问一"), message("\"m1\"", "assistant", "答一"),
                                           message("\"m1\"", "card", "卡一"), message("\"m2\"", "user", "问二")})
                                  << list({message("\"m1\"", "assistant", "答二"), message("\"m1\"", "card", "卡二")});
    // The second load adds a real id "a#1" next to a repeat of "a", so the tab's own keys for
    // repeats must not collide with ids that look like them.
    QTest::newRow("an id like a repeated one's key")
        << list({message("\"a\"", "user", "问一"), message("\"a\"", "assistant", "答一")})
        << list({message("\"a#1\"", "user", "问二"), message("\"a\"", "assistant", "答二")});
    QTest::newRow("ids of every kind") << list({message("null", "user", "问一"), message("\"\"", "assistant", "答一"),
                                                message("{}", "user", "问二")})
                                       << list({message("[1]", "card", "卡一"), message("true", "assistant", "答二")});
  }
  void historyIdsThatRepeat() {
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, appended);
    Rig rig;
    const int before = liveMessageWidgets();
    // Every message has exactly one visible entry with a unique key, showing its content or its
    // card title. Entries are stacked top to bottom with positive heights. The live bubbles and
    // cards added since the rig was built match the keys one to one, so nothing is left over.
    const auto shown = [&rig, before](const QList<AiMessage>& history) {
      const QStringList keys = rig.tab->entryKeys();
      QCOMPARE(keys.size(), history.size());
      QCOMPARE(QSet<QString>(keys.cbegin(), keys.cend()).size(), keys.size());
      for (qsizetype i = 0; i < keys.size(); ++i) {
        QWidget* entry = rig.tab->entry(keys[i]);
        QVERIFY2(entry && entry->isVisible(), qPrintable(keys[i]));
        QCOMPARE(shownBy(entry), history[i].card ? history[i].card->title : history[i].content);
        // Laid out one under the other, each as tall as it asks to be.
        if (i > 0) QVERIFY2(entry->y() > rig.tab->entry(keys[i - 1])->geometry().bottom(), qPrintable(keys[i]));
        QVERIFY(entry->height() > 0);
      }
      QCOMPARE(liveMessageWidgets() - before, keys.size());
    };

    const QList<AiMessage> history = historyOf("[" + first + "]");
    rig.api->histories[QStringLiteral("s1")] = history;
    rig.controller()->initialize();
    QTRY_VERIFY(!rig.controller()->loading());
    shown(history);
    // A failed QCOMPARE inside the lambda returns only from the lambda, so the test checks the
    // failure flag and stops here.
    if (QTest::currentTestFailed()) return;
    const QStringList keys = rig.tab->entryKeys();
    QList<QPointer<QWidget>> widgets;
    // The card each card entry was given is saved, to prove later that a reload does not set it
    // again.
    QList<AiCardPointer> cards;  // what each card entry was made with
    for (const QString& key : keys) {
      widgets.append(rig.tab->entry(key));
      auto* view = qobject_cast<AiDataCardView*>(widgets.last().data());
      cards.append(view ? view->card() : nullptr);
    }

    // The panel's history read again, with more after it.
    const QList<AiMessage> longer = historyOf("[" + first + "," + appended + "]");
    rig.api->histories[QStringLiteral("s1")] = longer;
    rig.controller()->initialize();
    // The reload is asynchronous, so this waits until the longer list is shown.
    QTRY_COMPARE(rig.tab->entryKeys().size(), longer.size());
    shown(longer);
    if (QTest::currentTestFailed()) return;
    // The keys that existed before stay first and unchanged, and the appended messages follow
    // them.
    QCOMPARE(rig.tab->entryKeys().mid(0, keys.size()), keys);
    // Read again, the same messages are the same entries, left as they were: a card is not set again.
    for (qsizetype i = 0; i < keys.size(); ++i) {
      QCOMPARE(rig.tab->entry(keys[i]), widgets[i].data());
      if (cards[i]) QCOMPARE(qobject_cast<AiDataCardView*>(widgets[i].data())->card(), cards[i]);
    }
  }

  // A turn that leaves the screen for the next question hands its question, card and reply over to the
  // history messages that hold them, as they are: nothing is made again, everything stays in order.
  void aFinishedTurnBecomesHistoryAsItIs() {
    Rig rig;
    // The fake reports the job as completed whenever it is checked.
    rig.api->job = [](int) { return AiJob{QStringLiteral("completed"), {}, {}}; };
    const QString question = QStringLiteral("续费情况？");
    QVERIFY(rig.ask(question));
    rig.push(QStringLiteral("global_ai.card"), kCard);
    rig.push(QStringLiteral("global_ai.text_delta"), delta(QStringLiteral("一台要续费。")));
    const boost::json::value card = boost::json::parse(kCard.toStdString()).at("card");
    // The history the panel will return is set before "done", so the reload after the turn finds
    // the question, card and reply as messages m1 to m3.
    rig.api->histories[QStringLiteral("s1")] = {
        AiMessage{"m1", "user", "chat", question, nullptr},
        AiMessage{"m2", "tool", "card", QString::fromStdString(boost::json::serialize(card)),
                  AiCard::parse(card, QStringLiteral("c1"))},
        AiMessage{"m3", "assistant", "chat", QStringLiteral("一台要续费。"), nullptr}};
    rig.push(QStringLiteral("global_ai.done"), QStringLiteral("{}"));
    QVERIFY(rig.settles([&] { return !rig.controller()->running() && !rig.controller()->loading(); }));
    const QStringList turnKeys = rig.tab->entryKeys();
    // The finished turn shows three entries: the question, the card and the reply.
    QCOMPARE(turnKeys.size(), 3);
    const QPointer<QWidget> asked = rig.tab->entry(turnKeys[0]);
    const QPointer<QWidget> shownCard = rig.tab->entry(QStringLiteral("j1:c1"));
    const QPointer<QWidget> reply = rig.tab->entry(turnKeys[2]);
    QVERIFY(asked && shownCard && reply);

    // Asking again moves the old turn into history. Its keys become history:m1 to m3, but the
    // widgets are the same objects as before.
    QVERIFY(rig.ask(QStringLiteral("还有别的吗？")));
    const QStringList keys = rig.tab->entryKeys();
    QCOMPARE(keys.mid(0, 3), (QStringList{"history:m1", "history:m2", "history:m3"}));
    QCOMPARE(rig.tab->entry(keys[0]), asked.data());
    QCOMPARE(rig.tab->entry(keys[1]), shownCard.data());
    QCOMPARE(rig.tab->entry(keys[2]), reply.data());
    QCOMPARE(shownBy(rig.tab->entry(keys[3])), u"还有别的吗？");
    // Four live widgets are the three handed-over entries and the new question's bubble, so
    // nothing was made twice.
    QCOMPARE(liveMessageWidgets(), 4);
    for (qsizetype i = 0; i < keys.size(); ++i) {
      QWidget* entry = rig.tab->entry(keys[i]);
      QVERIFY2(entry->isVisible(), qPrintable(keys[i]));
      if (i > 0) QVERIFY2(entry->y() > rig.tab->entry(keys[i - 1])->geometry().bottom(), qPrintable(keys[i]));
    }
  }

  // A long history shows its newest messages first and the older ones after, in order, at the end.
  void aLongHistoryComesNewestFirst() {
    Rig rig;
    QList<AiMessage> history;
    QStringList keys;
    // Builds 40 messages that alternate between user and assistant, with the key each one should
    // get.
    for (int i = 0; i < 40; ++i) {
      history.append(AiMessage{QStringLiteral("m%1").arg(i), i % 2 ? "assistant" : "user", "chat",
                               QStringLiteral("第 %1 条").arg(i), nullptr});
      keys.append(QStringLiteral("history:m%1").arg(i));
    }
    rig.api->histories[QStringLiteral("s1")] = history;
    rig.controller()->selectConversation(QStringLiteral("s1"));
    // Right after selection only the newest 12 entries (from m28) are shown. The older ones are
    // added in front later, and the view stays scrolled to the end.
    QCOMPARE(rig.tab->entryKeys(), keys.mid(28));
    QTRY_COMPARE(rig.tab->entryKeys(), keys);
    QTRY_COMPARE(rig.bar()->value(), rig.bar()->maximum());
  }

  // The reply as it streams, then sent whole again in one big step (the history after a resync), with a
  // code block and a list the stream had not brought: the bubble shows all of it at every moment, as the
  // text given whole would, in a narrow window and a wide one.
  void aReplySentWholeAgainShowsAll() {
    for (const int width : {1000, 600}) {
      Rig rig(account(), false, width);
      QVERIFY(rig.ask(QStringLiteral("磁盘怎么样？")));
      // Escaped line breaks inside the JSON become real newlines in the reply, so these two deltas
      // form a paragraph and a closed code block.
      rig.push(QStringLiteral("global_ai.text_delta"), delta(QStringLiteral("根分区用了 91%。\\n```\\ndf -h /")));
      rig.push(QStringLiteral("global_ai.text_delta"), delta(QStringLiteral("\\ndu -sh /var/log\\n```")));
      QVERIFY(rig.settles([&] { return rig.controller()->turn()->reply.endsWith(QStringLiteral("```")); }));
      QCOMPARE(rig.shownReply(), Rig::rendered(rig.controller()->turn()->reply));
      QString whole = rig.controller()->turn()->reply + QStringLiteral("\n\n可能的原因：\n");
      for (int i = 1; i <= 12; ++i) whole += QStringLiteral("%1. 原因 %1：日志没有轮转，临时文件没有清理\n").arg(i);
      whole += QStringLiteral("\n") + QString(600, u'长') + QStringLiteral("\n```\n") + QString(300, u'x') +
               QStringLiteral("\nls\n```");
      rig.api->histories[QStringLiteral("s1")] = {
          AiMessage{"q1", "user", "chat", QStringLiteral("磁盘怎么样？"), nullptr},
          AiMessage{"a1", "assistant", "chat", whole, nullptr}};
      // A replay gap makes the controller read the history, and its longer assistant message
      // replaces the streamed reply as a whole.
      rig.push(QStringLiteral("replay_gap"), QStringLiteral("{}"));
      QVERIFY(rig.settles([&] { return rig.controller()->turn()->reply == whole; }));
      QCoreApplication::processEvents();
      QList<std::pair<QString, QWidget*>> entries;
      for (const QString& key : rig.tab->entryKeys()) entries.append({key, rig.tab->entry(key)});
      const QStringList faults = visible_text::faults(entries);
      QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
      QWidget* reply = entries.last().second;
      QCOMPARE(rig.shownReply(), Rig::rendered(whole));
      // There are four views: the first paragraph, the first code block, the list with the long
      // paragraph, and the last code block.
      QVERIFY(reply->findChild<AiRichText*>()->views().size() == 4);
      QVERIFY(reply->height() > 600);
      // The big jump in height must not stop the view from following the newest text.
      QCOMPARE(rig.bar()->value(), rig.bar()->maximum());  // still following the end
    }
  }

  // Piece by piece, the bubble holds all the text it has so far after every delta, and shows it as the
  // same text given whole would: lines of a code block that grows, a list, a paragraph after them.
  void everyDeltaShowsWhole() {
    Rig rig(account(), false, 700);
    QVERIFY(rig.ask());
    const QString reply = QStringLiteral(
        "检查结果如下：\\n```\\nsystemctl restart app\\ndf -h /\\ndu -sh /var/log\\n```\\n可能的原因：\\n"
        "1. 日志没有轮转\\n2. 临时文件没有清理\\n\\n确认后我会执行上面的命令。");
    QString sent;
    // Pieces are 7 characters long. When a piece ends in a backslash, the next character is added
    // so that a `\\n` escape is never split across two events.
    for (qsizetype at = 0; at < reply.size(); at += 7) {
      QString piece = reply.mid(at, 7);
      // A piece never ends inside an escaped line break.
      while (piece.endsWith(u'\\') && at + piece.size() < reply.size()) piece += reply[at + piece.size()];
      // Moves `at` past any added characters. For a piece stretched to 8, `at` gains 1 here and 7
      // from the loop, so the next piece starts right after it.
      at += piece.size() - 7;
      sent += piece;
      rig.push(QStringLiteral("global_ai.text_delta"), delta(piece));
      // The reply text the controller should hold after this piece, with the escapes turned into
      // newlines.
      const QString decoded = QString(sent).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
      QVERIFY(rig.settles([&] { return rig.controller()->turn()->reply == decoded; }));
      QCoreApplication::processEvents();
      QList<std::pair<QString, QWidget*>> entries;
      for (const QString& key : rig.tab->entryKeys()) entries.append({key, rig.tab->entry(key)});
      const QStringList faults = visible_text::faults(entries);
      QVERIFY2(faults.isEmpty(),
               qPrintable(QStringLiteral("after %1 characters: ").arg(sent.size()) + faults.join(u'\n')));
      QCOMPARE(rig.shownReply(), Rig::rendered(decoded));
    }
    QVERIFY(rig.controller()->turn()->reply.endsWith(QStringLiteral("命令。")));
  }

  // A word wider than the bubble breaks inside itself, in every kind of text a reply holds.
  void aLongWordWrapsInAReply_data() {
    QTest::addColumn<QString>("reply");
    // One 900-character word with no break point, much wider than the 700 px window.
    const QString word(900, u'x');
    QTest::newRow("paragraph") << QStringLiteral("看这里：") + word;
    QTest::newRow("inline code") << QStringLiteral("路径 `") + word + QStringLiteral("` 太长");
    QTest::newRow("link") << QStringLiteral("见 [") + word + QStringLiteral("](https://example.invalid)");
    // The line break is written as a JSON escape, because the reply goes through `delta`
    // unchanged.
    QTest::newRow("list item") << QStringLiteral("- ") + word + QStringLiteral("\\n- 第二项");
    QTest::newRow("heading") << QStringLiteral("## ") + word;
  }
  void aLongWordWrapsInAReply() {
    QFETCH(QString, reply);
    Rig rig(account(), false, 700);
    QVERIFY(rig.ask());
    rig.push(QStringLiteral("global_ai.text_delta"), delta(reply));
    QVERIFY(rig.settles([&] { return rig.tab->entryKeys().last().endsWith(QStringLiteral(":reply")); }));
    QCoreApplication::processEvents();
    QList<std::pair<QString, QWidget*>> entries;
    for (const QString& key : rig.tab->entryKeys()) entries.append({key, rig.tab->entry(key)});
    const QStringList faults = visible_text::faults(entries);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    QWidget* bubble = entries.last().second;
    // The bubble stays within the window, and its height shows the word broke over several lines.
    QVERIFY(bubble->width() <= rig.window.width());
    QVERIFY(bubble->height() > 80);  // several lines, not one cut line
  }

  void aReplyWithoutStepsIsNotThinking() {
    Rig rig;
    QVERIFY(rig.ask());
    // Until something arrives, the turn ends with a thinking entry.
    QVERIFY(rig.tab->entryKeys().last().endsWith(QStringLiteral(":thinking")));
    rig.push(QStringLiteral("global_ai.text_delta"), delta(QStringLiteral("好的")));
    QVERIFY(rig.settles([&] { return rig.tab->entryKeys().last().endsWith(QStringLiteral(":reply")); }));
    // Once reply text arrives, the thinking entry is replaced, not kept beside the reply.
    for (const QString& key : rig.tab->entryKeys()) QVERIFY(!key.endsWith(QStringLiteral(":thinking")));
  }

  void followingTheNewest() {
    Rig rig(account(), false, 700);
    QVERIFY(rig.ask());
    QString text;
    // Sixty short paragraphs make the list taller than the window, so there is something to
    // scroll.
    for (int i = 0; i < 60; ++i) text += QStringLiteral("第 %1 行\\n\\n").arg(i);
    rig.push(QStringLiteral("global_ai.text_delta"), delta(text));
    QScrollBar* bar = rig.bar();
    QTRY_VERIFY(bar->maximum() > 400);
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(rig.tab->followsLatest());
    QVERIFY(!rig.latest()->isVisible());

    // The user scrolls up by more than 80 px: following stops and "回到最新" shows.
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    // One page step up puts the view at least followDistance away from the end, which stops
    // following and shows the back-to-latest button.
    QVERIFY(bar->maximum() - bar->value() >= AiMessageList::followDistance);
    QVERIFY(!rig.tab->followsLatest());
    QVERIFY(rig.latest()->isVisible());
    const int kept = bar->value();
    const int end = bar->maximum();
    rig.push(QStringLiteral("global_ai.text_delta"), delta(QStringLiteral("更多\\n\\n更多\\n\\n更多")));
    QTRY_VERIFY(rig.controller()->turn()->reply.endsWith(QStringLiteral("更多")));
    // Waits until the new text is laid out, then leaves a short pause for any late scroll before
    // checking that the position was kept.
    QTRY_VERIFY(bar->maximum() > end);  // the new lines are laid out
    QTest::qWait(20);
    QCOMPARE(bar->value(), kept);

    // "回到最新" jumps to the end and follows again.
    static_cast<QAbstractButton*>(rig.latest())->click();
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(rig.tab->followsLatest());
    QVERIFY(!rig.latest()->isVisible());

    // Up a little, then dragged back to within 80 px of the end: following without the button.
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    QVERIFY(!rig.tab->followsLatest());
    // Dragging the slider to 30 px from the end, inside followDistance, turns following back on
    // without the button.
    bar->setSliderDown(true);
    bar->setSliderPosition(bar->maximum() - 30);
    bar->setSliderDown(false);
    QVERIFY(rig.tab->followsLatest());
    QVERIFY(!rig.latest()->isVisible());
    rig.push(QStringLiteral("global_ai.text_delta"), delta(QStringLiteral("\\n\\n末尾")));
    QTRY_VERIFY(rig.controller()->turn()->reply.endsWith(QStringLiteral("末尾")));
    QTRY_COMPARE(bar->value(), bar->maximum());
  }

  void columnWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("column");
    // The column is at most 760 px wide and is centred. At 1000 px it starts at (1000 - 760) / 2 =
    // 120, and at 840 it starts at 40. Below 840 it takes the whole width.
    QTest::newRow("1000: 760, centred") << 1000 << 760;
    QTest::newRow("840: 760") << 840 << 760;
    QTest::newRow("839: the whole width") << 839 << 839;
  }
  void columnWidth() {
    QFETCH(int, width);
    QFETCH(int, column);
    Rig rig(account(), false, width);
    QTRY_COMPARE(rig.tab->width(), width);
    QWidget* shown = rig.tab->findChild<QWidget*>(QStringLiteral("conversationColumn"));
    QCOMPARE(shown->width(), column);
    QCOMPARE(shown->x(), (width - column) / 2);
  }

  void theSheetFollowsTheController() {
    Rig rig;
    QVERIFY(rig.ask());
    // The header's button is disabled while the turn runs; the sheet opened anyway follows the controller.
    QVERIFY(!rig.tab->findChild<QAbstractButton*>(QStringLiteral("conversationButton"))->isEnabled());
    // While a turn runs, the sheet lists both conversations but disables creation, each row and
    // each row's menu. An untitled conversation is named as such.
    auto* sheet = new AiConversationSheet(rig.tab, rig.controller());
    sheet->open();
    QTRY_VERIFY(sheet->isOnScreen());
    auto* create = sheet->findChild<QAbstractButton*>(QStringLiteral("newConversation"));
    const QList<QAbstractButton*> rows = sheet->findChildren<QAbstractButton*>(QStringLiteral("conversation"));
    QCOMPARE(rows.size(), 2);
    QVERIFY(!create->isEnabled());
    for (QAbstractButton* row : rows) {
      QVERIFY(!row->isEnabled());
      QVERIFY(!row->findChild<QToolButton*>(QStringLiteral("rowMenu"))->isEnabled());
    }
    QCOMPARE(rows[1]->accessibleName(), QStringLiteral("未命名会话"));

    // An error ends the turn, and the sheet already open follows the controller by enabling
    // everything again.
    rig.push(QStringLiteral("job.error"), QStringLiteral(R"({"message":"出错了"})"));
    QVERIFY(rig.settles([&] { return !rig.controller()->running(); }));
    QVERIFY(create->isEnabled());
    for (QAbstractButton* row : sheet->findChildren<QAbstractButton*>(QStringLiteral("conversation"))) {
      QVERIFY(row->isEnabled());
      QVERIFY(row->findChild<QToolButton*>(QStringLiteral("rowMenu"))->isEnabled());
    }
    sheet->reject();
  }

  void theSheetLeadsToTheController() {
    Rig rig;
    auto* button = rig.tab->findChild<QAbstractButton*>(QStringLiteral("conversationButton"));
    QVERIFY(button->isEnabled());
    // The header button shows the current conversation's title.
    QCOMPARE(button->text(), QStringLiteral("日常巡检"));

    // Choosing the current conversation selects it again.
    button->click();
    AiConversationSheet* sheet = nullptr;
    QTRY_VERIFY((sheet = rig.window.findChild<AiConversationSheet*>()) && sheet->isOnScreen());
    QVERIFY(sheet->height() > 0);
    // The sheet's panel is 65% of the sheet's height, truncated to whole pixels.
    QCOMPARE(sheet->findChild<QWidget*>(QStringLiteral("sheetPanel"))->height(), int(sheet->height() * 0.65));
    sheet->findChildren<QAbstractButton*>(QStringLiteral("conversation")).first()->click();
    // Choosing the current conversation still sends one select for s1.
    QTRY_COMPARE(rig.api->count(QStringLiteral("select")), 1);
    QCOMPARE(rig.api->calls.at(rig.api->calls.indexOf(QStringLiteral("select s1"))), QStringLiteral("select s1"));

    // "新建会话".
    QTRY_VERIFY(button->isEnabled());
    button->click();
    QTRY_VERIFY((sheet = rig.window.findChild<AiConversationSheet*>()) && sheet->isOnScreen());
    sheet->findChild<QAbstractButton*>(QStringLiteral("newConversation"))->click();
    QTRY_COMPARE(rig.api->count(QStringLiteral("create")), 1);
  }

  void theDialogs() {
    Rig rig;
    QPointer<GlobalAiController> controller = rig.controller();
    // An untitled conversation has an empty title.
    const AiConversation untitled{QStringLiteral("s2"), QString()};

    // Delete names an untitled conversation as such; "取消" sends nothing, "删除" deletes.
    rig.tab->remove(controller, untitled);
    ModalDialog* ask = nullptr;
    QTRY_VERIFY((ask = rig.window.findChild<ModalDialog*>(QStringLiteral("deleteConversationDialog"))) &&
                ask->isOnScreen());
    // The delete question names an untitled conversation "未命名会话". Cancelling sends nothing, and a
    // second request confirmed sends "remove s2".
    QCOMPARE(ask->textLabel()->text(), QStringLiteral("删除“未命名会话”？"));
    ask->findChild<QAbstractButton*>(QStringLiteral("cancel"))->click();
    QTest::qWait(10);
    QCOMPARE(rig.api->count(QStringLiteral("remove")), 0);
    rig.tab->remove(controller, untitled);
    QTRY_VERIFY((ask = rig.window.findChild<ModalDialog*>(QStringLiteral("deleteConversationDialog"))) &&
                ask->isOnScreen());
    ask->findChild<QAbstractButton*>(QStringLiteral("confirm"))->click();
    QTRY_COMPARE(rig.api->count(QStringLiteral("remove")), 1);
    QVERIFY(rig.api->calls.contains(QStringLiteral("remove s2")));

    // Rename: an empty field for an untitled one, 200 characters at most, the text as typed (even empty).
    rig.tab->rename(controller, untitled);
    AiRenameDialog* rename = nullptr;
    QTRY_VERIFY((rename = rig.window.findChild<AiRenameDialog*>()) && rename->isOnScreen());
    QVERIFY(rename->field()->text().isEmpty());
    QTRY_VERIFY(rename->field()->hasFocus());
    // Typing 250 characters is capped at 200, and the counter reads 200/200.
    QTest::keyClicks(rename->field(), QString(250, u'a'));
    QCOMPARE(rename->field()->text().size(), 200);
    QCOMPARE(rename->findChild<QLabel*>(QStringLiteral("counter"))->text(), QStringLiteral("200/200"));
    rename->field()->clear();
    // Return saves whatever the field holds, even empty, so the fake logs "rename s2 " with
    // nothing after the space.
    QTest::keyClick(rename->field(), Qt::Key_Return);
    QTRY_VERIFY(rig.api->calls.contains(QStringLiteral("rename s2 ")));

    rig.tab->rename(controller, AiConversation{QStringLiteral("s1"), QStringLiteral("日常巡检")});
    QTRY_VERIFY((rename = rig.window.findChild<AiRenameDialog*>()) && rename->isOnScreen());
    QCOMPARE(rename->field()->text(), QStringLiteral("日常巡检"));
    rename->findChild<QAbstractButton*>(QStringLiteral("cancel"))->click();
    QTest::qWait(10);
    // The second dialog is cancelled, so the count stays at the one rename sent above.
    QCOMPARE(rig.api->count(QStringLiteral("rename")), 1);
  }

  void aReplacedControllerDropsTheAnswer() {
    Rig rig;
    QPointer<GlobalAiController> controller = rig.controller();
    const std::shared_ptr<FakeAiCalls> firstCalls = rig.api;
    rig.tab->rename(controller, AiConversation{QStringLiteral("s1"), QStringLiteral("日常巡检")});
    AiRenameDialog* rename = nullptr;
    QTRY_VERIFY((rename = rig.window.findChild<AiRenameDialog*>()) && rename->isOnScreen());
    // The dialog was opened for the first controller. After the identity changes, its save reaches
    // neither the old controller nor the new one.
    rig.session.set(account("admin"));  // another identity: a new controller
    QCOMPARE(rig.built, 2);
    rename->findChild<QAbstractButton*>(QStringLiteral("save"))->click();
    QTest::qWait(20);
    QCOMPARE(firstCalls->count(QStringLiteral("rename")), 0);
    QCOMPARE(rig.api->count(QStringLiteral("rename")), 0);
  }

  void anotherConversationClearsTheComposer() {
    Rig rig;
    rig.composer()->setPlainText(QStringLiteral("写了一半"));
    // The selection finishes asynchronously, and once s2 is current the half-typed draft is gone.
    rig.controller()->selectConversation(QStringLiteral("s2"));
    rig.api->current = AiConversation{QStringLiteral("s2"), QString()};
    QTRY_COMPARE(rig.controller()->conversationId(), QStringLiteral("s2"));
    QVERIFY(rig.composer()->toPlainText().isEmpty());
  }

  // The window minimised pauses following the job, shown again resumes it; focus alone does neither.
  void theWindowPausesAndResumes() {
    Rig rig;
    QVERIFY(rig.ask());
    const int opened = rig.stream->opened.size();
    // Moving activation to another window and back neither closes nor reopens the stream.
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    QCoreApplication::processEvents();
    rig.window.activateWindow();
    QCoreApplication::processEvents();
    QVERIFY(rig.stream->isOpen());
    QCOMPARE(rig.stream->opened.size(), opened);

    // Minimising closes the stream. Restoring checks the job again and then opens the stream
    // exactly once more.
    rig.window.showMinimized();
    QTRY_VERIFY(!rig.stream->isOpen());
    const int checks = rig.api->count(QStringLiteral("job"));
    rig.window.showNormal();
    QTRY_VERIFY(rig.api->count(QStringLiteral("job")) > checks);
    QTRY_VERIFY(rig.stream->isOpen());
    QCOMPARE(rig.stream->opened.size(), opened + 1);
  }

  void approvalsReachTheController() {
    Rig rig;
    QVERIFY(rig.ask());
    rig.push(QStringLiteral("global_ai.confirmation_required"), approvalJson(QStringLiteral("ap-1")));
    QVERIFY(rig.settles([&] { return rig.tab->entry(QStringLiteral("approval:ap-1")) != nullptr; }));
    QWidget* card = rig.tab->entry(QStringLiteral("approval:ap-1"));
    QAbstractButton* run = nullptr;
    // The run button is found by its text, and the test waits until it is enabled before clicking.
    for (QAbstractButton* b : card->findChildren<QAbstractButton*>()) {
      if (b->text() == QStringLiteral("执行")) run = b;
    }
    QVERIFY(run);
    QTRY_VERIFY(run->isEnabled());
    run->click();
    // The fake logs a confirmation as "confirm", the job, the approval id and the answer.
    QTRY_VERIFY(rig.api->calls.contains(QStringLiteral("confirm j1 ap-1 true")));
  }

  // Tab goes through the tab in reading order, every stop showing the focus: while a turn waits for
  // approval (the header is disabled then) its cards come before the composer and its button; once it
  // has ended, the header leads.
  void keyboardFollowsReadingOrder() {
    Rig rig;
    rig.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&rig.window));
    QVERIFY(rig.ask());
    rig.push(QStringLiteral("global_ai.card"), kCard);
    rig.push(QStringLiteral("global_ai.confirmation_required"), approvalJson(QStringLiteral("ap-1")));
    QVERIFY(rig.settles([&] { return rig.tab->entry(QStringLiteral("approval:ap-1")) != nullptr; }));
    rig.push(QStringLiteral("global_ai.text_delta"), delta(QStringLiteral("确认后执行。")));
    QVERIFY(rig.settles([&] { return rig.tab->entryKeys().last().endsWith(QStringLiteral(":reply")); }));
    rig.composer()->setPlainText(QStringLiteral("还有别的吗"));
    QCoreApplication::processEvents();
    // Walks the tab chain from `from`, names each stop without the part of its name from the first
    // "(" on, and compares the names with `expected`. It also requires `keyboardProblems` to find
    // nothing along the chain.
    const auto walk = [&](QWidget* from, const QStringList& expected) {
      QVERIFY(from && from->isEnabled());
      const QList<QWidget*> chain = tabChain(rig.tab, from);
      QStringList names;
      for (QWidget* w : chain) names.append(widgetName(w).section(u'(', 0, 0));
      QCOMPARE(names, expected);
      const QStringList problems = keyboardProblems(chain, rig.tab);
      QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
    };
    QWidget* command = rig.tab->entry(QStringLiteral("approval:ap-1"))->findChild<AiCommandBox*>();
    // While the approval waits, the header is disabled, so Tab goes from the command box through
    // the card's two buttons to the composer and the send button.
    walk(command, {QStringLiteral("AiCommandBox"), QStringLiteral("TextButton"), QStringLiteral("TextButton"),
                   QStringLiteral("composer"), QStringLiteral("sendButton")});

    // After the error ends the turn, the header leads and the command box is still reachable, but
    // the card's two buttons are no longer in the chain.
    rig.push(QStringLiteral("job.error"), QStringLiteral(R"({"message":"出错了"})"));
    QVERIFY(rig.settles([&] { return !rig.controller()->running(); }));
    QCoreApplication::processEvents();
    QVERIFY(rig.action()->isEnabled());
    walk(rig.tab->findChild<QWidget*>(QStringLiteral("conversationButton")),
         {QStringLiteral("conversationButton"), QStringLiteral("yoloSwitch"), QStringLiteral("AiCommandBox"),
          QStringLiteral("composer"), QStringLiteral("sendButton")});
  }
};

// QTEST_MAIN makes the QApplication that `initTestCase` and every widget in these tests need.
QTEST_MAIN(AiTabTest)
#include "test_ai_tab.moc"
