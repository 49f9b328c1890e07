// The icon font travels inside the app, so icons show where no such font is installed (Windows).

#include "ui/widgets/material_icon.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QTemporaryDir>
#include <QTest>

class MaterialIconTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void theFontComesWithTheApp() {
    QVERIFY(QFile::exists(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf")));
    QVERIFY(!QFontDatabase::families().contains(QStringLiteral("Material Icons")));  // the system has none here

    const QFont font = MaterialIcon::font(24);
    QCOMPARE(QFontInfo(font).family(), QStringLiteral("Material Icons"));
    const QFontMetrics metrics(font);
    for (const char16_t glyph : {MaterialIcon::terminal, MaterialIcon::arrowBack, MaterialIcon::refresh}) {
      QVERIFY(metrics.inFontUcs4(glyph));
    }
    QVERIFY(!MaterialIcon::icon(MaterialIcon::search, Qt::white, 20).isNull());
  }
};

int main(int argc, char** argv) {
  // A font configuration that knows no fonts: what a system without the icon font offers.
  QTemporaryDir dir;
  QFile config(dir.filePath(QStringLiteral("fonts.conf")));
  if (!config.open(QIODevice::WriteOnly)) return 1;
  config.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig></fontconfig>\n");
  config.close();
  qputenv("FONTCONFIG_FILE", config.fileName().toLocal8Bit());
  QApplication app(argc, argv);
  MaterialIconTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_material_icon.moc"
