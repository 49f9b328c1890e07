/*
 * Checks Utf8Validator against a table of byte strings. Each row is marked valid (no bad byte
 * seen) and truncated (the input ends inside a character). The one-shot isValid must accept only
 * rows that are valid and not truncated. The incremental feed and isComplete pair is checked
 * twice, by splitting each string at every cut and by feeding it one byte at a time, and both must
 * give the same answer as the whole string.
 */
#include "core/utf8_validator.h"

#include <QTest>

class TestUtf8Validator : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void texts_data();
  void texts();
};

void TestUtf8Validator::texts_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<bool>("valid");
  QTest::addColumn<bool>("truncated");  // valid so far, but it ends inside a character

  const QByteArray ascii = "{\"name\":\"node-01\",\"cpu\":0.25}";
  // The empty input counts as valid and complete.
  QTest::newRow("empty") << QByteArray() << true << false;
  QTest::newRow("ASCII") << ascii << true << false;
  QTest::newRow("two, three and four bytes") << QByteArray("\xc3\xa9 \xe9\xa6\x99 \xf0\x9f\x98\x80") << true << false;
  QTest::newRow("edges of the ranges")  // U+0080 U+07FF U+0800 U+D7FF U+E000 U+FFFF U+10000 U+10FFFF
      << QByteArray("\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf")
      << true << false;
  QTest::newRow("Chinese after a long ASCII run")
      << ascii + QStringLiteral("香港节点").toUtf8() + ascii << true << false;

  QTest::newRow("overlong two bytes") << QByteArray("\xc0\xaf") << false << false;
  QTest::newRow("overlong C1") << QByteArray("\xc1\xbf") << false << false;
  QTest::newRow("overlong three bytes") << QByteArray("\xe0\x9f\xbf") << false << false;
  QTest::newRow("overlong four bytes") << QByteArray("\xf0\x8f\xbf\xbf") << false << false;
  QTest::newRow("high surrogate") << QByteArray("\xed\xa0\x80") << false << false;
  QTest::newRow("low surrogate") << QByteArray("\xed\xbf\xbf") << false << false;
  QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false << false;
  QTest::newRow("lead byte F5") << QByteArray("\xf5\x80\x80\x80") << false << false;
  QTest::newRow("byte FF") << QByteArray("ab\xff") << false << false;
  QTest::newRow("stray continuation") << QByteArray("a\x80") << false << false;
  QTest::newRow("lead byte followed by ASCII") << QByteArray(
                                                      "\xe9\xa6"
                                                      "a")
                                               << false << false;
  QTest::newRow("bad byte deep in an ASCII run") << ascii + "\x80" + ascii << false << false;
  // A lead byte with none of its continuation bytes yet is valid but truncated: isValid rejects
  // it, while feed still returns true and isComplete is false.
  QTest::newRow("two-byte lead at the end") << ascii + "\xc3" << true << true;
  QTest::newRow("three bytes cut after two") << QByteArray("\xe9\xa6") << true << true;
  QTest::newRow("four bytes cut after three") << ascii + "\xf0\x9f\x98" << true << true;
}

void TestUtf8Validator::texts() {
  QFETCH(QByteArray, bytes);
  QFETCH(bool, valid);
  QFETCH(bool, truncated);
  // isValid and isComplete both expect this value. For "two-byte lead at the end", valid true and
  // truncated true give false.
  const bool complete = valid && !truncated;
  QCOMPARE(Utf8Validator::isValid(bytes), complete);

  // Whatever the cut, pieces fed one after another give the answer of the whole.
  for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
    Utf8Validator validator;
    // cut runs from 0 to size, so both an empty first piece and an empty second piece are tried. A
    // character split across the two feeds must carry its state into the second call.
    const bool first = validator.feed(QByteArrayView(bytes).first(cut));
    const bool second = validator.feed(QByteArrayView(bytes).sliced(cut));
    // feed returns false once it has seen a bad byte in any call, so the two results together must
    // equal the row's valid flag.
    QCOMPARE(first && second, valid);
    QCOMPARE(validator.isComplete(), complete);
  }
  Utf8Validator bytewise;
  bool fed = true;
  // feed is called before the && test, so every byte is fed even after a failure has been
  // recorded.
  for (char c : bytes) fed = bytewise.feed(QByteArrayView(&c, 1)) && fed;
  QCOMPARE(fed, valid);
  QCOMPARE(bytewise.isComplete(), complete);
  // Once it failed, nothing makes it valid again.
  if (!valid) QVERIFY(!bytewise.feed("a"));
}

QTEST_GUILESS_MAIN(TestUtf8Validator)
#include "test_utf8_validator.moc"
