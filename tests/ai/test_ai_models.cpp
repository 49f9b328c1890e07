/*
 * Tests the AI model parsers in Qt's data-driven style: aiNumber and aiTime on single JSON values,
 * AiApproval with its titles and confirmation body, AiCard for the renewals, unlock and load
 * kinds, AiMessage visibility, AiConversationList and AiJob. Each case is JSON text run through
 * boost::json::parse, handed to a parser, and compared field by field. millis folds an optional
 * time into milliseconds or -1, so accepted and rejected times share one column. local and utc
 * build expected instants in the machine zone or in UTC, and InZone switches the process zone for
 * the clock-change cases and restores it when it goes out of scope.
 */
#include "ai/ai_models.h"

#include "core/json_text.h"

#include <QTest>

#include <boost/json.hpp>

#include <ctime>

namespace {

using boost::json::object;
using boost::json::value;

// The overload of boost::json::parse used here throws on malformed text rather than returning an
// error, so the cases that go through this helper must be well-formed JSON.
value json(const char* text) { return boost::json::parse(text); }

// The instant as milliseconds since 1970, or -1 for nothing (no case below names that instant).
qint64 millis(const std::optional<QDateTime>& time) { return time ? time->toMSecsSinceEpoch() : -1; }

// Expected instant for a wall-clock time read in the current local zone (default QDateTime spec),
// so zone-less cases follow whatever TZ the test runs under.
qint64 local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms)).toMSecsSinceEpoch();
}

// Same fields read as UTC, for texts carrying Z or an offset; for example "09:05+08" is expected
// at utc(…, 1, 5), which is 09:05 minus eight hours.
qint64 utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC).toMSecsSinceEpoch();
}

// An approval that parses, with `change` applied to its JSON first.
value approvalJson(const std::function<void(object&)>& change = {}) {
  // Holds every field a valid approval needs, with expiresAt as a millisecond number; each case
  // then edits one field to see whether that edit alone is enough to reject it.
  object o{{"approvalId", "ap-1"},
           {"command", "systemctl restart nginx"},
           {"commandHash", "h1"},
           {"targetSids", boost::json::array{"s1", "s2"}},
           {"expiresAt", 1'700'000'000'000}};
  // An empty std::function means no edit, which gives the base approval that parses.
  if (change) change(o);
  return o;
}

// The machine's zone for as long as it lives.
struct InZone {
  // Saves both the previous TZ value and whether TZ was set at all, because an unset TZ and an
  // empty one differ; tzset makes the C library reread the zone before the next conversion.
  explicit InZone(const QByteArray& zone) : m_was(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  // Restores the old TZ, or unsets it, and calls tzset again, so later tests see the original zone
  // even when a QVERIFY returns early from the test that made this object.
  ~InZone() {
    if (m_had) qputenv("TZ", m_was);
    else qunsetenv("TZ");
    tzset();
  }
  QByteArray m_was;
  bool m_had;
};

}  // namespace

// Each private slot is one test; a slot ending in _data supplies the rows for the slot of the same
// name, and the rows are read back with QFETCH.
class AiModelsTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // aiNumber takes a pointer so that absence is nullptr; JSON integers and doubles both come back
  // as double, while numeric-looking text and booleans give nullopt instead of being converted.
  void numbers() {
    QCOMPARE(aiNumber(nullptr), std::nullopt);
    const value twelve = 12;
    QCOMPARE(aiNumber(&twelve), 12.0);
    const value fraction = 1.5;
    QCOMPARE(aiNumber(&fraction), 1.5);
    const value text = "12";
    QCOMPARE(aiNumber(&text), std::nullopt);
    const value flag = true;
    QCOMPARE(aiNumber(&flag), std::nullopt);
  }

  // An expected value of -1 marks a text that aiTime must reject (millis maps nullopt to -1).
  void times_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("expected");

    // Numbers: seconds up to and including 1e10, milliseconds above; rounded; within 8.64e15 ms.
    QTest::newRow("seconds") << QByteArray("1700000000") << qint64(1'700'000'000'000);
    // 1700000000 is at most 1e10, so it is read as seconds; 1700000000000 is above 1e10, so it is
    // read as milliseconds, and both give the same instant.
    QTest::newRow("same instant in ms") << QByteArray("1700000000000") << qint64(1'700'000'000'000);
    // The cut is inclusive: exactly 1e10 is still seconds, giving 1e13 ms, while 1e10 + 1 is
    // already read as milliseconds.
    QTest::newRow("1e10 is seconds") << QByteArray("10000000000") << qint64(10'000'000'000'000);
    QTest::newRow("above 1e10 is ms") << QByteArray("10000000001") << qint64(10'000'000'001);
    // 1.0006 s is 1000.6 ms, which rounds to 1001 rather than being truncated to 1000.
    QTest::newRow("fractional seconds round") << QByteArray("1.0006") << qint64(1001);
    // Because the value is above 1e10 it is milliseconds, and the .5 rounds up to 10000000001.
    QTest::newRow("half a ms rounds up") << QByteArray("10000000000.5") << qint64(10'000'000'001);
    QTest::newRow("negative seconds") << QByteArray("-86400") << qint64(-86'400'000);
    // 8.64e15 ms is the largest accepted magnitude and is kept; one millisecond more is rejected
    // outright rather than clamped.
    QTest::newRow("edge of the range") << QByteArray("8640000000000000") << qint64(8'640'000'000'000'000);
    QTest::newRow("beyond the range") << QByteArray("8640000000000001") << qint64(-1);
    // A quoted digit string takes the ISO text route, where it fails; the seconds/milliseconds
    // rule applies only to JSON numbers.
    QTest::newRow("numeric text is ISO, not seconds") << QByteArray("\"1700000000\"") << qint64(-1);
    QTest::newRow("not a time") << QByteArray("true") << qint64(-1);

    // ISO text.
    QTest::newRow("date") << QByteArray("\"2024-03-07\"") << local(2024, 3, 7);
    // Zone-less ISO text is local time; the date and time may be separated by T or a blank, and
    // seconds are optional.
    QTest::newRow("local, T") << QByteArray("\"2024-03-07T09:05\"") << local(2024, 3, 7, 9, 5);
    QTest::newRow("local, blank") << QByteArray("\"2024-03-07 09:05:30\"") << local(2024, 3, 7, 9, 5, 30);
    // Fraction digits beyond the third are cut, not rounded: .1259 gives 125 ms.
    QTest::newRow("fraction") << QByteArray("\"2024-03-07T09:05:30.1259\"") << local(2024, 3, 7, 9, 5, 30, 125);
    QTest::newRow("Z") << QByteArray("\"2024-03-07T09:05:30Z\"") << utc(2024, 3, 7, 9, 5, 30);
    // Offsets may be written +hh, -hhmm or +hh:mm; for -0130, 09:05 plus 1:30 is 10:35 UTC.
    QTest::newRow("+hh") << QByteArray("\"2024-03-07T09:05+08\"") << utc(2024, 3, 7, 1, 5);
    QTest::newRow("-hhmm") << QByteArray("\"2024-03-07T09:05-0130\"") << utc(2024, 3, 7, 10, 35);
    // 09:05:00.5 minus 05:30 is 03:35:00.500 UTC, so the fraction and the offset combine.
    QTest::newRow("+hh:mm") << QByteArray("\"2024-03-07T09:05:00.5+05:30\"") << utc(2024, 3, 7, 3, 35, 0, 500);
    // Only upper-case T and Z are accepted as designators.
    QTest::newRow("lower-case z") << QByteArray("\"2024-03-07T09:05z\"") << qint64(-1);
    QTest::newRow("lower-case t") << QByteArray("\"2024-03-07t09:05\"") << qint64(-1);
    // The rejected forms below show that the whole string must match: minutes are required, hour
    // 24 and impossible days fail, a dot needs digits, offsets need two or four digits with hours
    // below 24, and compact forms, leading blanks and trailing characters all fail.
    QTest::newRow("no minutes") << QByteArray("\"2024-03-07T09\"") << qint64(-1);
    QTest::newRow("hour 24") << QByteArray("\"2024-03-07T24:00\"") << qint64(-1);
    QTest::newRow("no such day") << QByteArray("\"2024-02-30\"") << qint64(-1);
    QTest::newRow("empty fraction") << QByteArray("\"2024-03-07T09:05:30.\"") << qint64(-1);
    QTest::newRow("offset of three digits") << QByteArray("\"2024-03-07T09:05+080\"") << qint64(-1);
    QTest::newRow("offset hours out of range") << QByteArray("\"2024-03-07T09:05+24\"") << qint64(-1);
    QTest::newRow("basic form") << QByteArray("\"20240307T0905\"") << qint64(-1);
    QTest::newRow("surrounding blank") << QByteArray("\" 2024-03-07\"") << qint64(-1);
    QTest::newRow("trailing text") << QByteArray("\"2024-03-07T09:05Zx\"") << qint64(-1);
  }
  // Besides the instant, this checks that every accepted time comes back with the LocalTime spec,
  // even when the text carried Z or an offset.
  void times() {
    QFETCH(QByteArray, json);
    QFETCH(qint64, expected);
    const value v = boost::json::parse(json.toStdString());
    const std::optional<QDateTime> time = aiTime(&v);
    QCOMPARE(millis(time), expected);
    if (time) QCOMPARE(time->timeSpec(), Qt::LocalTime);
  }

  // A text without a zone is a local time, also where the clocks skip or repeat it: the renewal's due
  // date stays the one written, the unlock card's check time and the load card's points keep their time.
  void localTimesAtClockChanges_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("text");
    // Most rows have one allowed instant; a repeated hour has two because either reading is
    // accepted.
    QTest::addColumn<QList<qint64>>("instants");  // the instants the text may name (two where repeated)
    QTest::addColumn<QDate>("written");

    // Expected instants are written in UTC so they do not depend on the machine zone; before the
    // skip New York is UTC-5, so 01:30 is 06:30 UTC.
    const QByteArray york("America/New_York");  // 8 March 2026: 02:00 to 03:00 skipped; 1 November: 01:00 twice
    const QDate spring(2026, 3, 8);
    QTest::newRow("before the skip") << york << "2026-03-08T01:30:00" << QList{utc(2026, 3, 8, 6, 30)} << spring;
    // A time in the skipped hour is still accepted and read with the earlier offset: 02:30 at
    // UTC-5 is 07:30 UTC, the same instant as 03:30 just after the skip.
    QTest::newRow("in the skipped hour") << york << "2026-03-08T02:30:00" << QList{utc(2026, 3, 8, 7, 30)} << spring;
    QTest::newRow("the skip's first minute") << york << "2026-03-08T02:00" << QList{utc(2026, 3, 8, 7)} << spring;
    QTest::newRow("with a fraction, skipped")
        << york << "2026-03-08T02:59:59.5" << QList{utc(2026, 3, 8, 7, 59, 59, 500)} << spring;
    QTest::newRow("after the skip") << york << "2026-03-08T03:30:00" << QList{utc(2026, 3, 8, 7, 30)} << spring;
    // 01:30 in the repeated hour is 05:30 UTC on the first pass (UTC-4) or 06:30 UTC on the second
    // (UTC-5).
    QTest::newRow("in the repeated hour")
        << york << "2026-11-01T01:30:00" << QList{utc(2026, 11, 1, 5, 30), utc(2026, 11, 1, 6, 30)}
        << QDate(2026, 11, 1);

    const QByteArray santiago("America/Santiago");  // 6 September 2026: midnight to 01:00 skipped
    const QDate leap(2026, 9, 6);
    // A bare date whose midnight is skipped resolves to 04:00 UTC (midnight at UTC-4), which is
    // the same instant as 01:00 after the skip, so the date remains the one written.
    QTest::newRow("a date whose midnight is skipped") << santiago << "2026-09-06" << QList{utc(2026, 9, 6, 4)} << leap;
    QTest::newRow("skipped, Santiago") << santiago << "2026-09-06T00:30" << QList{utc(2026, 9, 6, 4, 30)} << leap;
    QTest::newRow("after the skip, Santiago")
        << santiago << "2026-09-06T01:30" << QList{utc(2026, 9, 6, 4, 30)} << leap;
    // 23:30 in Santiago's repeated hour is 02:30 UTC the next day at UTC-3 or 03:30 UTC at UTC-4,
    // yet the written date stays the 4th.
    QTest::newRow("repeated, Santiago") << santiago << "2026-04-04T23:30"
                                        << QList{utc(2026, 4, 5, 2, 30), utc(2026, 4, 5, 3, 30)} << QDate(2026, 4, 4);
  }
  // Runs the same text through aiTime directly and through the three card fields that hold times,
  // so all of them resolve zone-less text the same way.
  void localTimesAtClockChanges() {
    QFETCH(QByteArray, zone);
    QFETCH(QString, text);
    QFETCH(QList<qint64>, instants);
    QFETCH(QDate, written);
    // Must be a named local that outlives every parse below; an unnamed temporary would restore
    // the zone at the end of this statement.
    const InZone in(zone);
    const std::string at = text.toStdString();

    const value plain(at);
    QVERIFY(aiTime(&plain));
    // On failure, the message prints the instant that was actually produced, with milliseconds.
    QVERIFY2(instants.contains(millis(aiTime(&plain))), qPrintable(aiTime(&plain)->toString(Qt::ISODateWithMs)));

    const auto renewals = std::dynamic_pointer_cast<const AiRenewalsCard>(
        AiCard::parse(object{{"v", 1}, {"kind", "renewals"}, {"items", {{{"name", "n"}, {"dueAt", at}}}}}, {}));
    QVERIFY(renewals && renewals->items.size() == 1 && renewals->items[0].dueAt);
    // The calendar date must equal the one written, which catches a skipped midnight being moved
    // into the previous day.
    QCOMPARE(renewals->items[0].dueAt->date(), written);
    QVERIFY(instants.contains(millis(renewals->items[0].dueAt)));

    const auto unlock = std::dynamic_pointer_cast<const AiUnlockCard>(AiCard::parse(
        object{{"v", 1}, {"kind", "unlock_compare"}, {"rows", {{{"name", "n"}}}}, {"checkedAt", at}}, {}));
    QVERIFY(unlock);
    QVERIFY(instants.contains(millis(unlock->checkedAt)));

    // The second point's ts of 0 is a number, so it reads as the epoch in seconds; points are kept
    // in time order, so the text point is last.
    const auto load = std::dynamic_pointer_cast<const AiLoadCard>(AiCard::parse(
        object{{"v", 1}, {"kind", "load_trend"}, {"points", {{{"ts", at}, {"cpu", 5}}, {{"ts", 0}, {"cpu", 6}}}}}, {}));
    QVERIFY(load);  // both points have a time
    QVERIFY(instants.contains(millis(load->points.last().time)));
  }

  // The change column names one edit that approvals applies to the base approval; the empty string
  // applies none.
  void approvals_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("complete") << "" << true;
    // An empty hash and an empty target list still parse, so for those fields only presence and
    // type are checked.
    QTest::newRow("empty hash and no targets") << "emptyHashAndTargets" << true;
    QTest::newRow("expiry as text") << "expiryText" << false;
    // 8.7e15 is beyond the 8.64e15 ms range, so the approval is rejected rather than given a
    // clamped expiry.
    QTest::newRow("expiry beyond the range") << "expiryFar" << false;
    QTest::newRow("a target that is a number") << "numericTarget" << false;
    QTest::newRow("targets not a list") << "targetsText" << false;
    QTest::newRow("empty id") << "emptyId" << false;
    QTest::newRow("no id") << "noId" << false;
    QTest::newRow("no command") << "noCommand" << false;
    QTest::newRow("hash not text") << "numericHash" << false;
  }
  void approvals() {
    QFETCH(QString, change);
    QFETCH(bool, accepted);
    // Names that match no branch leave the object unchanged, which is how the complete row gets
    // its valid approval.
    const value raw = approvalJson([&change](object& o) {
      if (change == u"emptyHashAndTargets") {
        o["commandHash"] = "";
        o["targetSids"] = boost::json::array();
      } else if (change == u"expiryText") {
        o["expiresAt"] = "1700000000000";
      } else if (change == u"expiryFar") {
        o["expiresAt"] = 8.7e15;
      } else if (change == u"numericTarget") {
        o["targetSids"] = boost::json::array{"s1", 2};
      } else if (change == u"targetsText") {
        o["targetSids"] = "s1";
      } else if (change == u"emptyId") {
        o["approvalId"] = "";
      } else if (change == u"noId") {
        o.erase("approvalId");
      } else if (change == u"noCommand") {
        o.erase("command");
      } else if (change == u"numericHash") {
        o["commandHash"] = 5;
      }
    });
    const AiApprovalPointer approval = AiApproval::parse(raw);
    QCOMPARE(bool(approval), accepted);
  }

  void approvalReading() {
    // The expiry is always milliseconds (no seconds rule) and the state starts pending.
    const AiApprovalPointer approval = AiApproval::parse(approvalJson([](object& o) {
      // 5000 is well below 1e10, yet it reads as 5000 ms; aiTime would have taken it as seconds.
      o["expiresAt"] = 5000;
      // The risk comes back lower-cased, and non-text entries in targetLabels are dropped rather
      // than rejecting the approval.
      o["riskLevel"] = "HIGH";
      o["targetLabels"] = boost::json::array{"东京", 3, "香港"};
    }));
    QVERIFY(approval);
    QCOMPARE(approval->id(), u"ap-1");
    QCOMPARE(approval->expiresAt().toMSecsSinceEpoch(), 5000);
    QCOMPARE(approval->state, AiApprovalState::pending);
    QCOMPARE(approval->risk(), u"high");
    QCOMPARE(approval->targetLabels(), QStringList({QStringLiteral("东京"), QStringLiteral("香港")}));
    QCOMPARE(approval->targetSids(), QStringList({QStringLiteral("s1"), QStringLiteral("s2")}));
    // Expiry is inclusive: the approval is expired at exactly expiresAt but not one millisecond
    // before.
    QVERIFY(!approval->expired(QDateTime::fromMSecsSinceEpoch(4999)));
    QVERIFY(approval->expired(QDateTime::fromMSecsSinceEpoch(5000)));

    // The decision body: the panel's own values, in this order, and nothing else (no command text).
    const object body = approval->confirmation(false);
    QStringList keys;
    // Keys are collected in iteration order, which for a boost::json::object is insertion order,
    // so this checks the order confirmation builds.
    for (const auto& m : body) keys.append(QString::fromUtf8(m.key().data(), qsizetype(m.key().size())));
    QCOMPARE(keys, QStringList({"approvalId", "commandHash", "targetSids", "allowed"}));
    QCOMPARE(body.at("targetSids"), (boost::json::array{"s1", "s2"}));
    QCOMPARE(body.at("allowed"), value(false));
  }

  // extra is merged over the base approval, overwriting keys it shares with it, and title is what
  // title() must return.
  void titles_data() {
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("title");

    // A non-blank title is returned untouched, including its surrounding blanks.
    QTest::newRow("the panel's title") << QByteArray(R"({"title":" 重启 nginx "})") << " 重启 nginx ";
    // A blank title counts as absent, and an action kind other than command gives the generic
    // action title.
    QTest::newRow("a blank title, another action")
        << QByteArray(R"({"title":"  ","actionKind":"shell"})") << "AI 想执行这一步";
    // An action kind that is not text is treated like any other non-command kind.
    QTest::newRow("an action kind that is no text") << QByteArray(R"({"actionKind":1})") << "AI 想执行这一步";
    // With labels, the command title names every label, joined into one phrase.
    QTest::newRow("a command with two labels")
        << QByteArray(R"({"actionKind":"command","targetLabels":["东京","香港"]})") << "在 东京、香港 上执行命令";
    // A null action kind with labels is treated like a command.
    QTest::newRow("null action kind, labels")
        << QByteArray(R"({"actionKind":null,"targetLabels":["a"]})") << "在 a 上执行命令";
    // With no title, action kind or labels, another fallback title is used.
    QTest::newRow("neither") << QByteArray("{}") << "AI 想执行这条命令";
  }
  void titles() {
    QFETCH(QByteArray, extra);
    QFETCH(QString, title);
    const object more = boost::json::parse(extra.toStdString()).as_object();
    const AiApprovalPointer approval = AiApproval::parse(approvalJson([&more](object& o) {
      // Copies each key over the base object, replacing any existing value.
      for (const auto& m : more) o[m.key()] = m.value();
    }));
    QVERIFY(approval);
    QCOMPARE(approval->title(), title);
  }

  // Outcome is "none" for a rejected card, or the kind, title and summary joined by |, matching
  // what cards builds.
  void cards_data() {
    QTest::addColumn<QByteArray>("card");
    QTest::addColumn<QString>("outcome");  // "none", or the kind, the title and what the kind shows

    QTest::newRow("v 2") << QByteArray(R"({"v":2,"kind":"renewals"})") << "none";
    QTest::newRow("v as text") << QByteArray(R"({"v":"1","kind":"renewals"})") << "none";
    // 1.0 is accepted as version 1 because the comparison is numeric, whereas the text "1" is
    // rejected.
    QTest::newRow("v as 1.0") << QByteArray(R"({"v":1.0,"kind":"renewals"})") << "renewals|即将到期|0 items, count 0";
    QTest::newRow("unknown kind") << QByteArray(R"({"v":1,"kind":"pie"})") << "none";
    // A JSON string is parsed again as card JSON; if the inner text does not parse, there is no
    // card.
    QTest::newRow("JSON text that does not parse") << QByteArray("\"{\\\"v\\\":1,\"") << "none";
    // The inner card has two empty item objects; count defaults to the number of items, so it is
    // 2.
    QTest::newRow("card as JSON text") << QByteArray(
                                              "\"{\\\"v\\\":1,\\\"kind\\\":\\\"renewals\\\",\\\"items\\\":[{},{}]}\"")
                                       << "renewals|即将到期|2 items, count 2";
    // A given count of 7.9 is truncated to 7 rather than replaced by the item count; a negative
    // fractional daysLeft is accepted.
    QTest::newRow("renewals, own count and title")
        << QByteArray(R"({"v":1,"kind":"renewals","title":"续费","count":7.9,"items":[{"daysLeft":-3.5}]})")
        << "renewals|续费|1 items, count 7";
    // Unlike an approval, a card keeps a blank title instead of falling back to its default.
    QTest::newRow("renewals, blank title stands")
        << QByteArray(R"({"v":1,"kind":"renewals","title":"  "})") << "renewals|  |0 items, count 0";
    // A present optional field of the wrong type rejects the whole card, as in the next rows.
    QTest::newRow("renewals, total label a number")
        << QByteArray(R"({"v":1,"kind":"renewals","totalLabel":5})") << "none";
    QTest::newRow("renewals, more as text") << QByteArray(R"({"v":1,"kind":"renewals","more":"2"})") << "none";
    QTest::newRow("renewals, days left as text")
        << QByteArray(R"({"v":1,"kind":"renewals","items":[{"daysLeft":"3"}]})") << "none";
    // An unlock card needs at least one row.
    QTest::newRow("unlock without rows") << QByteArray(R"({"v":1,"kind":"unlock_compare","rows":[]})") << "none";
    QTest::newRow("unlock, ok as text") << QByteArray(
                                               R"({"v":1,"kind":"unlock_compare","rows":[{"name":"a","ok":"3"}]})")
                                        << "none";
    QTest::newRow("unlock, note a number")
        << QByteArray(R"({"v":1,"kind":"unlock_compare","rows":[{"name":"a"}],"note":1})") << "none";
    // A column entry that is not an object becomes an empty label (hence "NF,"), and cells keep
    // both entries, so there are 2 cells; the note falls back to the default text.
    QTest::newRow("unlock") << QByteArray(
                                   R"({"v":1,"kind":"unlock_compare","columns":[{"label":"NF"},3],)"
                                   R"("rows":[{"name":"a","ok":4,"total":9,"best":true,"cells":[{"status":"ok"},7]}]})")
                            << "unlock|流媒体解锁对比|columns NF,; a 4/9 best, 2 cells; 字母是解锁地区，✕ 是不能用";
    // A load card needs at least two timed points; points without ts are dropped, so one timed
    // point leaves nothing.
    QTest::newRow("load, one timed point")
        << QByteArray(R"({"v":1,"kind":"load_trend","points":[{"ts":1,"cpu":5},{"cpu":6}]})") << "none";
    // The untimed point is dropped and the rest are sorted by time; ts 10 and 20 are seconds,
    // giving 10000 and 20000 ms, and the text mem becomes absent instead of rejecting the card.
    QTest::newRow("load, two of three points timed, put in order")
        << QByteArray(R"({"v":1,"kind":"load_trend","name":"n","points":[{"ts":20,"cpu":1},{"cpu":2},)"
                      R"({"ts":10,"mem":"3"}]})")
        << "load|负载走势|n: 10000 -/-, 20000 1/-";
  }
  void cards() {
    QFETCH(QByteArray, card);
    QFETCH(QString, outcome);
    // The second argument becomes the card's cardId, which is checked next.
    const AiCardPointer parsed = AiCard::parse(json(card.constData()), QStringLiteral("c1"));
    if (outcome == u"none") {
      QVERIFY(!parsed);
      return;
    }
    QVERIFY(parsed);
    QCOMPARE(parsed->cardId, u"c1");
    QString shown;
    switch (parsed->kind) {
      case AiCardKind::renewals: {
        const auto& r = static_cast<const AiRenewalsCard&>(*parsed);
        // Every accepted renewals row expects the default total label, since none of them sets a
        // valid one.
        QCOMPARE(r.totalLabel, u"合计");
        shown = QStringLiteral("%1 items, count %2").arg(r.items.size()).arg(r.count);
        break;
      }
      case AiCardKind::unlock: {
        const auto& u = static_cast<const AiUnlockCard&>(*parsed);
        const AiUnlockRow& row = u.rows.first();
        shown = QStringLiteral("columns %1; %2 %3/%4%5, %6 cells; %7")
                    .arg(u.columns.join(u','), row.name)
                    .arg(row.ok)
                    .arg(row.total)
                    .arg(row.best ? QStringLiteral(" best") : QString())
                    .arg(row.cells.size())
                    .arg(u.note);
        break;
      }
      case AiCardKind::load: {
        const auto& l = static_cast<const AiLoadCard&>(*parsed);
        QStringList points;
        for (const AiLoadPoint& p : l.points) {
          const auto show = [](const std::optional<double>& v) {
            return v ? QString::number(*v) : QStringLiteral("-");
          };
          // Dereferencing time is only valid because load cards keep only points that have a time.
          points.append(QStringLiteral("%1 %2/%3").arg(p.time->toMSecsSinceEpoch()).arg(show(p.cpu), show(p.mem)));
        }
        shown = l.name + QStringLiteral(": ") + points.join(QStringLiteral(", "));
        break;
      }
    }
    // Maps the kind enum to the name used in the outcome strings.
    const QString kind = parsed->kind == AiCardKind::renewals ? QStringLiteral("renewals")
                         : parsed->kind == AiCardKind::unlock ? QStringLiteral("unlock")
                                                              : QStringLiteral("load");
    QCOMPARE(kind + u'|' + parsed->title + u'|' + shown, outcome);
  }

  // cardId "-" means no card; an empty string means a card whose id is empty.
  void messages_data() {
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("cardId");  // "-" for no card

    QTest::newRow("user chat") << QByteArray(R"({"id":"1","role":"user","kind":"chat","content":"hi"})") << true << "-";
    QTest::newRow("assistant text") << QByteArray(R"({"role":"assistant","kind":"text","content":"x"})") << true << "-";
    // A user chat with empty content is not visible.
    QTest::newRow("user chat, empty") << QByteArray(R"({"role":"user","kind":"chat","content":""})") << false << "-";
    // An assistant message of kind card without a readable card is not visible.
    QTest::newRow("assistant card kind, no card")
        << QByteArray(R"({"role":"assistant","kind":"card","content":"x"})") << false << "-";
    // A tool message is visible only when it carries a card.
    QTest::newRow("tool chat") << QByteArray(R"({"role":"tool","kind":"chat","content":"x"})") << false << "-";
    // The card's JSON is read from the content string, and its id comes from meta.cardId.
    QTest::newRow("tool card, readable")
        << QByteArray(
               "{\"role\":\"tool\",\"kind\":\"card\",\"content\":\"{\\\"v\\\":1,\\\"kind\\\":\\\"renewals\\\"}\","
               R"("meta":{"cardId":"k9"}})")
        << true << "k9";
    // The content may also be the card object itself; without meta, the id is empty.
    QTest::newRow("tool card as an object, no meta")
        << QByteArray(R"({"role":"tool","kind":"card","content":{"v":1,"kind":"renewals"}})") << true << "";
    // The inner card has version 2, so it is rejected and the message is not visible.
    QTest::newRow("tool card, unreadable")
        << QByteArray("{\"role\":\"tool\",\"kind\":\"card\",\"content\":\"{\\\"v\\\":2}\"}") << false << "-";
  }
  void messages() {
    QFETCH(QByteArray, item);
    QFETCH(bool, visible);
    QFETCH(QString, cardId);
    const AiMessage message = AiMessage::fromJson(json(item.constData()).as_object());
    QCOMPARE(message.visible(), visible);
    QCOMPARE(message.card ? message.card->cardId : QStringLiteral("-"), cardId);
  }

  // A non-object entry becomes an empty conversation instead of being dropped, and a title of the
  // wrong type becomes empty; a null currentSessionId is accepted.
  void conversationList() {
    const auto list = AiConversationList::fromData(
        json(R"({"currentSessionId":null,"conversations":[{"sessionId":"a","title":"t"},5,{"title":3}]})").as_object());
    QVERIFY(list);
    QCOMPARE(list->conversations.size(), 3);
    QCOMPARE(list->conversations[0].sessionId, u"a");
    QCOMPARE(list->conversations[0].title, u"t");
    QCOMPARE(list->conversations[1].sessionId, u"");
    QCOMPARE(list->conversations[2].title, u"");
    // A missing conversations list is accepted, but a currentSessionId of the wrong type rejects
    // the whole list.
    QVERIFY(AiConversationList::fromData(json(R"({"currentSessionId":"a"})").as_object()));
    QVERIFY(!AiConversationList::fromData(json(R"({"currentSessionId":5,"conversations":[]})").as_object()));
  }

  void jobs() {
    // A failed job is terminal, and its message is read from the error object's message field.
    const AiJob failed = AiJob::fromData(json(R"({"status":"failed","error":{"message":"超时"}})").as_object());
    QVERIFY(failed.terminal());
    QCOMPARE(failed.errorMessage(), QStringLiteral("超时"));
    // A waiting job is not terminal, an empty error string gives no message, and the pending
    // approval is parsed from result with the same rules as AiApproval.
    const AiJob running = AiJob::fromData(
        json(R"({"status":"waiting","error":"","result":{"pendingApproval":{"approvalId":"a","command":"c",)"
             R"("commandHash":"","targetSids":[],"expiresAt":1}}})")
            .as_object());
    QVERIFY(!running.terminal());
    QCOMPARE(running.errorMessage(), std::nullopt);
    QVERIFY(running.pendingApproval());
    // An empty object still yields a job, with an empty status.
    QCOMPARE(AiJob::fromData(object()).status, u"");
  }
};

// Builds main with a QCoreApplication and no GUI, which the Qt types used here need.
QTEST_GUILESS_MAIN(AiModelsTest)
#include "test_ai_models.moc"
