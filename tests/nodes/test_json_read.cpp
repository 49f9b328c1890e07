/*
 * Tests the JsonRead helpers, which read one member of a parsed JSON object as an optional number,
 * integer, flag or text, and also walk paths, pick the first displayable value and normalise epoch
 * timestamps. The readers table parses a small object per row. readers() then runs every reader on
 * member "v" and turns each result into text through show(), so one row holds the expected output
 * of all five readers side by side. The other slots each check one helper with their own data.
 */
#include "core/json_read.h"

#include <QTest>

#include <boost/json.hpp>

#include <optional>

namespace {

// Each case reads the member "v" of a one-member object, so a missing member is the object {}.
boost::json::object parseObject(const QByteArray& json) { return boost::json::parse(json.toStdString()).as_object(); }

// Turns a reader's optional result into comparable text: "none" when empty, true/false for bools,
// text in brackets, integers as plain digits and doubles with 17 significant digits, which is
// enough to tell any two doubles apart.
template <typename T>
QString show(const std::optional<T>& v) {
  if (!v) return QStringLiteral("none");
  if constexpr (std::is_same_v<T, bool>) {
    return *v ? QStringLiteral("true") : QStringLiteral("false");
  } else if constexpr (std::is_same_v<T, QString>) {
    // The brackets make empty and padded text visible, so "" shows as "[]" and " 12.5 " as "[ 12.5
    // ]".
    return u'[' + *v + u']';
  } else if constexpr (std::is_integral_v<T>) {
    return QString::number(*v);
  } else {
    return QString::number(*v, 'g', 17);
  }
}

}  // namespace

class JsonReadTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Each text column is the expected show() output of the reader of the same name, except textOr,
  // which is compared raw.
  void readers_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("optNum");
    QTest::addColumn<QString>("integer");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("str");
    QTest::addColumn<QString>("textOr");  // "-" is the fallback

    QTest::newRow("missing") << QByteArray("{}") << "none"
                             << "none"
                             << "none"
                             << "none"
                             << "-";
    QTest::newRow("null") << QByteArray(R"({"v":null})") << "none"
                          << "none"
                          << "none"
                          << "none"
                          << "-";
    // A JSON number is a true flag when nonzero and gives str its digits, but textOr still falls
    // back, because it accepts only JSON strings.
    QTest::newRow("whole number") << QByteArray(R"({"v":2})") << "2"
                                  << "2"
                                  << "true"
                                  << "[2]"
                                  << "-";
    QTest::newRow("zero") << QByteArray(R"({"v":0})") << "0"
                          << "0"
                          << "false"
                          << "[0]"
                          << "-";
    // integer cuts toward zero, so -2.75 gives -2, not -3.
    QTest::newRow("fraction") << QByteArray(R"({"v":-2.75})") << "-2.75"
                              << "-2"
                              << "true"
                              << "[-2.75]"
                              << "-";
    // The largest uint64 becomes the nearest double for optNum and saturates to the int64 maximum
    // for integer, while str keeps all of its digits.
    QTest::newRow("huge uint") << QByteArray(R"({"v":18446744073709551615})") << "1.8446744073709552e+19"
                               << "9223372036854775807"
                               << "true"
                               << "[18446744073709551615]"
                               << "-";
    // -1e30 lies below the int64 range, so integer clamps it to the int64 minimum instead of
    // overflowing.
    QTest::newRow("double beyond int64 saturates") << QByteArray(R"({"v":-1e30})") << "-1e+30"
                                                   << "-9223372036854775808"
                                                   << "true"
                                                   << "[-1e+30]"
                                                   << "-";
    // This literal lies beyond the double range, and every reader reports it as absent, even flag
    // and str.
    QTest::newRow("overflowing literal") << QByteArray(R"({"v":1e999})") << "none"
                                         << "none"
                                         << "none"
                                         << "none"
                                         << "-";
    // Text is a number for optNum after surrounding whitespace is trimmed, but integer refuses a
    // fraction, and flag does not count numeric text other than "1" as true. str and textOr return
    // the text untouched.
    QTest::newRow("numeric text") << QByteArray(R"({"v":" 12.5 "})") << "12.5"
                                  << "none"
                                  << "false"
                                  << "[ 12.5 ]"
                                  << " 12.5 ";
    // Tab and newline are trimmed as whitespace too, so this reads as 42 for both numeric readers.
    QTest::newRow("whole text") << QByteArray(R"({"v":"\t42\n"})") << "42"
                                << "42"
                                << "false"
                                << "[\t42\n]"
                                << "\t42\n";
    // A single leading plus sign is accepted; a second sign after it ("+-7") makes the text
    // unreadable as a number.
    QTest::newRow("plus sign") << QByteArray(R"({"v":"+7"})") << "7"
                               << "7"
                               << "false"
                               << "[+7]"
                               << "+7";
    QTest::newRow("plus minus") << QByteArray(R"({"v":"+-7"})") << "none"
                                << "none"
                                << "false"
                                << "[+-7]"
                                << "+-7";
    // Exponent notation in text is a number for optNum (1e3 = 1000) but not an integer.
    QTest::newRow("exponent text") << QByteArray(R"({"v":"1e3"})") << "1000"
                                   << "none"
                                   << "false"
                                   << "[1e3]"
                                   << "1e3";
    // NaN, infinity and out-of-range values in text are all refused by the numeric readers, just
    // as the overflowing literal is.
    QTest::newRow("text nan") << QByteArray(R"({"v":"nan"})") << "none"
                              << "none"
                              << "false"
                              << "[nan]"
                              << "nan";
    QTest::newRow("text inf") << QByteArray(R"({"v":"-inf"})") << "none"
                              << "none"
                              << "false"
                              << "[-inf]"
                              << "-inf";
    QTest::newRow("text out of range") << QByteArray(R"({"v":"1e400"})") << "none"
                                       << "none"
                                       << "false"
                                       << "[1e400]"
                                       << "1e400";
    QTest::newRow("trailing garbage") << QByteArray(R"({"v":"12px"})") << "none"
                                      << "none"
                                      << "false"
                                      << "[12px]"
                                      << "12px";
    // Empty text is still text: str gives "[]" and textOr returns "" rather than the fallback.
    QTest::newRow("empty text") << QByteArray(R"({"v":""})") << "none"
                                << "none"
                                << "false"
                                << "[]"
                                << "";
    // flag treats "1", "TRUE" and "Yes" as true, the words in any case, but it does not trim, so "
    // yes" is false.
    QTest::newRow("text 1") << QByteArray(R"({"v":"1"})") << "1"
                            << "1"
                            << "true"
                            << "[1]"
                            << "1";
    QTest::newRow("text TRUE") << QByteArray(R"({"v":"TRUE"})") << "none"
                               << "none"
                               << "true"
                               << "[TRUE]"
                               << "TRUE";
    QTest::newRow("text Yes") << QByteArray(R"({"v":"Yes"})") << "none"
                              << "none"
                              << "true"
                              << "[Yes]"
                              << "Yes";
    QTest::newRow("text yes padded") << QByteArray(R"({"v":" yes"})") << "none"
                                     << "none"
                                     << "false"
                                     << "[ yes]"
                                     << " yes";
    QTest::newRow("text no") << QByteArray(R"({"v":"no"})") << "none"
                             << "none"
                             << "false"
                             << "[no]"
                             << "no";
    // A JSON boolean is only a flag: the numeric readers and str give none for it.
    QTest::newRow("boolean") << QByteArray(R"({"v":true})") << "none"
                             << "none"
                             << "true"
                             << "none"
                             << "-";
    QTest::newRow("boolean false") << QByteArray(R"({"v":false})") << "none"
                                   << "none"
                                   << "false"
                                   << "none"
                                   << "-";
    // Arrays and objects are absent to every reader.
    QTest::newRow("list") << QByteArray(R"({"v":[1]})") << "none"
                          << "none"
                          << "none"
                          << "none"
                          << "-";
    QTest::newRow("object") << QByteArray(R"({"v":{"a":1}})") << "none"
                            << "none"
                            << "none"
                            << "none"
                            << "-";
  }
  // All readers run on the same parsed object, so every row is checked against each reader in
  // turn.
  void readers() {
    QFETCH(QByteArray, json);
    const auto o = parseObject(json);
    QTEST(show(JsonRead::optNum(o, "v")), "optNum");
    QTEST(show(JsonRead::integer(o, "v")), "integer");
    QTEST(show(JsonRead::flag(o, "v")), "flag");
    QTEST(show(JsonRead::str(o, "v")), "str");
    QTEST(JsonRead::textOr(o, "v", QStringLiteral("-")), "textOr");
    // num is optNum with 0 in place of an absent value.
    QCOMPARE(JsonRead::num(o, "v"), JsonRead::optNum(o, "v").value_or(0));
    // Of all these, only JSON true is true to the strict reader: 2, "1", "TRUE" and "Yes" are not.
    QCOMPARE(JsonRead::isTrue(o, "v"), QByteArray(QTest::currentDataTag()) == "boolean");
  }

  // firstDisplay goes through the keys in order and returns the first value with display text.
  // Text is trimmed and blank text is skipped; finite numbers count, while booleans, null, objects
  // and non-finite numbers are passed over.
  void firstDisplay_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");
    QTest::newRow("first wins") << QByteArray(R"({"a":"x","b":"y"})") << "[x]";
    QTest::newRow("blank is skipped and text trimmed") << QByteArray(R"({"a":"  ","b":" y "})") << "[y]";
    QTest::newRow("number") << QByteArray(R"({"a":false,"b":3})") << "[3]";
    QTest::newRow("non-finite number is skipped") << QByteArray(R"({"a":1e999,"b":"z"})") << "[z]";
    QTest::newRow("nothing") << QByteArray(R"({"a":{},"b":null})") << "none";
  }
  void firstDisplay() {
    QFETCH(QByteArray, json);
    QTEST(show(JsonRead::firstDisplay(parseObject(json), {"a", "b"})), "expected");
  }

  // path follows nested objects one key at a time and yields nothing as soon as a key is missing
  // or a step is an array or text. dict gives an empty object for a member that is not an object.
  void pathsEndInNothingThroughWrongTypes() {
    const auto o = parseObject(R"({"a":{"b":{"c":5}},"x":[1],"y":"t"})");
    QCOMPARE(JsonRead::num(JsonRead::path(o, {"a", "b", "c"})), 5.0);
    QVERIFY(!JsonRead::path(o, {"a", "missing", "c"}));
    QVERIFY(!JsonRead::path(o, {"x", "b"}));
    QVERIFY(!JsonRead::path(o, {"y", "b"}));
    QVERIFY(JsonRead::dict(o, "y").empty());
    QCOMPARE(JsonRead::dict(o, "a").size(), size_t(1));
  }

  // epochMillis reads a value up to and including secondsUpTo as seconds and multiplies it by
  // 1000; above that it reads the value as milliseconds. It drops the fraction and accepts only
  // results within ±8.64e15 ms. For example, 1234.5678 s gives 1234567.8 ms, which is cut to
  // 1234567.
  void epochMillis_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("secondsUpTo");
    QTest::addColumn<QString>("expected");
    QTest::newRow("seconds") << 1700000000.0 << 1e10 << "1700000000000";
    QTest::newRow("1e10 is still seconds") << 1e10 << 1e10 << "10000000000000";
    QTest::newRow("above 1e10 is milliseconds") << 1e10 + 1 << 1e10 << "10000000001";
    QTest::newRow("fraction of a millisecond is cut") << 1234.5678 << 1e10 << "1234567";
    QTest::newRow("negative seconds") << -1.5 << 1e10 << "-1500";
    QTest::newRow("other threshold") << 5e10 << 1e11 << "50000000000000";
    QTest::newRow("farthest instant") << 8.64e15 << 1e10 << "8640000000000000";
    QTest::newRow("beyond the farthest") << 8.64e15 + 1 << 1e10 << "none";
    // -8.64e12 - 1 seconds is -8.64e15 - 1000 ms, just past the lower bound.
    QTest::newRow("far past") << -8.64e12 - 1 << 1e10 << "none";
    QTest::newRow("not finite") << qInf() << 1e10 << "none";
  }
  void epochMillis() {
    QFETCH(double, value);
    QFETCH(double, secondsUpTo);
    const auto ms = JsonRead::epochMillis(value, secondsUpTo);
    QTEST(ms ? QString::number(*ms) : QStringLiteral("none"), "expected");
  }
};

QTEST_GUILESS_MAIN(JsonReadTest)
#include "test_json_read.moc"
