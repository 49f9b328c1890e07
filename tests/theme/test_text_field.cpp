#include "theme/app_theme.h"
#include "theme/text_field.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

namespace {
// A black page with one field and a second one to move the focus to.
struct Form {
  QWidget page;
  TextField* field;
  TextField* other;
  explicit Form(const QString& label) {
    auto* layout = new QVBoxLayout(&page);
    field = new TextField(label);
    other = new TextField;
    layout->addWidget(field);
    layout->addWidget(other);
    page.resize(320, 200);
    page.show();
  }
  QImage fieldImage() { return page.grab(field->geometry()).toImage(); }
};
}  // namespace

class TextFieldTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }

  // Filled dark grey with rounded corners; the grey underline appears only while focused.
  void underlineFollowsFocus() {
    Form form(QStringLiteral("面板地址"));
    QVERIFY(QTest::qWaitForWindowActive(&form.page));
    form.other->setFocus();
    QTRY_VERIFY(form.other->hasFocus());
    QImage img = form.fieldImage();
    const int mid = img.width() / 2;
    const int bottom = img.height() - 1;
    QCOMPARE(img.pixel(0, 0), 0xFF000000u);  // outside the rounded corner
    QCOMPARE(img.pixel(mid, bottom), 0xFF2C2C2Eu);

    form.field->setFocus();
    QTRY_VERIFY(form.field->hasFocus());
    img = form.fieldImage();
    QCOMPARE(img.pixel(mid, bottom), 0xFF8E8E93u);
    QCOMPARE(img.pixel(mid, bottom - 3), 0xFF2C2C2Eu);  // 1.5 px, not a thick bar
    QCOMPARE(img.pixel(0, 0), 0xFF000000u);
  }

  // A label reserves a line above the text; padding is 12 above and below, 14 at the sides (QLineEdit
  // adds 2 of its own inside the margins).
  void heightMakesRoomForTheLabel() {
    TextField plain;
    TextField labelled(QStringLiteral("账号"));
    const int textLine = plain.fontMetrics().height();
    QCOMPARE(plain.sizeHint().height(), 24 + textLine);
    QVERIFY(labelled.sizeHint().height() > plain.sizeHint().height());
    QCOMPARE(labelled.textMargins(), QMargins(12, labelled.sizeHint().height() - 12 - textLine, 12, 12));
  }

  // The label is drawn in the theme's label font: a field font with letter spacing (the two-factor
  // code's) leaves it as it is.
  void labelIgnoresTheTextsLetterSpacing() {
    TextField plain(QStringLiteral("两步验证码"));
    TextField spaced(QStringLiteral("两步验证码"));
    QFont font = spaced.font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    spaced.setFont(font);
    for (TextField* field : {&plain, &spaced}) field->resize(320, field->sizeHint().height());
    QCOMPARE(spaced.grab().toImage(), plain.grab().toImage());
  }

  // A trailing button's room is added to the padding, never put in its place.
  void trailingSpaceKeepsThePadding() {
    TextField field(QStringLiteral("面板登录密码"));
    const QMargins before = field.textMargins();
    field.setTrailingSpace(28);
    QCOMPARE(field.textMargins(), before + QMargins(0, 0, 28, 0));
    field.setFont(AppTheme::fontOf(18));
    QCOMPARE(field.textMargins().right(), before.right() + 28);
  }

  // The hint would sit on top of a resting label, so it shows only once the label has floated.
  void hintWaitsForTheLabelToFloat() {
    Form form(QStringLiteral("面板地址"));
    QVERIFY(QTest::qWaitForWindowActive(&form.page));
    const QString hint = QStringLiteral("panel.example.com");
    const auto hintChangesImage = [&] {
      form.field->setHint(hint);
      const QImage with = form.fieldImage();
      form.field->setHint(QString());
      return with != form.fieldImage();
    };
    form.other->setFocus();
    QTRY_VERIFY(form.other->hasFocus());
    QVERIFY(!hintChangesImage());
    form.field->setFocus();
    QTRY_VERIFY(form.field->hasFocus());
    QVERIFY(hintChangesImage());
    // Typed text replaces the hint.
    form.field->setText(QStringLiteral("a"));
    QVERIFY(!hintChangesImage());
  }
};

QTEST_MAIN(TextFieldTest)
#include "test_text_field.moc"
