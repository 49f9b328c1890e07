#include "core/json_writer.h"

#include <QTest>

#include <limits>

class TestJsonWriter : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void doubles_data();
  void doubles();
  void integers();
  void strings_data();
  void strings();
  void membersKeepTheirOrder();
  void readsBackAsTheSameValues();
};

// Whole values get a trailing .0 so they stay doubles. Plain notation runs from 1e-6 up to just
// below 1e21, and exponent form is used outside that range, as 1.5e-7 and 1.0e+21 show.
void TestJsonWriter::doubles_data() {
  QTest::addColumn<double>("value");
  QTest::addColumn<QByteArray>("text");
  QTest::newRow("whole") << 1.0 << QByteArray("1.0");
  QTest::newRow("negative whole") << -2.0 << QByteArray("-2.0");
  QTest::newRow("zero") << 0.0 << QByteArray("0.0");
  // The sign of negative zero is kept.
  QTest::newRow("negative zero") << -0.0 << QByteArray("-0.0");
  QTest::newRow("half") << 0.5 << QByteArray("0.5");
  QTest::newRow("shortest tenth") << 0.1 << QByteArray("0.1");
  QTest::newRow("third") << 1.0 / 3.0 << QByteArray("0.3333333333333333");
  // Shortest round-trip digits show the binary error of 0.1 + 0.2 instead of hiding it.
  QTest::newRow("sum with binary error") << 0.1 + 0.2 << QByteArray("0.30000000000000004");
  QTest::newRow("large whole") << 1234567.0 << QByteArray("1234567.0");
  // Seventeen significant digits, then zeros up to the units place, then .0.
  QTest::newRow("below 1e21") << 1.2345678901234568e20 << QByteArray("123456789012345680000.0");
  QTest::newRow("1e21") << 1e21 << QByteArray("1.0e+21");
  QTest::newRow("1.5e300") << 1.5e300 << QByteArray("1.5e+300");
  QTest::newRow("1e-6") << 1e-6 << QByteArray("0.000001");
  QTest::newRow("small") << 0.0025 << QByteArray("0.0025");
  QTest::newRow("1.5e-7") << 1.5e-7 << QByteArray("1.5e-7");
  QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << QByteArray("null");
  QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << QByteArray("null");
}

void TestJsonWriter::doubles() {
  QFETCH(double, value);
  QFETCH(QByteArray, text);
  QCOMPARE(JsonWriter::number(value), text);
  // number and a full write of the same double must agree.
  QCOMPARE(JsonWriter::write(boost::json::value(value)), text);
}

// Integers carry no .0, so 1 and 2.0 in one array keep their kinds; the int64 minimum and the
// uint64 maximum are written in full.
void TestJsonWriter::integers() {
  QCOMPARE(JsonWriter::write(boost::json::value(std::int64_t(0))), QByteArray("0"));
  QCOMPARE(JsonWriter::write(boost::json::value(std::numeric_limits<std::int64_t>::min())),
           QByteArray("-9223372036854775808"));
  QCOMPARE(JsonWriter::write(boost::json::value(std::numeric_limits<std::uint64_t>::max())),
           QByteArray("18446744073709551615"));
  QCOMPARE(JsonWriter::write(boost::json::array{1, 2.0, true, nullptr}), QByteArray("[1,2.0,true,null]"));
}

void TestJsonWriter::strings_data() {
  QTest::addColumn<QByteArray>("input");
  QTest::addColumn<QByteArray>("text");
  QTest::newRow("plain") << QByteArray("abc") << QByteArray("\"abc\"");
  QTest::newRow("quote and backslash") << QByteArray("a\"b\\c") << QByteArray("\"a\\\"b\\\\c\"");
  QTest::newRow("named controls") << QByteArray("\b\f\n\r\t") << QByteArray("\"\\b\\f\\n\\r\\t\"");
  QTest::newRow("other controls") << QByteArray("\x01\x1f", 2) << QByteArray("\"\\u0001\\u001f\"");
  QTest::newRow("nul") << QByteArray("a\0b", 3) << QByteArray("\"a\\u0000b\"");
  QTest::newRow("delete and slash stay") << QByteArray("\x7f/") << QByteArray("\"\x7f/\"");
  QTest::newRow("chinese stays UTF-8") << QByteArray("示例账号") << QByteArray("\"示例账号\"");
  QTest::newRow("four-byte sequence") << QByteArray("\xf0\x9f\x98\x80") << QByteArray("\"\xf0\x9f\x98\x80\"");
  QTest::newRow("stray byte") << QByteArray(
                                     "a\xff"
                                     "b")
                              << QByteArray("\"a\\ufffdb\"");
  QTest::newRow("truncated sequence") << QByteArray("\xe7\xa4") << QByteArray("\"\\ufffd\\ufffd\"");
  QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("\"\\ufffd\\ufffd\\ufffd\"");
  QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QByteArray("\"\\ufffd\\ufffd\"");
}

void TestJsonWriter::strings() {
  QFETCH(QByteArray, input);
  QFETCH(QByteArray, text);
  // The explicit length keeps the embedded NUL of the nul row.
  QCOMPARE(JsonWriter::write(boost::json::string(input.constData(), std::size_t(input.size()))), text);
  // Keys are written the same way.
  boost::json::object object;
  object[boost::json::string_view(input.constData(), std::size_t(input.size()))] = 1;
  QCOMPARE(JsonWriter::write(object), "{" + text + ":1}");
}

// Members come out in insertion order, not sorted, and empty containers come out as {} and [].
void TestJsonWriter::membersKeepTheirOrder() {
  boost::json::object object;
  object["z"] = 1;
  object["a"] = boost::json::object{{"y", 2.5}, {"b", boost::json::array{}}};
  object["m"] = boost::json::object{};
  QCOMPARE(JsonWriter::write(object), QByteArray(R"({"z":1,"a":{"y":2.5,"b":[]},"m":{}})"));
}

// Reading the text back with boost::json::parse must give a value equal to the original.
void TestJsonWriter::readsBackAsTheSameValues() {
  const boost::json::value original =
      boost::json::object{{"version", 1},      {"ratio", 3.0},
                          {"tiny", 1.5e-7},    {"big", 1e21},
                          {"text", "a\"\n中"}, {"list", {1, 2.0, nullptr}},
                          {"flag", false},     {"max", std::numeric_limits<std::uint64_t>::max()}};
  const QByteArray text = JsonWriter::write(original);
  const boost::json::value readBack =
      boost::json::parse(boost::json::string_view(text.constData(), std::size_t(text.size())));
  QVERIFY(readBack == original);
  // Kinds survive: a double stays a double, an integer an integer.
  QVERIFY(readBack.at("ratio").is_double());
  // 1e21, written as 1.0e+21, also parses back as a double.
  QVERIFY(readBack.at("big").is_double());
  QVERIFY(readBack.at("version").is_int64());
}

QTEST_GUILESS_MAIN(TestJsonWriter)
#include "test_json_writer.moc"
