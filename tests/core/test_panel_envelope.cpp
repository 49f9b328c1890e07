/*
 * Tests PanelEnvelope, which pairs an HTTP status with a JSON object body and answers questions
 * about it, along with the PanelError type and its kinds. The local envelope helper builds a 200
 * envelope from a JSON literal. The data-driven rows pin down the success rule: a boolean success
 * field, or a status of "ok", "success" or the number 1. Other rows cover error-code lookup
 * (errorCode before code, strings only) and failure-message lookup (message, then data, then
 * error, skipping blank or non-text values). The remaining tests check the data accessors and the
 * numeric order, text and fields of the error kinds.
 */
#include "core/panel_envelope.h"
#include "core/panel_error.h"

#include "support/panel_qtest.h"

#include <QTest>

namespace {

// The status is fixed at 200 and only the body varies. as_object throws if the literal does not
// parse to a JSON object, so every row body must be an object.
PanelEnvelope envelope(const char* json) { return PanelEnvelope{200, boost::json::parse(json).as_object()}; }

}  // namespace

class TestPanelEnvelope : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void isSuccess_data();
  void isSuccess();
  void errorCode_data();
  void errorCode();
  void failureMessage_data();
  void failureMessage();
  void data();
  void errorKinds();
};

void TestPanelEnvelope::isSuccess_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<bool>("success");
  QTest::newRow("success true") << QByteArray(R"({"success": true})") << true;
  // A boolean success field decides on its own, even when status says ok.
  QTest::newRow("boolean success wins over status") << QByteArray(R"({"success": false, "status": "ok"})") << false;
  // A text "true" under success is not a boolean, so the decision falls to status, where the
  // number 1 counts.
  QTest::newRow("text success is no boolean") << QByteArray(R"({"success": "true", "status": 1})") << true;
  QTest::newRow("status ok") << QByteArray(R"({"status": "ok"})") << true;
  QTest::newRow("status success") << QByteArray(R"({"status": "success"})") << true;
  QTest::newRow("status OK is case-sensitive") << QByteArray(R"({"status": "OK"})") << false;
  QTest::newRow("status 1") << QByteArray(R"({"status": 1})") << true;
  // status is compared as a number, so 1, 1.0 and 1e0 all succeed even though boost.json stores
  // the last two as doubles.
  QTest::newRow("status 1.0") << QByteArray(R"({"status": 1.0})") << true;
  QTest::newRow("status 1e0") << QByteArray(R"({"status": 1e0})") << true;
  // The text "1" and the boolean true do not count as status 1.
  QTest::newRow("status text 1") << QByteArray(R"({"status": "1"})") << false;
  QTest::newRow("status true") << QByteArray(R"({"status": true})") << false;
  QTest::newRow("status 0") << QByteArray(R"({"status": 0})") << false;
  QTest::newRow("empty") << QByteArray("{}") << false;
}

void TestPanelEnvelope::isSuccess() {
  QFETCH(QByteArray, body);
  QFETCH(bool, success);
  QCOMPARE(envelope(body.constData()).isSuccess(), success);
}

void TestPanelEnvelope::errorCode_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<QString>("code");  // null: no code
  // errorCode is read before code. A null errorCode falls back to code, but the numeric errorCode
  // row yields no code at all rather than falling back.
  QTest::newRow("errorCode first") << QByteArray(R"({"errorCode": "E1", "code": "C"})") << "E1";
  QTest::newRow("code when errorCode absent") << QByteArray(R"({"code": "C"})") << "C";
  QTest::newRow("code when errorCode null") << QByteArray(R"({"errorCode": null, "code": "C"})") << "C";
  QTest::newRow("numeric errorCode is no code") << QByteArray(R"({"errorCode": 5, "code": "C"})") << QString();
  QTest::newRow("numeric code is no code") << QByteArray(R"({"code": 42})") << QString();
  QTest::newRow("object code is no code") << QByteArray(R"({"code": {"a": 1}})") << QString();
  QTest::newRow("none") << QByteArray("{}") << QString();
}

void TestPanelEnvelope::errorCode() {
  QFETCH(QByteArray, body);
  QFETCH(QString, code);
  const std::optional<QString> actual = envelope(body.constData()).errorCode();
  QCOMPARE(actual.has_value(), !code.isNull());
  if (actual) QCOMPARE(*actual, code);
}

void TestPanelEnvelope::failureMessage_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<QString>("message");  // null: none
  QTest::newRow("message") << QByteArray(R"({"message": "失败", "data": "x"})") << "失败";
  // A blank message is skipped, and data is used because it is text.
  QTest::newRow("blank message, text data") << QByteArray(R"({"message": "  ", "data": "会话失效"})") << "会话失效";
  QTest::newRow("message not a text") << QByteArray(R"({"message": {"a": 1}, "error": "e"})") << "e";
  QTest::newRow("data not a text") << QByteArray(R"({"data": [1], "error": "e"})") << "e";
  // Blankness is judged on the trimmed text, but the message is returned with its blanks intact.
  QTest::newRow("returned untrimmed") << QByteArray(R"({"message": " m \n"})") << " m \n";
  // Per the row name, a message made only of an ideographic blank counts as blank, so the blank
  // test goes beyond ASCII whitespace.
  QTest::newRow("ideographic blank only") << QByteArray("{\"message\": \"\xe3\x80\x80\"}") << QString();
  QTest::newRow("all blank") << QByteArray(R"({"message": "", "data": "\t", "error": " "})") << QString();
  QTest::newRow("none") << QByteArray("{}") << QString();
}

void TestPanelEnvelope::failureMessage() {
  QFETCH(QByteArray, body);
  QFETCH(QString, message);
  const std::optional<QString> actual = envelope(body.constData()).failureMessage();
  QCOMPARE(actual.has_value(), !message.isNull());
  if (actual) QCOMPARE(*actual, message);
}

void TestPanelEnvelope::data() {
  const PanelEnvelope list = envelope(R"({"data": [1, 2]})");
  // data() returns any non-null data value, while dataMap() returns it only when it is an object.
  QVERIFY(list.data() && list.data()->is_array());
  QCOMPARE(list.dataMap(), nullptr);

  const PanelEnvelope object = envelope(R"({"data": {"b": 1, "a": 2}})");
  QVERIFY(object.dataMap());
  // The first member is "b", as written in the source, so object member order is not sorted.
  QCOMPARE(object.dataMap()->begin()->key(), "b");  // member order kept
  // data() points into body itself, as the pointer equality shows.
  QCOMPARE(object.data(), static_cast<const boost::json::value*>(object.body.if_contains("data")));

  const PanelEnvelope nullData = envelope(R"({"data": null})");
  // A JSON null data value is reported as absent, the same as a missing key.
  QCOMPARE(nullData.data(), nullptr);
  QCOMPARE(nullData.dataMap(), nullptr);
  const PanelEnvelope empty = envelope("{}");
  QCOMPARE(empty.data(), nullptr);
}

void TestPanelEnvelope::errorKinds() {
  // Other parts switch on the order.
  const PanelErrorKind kinds[] = {PanelErrorKind::network, PanelErrorKind::tls,       PanelErrorKind::expired,
                                  PanelErrorKind::revoked, PanelErrorKind::forbidden, PanelErrorKind::rejected,
                                  PanelErrorKind::format};
  const char* names[] = {"network", "tls", "expired", "revoked", "forbidden", "rejected", "format"};
  // The kind at index i must have the int value i, for 0 to 6, and the text "PanelErrorKind."
  // followed by its name.
  for (int i = 0; i < 7; ++i) {
    QCOMPARE(int(kinds[i]), i);
    QCOMPARE(panelErrorKindText(kinds[i]), QStringLiteral("PanelErrorKind.") + QLatin1String(names[i]));
  }

  const PanelError error(PanelErrorKind::rejected, QStringLiteral("面板说：不行"), QStringLiteral("E1"), 409);
  QCOMPARE(error.kind(), PanelErrorKind::rejected);
  QCOMPARE(error.message(), QStringLiteral("面板说：不行"));
  QCOMPARE(error.code(), std::optional<QString>(QStringLiteral("E1")));
  QCOMPARE(error.statusCode(), std::optional<int>(409));
  // what() never carries the message, which may hold panel text.
  QCOMPARE(QByteArray(error.what()), QByteArray("PanelErrorKind.rejected"));
  // A PanelError built from only a kind and a message has neither a code nor a status code.
  const PanelError bare(PanelErrorKind::network, QStringLiteral("x"));
  QVERIFY(!bare.code() && !bare.statusCode());
}

QTEST_GUILESS_MAIN(TestPanelEnvelope)
#include "test_panel_envelope.moc"
