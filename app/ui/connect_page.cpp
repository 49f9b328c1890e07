#include "ui/connect_page.h"

#include "auth/auth_api.h"
#include "auth/session_controller.h"
#include "core/detached.h"
#include "core/panel_endpoint.h"
#include "core/panel_error.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/filled_button.h"
#include "theme/focus_ring.h"
#include "theme/push_button.h"
#include "theme/segmented_control.h"
#include "theme/text_area.h"
#include "theme/text_button.h"
#include "theme/text_field.h"
#include "theme/toggle_switch.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/progress_ring.h"
#include "ui/widgets/scroll_bars.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace connect_page {

namespace {
// A button over a field's trailing edge (the password's eye, the pairing field's paste) and the room
// the field's text leaves it beyond the field's own padding.
constexpr int kTrailingButtonSize = 36;
constexpr int kTrailingButtonSpace = kTrailingButtonSize - 8;
// The least room above and below the column, and the height of the account form it is placed for.
constexpr int kColumnMargin = 32;
constexpr int kAnchorHeight = 580;

QLabel* plainLabel(const QString& text, int pixelSize, QRgb color, QFont::Weight weight = QFont::Normal,
                   QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(AppTheme::fontOf(pixelSize, weight));
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, AppColors::color(color));
  label->setPalette(p);
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppColors::color(color).name()));
  return label;
}

// A grey icon button over a field's trailing edge; a click leaves no outline, the keyboard's focus a round one.
QToolButton* trailingButton(char16_t glyph, const QString& tip, QWidget* parent) {
  const QColor grey = AppColors::color(AppColors::secondaryText);
  auto* button = new IconButton(glyph, grey, tip, parent);
  button->setIcon(MaterialIcon::icon(glyph, grey, 20));
  button->setIconSize(QSize(20, 20));
  button->setFixedSize(kTrailingButtonSize, kTrailingButtonSize);
  return button;
}

// The dark rounded surface behind the error note and the demonstration tile.
void paintTile(QPainter& p, const QRect& rect) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(AppColors::color(AppColors::card));
  p.drawRoundedRect(QRectF(rect), 12, 12);
}

class Tile : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintTile(p, rect());
  }
};
}  // namespace

// A dark box with a red dot and the session's message, always as plain text.
class ErrorNote : public Tile {
 public:
  explicit ErrorNote(QWidget* parent) : Tile(parent) {
    setObjectName(QStringLiteral("errorNote"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    auto* dot = new QWidget(this);
    dot->setFixedSize(8, 8);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(AppColors::css(AppColors::error)));
    row->addWidget(dot, 0, Qt::AlignTop | Qt::AlignHCenter);
    m_text = plainLabel({}, 14, AppColors::onSurface, QFont::Normal, this);
    m_text->setObjectName(QStringLiteral("errorText"));
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_text, 1);
    // Line the dot up with the first line of text.
    row->setAlignment(dot, Qt::AlignTop);
    dot->setContentsMargins(0, 0, 0, 0);
  }
  void setMessage(const QString& message) { m_text->setText(message); }
  QString message() const { return m_text->text(); }

 private:
  QLabel* m_text;
};

// The dark tile that starts the demonstration mode; a button for mouse and keyboard alike.
class ExperienceEntry : public QAbstractButton {
 public:
  explicit ExperienceEntry(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("experience"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("进入体验模式"));
    setMinimumHeight(68);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return {440, 68}; }
  // As narrow as a narrow column; the grey line elides.
  QSize minimumSizeHint() const override { return {200, 68}; }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (!clickOnEnter(*this, event)) QAbstractButton::keyPressEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintTile(p, rect());
    if (FocusRing::visible(this)) {
      p.setPen(QPen(AppColors::color(AppColors::secondaryText), 1.5));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
    }
    const bool enabled = isEnabled();
    const QColor primary = AppColors::color(enabled ? AppColors::primary : AppColors::disabledText);
    p.setFont(MaterialIcon::font(22));
    p.setPen(primary);
    p.drawText(QRect(16, 0, 24, height()), Qt::AlignCenter, MaterialIcon::glyph(MaterialIcon::autoAwesome));
    const int textLeft = 54;
    const int textRight = width() - 44;
    p.setFont(AppTheme::fontOf(15, QFont::DemiBold));
    p.drawText(QRect(textLeft, 12, textRight - textLeft, 24), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("进入体验模式"));
    const QFont lineFont = AppTheme::fontOf(12);
    p.setFont(lineFont);
    p.setPen(AppColors::color(AppColors::secondaryText));
    p.drawText(QRect(textLeft, 36, textRight - textLeft, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(lineFont).elidedText(QStringLiteral("使用内置示例数据，无需服务器"), Qt::ElideRight,
                                                 textRight - textLeft));
    p.setFont(MaterialIcon::font(22));
    p.setPen(AppColors::color(enabled ? AppColors::missingText : AppColors::fill));
    p.drawText(QRect(width() - 40, 0, 24, height()), Qt::AlignCenter, MaterialIcon::glyph(MaterialIcon::chevronRight));
  }
};

// Shared by both forms: the plain-HTTP warning, the certificate row, and which host a pasted pairing
// text will apply the certificate exception to.
class SecurityNotes : public QWidget {
 public:
  explicit SecurityNotes(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    warning = plainLabel(QStringLiteral("HTTP 面板会以明文传输登录信息，只建议在本机、内网或可信 VPN 里使用。"), 12,
                         AppColors::warning, QFont::Normal, this);
    warning->setObjectName(QStringLiteral("httpWarning"));
    column->addWidget(warning);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLabel(QStringLiteral("允许不受信任证书"), 14, AppColors::onSurface, QFont::Medium, this));
    texts->addWidget(plainLabel(QStringLiteral("面板用自签名证书时打开；只对这个面板放宽证书检查。"), 12,
                                AppColors::secondaryText, QFont::Normal, this));
    row->addLayout(texts, 1);
    toggle = new ToggleSwitch(this);
    toggle->setObjectName(QStringLiteral("allowInsecure"));
    toggle->setAccessibleName(QStringLiteral("允许不受信任证书"));
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    column->addLayout(row);

    pairingHost = plainLabel({}, 12, AppColors::secondaryText, QFont::Normal, this);
    pairingHost->setObjectName(QStringLiteral("pairingHost"));
    column->addWidget(pairingHost);
  }

  QLabel* warning = nullptr;
  ToggleSwitch* toggle = nullptr;
  QLabel* pairingHost = nullptr;
};

}  // namespace connect_page

using namespace connect_page;

namespace {
// The host a pairing text points at, for the note beside the certificate switch; empty when the text
// cannot be read (the session reports why when it is submitted).
QString pairingTarget(const QString& trimmed) {
  try {
    const PairingPayload payload = AuthApi::parsePairingText(trimmed);
    return payload.panelBaseUrl.scheme() + QStringLiteral("://") + PanelEndpoint::display(payload.panelBaseUrl);
  } catch (...) {
    return {};
  }
}
}  // namespace

ConnectPage::ConnectPage(SessionController* session, QWidget* parent) : QWidget(parent), m_session(session) {
  setObjectName(QStringLiteral("connectPage"));
  setFocusPolicy(Qt::ClickFocus);  // clicking the background drops the focus from the fields
  build();
  if (m_session) connect(m_session, &SessionController::changed, this, &ConnectPage::refresh);
  refresh();
}

void ConnectPage::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  m_scroll = scroll;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(false);  // fitColumn sizes the canvas
  // Sideways only when the window is narrower than the form can be.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  ScrollBars::reserveRoom(scroll);  // the column does not slide sideways when the form outgrows the view
  ScrollBars::followFocus(scroll);
  scroll->setFocusPolicy(Qt::NoFocus);  // no Tab stop of its own: it scrolls for whatever has the focus
  scroll->viewport()->installEventFilter(this);
  outer->addWidget(scroll);

  auto* canvas = new QWidget;
  canvas->setObjectName(QStringLiteral("connectCanvas"));
  scroll->setWidget(canvas);
  auto* centre = new QHBoxLayout(canvas);
  centre->setContentsMargins(24, kColumnMargin, 24, kColumnMargin);
  auto* columnWidget = new QWidget(canvas);
  columnWidget->setObjectName(QStringLiteral("connectColumn"));
  m_column = columnWidget;
  centre->addStretch(0);
  centre->addWidget(columnWidget, 1);
  centre->addStretch(0);
  centre->setAlignment(columnWidget, Qt::AlignHCenter | Qt::AlignTop);

  columnWidget->installEventFilter(this);
  auto* column = new QVBoxLayout(columnWidget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);

  auto* title = plainLabel(QStringLiteral("Quorvik"), 32, AppColors::onSurface, QFont::Bold, columnWidget);
  title->setObjectName(QStringLiteral("title"));
  column->addWidget(title);
  m_subtitle = plainLabel({}, 14, AppColors::secondaryText, QFont::Normal, columnWidget);
  m_subtitle->setObjectName(QStringLiteral("subtitle"));
  column->addWidget(m_subtitle);
  column->addSpacing(8);

  // Mode switch and the two forms; the address field is one widget shared by both.
  m_modeSwitch = new SegmentedControl({QStringLiteral("账号登录"), QStringLiteral("配对连接")}, columnWidget);
  m_modeSwitch->setObjectName(QStringLiteral("modeSwitch"));
  connect(m_modeSwitch, &SegmentedControl::currentIndexChanged, this,
          [this](int index) { setMode(index == 1 ? ConnectMode::pairing : ConnectMode::account); });
  column->addWidget(m_modeSwitch);

  m_formBox = new QWidget(columnWidget);
  auto* form = new QVBoxLayout(m_formBox);
  form->setContentsMargins(0, 0, 0, 0);
  form->setSpacing(12);
  column->addWidget(m_formBox);

  m_pairingNote = plainLabel(QStringLiteral("在网页面板「设置中心 → App 授权」里扫码，或复制配对文本粘贴到下面。"), 14,
                             AppColors::secondaryText, QFont::Normal, m_formBox);
  form->addWidget(m_pairingNote);

  // The paste button sits over the field's trailing edge, like the password's eye.
  m_pairingRow = new QWidget(m_formBox);
  auto* pairingGrid = new QGridLayout(m_pairingRow);
  pairingGrid->setContentsMargins(0, 0, 0, 0);
  m_pairing = new TextArea(QStringLiteral("配对文本或授权码"), m_pairingRow);
  m_pairing->setObjectName(QStringLiteral("pairing"));
  m_pairing->setFont(AppTheme::fontOf(13));
  m_pairing->setTabChangesFocus(true);
  m_pairing->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  m_pairing->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  m_pairing->setLineRange(3, 6);
  m_pairing->setTrailingSpace(kTrailingButtonSpace);
  connect(m_pairing, &QPlainTextEdit::textChanged, this, &ConnectPage::refresh);
  pairingGrid->addWidget(m_pairing, 0, 0);
  m_pasteButton = trailingButton(MaterialIcon::contentPaste, QStringLiteral("粘贴"), m_pairingRow);
  m_pasteButton->setObjectName(QStringLiteral("paste"));
  connect(m_pasteButton, &QToolButton::clicked, this, &ConnectPage::paste);
  pairingGrid->addWidget(m_pasteButton, 0, 0, Qt::AlignRight | Qt::AlignTop);
  form->addWidget(m_pairingRow);

  m_address = new TextField(QStringLiteral("面板地址"), m_formBox);
  m_address->setObjectName(QStringLiteral("address"));
  m_address->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  connect(m_address, &QLineEdit::textChanged, this, &ConnectPage::refresh);
  form->addWidget(m_address);

  m_username = new TextField(QStringLiteral("账号"), m_formBox);
  m_username->setObjectName(QStringLiteral("username"));
  m_username->setText(QStringLiteral("admin"));
  m_username->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  form->addWidget(m_username);

  // The eye sits over the field as a sibling so that it stays usable while the field is disabled.
  m_passwordBox = new QWidget(m_formBox);
  auto* passwordGrid = new QGridLayout(m_passwordBox);
  passwordGrid->setContentsMargins(0, 0, 0, 0);
  m_password = new TextField(QStringLiteral("面板登录密码"), m_passwordBox);
  m_password->setObjectName(QStringLiteral("password"));
  m_password->setEchoMode(QLineEdit::Password);
  m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
  connect(m_password, &QLineEdit::returnPressed, this, &ConnectPage::submitAccount);
  passwordGrid->addWidget(m_password, 0, 0);
  m_eyeButton = trailingButton(MaterialIcon::visibility, QStringLiteral("显示密码"), m_passwordBox);
  m_eyeButton->setObjectName(QStringLiteral("eye"));
  connect(m_eyeButton, &QToolButton::clicked, this, [this] {
    m_showPassword = !m_showPassword;
    refresh();
  });
  passwordGrid->addWidget(m_eyeButton, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
  m_password->setTrailingSpace(kTrailingButtonSpace);
  form->addWidget(m_passwordBox);

  m_notes = new SecurityNotes(m_formBox);
  connect(m_notes->toggle, &QAbstractButton::toggled, this, [this](bool on) { m_allowInsecure = on; });
  form->addWidget(m_notes);

  // The primary button shows a white ring in place of its label while an attempt runs.
  auto* connectBox = new QWidget(m_formBox);
  auto* connectGrid = new QGridLayout(connectBox);
  connectGrid->setContentsMargins(0, 4, 0, 0);
  m_connectButton = new FilledButton(QStringLiteral("连接"), connectBox);
  m_connectButton->setObjectName(QStringLiteral("connect"));
  connect(m_connectButton, &QPushButton::clicked, this, &ConnectPage::submit);
  connectGrid->addWidget(m_connectButton, 0, 0);
  m_connectRing = new ProgressRing(18, AppColors::color(AppColors::primary), connectBox);
  connectGrid->addWidget(m_connectRing, 0, 0, Qt::AlignCenter);
  form->addWidget(connectBox);

  // Two-factor step.
  m_twoFactorBox = new QWidget(columnWidget);
  auto* twoFactor = new QVBoxLayout(m_twoFactorBox);
  twoFactor->setContentsMargins(0, 0, 0, 0);
  twoFactor->setSpacing(12);
  m_code = new TextField(QStringLiteral("两步验证码"), m_twoFactorBox);
  m_code->setObjectName(QStringLiteral("code"));
  QFont codeFont = AppTheme::fontOf(18, QFont::DemiBold);
  codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 4);
  m_code->setFont(codeFont);
  m_code->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
  connect(m_code, &QLineEdit::returnPressed, this, &ConnectPage::verify);
  twoFactor->addWidget(m_code);
  // While a code is verified the phase is connecting, which shows the form (and its ring) instead.
  m_verifyButton = new FilledButton(QStringLiteral("验证并连接"), m_twoFactorBox);
  m_verifyButton->setObjectName(QStringLiteral("verify"));
  connect(m_verifyButton, &QPushButton::clicked, this, &ConnectPage::verify);
  twoFactor->addWidget(m_verifyButton);
  m_backButton = new TextButton(QStringLiteral("返回"), m_twoFactorBox);
  m_backButton->setObjectName(QStringLiteral("back"));
  connect(m_backButton, &QPushButton::clicked, this, &ConnectPage::back);
  twoFactor->addWidget(m_backButton, 0, Qt::AlignHCenter);
  column->addWidget(m_twoFactorBox);

  m_errorNote = new ErrorNote(columnWidget);
  column->addWidget(m_errorNote);

  m_experience = new ExperienceEntry(columnWidget);
  connect(m_experience, &QAbstractButton::clicked, this, &ConnectPage::enterExperience);
  column->addWidget(m_experience);

  // Keyboard order follows the screen top to bottom; hidden widgets are skipped.
  QWidget::setTabOrder(m_modeSwitch, m_pairing);
  QWidget::setTabOrder(m_pairing, m_pasteButton);
  QWidget::setTabOrder(m_pasteButton, m_address);
  QWidget::setTabOrder(m_address, m_username);
  QWidget::setTabOrder(m_username, m_password);
  QWidget::setTabOrder(m_password, m_eyeButton);
  QWidget::setTabOrder(m_eyeButton, m_notes->toggle);
  QWidget::setTabOrder(m_notes->toggle, m_connectButton);
  QWidget::setTabOrder(m_connectButton, m_code);
  QWidget::setTabOrder(m_code, m_verifyButton);
  QWidget::setTabOrder(m_verifyButton, m_backButton);
  QWidget::setTabOrder(m_backButton, m_experience);
}

void ConnectPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitColumn();
}

bool ConnectPage::eventFilter(QObject* watched, QEvent* event) {
  // The visible size changes without the page's when a scroll bar comes or goes.
  if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) fitColumn();
  // A field grew by itself (the pairing text takes up to six lines): fitted again at the next turn.
  if (watched == m_column && event->type() == QEvent::Resize && !m_fitQueued) {
    m_fitQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          m_fitQueued = false;
          fitColumn();
        },
        Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

void ConnectPage::fitColumn() {
  // The column is 440 wide, or the visible width less its margins when that is narrower, but never
  // narrower than its form needs: a window narrower still scrolls sideways instead of cutting it off.
  QWidget* viewport = m_scroll->viewport();
  QLayout* column = m_column->layout();
  const int needed = column->minimumSize().width();
  const int width = std::max(needed, std::min(440, viewport->width() - 48));
  if (m_column->width() != width || m_column->minimumWidth() != width) m_column->setFixedWidth(width);
  // The column hangs from a top that depends on the window's height alone, placed so that the account
  // form stands centred: switching forms, a warning or an error note grow it downwards instead of
  // re-centring it (which made it jump 30 to 70 px). It rises only as far as it must to fit the window:
  // the page scrolls only when the column itself is taller than the window.
  // Nested forms report their new heights only once their own layouts have run.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const int columnHeight = column->totalHeightForWidth(width);
  const int anchored = std::max(kColumnMargin, (viewport->height() - kAnchorHeight) / 2);
  const int top = std::max(kColumnMargin, std::min(anchored, viewport->height() - columnHeight - kColumnMargin));
  QWidget* canvas = m_scroll->widget();
  QLayout* centre = canvas->layout();
  if (centre->contentsMargins().top() != top) centre->setContentsMargins(24, top, 24, kColumnMargin);
  // The canvas is sized here, never below what the column needs, so that nothing squeezes the fields.
  const QSize size(std::max(viewport->width(), width + 48),
                   std::max(viewport->height(), top + columnHeight + kColumnMargin));
  if (canvas->size() != size) canvas->resize(size);
  // Laid out now, before anything is painted at the old place.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

QString ConnectPage::pairingTrimmed() const { return AuthApi::trimPairingInput(m_pairing->toPlainText()); }

void ConnectPage::refresh() {
  const SessionPhase phase = m_session ? m_session->phase() : SessionPhase::signedOut;
  const bool busy = phase == SessionPhase::connecting;
  const bool twoFactor = phase == SessionPhase::twoFactor;
  const bool pairing = m_mode == ConnectMode::pairing;

  m_subtitle->setText(twoFactor ? QStringLiteral("输入两步验证码完成登录") : QStringLiteral("连接你的 Quorvik 面板"));

  m_modeSwitch->setVisible(!twoFactor);
  m_formBox->setVisible(!twoFactor);
  m_twoFactorBox->setVisible(twoFactor);
  m_modeSwitch->setEnabled(!busy);
  {
    const QSignalBlocker block(m_modeSwitch);
    m_modeSwitch->setCurrentIndex(pairing ? 1 : 0);
  }

  // Pairing form: the address only for a bare one-time code.
  const QString trimmed = pairingTrimmed();
  const bool pairingText = trimmed.startsWith(u'{');
  m_pairingNote->setVisible(pairing);
  m_pairingRow->setVisible(pairing);
  m_pairing->setEnabled(!busy);
  m_pasteButton->setEnabled(!busy);
  m_address->setVisible(!pairing || (!trimmed.isEmpty() && !pairingText));
  m_address->setHint(pairing ? QStringLiteral("只输入授权码时需要填写")
                             : QStringLiteral("例如 panel.example.com 或 203.0.113.5:8080"));
  m_address->setEnabled(!busy);
  m_username->setVisible(!pairing);
  m_username->setEnabled(!busy);
  m_passwordBox->setVisible(!pairing);
  m_password->setEnabled(!busy);
  m_password->setEchoMode(m_showPassword ? QLineEdit::Normal : QLineEdit::Password);
  m_eyeButton->setIcon(MaterialIcon::icon(m_showPassword ? MaterialIcon::visibilityOff : MaterialIcon::visibility,
                                          AppColors::color(AppColors::secondaryText)));
  m_eyeButton->setToolTip(m_showPassword ? QStringLiteral("隐藏密码") : QStringLiteral("显示密码"));
  m_eyeButton->setAccessibleName(m_eyeButton->toolTip());

  // Security notes follow the pairing text itself when it is one, else the address.
  const QString noted = pairing && pairingText ? m_pairing->toPlainText() : m_address->text();
  m_notes->warning->setVisible(noted.toLower().contains(QStringLiteral("http://")));
  {
    const QSignalBlocker block(m_notes->toggle);
    m_notes->toggle->setChecked(m_allowInsecure);
  }
  const QString target = pairing && pairingText ? pairingTarget(trimmed) : QString();
  m_notes->pairingHost->setText(target.isEmpty() ? QString() : QStringLiteral("配对文本中的面板：%1").arg(target));
  m_notes->pairingHost->setVisible(!target.isEmpty());

  m_connectButton->setEnabled(!busy);
  m_connectButton->setText(busy ? QString() : QStringLiteral("连接"));
  m_connectRing->setVisible(busy && !twoFactor);

  m_code->setEnabled(!busy);
  m_verifyButton->setEnabled(!busy);
  m_backButton->setEnabled(!busy);
  if (twoFactor && !m_wasTwoFactor) m_code->setFocus();
  m_wasTwoFactor = twoFactor;

  const std::optional<QString> error = m_session ? m_session->error() : std::nullopt;
  m_errorNote->setVisible(error.has_value());
  m_errorNote->setMessage(error.value_or(QString()));

  m_experience->setVisible(!twoFactor);
  m_experience->setEnabled(!busy);
  m_experience->update();
  fitColumn();  // another form, a warning or an error note changes the column's height
}

void ConnectPage::setMode(ConnectMode mode) {
  if (m_mode == mode) return;
  m_mode = mode;
  refresh();
}

void ConnectPage::dropFocus() {
  if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && isAncestorOf(focused)) {
    focused->clearFocus();
  }
  setFocus(Qt::OtherFocusReason);
}

void ConnectPage::submit() {
  if (m_mode == ConnectMode::pairing) {
    submitPairing();
  } else {
    submitAccount();
  }
}

void ConnectPage::submitAccount() {
  if (!m_session || m_session->phase() == SessionPhase::connecting) return;
  dropFocus();
  // The session validates; the texts go as typed.
  Detached::start(
      m_session->connectWithPassword(m_address->text(), m_allowInsecure, m_username->text(), m_password->text()));
}

void ConnectPage::submitPairing() {
  if (!m_session || m_session->phase() == SessionPhase::connecting) return;
  dropFocus();
  Detached::start(m_session->connectWithPairing(m_address->text(), m_allowInsecure, m_pairing->toPlainText()));
}

void ConnectPage::verify() {
  if (!m_session || m_session->phase() == SessionPhase::connecting) return;
  Detached::start(m_session->verifyTwoFactor(m_code->text()));
}

void ConnectPage::back() {
  m_code->clear();
  if (m_session) Detached::start(m_session->cancelTwoFactor());
}

void ConnectPage::paste() {
  const QString text = AuthApi::trimPairingInput(QGuiApplication::clipboard()->text());
  if (text.isEmpty()) return;
  m_pairing->setPlainText(text);
}

void ConnectPage::enterExperience() {
  if (!m_session || m_session->phase() == SessionPhase::connecting) return;
  dropFocus();
  Detached::start(m_session->enterExperience());
}
