/*
 * Tests the assistant's card widgets: the data cards that AiDataCardView builds from parsed JSON
 * (renewals, unlock comparison, load trend), the approval card AiConfirmationCard, and
 * AiCardSurface's ownership of its child. Fixtures are written as JSON text or boost::json
 * objects, parsed into shared card or approval pointers, and handed to a view. Small helpers then
 * find visible labels and buttons by their text, after letting the event loop place newly added
 * widgets. Approval cards get a ManualClock fixed at kNow and ManualTicks, so a test moves time
 * and fires ticks itself. main puts the process in a zone with daylight saving before QApplication
 * exists, so the date tests see 23- and 25-hour days.
 */
#include "ui/assistant/ai_card_surface.h"
#include "ui/assistant/ai_confirmation_card.h"
#include "ui/assistant/ai_data_card_view.h"

#include "support/manual_clock.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "ui/detail/charts.h"
#include "ui/widgets/tick_source.h"

#include <boost/json.hpp>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <ctime>

using namespace std::chrono_literals;

namespace {

// Parses with the card id "c1"; a fixture that fails to parse stops the whole run with qFatal
// instead of handing a null card to a view that would then be dereferenced.
AiCardPointer cardOf(const std::string& json) {
  AiCardPointer card = AiCard::parse(boost::json::parse(json), QStringLiteral("c1"));
  if (!card) qFatal("test card does not parse: %s", json.c_str());
  return card;
}

// A renewals card of `n` items, due in 20, 21, ... days.
std::string renewalsJson(int n, int more = 0) {
  // count is set to n, so the view's count line reads "n 台"; `more` is passed through unchanged.
  // For example, n = 2 gives node-0 due in 20 days and node-1 due in 21, each priced 5 USD.
  boost::json::array items;
  for (int i = 0; i < n; ++i)
    items.push_back({{"name", "node-" + std::to_string(i)}, {"daysLeft", 20 + i}, {"amount", 5}, {"currency", "USD"}});
  return boost::json::serialize(
      boost::json::object{{"v", 1}, {"kind", "renewals"}, {"items", items}, {"count", n}, {"more", more}});
}

// Widgets added to a shown parent appear from the event loop.
QStringList labelTexts(const QWidget& root) {
  QCoreApplication::processEvents();
  QStringList out;
  // isVisibleTo(&root) asks whether the label would show if root were shown, so this also works on
  // cards that are never shown, and it skips labels hidden by any ancestor below root.
  for (const QLabel* label : root.findChildren<QLabel*>())
    if (label->isVisibleTo(&root) && !label->text().isEmpty()) out.append(label->text());
  return out;
}

// Returns the first visible label whose text matches exactly, or nullptr. Tests use the result
// both as a check and as the widget whose colour or accessible name they read.
const QLabel* labelWith(const QWidget& root, const QString& text) {
  QCoreApplication::processEvents();
  for (const QLabel* label : root.findChildren<QLabel*>())
    if (label->isVisibleTo(&root) && label->text() == text) return label;
  return nullptr;
}

// Matches on a prefix and does no visibility check and no event processing, so a hidden button can
// be returned; callers that care test isVisibleTo themselves. "不执行" does not start with "执行", so
// the two approval buttons are never confused.
QPushButton* buttonWith(const QWidget& root, const QString& prefix) {
  for (QPushButton* b : root.findChildren<QPushButton*>())
    if (b->text().startsWith(prefix)) return b;
  return nullptr;
}

// Reads the WindowText role of the palette, so these checks only see colours set through the
// palette and not colours set by style sheets.
QRgb colourOf(const QWidget* w) { return w->palette().color(QPalette::WindowText).rgba(); }

// Counts labels whose object name is "badge" and that are visible to root; each bool adds 0 or 1.
int badgeCount(const QWidget& root) {
  QCoreApplication::processEvents();
  int n = 0;
  for (const QLabel* label : root.findChildren<QLabel*>(QStringLiteral("badge"))) n += label->isVisibleTo(&root);
  return n;
}

AiApprovalPointer approvalOf(boost::json::object extra, const QDateTime& expiresAt) {
  // The base approval targets one server and expires at the given instant in epoch milliseconds;
  // keys in `extra` are copied over it afterwards, so a test can replace command, targetSids or
  // targetLabels, or add title or riskLevel.
  boost::json::object o{{"approvalId", "a1"},
                        {"command", "systemctl restart nginx"},
                        {"commandHash", "h1"},
                        {"targetSids", boost::json::array{"s1"}},
                        {"targetLabels", boost::json::array{"东京"}},
                        {"expiresAt", expiresAt.toMSecsSinceEpoch()}};
  for (const auto& kv : extra) o[kv.key()] = kv.value();
  AiApprovalPointer a = AiApproval::parse(o);
  if (!a) qFatal("test approval does not parse");
  return a;
}

// Shared start time for the approval tests: each ManualClock begins here, so an approval's time
// left is just the offset added to kNow.
const QDateTime kNow(QDate(2026, 5, 20), QTime(12, 0));

}  // namespace

class AiCardsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The rows pin the money format: currency codes match without regard to case ("usd", "Hkd",
  // "eur") and become a symbol prefix; an unlisted code is appended as written; amounts get two
  // decimals with rounding (99.999 gives ¥100.00); a minus sign follows the symbol; no amount
  // gives the price-missing text; an empty currency gives the bare number.
  void money_data() {
    QTest::addColumn<std::optional<double>>("amount");
    QTest::addColumn<QString>("currency");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unlisted, case kept") << std::optional(1.5) << "btc"
                                         << "1.50 btc";
    QTest::newRow("usd lower case") << std::optional(1.5) << "usd"
                                    << "$1.50";
    QTest::newRow("no amount") << std::optional<double>() << "USD"
                               << "未填价格";
    QTest::newRow("no currency") << std::optional(12.0) << ""
                                 << "12.00";
    QTest::newRow("CNY") << std::optional(99.999) << "CNY"
                         << "¥100.00";
    QTest::newRow("HKD") << std::optional(3.0) << "Hkd"
                         << "HK$3.00";
    QTest::newRow("JPY") << std::optional(1200.0) << "JPY"
                         << "JP¥1200.00";
    QTest::newRow("EUR, GBP") << std::optional(0.5) << "eur"
                              << "€0.50";
    QTest::newRow("GBP") << std::optional(-2.0) << "GBP"
                         << "£-2.00";
  }
  void money() {
    QFETCH(std::optional<double>, amount);
    QFETCH(QString, currency);
    QFETCH(QString, expected);
    QCOMPARE(ai_cards::money(amount, currency), expected);
  }

  // Status is compared exactly, so "OK" counts as unchecked. A region is used only when it is a
  // string, and then upper-cased ("jp" becomes "JP"); a numeric region falls back to the tick.
  // Colours are given as ARGB words and compared as QRgb.
  void cellRule_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint>("colour");
    QTest::addColumn<QString>("accessible");
    QTest::newRow("ok with region") << R"({"status":"ok","region":"jp"})"
                                    << "JP" << 0xFF30D158u << "可用，地区 JP";
    QTest::newRow("ok without region") << R"({"status":"ok"})"
                                       << "✓" << 0xFF30D158u << "可用";
    QTest::newRow("ok, region not text") << R"({"status":"ok","region":5})"
                                         << "✓" << 0xFF30D158u << "可用";
    QTest::newRow("no") << R"({"status":"no","region":"us"})"
                        << "✕" << 0xFFFF453Au << "不能用";
    QTest::newRow("OK is unchecked") << R"({"status":"OK","region":"jp"})"
                                     << "—" << 0xFF6E6E73u << "未检测";
    QTest::newRow("missing status") << R"({})"
                                    << "—" << 0xFF6E6E73u << "未检测";
  }
  void cellRule() {
    QFETCH(QString, json);
    QFETCH(QString, text);
    QFETCH(uint, colour);
    QFETCH(QString, accessible);
    const ai_cards::CellLook look = ai_cards::cell(boost::json::parse(json.toStdString()).as_object());
    QCOMPARE(look.text, text);
    QCOMPARE(look.color, QRgb(colour));
    QCOMPARE(look.accessibleName, accessible);
  }

  // The table itself: a header per column, missing cells unchecked, extra cells left out, the counts line.
  void unlockTable() {
    // Three column labels, one of them empty and one looking like markup; the first row has a
    // single cell for three columns, and the second row has four cells, one more than the columns.
    AiDataCardView view(
        cardOf(R"({"v":1,"kind":"unlock_compare","columns":[{"label":"Netflix"},{"label":""},{"label":"<b>x</b>"}],
        "rows":[{"name":"东京-01","ok":4,"total":9,"best":true,"cells":[{"status":"ok","region":"jp"}]},
                {"name":"洛杉矶","ok":1,"total":2,"cells":[{"status":"no"},{"status":"ok"},{"status":"x"},{"status":"ok","region":"zz"}]}],
        "note":"备注"})"));
    view.resize(320, 400);
    view.show();
    const QStringList texts = labelTexts(view);
    QVERIFY(texts.contains(QStringLiteral("节点")));
    QVERIFY(texts.contains(QStringLiteral("Netflix")));
    QVERIFY(texts.contains(QStringLiteral("<b>x</b>")));  // shown as the text it is
    QVERIFY(texts.contains(QStringLiteral("4/9 项可用")));
    QVERIFY(texts.contains(QStringLiteral("备注")));
    QCOMPARE(texts.count(QStringLiteral("—")), 3);  // two missing cells of the first row, "x" of the second
    QCOMPARE(texts.count(QStringLiteral("JP")), 1);
    QCOMPARE(texts.count(QStringLiteral("✓")), 1);
    QVERIFY(!texts.contains(QStringLiteral("ZZ")));  // more cells than columns: the extra one is not shown
    QCOMPARE(labelWith(view, QStringLiteral("JP"))->accessibleName(), QStringLiteral("可用，地区 JP"));
    // Only the first row carries "best": true, so exactly one widget may have the recommended
    // accessible name.
    int recommended = 0;
    for (const QWidget* w : view.findChildren<QWidget*>()) recommended += w->accessibleName() == u"推荐";
    QCOMPARE(recommended, 1);
    // Every label uses plain text, which is why the column label "<b>x</b>" is found above as
    // literal text.
    for (const QLabel* label : view.findChildren<QLabel*>()) QCOMPARE(label->textFormat(), Qt::PlainText);

    // Wider than the card: it scrolls sideways, and the bar has room of its own under the rows.
    auto* scroll = view.findChild<QScrollArea*>();
    QVERIFY(scroll);
    // At 160 px wide the three-column table no longer fits, which forces horizontal scrolling.
    view.resize(160, 400);
    QApplication::processEvents();
    QVERIFY(scroll->widget()->width() > scroll->viewport()->width());
    QVERIFY(scroll->horizontalScrollBar()->maximum() > 0);
    QCOMPARE(scroll->viewport()->height(), scroll->height() - scroll->horizontalScrollBar()->height());
    // The viewport is at least as tall as the table, so the table needs no vertical scrolling once
    // the horizontal bar has taken its own strip.
    QVERIFY(scroll->viewport()->height() >= scroll->widget()->height());

    // The card again while the table is on screen, as a history refresh brings it: every cell shows and
    // the view is as tall as the table.
    view.resize(600, 400);
    // Same kind as before, so the body is updated in place; the second row now has one cell for
    // two columns, which leaves one missing cell.
    view.setCard(cardOf(R"({"v":1,"kind":"unlock_compare","columns":[{"label":"Netflix"},{"label":"Disney+"}],
        "rows":[{"name":"东京-01","ok":1,"total":2,"cells":[{"status":"ok","region":"jp"},{"status":"no"}]},
                {"name":"香港-02","ok":1,"total":2,"cells":[{"status":"ok"}]}]})"));
    // Two passes, so that layout requests posted while the first pass runs are handled before the
    // geometry is checked.
    QApplication::processEvents();
    QApplication::processEvents();
    // A label left at zero size or hidden after the in-place update fails here, and the failure
    // message names its text.
    for (const QLabel* label : scroll->widget()->findChildren<QLabel*>())
      QVERIFY2(label->isVisible() && label->height() > 0 && label->width() > 0, qPrintable(label->text()));
    QVERIFY(scroll->viewport()->height() >= scroll->widget()->sizeHint().height());
  }

  // Days are calendar days in local time, not 24-hour spans: the same date gives the today prefix,
  // the previous date gives the yesterday prefix, and any other date, including tomorrow, gives
  // month and day without leading zeros; the time always has two digits per field.
  void checked_data() {
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("expected");
    const QDateTime now(QDate(2026, 5, 20), QTime(8, 30));
    QTest::newRow("today") << now << QDateTime(QDate(2026, 5, 20), QTime(0, 0)) << "今天 00:00";
    QTest::newRow("yesterday 23:59") << now << QDateTime(QDate(2026, 5, 19), QTime(23, 59)) << "昨天 23:59";
    QTest::newRow("yesterday 00:00") << now << QDateTime(QDate(2026, 5, 19), QTime(0, 0)) << "昨天 00:00";
    QTest::newRow("two days ago") << now << QDateTime(QDate(2026, 5, 18), QTime(23, 59)) << "5月18日 23:59";
    QTest::newRow("no leading zeros") << now << QDateTime(QDate(2026, 3, 7), QTime(9, 5)) << "3月7日 09:05";
    QTest::newRow("tomorrow") << now << QDateTime(QDate(2026, 5, 21), QTime(1, 0)) << "5月21日 01:00";
    // New York: the clocks went forward on 8 March 2026, so that day had 23 hours; midnight of the 9th
    // minus 86,400 s is the evening of the 7th.
    const QDateTime afterSpring(QDate(2026, 3, 9), QTime(10, 0));
    QTest::newRow("after spring forward, yesterday")
        << afterSpring << QDateTime(QDate(2026, 3, 8), QTime(23, 59)) << "昨天 23:59";
    QTest::newRow("after spring forward, early yesterday")
        << afterSpring << QDateTime(QDate(2026, 3, 8), QTime(0, 30)) << "昨天 00:30";
    // From 23:30 on 7 March to 10:00 on 9 March is only 33.5 hours (0.5 + 23 + 10, since the 8th
    // is 23 hours long), yet it is two calendar days back and so gets the date form.
    QTest::newRow("after spring forward, two days")
        << afterSpring << QDateTime(QDate(2026, 3, 7), QTime(23, 30)) << "3月7日 23:30";
    const QDateTime afterFall(QDate(2026, 11, 2), QTime(0, 10));
    // 1 November is 25 hours long here, so 00:05 on the 1st is 25 h 05 min before 00:10 on the 2nd
    // and is still yesterday.
    QTest::newRow("after fall back, yesterday")
        << afterFall << QDateTime(QDate(2026, 11, 1), QTime(0, 5)) << "昨天 00:05";
    QTest::newRow("after fall back, two days")
        << afterFall << QDateTime(QDate(2026, 10, 31), QTime(23, 55)) << "10月31日 23:55";
    // After the switch New York is UTC−4, so 03:59 UTC on the 9th is 23:59 local on the 8th, which
    // is yesterday.
    QTest::newRow("UTC instant shown in local time")
        << afterSpring << QDateTime(QDate(2026, 3, 9), QTime(3, 59), Qt::UTC) << "昨天 23:59";
  }
  void checked() {
    QFETCH(QDateTime, now);
    QFETCH(QDateTime, time);
    QFETCH(QString, expected);
    QCOMPARE(ai_cards::checked(time, now), expected);
  }

  // Four items show before the list folds; the toggle names how many are hidden, so 5 items gives
  // 1 and 6 gives 2.
  void renewalsToggle_data() {
    QTest::addColumn<int>("items");
    QTest::addColumn<QString>("toggle");
    QTest::newRow("4: no toggle") << 4 << "";
    QTest::newRow("5") << 5 << "展开其余 1 台";
    QTest::newRow("6") << 6 << "展开其余 2 台";
  }
  void renewalsToggle() {
    QFETCH(int, items);
    QFETCH(QString, toggle);
    AiDataCardView view(cardOf(renewalsJson(items)));
    view.resize(360, 600);
    view.show();
    // renewalsJson sets count to the item count, so the count line always matches `items` here.
    QVERIFY(labelWith(view, QStringLiteral("%1 台").arg(items)));
    QCOMPARE(badgeCount(view), std::min(items, 4));
    // With no toggle expected, the search uses the generic prefix; passing means there is no such
    // button or it is hidden.
    QPushButton* button = buttonWith(view, toggle.isEmpty() ? QStringLiteral("展开") : toggle);
    if (toggle.isEmpty()) {
      QVERIFY(!button || !button->isVisibleTo(&view));
      return;
    }
    QVERIFY(button && button->isVisibleTo(&view));
    QCOMPARE(button->text(), toggle);
    // Space on the focused button activates it, so this checks the toggle works from the keyboard.
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    QCOMPARE(badgeCount(view), items);
    QCOMPARE(button->text(), QStringLiteral("收起"));
    QVERIFY(labelWith(view, QStringLiteral("node-%1").arg(items - 1)));
    QVERIFY(button->hasFocus());  // the button stays, so the keyboard can fold the list again

    // A new card object for the same view keeps the list open; the same pointer changes nothing.
    view.setCard(cardOf(renewalsJson(items)));
    QCOMPARE(badgeCount(view), items);
    // A click folds the list back to four badges and restores the original toggle text.
    button->click();
    QCOMPARE(badgeCount(view), 4);
    QCOMPARE(button->text(), toggle);
  }

  // The rows give the badge thresholds: 10 and 0 days left use one colour, 11 days uses another,
  // and an overdue item shows the absolute day count with a different unit and a date line saying
  // it has already expired.
  void renewalBadge_data() {
    QTest::addColumn<int>("daysLeft");
    QTest::addColumn<bool>("overdue");
    QTest::addColumn<QString>("number");
    QTest::addColumn<uint>("colour");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("dateLine");
    QTest::newRow("10 days: orange") << 10 << false << "10" << 0xFFFF9F0Au << "天"
                                     << "3月7日到期 · 月付";
    QTest::newRow("11 days: white") << 11 << false << "11" << 0xFFFFFFFFu << "天"
                                    << "3月7日到期 · 月付";
    QTest::newRow("0 days: orange") << 0 << false << "0" << 0xFFFF9F0Au << "天"
                                    << "3月7日到期 · 月付";
    QTest::newRow("overdue 3 days: red") << -3 << true << "3" << 0xFFFF453Au << "天前"
                                         << "3月7日已到期 · 月付";
  }
  void renewalBadge() {
    QFETCH(int, daysLeft);
    QFETCH(bool, overdue);
    QFETCH(QString, number);
    QFETCH(uint, colour);
    QFETCH(QString, unit);
    QFETCH(QString, dateLine);
    // The tag looks like markup and must be shown literally; dueAt has no zone, so its local date
    // is 7 March; the totals array is empty.
    boost::json::object item{{"name", "n"},     {"daysLeft", daysLeft}, {"overdue", overdue},
                             {"cycle", "月付"}, {"tag", "<i>涨价</i>"}, {"dueAt", "2026-03-07T10:00:00"},
                             {"amount", 12.5},  {"currency", "usd"}};
    AiDataCardView view(cardOf(boost::json::serialize(boost::json::object{
        {"v", 1}, {"kind", "renewals"}, {"items", boost::json::array{item}}, {"totals", boost::json::array{}}})));
    view.show();
    const QLabel* badge = view.findChild<QLabel*>(QStringLiteral("badge"));
    QVERIFY(badge);
    QCOMPARE(badge->text(), number);
    QCOMPARE(colourOf(badge), QRgb(colour));
    QVERIFY(labelWith(view, unit));
    QVERIFY(labelWith(view, dateLine));
    QVERIFY(labelWith(view, QStringLiteral("<i>涨价</i>")));
    // The tag colour is the same as the overdue colour, here on an item that is not overdue at
    // all.
    QCOMPARE(colourOf(labelWith(view, QStringLiteral("<i>涨价</i>"))), QRgb(0xFFFF453A));
    QVERIFY(!labelWith(view, QStringLiteral("合计")));  // no totals, no totals row
  }

  // The due date is the one the panel wrote, whatever zone the text names and whatever the machine's is
  // (this program runs in New York); a text without a zone and a number are local times.
  void dueDateAsWritten_data() {
    // The date comes from the text's own fields, not from the machine's zone:
    // "2026-03-08T02:30:00Z" is 21:30 on 7 March in New York but shows 8 March; 23:30 at −09:00 is
    // 03:30 on the 8th in New York but shows 7 March; 00:30 at +08:00 is 11:30 on the 7th in New
    // York but shows 8 March.
    QTest::addColumn<QString>("dueAt");
    QTest::addColumn<QString>("line");
    QTest::newRow("UTC, the next day in UTC") << "2026-03-08T02:30:00Z"
                                              << "3月8日到期";
    QTest::newRow("an offset west of New York") << "2026-03-07T23:30:00-09:00"
                                                << "3月7日到期";
    QTest::newRow("an offset east") << "2026-03-08T00:30:00+08:00"
                                    << "3月8日到期";
    QTest::newRow("no zone") << "2026-03-07T23:30:00"
                             << "3月7日到期";
    QTest::newRow("a date") << "2026-03-07"
                            << "3月7日到期";
    // New York's clocks skip from 02:00 to 03:00 on 8 March 2026 and repeat 01:00 to 02:00 on 1 November.
    QTest::newRow("no zone, in the hour skipped") << "2026-03-08T02:30:00"
                                                  << "3月8日到期";
    QTest::newRow("no zone, before the hour skipped") << "2026-03-08T01:30:00"
                                                      << "3月8日到期";
    QTest::newRow("no zone, in the hour repeated") << "2026-11-01T01:30:00"
                                                   << "11月1日到期";
  }
  void dueDateAsWritten() {
    QFETCH(QString, dueAt);
    QFETCH(QString, line);
    const boost::json::object item{{"name", "n"}, {"daysLeft", 3}, {"dueAt", dueAt.toStdString()}};
    AiDataCardView view(cardOf(boost::json::serialize(
        boost::json::object{{"v", 1}, {"kind", "renewals"}, {"items", boost::json::array{item}}})));
    view.show();
    // On failure the message lists every visible label text joined by '|'.
    QVERIFY2(labelWith(view, line), qPrintable(labelTexts(view).join(u'|')));
  }

  void renewalsEmptyTotalsAndMore() {
    // The first total is valid and gives $12.00. The second has a non-numeric amount and a numeric
    // currency, and the third has no amount, so both give the price-missing text (counted as 2).
    // "more": 3 adds the pointer to the web calendar.
    AiDataCardView view(cardOf(R"({"v":1,"kind":"renewals","items":[],"count":0,"empty":"近期没有要续费的服务器",
        "totals":[{"amount":12,"currency":"usd"},{"amount":"x","currency":5},{"currency":"CNY"}],"totalLabel":"合计","more":3})"));
    view.show();
    const QStringList texts = labelTexts(view);
    QVERIFY(texts.contains(QStringLiteral("0 台")));
    QVERIFY(texts.contains(QStringLiteral("近期没有要续费的服务器")));
    QVERIFY(texts.contains(QStringLiteral("合计")));
    QVERIFY(texts.contains(QStringLiteral("$12.00")));
    QCOMPARE(texts.count(QStringLiteral("未填价格")), 2);
    QVERIFY(texts.contains(QStringLiteral("另有 3 台，完整清单在网页的续费日历")));
  }

  // The series read the card's points: a missing CPU value leaves the point out of the CPU line
  // instead of drawing it at 0.
  void loadChart() {
    // The second point has no cpu and the third has no mem, so each series has one point to leave
    // out.
    AiDataCardView view(
        cardOf(R"({"v":1,"kind":"load_trend","name":"东京-01","from":"2026-05-19T08:00:00","to":"2026-05-20T08:00:00",
        "points":[{"ts":"2026-05-20T08:00:00","cpu":12.4,"mem":40},{"ts":"2026-05-20T09:00:00","mem":41},
                  {"ts":"2026-05-20T10:00:00","cpu":30}]})"));
    view.show();
    const auto* chart = view.findChild<TrendLineChart*>();
    QVERIFY(chart);
    const TrendLineChart::Options& o = chart->options();
    QCOMPARE(o.points.size(), 3);
    QCOMPARE(o.series.size(), 2);
    QCOMPARE(o.series[0].label, QStringLiteral("CPU"));
    QCOMPARE(o.series[1].label, QStringLiteral("内存"));
    QCOMPARE(o.series[1].color.rgba(), QRgb(0xFF8E8E93));
    // valueOf gives each series its own optional value per point; point 1 has a plain value of 0,
    // but the CPU series reports nullopt for it, so the chart must use valueOf and not value.
    QCOMPARE(o.series[0].valueOf(o.points[0], 0), std::optional(12.4));
    QCOMPARE(o.series[0].valueOf(o.points[1], 1), std::nullopt);
    QCOMPARE(o.points[1].value, 0.0);
    QCOMPARE(o.series[1].valueOf(o.points[2], 2), std::nullopt);
    // Values are shown as whole percent (12.4 gives "12%"), and the y axis stops at 100.
    QCOMPARE(o.valueFormat(12.4), QStringLiteral("12%"));
    QCOMPARE(o.timeFormat(QDateTime(QDate(2026, 5, 20), QTime(9, 5))), QStringLiteral("09:05"));
    QCOMPARE(o.maxY, std::optional(100.0));
    QCOMPARE(o.height, 150.0);
    QCOMPARE(o.emptyText, QStringLiteral("暂无数据"));
    QVERIFY(labelWith(view, QStringLiteral("东京-01")));
    // The range line joins from and to, each written as month, day and hour:minute.
    QVERIFY(labelWith(view, QStringLiteral("5月19日 08:00 – 5月20日 08:00")));
  }

  // A view changes its body in place for a card of the same kind, and builds another for another kind.
  void setCardKinds() {
    // Passing the card the view already holds leaves card() as it is; a card of another kind
    // replaces the body, so the renewals count line and badges go.
    AiDataCardView view(cardOf(renewalsJson(2)));
    const AiCardPointer first = view.card();
    view.setCard(first);
    QCOMPARE(view.card(), first);
    view.setCard(cardOf(R"({"v":1,"kind":"unlock_compare","rows":[{"name":"a","ok":1,"total":1}]})"));
    QCOMPARE(view.card()->kind, AiCardKind::unlock);
    QVERIFY(labelWith(view, QStringLiteral("流媒体解锁对比")));
    QVERIFY(!labelWith(view, QStringLiteral("2 台")));
    QCOMPARE(badgeCount(view), 0);
  }

  // Seconds round up: 1200 ms shows 2 and 1 ms shows 1, while exactly 1000 ms shows 1. Twenty days
  // (1,728,000 s) shows the 999999 cap. At or past expiry the expired line appears and both
  // buttons go off.
  void countdown_data() {
    QTest::addColumn<qint64>("msLeft");
    QTest::addColumn<QString>("line");
    QTest::newRow("1.2 s") << qint64(1200) << "剩余 2 秒";
    QTest::newRow("1 ms") << qint64(1) << "剩余 1 秒";
    QTest::newRow("exactly 1 s") << qint64(1000) << "剩余 1 秒";
    QTest::newRow("20 days") << qint64(20) * 86'400'000 << "剩余 999999 秒";
    QTest::newRow("at expiry") << qint64(0) << "确认已过期，请重新发起操作";
    QTest::newRow("past expiry") << qint64(-5000) << "确认已过期，请重新发起操作";
  }
  void countdown() {
    QFETCH(qint64, msLeft);
    QFETCH(QString, line);
    ManualClock clock(kNow);
    ManualTicks ticks;
    AiConfirmationCard card(
        approvalOf({}, kNow.addMSecs(msLeft)), [](bool) {}, true, nullptr, &clock, &ticks);
    QVERIFY(labelWith(card, line));
    QCOMPARE(buttonWith(card, QStringLiteral("执行"))->isEnabled(), msLeft > 0);
    QCOMPARE(buttonWith(card, QStringLiteral("不执行"))->isEnabled(), msLeft > 0);
  }

  // Each tick renews the line; once expired the buttons go off; the ticker runs as long as the card.
  void tickerRenewsAndStops() {
    ManualClock clock(kNow);
    ManualTicks ticks;
    // Created on the heap so the test can delete it and watch its tick subscription end. 2500 ms
    // left rounds up to 3 s; one second later 1500 ms gives 2 s; two more seconds give −500 ms,
    // which is expired.
    auto* card = new AiConfirmationCard(
        approvalOf({}, kNow.addMSecs(2500)), [](bool) {}, true, nullptr, &clock, &ticks);
    QVERIFY(labelWith(*card, QStringLiteral("剩余 3 秒")));
    // running(1s) counts the active one-second subscriptions: one while the card lives, even after
    // expiry, and zero after delete.
    QCOMPARE(ticks.running(1s), 1);
    clock.advance(1s);
    ticks.fire(1s);
    QVERIFY(labelWith(*card, QStringLiteral("剩余 2 秒")));
    clock.advance(2s);
    ticks.fire(1s);
    QVERIFY(labelWith(*card, QStringLiteral("确认已过期，请重新发起操作")));
    QVERIFY(!buttonWith(*card, QStringLiteral("执行"))->isEnabled());
    QCOMPARE(ticks.running(1s), 1);  // keeps running after expiry
    delete card;
    QCOMPARE(ticks.running(1s), 0);
  }

  // Risk level is matched without regard to case for high and low; any other value, "critical"
  // included, or no value gives the medium label and colour.
  void riskAtTheCard_data() {
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("label");
    QTest::addColumn<uint>("colour");
    QTest::newRow("HIGH") << "HIGH"
                          << "高风险" << 0xFFFF453Au;
    QTest::newRow("high") << "high"
                          << "高风险" << 0xFFFF453Au;
    QTest::newRow("Low") << "Low"
                         << "低风险" << 0xFF8E8E93u;
    QTest::newRow("critical") << "critical"
                              << "中风险" << 0xFFFF9F0Au;
    QTest::newRow("missing") << ""
                             << "中风险" << 0xFFFF9F0Au;
  }
  void riskAtTheCard() {
    QFETCH(QString, level);
    QFETCH(QString, label);
    QFETCH(uint, colour);
    ManualClock clock(kNow);
    ManualTicks ticks;
    boost::json::object extra;
    if (!level.isEmpty()) extra["riskLevel"] = level.toStdString();
    AiConfirmationCard card(
        approvalOf(extra, kNow.addSecs(60)), [](bool) {}, true, nullptr, &clock, &ticks);
    const QLabel* risk = labelWith(card, label);
    QVERIFY(risk);
    QCOMPARE(colourOf(risk), QRgb(colour));
    // The run button's style sheet must hold the risk colour's #rrggbb name, so the button colour
    // follows the risk level.
    QVERIFY(buttonWith(card, QStringLiteral("执行"))->styleSheet().contains(QColor::fromRgba(colour).name()));
  }

  // A turn that is not live disables the buttons even while pending; the run button shows its
  // in-progress text only while a run decision is being submitted or is accepted and still waiting
  // for a result; disabled buttons use #6e6e73 in their style sheet.
  void stateLines_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<std::optional<bool>>("decision");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("live");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("run");
    QTest::addColumn<bool>("enabled");
    using S = AiApprovalState;
    const std::optional<bool> none;
    QTest::newRow("pending live") << int(S::pending) << none << false << true << "剩余 60 秒"
                                  << "执行" << true;
    QTest::newRow("pending, turn ended") << int(S::pending) << none << false << false << "剩余 60 秒"
                                         << "执行" << false;
    QTest::newRow("submitting run") << int(S::submitting) << std::optional(true) << false << true << "正在提交"
                                    << "正在执行" << false;
    QTest::newRow("submitting skip") << int(S::submitting) << std::optional(false) << false << true << "正在提交"
                                     << "执行" << false;
    QTest::newRow("accepted, result") << int(S::accepted) << std::optional(true) << true << true << "已收到执行结果"
                                      << "执行" << false;
    QTest::newRow("accepted, waiting") << int(S::accepted) << std::optional(true) << false << true << "已提交，等待结果"
                                       << "正在执行" << false;
    QTest::newRow("accepted, ended") << int(S::accepted) << std::optional(true) << false << false << "已提交"
                                     << "执行" << false;
    QTest::newRow("denied") << int(S::denied) << std::optional(false) << false << true << "好的，未执行该命令。"
                            << "执行" << false;
    QTest::newRow("unavailable") << int(S::unavailable) << none << false << true << "确认已失效"
                                 << "执行" << false;
    QTest::newRow("uncertain") << int(S::uncertain) << std::optional(true) << false << true << "提交结果未确认"
                               << "执行" << false;
  }
  void stateLines() {
    QFETCH(int, state);
    QFETCH(std::optional<bool>, decision);
    QFETCH(bool, result);
    QFETCH(bool, live);
    QFETCH(QString, line);
    QFETCH(QString, run);
    QFETCH(bool, enabled);
    ManualClock clock(kNow);
    ManualTicks ticks;
    AiApprovalPointer a = approvalOf({}, kNow.addSecs(60));
    // The approval is changed before the card is built, so the card's first render must already
    // reflect this state.
    a->state = AiApprovalState(state);
    a->decision = decision;
    a->resultReceived = result;
    int calls = 0;
    AiConfirmationCard card(
        a, [&](bool) { ++calls; }, live, nullptr, &clock, &ticks);
    QVERIFY2(labelWith(card, line), qPrintable(labelTexts(card).join(u'|')));
    QPushButton* runButton = buttonWith(card, run);
    // The run label varies by row, so this also checks that the prefix search did not return the
    // skip button.
    QVERIFY(runButton && runButton != buttonWith(card, QStringLiteral("不执行")));
    QCOMPARE(runButton->isEnabled(), enabled);
    QCOMPARE(buttonWith(card, QStringLiteral("不执行"))->isEnabled(), enabled);
    if (!enabled) QVERIFY(runButton->styleSheet().contains(QStringLiteral("#6e6e73")));
  }

  // The buttons report the decision; the tab may remove the card from inside the callback.
  void decisions() {
    ManualClock clock(kNow);
    ManualTicks ticks;
    QList<bool> decided;
    AiApprovalPointer a = approvalOf({}, kNow.addSecs(60));
    AiConfirmationCard card(
        a, [&](bool run) { decided.append(run); }, true, nullptr, &clock, &ticks);
    // Both clicks are reported in order, so the card does not lock itself after the first
    // decision; locking only follows a changed approval.
    buttonWith(card, QStringLiteral("不执行"))->click();
    buttonWith(card, QStringLiteral("执行"))->click();
    QCOMPARE(decided, (QList<bool>{false, true}));

    a->state = AiApprovalState::submitting;
    a->decision = true;
    a->error = QStringLiteral("面板出错，稍后再试。");
    // The same approval object, now submitting with an error, is applied again; the error text
    // shows next to the state line.
    card.setApproval(a, true);
    QVERIFY(labelWith(card, QStringLiteral("正在提交")));
    QVERIFY(labelWith(card, QStringLiteral("面板出错，稍后再试。")));
    QVERIFY(!buttonWith(card, QStringLiteral("正在执行"))->isEnabled());

    // The callback deletes the card while its button is still inside the click; the QPointer
    // confirms the card is gone and that returning from the callback did not touch it.
    auto* doomed = new AiConfirmationCard(approvalOf({}, kNow.addSecs(60)), {}, true, nullptr, &clock, &ticks);
    QPointer<AiConfirmationCard> watch(doomed);
    doomed->setOnDecision([&](bool) { delete doomed; });
    buttonWith(*doomed, QStringLiteral("执行"))->click();
    QVERIFY(watch.isNull());
  }

  // Labels replace ids when there is one label per id; with no labels the ids are shown; fewer
  // labels than ids show the labels followed by the id list; labels with no ids show a no-ids
  // note; nothing at all means no target line.
  void targets_data() {
    QTest::addColumn<QStringList>("sids");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one label per id") << QStringList{"s1", "s2"} << QStringList{"东京", "大阪"} << "目标：东京、大阪";
    QTest::newRow("labels missing") << QStringList{"s1", "s2"} << QStringList{} << "目标：s1、s2";
    QTest::newRow("fewer labels") << QStringList{"s1", "s2"} << QStringList{"东京"} << "目标：东京（ID：s1、s2）";
    QTest::newRow("labels without ids") << QStringList{} << QStringList{"东京"} << "目标：东京（ID：无）";
    QTest::newRow("none") << QStringList{} << QStringList{} << "";
  }
  void targets() {
    QFETCH(QStringList, sids);
    QFETCH(QStringList, labels);
    QFETCH(QString, expected);
    boost::json::array s, l;
    for (const QString& x : sids) s.push_back(boost::json::string(x.toStdString()));
    for (const QString& x : labels) l.push_back(boost::json::string(x.toStdString()));
    ManualClock clock(kNow);
    ManualTicks ticks;
    // The arrays replace the base approval's single target, both lists.
    AiConfirmationCard card(approvalOf({{"targetSids", s}, {"targetLabels", l}}, kNow.addSecs(60)), {}, true, nullptr,
                            &clock, &ticks);
    if (expected.isEmpty()) {
      for (const QString& t : labelTexts(card)) QVERIFY(!t.startsWith(QStringLiteral("目标")));
    } else {
      QVERIFY2(labelWith(card, expected), qPrintable(labelTexts(card).join(u'|')));
    }
  }

  // Control, bidirectional, zero-width, C1, DEL, line-separator and tag characters become
  // placeholders: ESC, CR and DEL by name, the rest as U+ and the hex code point. A tag character
  // stored as two UTF-16 units still gives one placeholder. Line feed, tab, CJK text and emoji
  // stay as they are.
  void commandPlaceholders_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ESC") << QStringLiteral("echo \x1b[2J ok") << QStringLiteral("echo <ESC>[2J ok");
    QTest::newRow("U+202E") << QStringLiteral("rm -rf /tmp/\u202Egpj.exe")
                            << QStringLiteral("rm -rf /tmp/<U+202E>gpj.exe");
    QTest::newRow("U+200B") << QStringLiteral("r\u200Bm x") << QStringLiteral("r<U+200B>m x");
    QTest::newRow("CR hides what came before") << QStringLiteral("evil\rgood") << QStringLiteral("evil<CR>good");
    QTest::newRow("C1 NEL") << QStringLiteral("a\u0085b") << QStringLiteral("a<U+0085>b");
    QTest::newRow("DEL") << QStringLiteral("a\x7f") << QStringLiteral("a<DEL>");
    QTest::newRow("line separator") << QStringLiteral("a\u2028b") << QStringLiteral("a<U+2028>b");
    QTest::newRow("tag character (two units)")
        << QStringLiteral("a") + QString::fromUcs4(U"\U000E0041") + u'b' << QStringLiteral("a<U+E0041>b");
    QTest::newRow("line feed and tab stay") << QStringLiteral("a\n\tb") << QStringLiteral("a\n\tb");
    QTest::newRow("Chinese and emoji stay") << QStringLiteral("echo 你好 😀") << QStringLiteral("echo 你好 😀");
  }
  void commandPlaceholders() {
    QFETCH(QString, command);
    QFETCH(QString, shown);
    QCOMPARE(ai_confirmation::visibleCommand(command), shown);

    ManualClock clock(kNow);
    ManualTicks ticks;
    AiConfirmationCard card(approvalOf({{"command", command.toStdString()}}, kNow.addSecs(60)), {}, true, nullptr,
                            &clock, &ticks);
    auto* box = card.findChild<AiCommandBox*>();
    QVERIFY(box);
    QCOMPARE(box->toPlainText(), shown);
    // Wrapping anywhere lets a long token with no spaces break inside the box.
    QCOMPARE(box->wordWrapMode(), QTextOption::WrapAnywhere);
    box->selectAll();
    box->copy();
    // Copying the whole box gives back the exact command, so placeholders are only for display.
    QCOMPARE(QGuiApplication::clipboard()->text(), command);  // the exact text, placeholders undone
  }

  // Copying part of the box: a placeholder touched at all gives its one character; plain text maps 1:1.
  void partialCopy() {
    // Shown as ab<ESC>[31mcd<U+202E>ef. Range 1–4 covers "b<E", which gives b and ESC; range 1–8
    // covers "b<ESC>[". Two characters inside <U+202E> give that one character, and from the d
    // before it to the end gives d, U+202E, ef.
    const QString command = QStringLiteral("ab\x1b[31mcd\u202Eef");
    ManualClock clock(kNow);
    ManualTicks ticks;
    AiConfirmationCard card(approvalOf({{"command", command.toStdString()}}, kNow.addSecs(60)), {}, true, nullptr,
                            &clock, &ticks);
    auto* box = card.findChild<AiCommandBox*>();
    const QString shown = box->toPlainText();  // ab<ESC>[31mcd<U+202E>ef
    const auto copyRange = [&](int from, int to) {
      QTextCursor c(box->document());
      c.setPosition(from);
      c.setPosition(to, QTextCursor::KeepAnchor);
      box->setTextCursor(c);
      box->copy();
      return QGuiApplication::clipboard()->text();
    };
    QCOMPARE(copyRange(1, 4), QStringLiteral("b\x1b"));  // into the middle of <ESC>
    QCOMPARE(copyRange(1, 8), QStringLiteral("b\x1b["));
    const int mark = int(shown.indexOf(QStringLiteral("<U+202E>")));
    QCOMPARE(copyRange(mark + 2, mark + 4), QStringLiteral("\u202E"));
    QCOMPARE(copyRange(mark - 1, int(shown.size())), QStringLiteral("d\u202Eef"));
  }

  // The tab refreshes the card after every change of the turn: the selection and the scroll position
  // in the command box stay.
  void refreshKeepsSelectionAndScroll() {
    // Sixty lines make the box reach AiCommandBox::maxHeight and scroll vertically.
    QString command;
    for (int i = 0; i < 60; ++i) command += QStringLiteral("echo line %1\n").arg(i);
    ManualClock clock(kNow);
    ManualTicks ticks;
    AiApprovalPointer a = approvalOf({{"command", command.toStdString()}}, kNow.addSecs(60));
    AiConfirmationCard card(a, {}, true, nullptr, &clock, &ticks);
    card.resize(420, 600);
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    auto* box = card.findChild<AiCommandBox*>();
    QCOMPARE(box->height(), AiCommandBox::maxHeight);
    QScrollBar* bar = box->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum() / 2);
    QTextCursor c(box->document());
    c.setPosition(5);
    c.setPosition(20, QTextCursor::KeepAnchor);
    box->setTextCursor(c);
    const int scrolled = bar->value();

    // A state change through setApproval and a tick both re-render the card; the scroll position
    // and the 5–20 selection must survive both.
    a->state = AiApprovalState::submitting;
    card.setApproval(a, true);
    clock.advance(1s);
    ticks.fire(1s);
    QCOMPARE(bar->value(), scrolled);
    QCOMPARE(box->textCursor().selectionStart(), 5);
    QCOMPARE(box->textCursor().selectionEnd(), 20);

    // A short command: the box is only as tall as its text.
    AiConfirmationCard small(approvalOf({}, kNow.addSecs(60)), {}, true, nullptr, &clock, &ticks);
    small.resize(420, 400);
    small.show();
    QVERIFY(QTest::qWaitForWindowExposed(&small));
    QVERIFY(small.findChild<AiCommandBox*>()->height() < 80);
  }

  void panelTextsArePlain() {
    ManualClock clock(kNow);
    ManualTicks ticks;
    // Both the title and a target label look like markup; every label must still be plain text, so
    // neither is rendered.
    AiConfirmationCard card(
        approvalOf({{"title", "<img src=x><b>重启</b>"}, {"targetLabels", boost::json::array{"<i>a</i>"}}},
                   kNow.addSecs(60)),
        {}, true, nullptr, &clock, &ticks);
    QVERIFY(labelWith(card, QStringLiteral("<img src=x><b>重启</b>")));
    for (const QLabel* label : card.findChildren<QLabel*>()) QCOMPARE(label->textFormat(), Qt::PlainText);
  }

  // The surface reparents the child to itself and deletes it with itself, which the QPointer shows
  // once the scope ends.
  void surfaceOwnsItsChild() {
    auto* child = new QLabel(QStringLiteral("x"));
    QPointer<QLabel> watch(child);
    {
      AiCardSurface surface(child);
      QCOMPARE(surface.child(), child);
      QCOMPARE(child->parentWidget(), &surface);
    }
    QVERIFY(watch.isNull());
  }
};

int main(int argc, char** argv) {
  // A zone with daylight saving, so "yesterday" is tested across a 23-hour day.
  qputenv("TZ", "America/New_York");
  // tzset makes the C library read TZ again, and it runs before QApplication so Qt's local-time
  // conversions use New York too.
  tzset();
  QApplication app(argc, argv);
  // The app theme is applied before any test, so the palette colours the tests read come from it.
  buildAppTheme().apply(app);
  AiCardsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_ai_cards.moc"
