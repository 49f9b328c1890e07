#include "nodes/frame_slicer.h"

#include <QTest>

#include <boost/json.hpp>

namespace {

std::string_view view(const QByteArray& bytes) { return {bytes.constData(), size_t(bytes.size())}; }
QByteArray bytes(std::string_view text) { return QByteArray(text.data(), qsizetype(text.size())); }

// Members whose texts hold quotes, braces and commas behind backslash runs, padded by `shift` so
// that each of them falls at every place of the slicer's 64-byte blocks over the rows.
QByteArray members(int shift) {
  QByteArrayList list;
  // An escaped quote alone among plain letters, so that for some shift the escape ends one block and
  // the quote, in a block without backslashes, begins the next.
  list.append("\"q\":\"" + QByteArray(shift, 'q') + "\\\"" + QByteArray(100, 'z') + "\"");
  for (int i = 0; i < 12; ++i) {
    const QByteArray n = QByteArray::number(i);
    list.append("\"m" + n + "\":{\"pad\":\"" + QByteArray(shift + i, 'p') +
                "\",\"a\":\"x\\\\\\\"},{\\\\\",\"b\":[\"]\",{\"" + QByteArray(i % 4 * 2, '\\') +
                "\":\"[\"}],\"c\":\"\\\\\"}");
  }
  return list.join(',');
}

}  // namespace

class FrameSlicerTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Wherever the cuts fall, each slice is whole members and the slices are all of "data" in order.
  void cutsFallBetweenMembers() {
    for (int shift = 0; shift < 64; ++shift) {
      const QByteArray data = members(shift);
      const QByteArray frame = "{\"type\":\"stats\",\"data\":{" + data + "}}";
      for (const int slices : {1, 2, 3, 7}) {
        const std::optional<FrameLayout> layout = layOutFrame(view(frame), slices);
        QVERIFY2(layout, qPrintable(QStringLiteral("shift %1").arg(shift)));
        QCOMPARE(bytes(layout->type), QByteArray("\"stats\""));
        QVERIFY(layout->slices.size() <= size_t(slices));
        QVERIFY(layout->slices.size() > size_t(slices / 2));
        QByteArrayList parts;
        for (const std::string_view slice : layout->slices) {
          parts.append(bytes(slice));
          boost::json::error_code ec;
          const boost::json::value part = boost::json::parse("{" + std::string(slice) + "}", ec);
          QVERIFY2(!ec && !part.as_object().empty(), qPrintable(bytes(slice)));
        }
        QCOMPARE(parts.join(','), data);
      }
    }
  }

  // A frame like the last one is cut before the same names, searched near the same places; plain
  // members that follow "data" are read back from the end. A frame the hints do not fit is passed over again, and
  // leaves new hints.
  void hintsFromTheLastFrame() {
    const auto frame = [](int from, int count, const QByteArray& after) {
      QByteArrayList nodes;
      for (int i = from; i < from + count; ++i)
        nodes.append("\"n" + QByteArray::number(i) + "\":{\"v\":\"" + QByteArray(50, 'v') + "\"}");
      return "{\"type\":\"stats\",\"data\":{" + nodes.join(',') + "}" + after + "}";
    };
    SliceHints hints;
    const QByteArray first = frame(0, 100, ",\"total\":100,\"note\":\"a \\\"q\\\" }\"");
    const std::optional<FrameLayout> learnt = layOutFrame(view(first), 4, &hints);
    QVERIFY(learnt && !learnt->hinted);
    QCOMPARE(hints.names.size(), size_t(3));

    struct Step {
      QByteArray text;
      bool hinted;
      QByteArrayList others;
    };
    const QList<Step> steps = {
        {frame(0, 100, ",\"total\":100,\"note\":\"a \\\"q\\\" }\""), true, {"\"a \\\"q\\\" }\"", "100"}},
        {frame(0, 101, " , \"total\" : 1e2 , \"ok\":true "), true, {"true", "1e2"}},
        {frame(0, 100, ",\"type\":\"stats\""), false, {}},  // a name read back must not repeat
        {frame(0, 100, ""), true, {}},
        {frame(60, 100, ""), false, {}},  // the hinted names are gone
        {frame(60, 100, ""), true, {}},   // and were learnt again
    };
    for (qsizetype i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      const std::optional<FrameLayout> layout = layOutFrame(view(step.text), 4, &hints);
      if (!layout) {
        QVERIFY2(step.others == QByteArrayList{} && !step.hinted, qPrintable(QString::number(i)));
        continue;
      }
      QVERIFY2(layout->hinted == step.hinted, qPrintable(QString::number(i)));
      QByteArrayList others;
      for (const std::string_view other : layout->others) others.append(bytes(other));
      QCOMPARE(others, step.others);
      QByteArrayList parts;
      for (const std::string_view slice : layout->slices) parts.append(bytes(slice));
      QCOMPARE(parts.size(), 4);
      const qsizetype open = step.text.indexOf("\"data\":{") + 8;
      QCOMPARE(parts.join(','), step.text.mid(open, step.text.indexOf("}}", open) + 1 - open));
    }
  }

  // A frame laid out while it arrives is cut where layOutFrame cuts it with the same hints, the
  // first slices known long before the text is all in; frames the hints do not fit, or whose members
  // before "data" are not all in its first kilobytes, are left to the whole text.
  void arrivingFrames() {
    // The first 60 nodes `longer` bytes longer (or shorter) than in the frame the hints came from.
    const auto frame = [](int from, const QByteArray& before, const QByteArray& after, int longer = 0) {
      QByteArrayList nodes;
      for (int i = from; i < from + 400; ++i) {
        const QByteArray value(200 + (i - from < 60 ? longer : 0), 'v');
        nodes.append("\"n" + QByteArray::number(i) + "\":{\"v\":\"" + value + "\"}");
      }
      return "{" + before + "\"data\":{" + nodes.join(',') + "}" + after + "}";
    };
    const QByteArray typed = "\"type\":\"stats\",\"time\":1,";
    SliceHints hints;
    QVERIFY(layOutFrame(view(frame(0, typed, "")), 4, &hints));
    QCOMPARE(hints.names.size(), size_t(3));

    struct Step {
      const char* name;
      QByteArray text;
      bool laidOut;
    };
    const QList<Step> steps = {
        {"alike", frame(0, typed, ""), true},
        {"members after data", frame(0, typed, ",\"total\":100,\"note\":\"a \\\"q\\\" }\""), true},
        // The cuts lie several kilobytes after or before where they lay in the last frame.
        {"nodes before the cuts longer", frame(0, typed, "", 150), true},
        {"nodes before the cuts shorter", frame(0, typed, "", -150), true},
        {"a repeated name after data", frame(0, typed, ",\"type\":\"stats\""), false},
        {"hinted names gone", frame(1000, typed, ""), false},
        {"type after data", frame(0, "\"time\":1,", ",\"type\":\"stats\""), false},
        {"long member before data", frame(0, typed + "\"x\":\"" + QByteArray(5000, 'x') + "\",", ""), false},
    };
    for (const Step& step : steps) {
      const std::string_view text = view(step.text);
      ArrivingLayout arriving(text.size(), hints);
      size_t filled = 0, firstCut = 0, allCut = 0;
      // In pieces of 1000 bytes, or what the next step needs.
      while (arriving.needed() < text.size()) {
        filled = std::max(arriving.needed(), std::min(text.size(), filled + 1000));
        if (!arriving.advance(text.substr(0, filled))) break;
        for (const std::string_view slice : arriving.slices())
          QVERIFY(slice.data() + slice.size() < text.data() + filled);
        if (!firstCut && !arriving.slices().empty()) firstCut = filled;
        if (!allCut && arriving.slices().size() == hints.names.size()) allCut = filled;
      }
      const std::optional<FrameLayout> layout = arriving.finish(text);
      QVERIFY2(bool(layout) == step.laidOut, step.name);
      if (!layout) continue;
      QVERIFY2(firstCut > 0 && firstCut < text.size() / 2, step.name);
      QVERIFY2(allCut > 0 && allCut < text.size(), step.name);
      SliceHints same = hints;
      const std::optional<FrameLayout> whole = layOutFrame(text, 4, &same);
      QVERIFY(whole && whole->hinted && layout->hinted);
      QCOMPARE(bytes(layout->type), bytes(whole->type));
      QCOMPARE(layout->others, whole->others);
      QCOMPARE(layout->slices, whole->slices);
      QByteArrayList parts;
      for (const std::string_view slice : layout->slices) parts.append(bytes(slice));
      const qsizetype open = step.text.indexOf("\"data\":{") + 8;
      QCOMPARE(parts.join(','), step.text.mid(open, step.text.indexOf("}}", open) + 1 - open));
    }
  }

  // The frame's other members come as written, in order; the type as written too.
  void otherMembers() {
    const QByteArray frame =
        " {\"time\" : 1.5e3 ,\"type\":\"st\\u0061ts\",\"x\":{\"y\":\"}\"},\"data\":{\"a\":1},\"z\":[1,[2]] } ";
    const std::optional<FrameLayout> layout = layOutFrame(view(frame), 4);
    QVERIFY(layout);
    QCOMPARE(bytes(layout->type), QByteArray("\"st\\u0061ts\""));
    QByteArrayList others;
    for (const std::string_view other : layout->others) others.append(bytes(other));
    QCOMPARE(others, (QByteArrayList{"1.5e3", "{\"y\":\"}\"}", "[1,[2]]"}));
    QCOMPARE(layout->slices.size(), size_t(1));
    QCOMPARE(bytes(layout->slices.front()), QByteArray("\"a\":1"));
  }

  // Shapes left to the whole-document parse.
  void otherShapes_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("array") << QByteArray("[{\"type\":\"stats\",\"data\":{}}]");
    QTest::newRow("empty object") << QByteArray("{}");
    QTest::newRow("no type") << QByteArray("{\"data\":{\"a\":1}}");
    QTest::newRow("no data") << QByteArray("{\"type\":\"stats\"}");
    QTest::newRow("type twice") << QByteArray("{\"type\":\"stats\",\"type\":\"stats\",\"data\":{}}");
    QTest::newRow("data twice") << QByteArray("{\"type\":\"stats\",\"data\":{},\"data\":{}}");
    QTest::newRow("data an array") << QByteArray("{\"type\":\"stats\",\"data\":[]}");
    QTest::newRow("escaped name") << QByteArray("{\"type\":\"stats\",\"d\\u0061ta\":{}}");
    QTest::newRow("name beyond ASCII") << QByteArray("{\"type\":\"stats\",\"数据\":1,\"data\":{}}");
    QTest::newRow("text after the frame") << QByteArray("{\"type\":\"stats\",\"data\":{}} x");
    QTest::newRow("data not closed") << QByteArray("{\"type\":\"stats\",\"data\":{\"a\":{\"b\":1}");
    QTest::newRow("text not closed") << QByteArray("{\"type\":\"stats\",\"data\":{\"a\":\"}}");
    QTest::newRow("frame not closed") << QByteArray("{\"type\":\"stats\",\"data\":{}");
    QTest::newRow("no colon") << QByteArray("{\"type\" \"stats\",\"data\":{}}");
  }
  void otherShapes() {
    QFETCH(QByteArray, frame);
    QVERIFY(!layOutFrame(view(frame), 4));
  }
};

QTEST_GUILESS_MAIN(FrameSlicerTest)
#include "test_frame_slicer.moc"
