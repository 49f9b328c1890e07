/*
 * Shows an IP tab as two cards, IP information and streaming unlock results, both filled from one
 * IpTabController. The section listens for the controller's changed signal and then refreshes both
 * cards. Each card reads the controller's loading flag, optional data and optional error, and
 * switches the visibility of its own fixed set of child widgets to match. The cards sit stacked,
 * or side by side once the section is at least sideBySideWidth wide. The streaming list shows six
 * rows until expanded, and collapses again whenever the page shows the section.
 */
#include "ui/detail/ip_section.h"

#include "core/detached.h"
#include "core/format.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/status_dot.h"
#include "theme/text_button.h"
#include "ui/detail/ip_tab_controller.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace ip_section {

namespace {

// The number of streaming rows shown while collapsed. It is also the count above which the expand
// toggle appears.
constexpr int kVisibleServices = 6;

// Scores may arrive as fractions or as percentages. Values up to 1 are multiplied by 100 and
// larger ones pass through, so 0.85 and 85 both give 85.
double normalised(double score) { return score <= 1 ? score * 100 : score; }

// The unknown tone, and any value the switch does not handle, falls back to the secondary text
// colour.
QColor toneColor(StreamingTone tone) {
  switch (tone) {
    case StreamingTone::available: return AppColors::color(AppColors::success);
    case StreamingTone::limited: return AppColors::color(AppColors::warning);
    case StreamingTone::unavailable: return AppColors::color(AppColors::error);
    case StreamingTone::unknown: break;
  }
  return AppColors::color(AppColors::secondaryText);
}

// Labels are created without a parent, and adding them to a layout later reparents them. Plain
// text format makes any markup in the data show literally.
QLabel* plainLabel(int pixelSize, QRgb color, QFont::Weight weight = QFont::Normal) {
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppTheme::fontOf(pixelSize, weight));
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, AppColors::color(color));
  label->setPalette(p);
  return label;
}

// The colour goes through the palette's WindowText role, which both QLabel and the painted widgets
// here read.
void setColor(QWidget* widget, const QColor& color) {
  QPalette p = widget->palette();
  p.setColor(QPalette::WindowText, color);
  widget->setPalette(p);
}

// Text in at most `lines` lines, the last one cut with an ellipsis; plain text always.
class ElidedText : public QWidget {
 public:
  ElidedText(int pixelSize, QRgb color, int lines, Qt::Alignment align = Qt::AlignLeft)
      : m_lines(lines), m_align(align) {
    setFont(AppTheme::fontOf(pixelSize));
    setColor(this, AppColors::color(color));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  void setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    setAccessibleName(text);  // painted text, so screen readers need it spelt out
    updateGeometry();
    update();
  }
  const QString& text() const { return m_text; }
  // Only a multi-line instance needs its height worked out from the width. A one-line instance
  // keeps the font height.
  bool hasHeightForWidth() const override { return m_lines > 1; }
  // Height is the line count times the font height, so two lines at a 17 px font height give 34.
  int heightForWidth(int width) const override { return int(layoutLines(width).size()) * fontMetrics().height(); }
  QSize sizeHint() const override {
    const QFontMetrics fm = fontMetrics();
    // Two extra pixels beyond the measured advance keep a text that fits from being elided.
    return {fm.horizontalAdvance(m_text) + 2, fm.height()};
  }
  QSize minimumSizeHint() const override {
    // The minimum is one ellipsis wide, so a layout may shrink the text almost to nothing.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + 2, fontMetrics().height()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics fm = fontMetrics();
    int y = 0;
    for (const QString& line : layoutLines(width())) {
      painter.drawText(QRect(0, y, width(), fm.height()), int(m_align | Qt::AlignVCenter) | Qt::TextSingleLine, line);
      y += fm.height();
    }
  }

 private:
  QStringList layoutLines(int width) const {
    const QFontMetrics fm = fontMetrics();
    // Empty text or a width of zero or less still yields one empty line, so heightForWidth reports
    // one line height rather than zero.
    if (m_text.isEmpty() || width <= 0) return {QString()};
    QStringList lines;
    QTextLayout layout(m_text, font());
    layout.beginLayout();
    for (;;) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width);
      // When the last allowed line is reached, all text from that line's start is
      // whitespace-collapsed and elided into it, and no further lines are created. With m_lines of
      // 2, line one is taken as laid out and line two holds everything else.
      if (int(lines.size()) == m_lines - 1) {
        lines.append(fm.elidedText(m_text.mid(line.textStart()).simplified(), Qt::ElideRight, width));
        break;
      }
      // Earlier lines are trimmed of the spaces left at the wrap point.
      lines.append(m_text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
  }

  QString m_text;
  int m_lines;
  Qt::Alignment m_align;
};

// Rounded surfaces are painted, so they need no style sheet.
class Surface : public QWidget {
 public:
  // The colour is stored as a QRgb and passed through AppColors::color on each paint.
  Surface(QRgb color, int radius) : m_color(color), m_radius(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::color(m_color));
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
  }

 private:
  QRgb m_color;
  int m_radius;
};

// A rounded pill with a one-line small label above a bold value. set() also recolours the value.
class ScorePill : public Surface {
 public:
  ScorePill() : Surface(AppColors::fill, 10) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(2);
    m_label = new ElidedText(AppTheme::smallPx, AppColors::secondaryText, 1);
    m_label->setObjectName(QStringLiteral("label"));
    m_value = plainLabel(17, AppColors::primary, QFont::DemiBold);
    m_value->setObjectName(QStringLiteral("value"));
    layout->addWidget(m_label);
    layout->addWidget(m_value);
  }
  void set(const QString& label, const QString& value, const QColor& color) {
    m_label->setText(label);
    m_value->setText(value);
    setColor(m_value, color);
  }
  QString label() const { return m_label->text(); }
  QLabel* value() const { return m_value; }

 private:
  ElidedText* m_label;
  QLabel* m_value;
};

// A fixed 40 px caption on the left beside a value of up to two elided lines. An empty value shows
// as "--".
class InfoRow : public QWidget {
 public:
  explicit InfoRow(const QString& label) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    auto* name = plainLabel(AppTheme::smallPx, AppColors::missingText);
    name->setText(label);
    name->setFixedWidth(40);
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_value = new ElidedText(13, AppColors::secondaryText, 2);
    m_value->setObjectName(QStringLiteral("value"));
    layout->addWidget(name, 0, Qt::AlignTop);
    layout->addWidget(m_value, 1);
  }
  void setValue(const QString& value) { m_value->setText(value.isEmpty() ? QStringLiteral("--") : value); }
  QString value() const { return m_value->text(); }

 private:
  ElidedText* m_value;
};

// Risk badges as orange pills, wrapping onto further lines, 6 px apart both ways.
class BadgeRow : public QWidget {
 public:
  static constexpr int gap = 6;
  static constexpr int padX = 10;

  BadgeRow() {
    setFont(AppTheme::fontOf(AppTheme::smallPx));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  void setBadges(const QStringList& badges) {
    if (badges == m_badges) return;
    m_badges = badges;
    setAccessibleName(badges.join(QStringLiteral(" ")));
    updateGeometry();
    update();
  }
  const QStringList& badges() const { return m_badges; }
  bool hasHeightForWidth() const override { return true; }
  // Height is the bottom of the last badge plus one, because QRect::bottom is inclusive, and 0
  // when there are no badges.
  int heightForWidth(int width) const override {
    const QList<QRect> rects = place(width);
    return rects.isEmpty() ? 0 : rects.last().bottom() + 1;
  }
  // The size hint is measured at a nominal width of 200. heightForWidth gives the real height once
  // the width is known.
  QSize sizeHint() const override { return {200, heightForWidth(200)}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QList<QRect> rects = place(width());
    for (qsizetype i = 0; i < rects.size(); ++i) {
      const QRectF r(rects[i]);
      painter.setPen(Qt::NoPen);
      painter.setBrush(AppColors::color(AppColors::warningTint));
      painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
      painter.setPen(AppColors::color(AppColors::warning));
      painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, m_badges[i]);
    }
  }

 private:
  // Places badges left to right. Each one is its text width plus 10 px on both sides, at most the
  // full width but at least 1. A badge that would overrun starts a new row, unless it is already
  // first on its row. For example, at width 100 with badges 60 and 50 wide, the second one moves
  // to x 0, y h + 6.
  QList<QRect> place(int width) const {
    const QFontMetrics fm = fontMetrics();
    // Pill height is the font height plus 3 px above and 3 px below.
    const int h = fm.height() + 6;
    QList<QRect> rects;
    int x = 0;
    int y = 0;
    for (const QString& badge : m_badges) {
      const int w = std::min(fm.horizontalAdvance(badge) + 2 * padX, std::max(width, 1));
      if (x > 0 && x + w > width) {
        x = 0;
        y += h + gap;
      }
      rects.append(QRect(x, y, w, h));
      x += w + gap;
    }
    return rects;
  }

  QStringList m_badges;
};

}  // namespace

// A red dot, the message and "重试".
class ErrorLine : public QWidget {
 public:
  // The retry callback is moved into the click handler and called without a check, so it must stay
  // callable for the widget's lifetime.
  explicit ErrorLine(std::function<void()> retry) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(8);
    m_message = plainLabel(AppTheme::smallPx, AppColors::secondaryText);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);
    m_retry = new TextButton(QStringLiteral("重试"));
    m_retry->setObjectName(QStringLiteral("retry"));
    m_retry->setFont(AppTheme::fontOf(AppTheme::smallPx, QFont::Medium));
    QObject::connect(m_retry, &QPushButton::clicked, this, [retry = std::move(retry)] { retry(); });
    layout->addWidget(new StatusDot(6, AppColors::color(AppColors::error)), 0, Qt::AlignVCenter);
    layout->addWidget(m_message, 1);
    layout->addWidget(m_retry);
  }
  void setMessage(const QString& message) { m_message->setText(message); }
  QLabel* message() const { return m_message; }
  QPushButton* retry() const { return m_retry; }

 private:
  QLabel* m_message;
  QPushButton* m_retry;
};

// The frame of both cards: title, "加载中" at the right while loading, the content below.
class SectionCard : public Surface {
 public:
  // The name becomes the object name. content is the layout that subclasses fill, and the stretch
  // after it keeps the content at the top.
  SectionCard(const QString& title, const char* name) : Surface(AppColors::card, 16) {
    setObjectName(QLatin1String(name));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 14, 14, 14);
    outer->setSpacing(10);
    auto* titleRow = new QHBoxLayout;
    auto* titleLabel = plainLabel(15, AppColors::primary, QFont::DemiBold);
    titleLabel->setText(title);
    m_loading = plainLabel(AppTheme::smallPx, AppColors::secondaryText);
    m_loading->setText(QStringLiteral("加载中"));
    m_loading->setObjectName(QStringLiteral("loading"));
    titleRow->addWidget(titleLabel);
    titleRow->addStretch(1);
    titleRow->addWidget(m_loading);
    outer->addLayout(titleRow);
    content = new QVBoxLayout;
    content->setSpacing(8);
    outer->addLayout(content);
    outer->addStretch(1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  void setLoading(bool loading) { m_loading->setVisible(loading); }
  // Uses isHidden rather than isVisible, so the answer does not depend on whether the card itself
  // is on screen.
  bool isLoadingShown() const { return !m_loading->isHidden(); }

  // A grey placeholder line in a strip 32 px high.
  static QLabel* emptyText() {
    auto* label = plainLabel(AppTheme::smallPx, AppColors::missingText);
    label->setFixedHeight(32);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
  }
  // A wrapped 11 px label in the given colour, used for timestamps and hints.
  static QLabel* smallNote(QRgb color) {
    auto* label = plainLabel(11, color);
    label->setWordWrap(true);
    return label;
  }

  QVBoxLayout* content;

 private:
  QLabel* m_loading;
};

class InfoCard : public SectionCard {
 public:
  // Builds every widget up front: a placeholder, three score pills, five info rows, badges, a
  // no-summary line, the update time and an error line. The rows are in the order show() fills
  // them: IP, ASN with organisation, country with continent, timezone, coordinates. refresh() only
  // fills these widgets and toggles their visibility.
  explicit InfoCard(IpTabController* controller)
      : SectionCard(QStringLiteral("IP 信息"), "ipInfoCard"), m_controller(controller) {
    m_empty = emptyText();
    m_empty->setObjectName(QStringLiteral("placeholder"));
    content->addWidget(m_empty);
    m_scores = new QWidget;
    auto* scoreRow = new QHBoxLayout(m_scores);
    scoreRow->setContentsMargins(0, 0, 0, 0);
    scoreRow->setSpacing(8);
    // Object names for the pills, in the order m_pills is filled: trust, risk, confidence.
    const char* const names[] = {"trustScore", "riskScore", "confidenceScore"};
    for (size_t i = 0; i < m_pills.size(); ++i) {
      m_pills[i] = new ScorePill;
      m_pills[i]->setObjectName(QLatin1String(names[i]));
      scoreRow->addWidget(m_pills[i], 1);
    }
    content->addWidget(m_scores);
    for (const char16_t* label : {u"IP", u"归属", u"地区", u"时区", u"坐标"}) {
      m_rows.append(new InfoRow(QString::fromUtf16(label)));
      // Each row's object name is "row:" followed by its caption.
      m_rows.last()->setObjectName(QStringLiteral("row:") + QString::fromUtf16(label));
      content->addWidget(m_rows.last());
    }
    m_badges = new BadgeRow;
    m_badges->setObjectName(QStringLiteral("badges"));
    content->addWidget(m_badges);
    m_noSummary = emptyText();
    m_noSummary->setText(QStringLiteral("暂无缓存的 IP 摘要"));
    m_noSummary->setObjectName(QStringLiteral("noSummary"));
    content->addWidget(m_noSummary);
    m_updated = smallNote(AppColors::missingText);
    m_updated->setObjectName(QStringLiteral("updatedAt"));
    content->addWidget(m_updated);
    // Retry asks the controller for a forced reload and hands the returned task to
    // Detached::start. The QPointer check skips this once the controller is gone.
    m_error = new ErrorLine([this] {
      if (m_controller) Detached::start(m_controller->loadIp(true));
    });
    m_error->setObjectName(QStringLiteral("error"));
    content->addWidget(m_error);
  }

  // Everything that depends on the data is hidden first, and show() then reveals only what the
  // current IpDetail holds. The placeholder appears only when there is no data and either a load
  // is running (showing the loading text) or there is no error. With an error and no data, only
  // the error line shows.
  void refresh() {
    const IpTabController& c = *m_controller;
    setLoading(c.ipLoading());
    const std::optional<IpDetail>& ip = c.ip();
    m_empty->setVisible(!ip && (c.ipLoading() || !c.ipError()));
    m_empty->setText(c.ipLoading() ? QStringLiteral("加载中") : QStringLiteral("暂无缓存的 IP 摘要"));
    m_scores->setVisible(bool(ip));
    for (InfoRow* row : m_rows) row->setVisible(false);
    m_badges->setVisible(false);
    m_noSummary->setVisible(false);
    m_updated->setVisible(false);
    if (ip) show(*ip);
    // The error line does not depend on the data, so a failed reload can show beside the previous
    // values.
    m_error->setVisible(c.ipError().has_value());
    if (c.ipError()) m_error->setMessage(*c.ipError());
  }

  ScorePill* pill(int i) const { return m_pills[size_t(i)]; }
  InfoRow* row(int i) const { return m_rows[i]; }

  QLabel* m_empty;
  QLabel* m_noSummary;
  QLabel* m_updated;
  BadgeRow* m_badges;
  ErrorLine* m_error;

 private:
  // Joins the parts that are present and non-empty with " · ". For example, an ASN with an empty
  // organisation gives just the ASN. When no part is present the result is empty, which InfoRow
  // shows as "--".
  static QString joined(std::initializer_list<const std::optional<QString>*> parts) {
    QStringList present;
    for (const auto* part : parts) {
      if (*part && !(*part)->isEmpty()) present.append(**part);
    }
    return present.join(QStringLiteral(" · "));
  }

  void show(const IpDetail& ip) {
    m_pills[0]->set(QStringLiteral("安全"), scoreText(ip.trustScore), trustColor(ip.trustScore));
    const std::optional<QString> level = riskLevelName(ip.riskLevel);
    // The risk caption gains a level name only for the four levels riskLevelName knows. Any other
    // level leaves the bare caption.
    m_pills[1]->set(level ? QStringLiteral("风险 · ") + *level : QStringLiteral("风险"), scoreText(ip.riskScore),
                    riskColor(ip.riskScore));
    m_pills[2]->set(QStringLiteral("置信"), scoreText(ip.confidence), AppColors::color(AppColors::primary));
    // The IP and coordinate rows appear only when those values are present. The three rows between
    // them always show, falling back to "--".
    m_rows[0]->setVisible(bool(ip.ip));
    m_rows[0]->setValue(ip.ip.value_or(QString()));
    m_rows[1]->setVisible(true);
    m_rows[1]->setValue(joined({&ip.asn, &ip.org}));
    m_rows[2]->setVisible(true);
    m_rows[2]->setValue(joined({&ip.country, &ip.continent}));
    m_rows[3]->setVisible(true);
    m_rows[3]->setValue(ip.timezone.value_or(QString()));
    m_rows[4]->setVisible(bool(ip.coordinates));
    m_rows[4]->setValue(ip.coordinates.value_or(QString()));
    m_badges->setBadges(ip.badges);
    m_badges->setVisible(!ip.badges.isEmpty());
    // The no-summary note appears only when there are no badges and the detail reports no data.
    m_noSummary->setVisible(ip.badges.isEmpty() && !ip.hasData());
    if (ip.updatedAt) m_updated->setText(QStringLiteral("更新于 ") + dateTime(*ip.updatedAt));
    m_updated->setVisible(bool(ip.updatedAt));
  }

  QPointer<IpTabController> m_controller;
  std::array<ScorePill*, 3> m_pills{};
  QList<InfoRow*> m_rows;
  QWidget* m_scores;
};

class ServiceRow : public QWidget {
 public:
  // The name takes the spare width. The status is right-aligned and capped at 160 px, so a long
  // status is elided instead of pushing the name out.
  ServiceRow() {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 3, 0, 3);
    layout->setSpacing(12);
    m_name = new ElidedText(13, AppColors::primary, 1);
    m_name->setObjectName(QStringLiteral("name"));
    m_status = new ElidedText(13, AppColors::secondaryText, 1, Qt::AlignRight);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setMaximumWidth(160);
    layout->addWidget(m_name, 1);
    layout->addWidget(m_status, 0, Qt::AlignRight);
  }
  void set(const StreamingService& service) {
    m_name->setText(service.name);
    // When a region is present, it is appended to the status after " · ".
    m_status->setText(service.region ? service.status + QStringLiteral(" · ") + *service.region : service.status);
    setColor(m_status, toneColor(service.tone()));
    m_status->update();
  }
  QString name() const { return m_name->text(); }
  QString status() const { return m_status->text(); }
  QColor statusColor() const { return m_status->palette().color(QPalette::WindowText); }

 private:
  ElidedText* m_name;
  ElidedText* m_status;
};

class StreamingCard : public SectionCard {
 public:
  // Service rows are created in refresh as needed and then reused. The toggle flips expanded and
  // refreshes at once.
  explicit StreamingCard(IpTabController* controller)
      : SectionCard(QStringLiteral("流媒体解锁"), "streamingCard"), m_controller(controller) {
    m_empty = emptyText();
    m_empty->setObjectName(QStringLiteral("placeholder"));
    content->addWidget(m_empty);
    m_list = new QVBoxLayout;
    m_list->setSpacing(0);
    content->addLayout(m_list);
    m_toggle = new TextButton;
    m_toggle->setObjectName(QStringLiteral("toggle"));
    m_toggle->setFont(AppTheme::fontOf(AppTheme::smallPx, QFont::Medium));
    m_toggle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Room around the label, so that its outline and hover fill never cut the text.
    m_toggle->setStyleSheet(QStringLiteral("padding: 4px 8px;"));
    QObject::connect(m_toggle, &QPushButton::clicked, this, [this] {
      expanded = !expanded;
      refresh();
    });
    content->addWidget(m_toggle, 0, Qt::AlignLeft);
    m_checked = smallNote(AppColors::missingText);
    m_checked->setObjectName(QStringLiteral("checkedAt"));
    content->addWidget(m_checked);
    m_hint = smallNote(AppColors::warning);
    m_hint->setObjectName(QStringLiteral("hint"));
    content->addWidget(m_hint);
    m_error = new ErrorLine([this] {
      if (m_controller) Detached::start(m_controller->loadStreaming(true));
    });
    m_error->setObjectName(QStringLiteral("error"));
    content->addWidget(m_error);
  }

  void refresh() {
    const IpTabController& c = *m_controller;
    setLoading(c.streamingLoading());
    const std::optional<StreamingSummary>& summary = c.streaming();
    // Without a summary the service list is empty, so every row is hidden below.
    const QList<StreamingService> services = summary ? summary->services : QList<StreamingService>();
    // With no summary, the placeholder follows the same rule as the info card. With a summary, it
    // shows only for an empty service list, using the summary's message when there is one.
    if (!summary) {
      m_empty->setVisible(c.streamingLoading() || !c.streamingError());
      m_empty->setText(c.streamingLoading() ? QStringLiteral("加载中") : QStringLiteral("暂无报告"));
    } else {
      m_empty->setVisible(services.isEmpty());
      m_empty->setText(summary->message.value_or(QStringLiteral("暂无报告")));
    }
    // Collapsed shows at most six rows. For example, 10 services show 6, and the toggle names all
    // 10. Expanded shows every service.
    const qsizetype visible = expanded ? services.size() : std::min<qsizetype>(services.size(), kVisibleServices);
    // The row list only grows. Surplus rows are hidden, not deleted, and reused on a later
    // refresh.
    while (m_rows.size() < visible) {
      m_rows.append(new ServiceRow);
      m_rows.last()->setObjectName(QStringLiteral("service"));
      m_list->addWidget(m_rows.last());
    }
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
      if (i < visible) m_rows[i]->set(services[i]);
      m_rows[i]->setVisible(i < visible);
    }
    // The toggle shows only for more than six services, so with six or fewer, expanded changes
    // nothing.
    m_toggle->setVisible(services.size() > kVisibleServices);
    m_toggle->setText(expanded ? QStringLiteral("收起") : QStringLiteral("全部 %1 项").arg(services.size()));
    m_checked->setVisible(summary && summary->checkedAt);
    if (summary && summary->checkedAt) m_checked->setText(QStringLiteral("检测于 ") + dateTime(*summary->checkedAt));
    m_hint->setVisible(summary && summary->hint);
    if (summary && summary->hint) m_hint->setText(*summary->hint);
    m_error->setVisible(c.streamingError().has_value());
    if (c.streamingError()) m_error->setMessage(*c.streamingError());
  }

  // Returns the rows not explicitly hidden, in list order.
  QList<ServiceRow*> visibleRows() const {
    QList<ServiceRow*> rows;
    for (ServiceRow* row : m_rows) {
      if (!row->isHidden()) rows.append(row);
    }
    return rows;
  }

  bool expanded = false;
  QLabel* m_empty;
  QPushButton* m_toggle;
  QLabel* m_checked;
  QLabel* m_hint;
  ErrorLine* m_error;

 private:
  QPointer<IpTabController> m_controller;
  QVBoxLayout* m_list;
  QList<ServiceRow*> m_rows;
};

// A missing score shows "--". Otherwise the normalised score is formatted by Format::percent.
QString scoreText(std::optional<double> score) {
  if (!score) return QStringLiteral("--");
  return Format::percent(normalised(*score));
}

// Trust colour is success from 80 up, warning from 50 to below 80, and error below 50. For
// example, 0.65 normalises to 65 and gets warning. A missing score uses the primary colour.
QColor trustColor(std::optional<double> score) {
  if (!score) return AppColors::color(AppColors::primary);
  const double v = normalised(*score);
  return AppColors::color(v >= 80 ? AppColors::success : v >= 50 ? AppColors::warning : AppColors::error);
}

// Risk colour runs the other way: error from 70 up, warning from 35 to below 70, and success below
// 35.
QColor riskColor(std::optional<double> score) {
  if (!score) return AppColors::color(AppColors::primary);
  const double v = normalised(*score);
  return AppColors::color(v >= 70 ? AppColors::error : v >= 35 ? AppColors::warning : AppColors::success);
}

// Matches case-insensitively, through toLower, against four English level names. An unknown or
// missing level gives nullopt.
std::optional<QString> riskLevelName(const std::optional<QString>& level) {
  if (!level) return std::nullopt;
  const QString word = level->toLower();
  if (word == u"low") return QStringLiteral("低");
  if (word == u"medium") return QStringLiteral("中");
  if (word == u"high") return QStringLiteral("高");
  if (word == u"critical") return QStringLiteral("严重");
  return std::nullopt;
}

// The date is year/month/day without zero padding, so month 3 prints as 3, followed by
// Format::time.
QString dateTime(const QDateTime& time) {
  const QDate d = time.date();
  return QStringLiteral("%1/%2/%3 ").arg(d.year()).arg(d.month()).arg(d.day()) + Format::time(time);
}

}  // namespace ip_section

using namespace ip_section;

// The two cards share the space equally (stretch 1). With a null controller nothing is connected
// and refresh returns at once, so the cards stay as built.
IpSection::IpSection(IpTabController* controller, QWidget* parent) : QWidget(parent), m_controller(controller) {
  m_layout = new QBoxLayout(QBoxLayout::TopToBottom, this);
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(12);
  m_info = new InfoCard(controller);
  m_streaming = new StreamingCard(controller);
  m_layout->addWidget(m_info, 1);
  m_layout->addWidget(m_streaming, 1);
  if (controller) connect(controller, &IpTabController::changed, this, &IpSection::refresh);
  refresh();
}

bool IpSection::isSideBySide() const { return m_layout->direction() == QBoxLayout::LeftToRight; }
bool IpSection::isExpanded() const { return m_streaming->expanded; }

void IpSection::resizeEvent(QResizeEvent* event) {
  // The direction is set only when the width crosses sideBySideWidth, not on every resize.
  const auto direction = event->size().width() >= sideBySideWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  if (m_layout->direction() != direction) m_layout->setDirection(direction);
  QWidget::resizeEvent(event);
}

void IpSection::showEvent(QShowEvent* event) {
  // Shown anew by the page (not a window coming back from the task bar): start collapsed.
  if (!event->spontaneous() && m_streaming->expanded) {
    m_streaming->expanded = false;
    refresh();
  }
  QWidget::showEvent(event);
}

void IpSection::refresh() {
  // The cards dereference the controller, so refresh stops once the QPointer has been cleared.
  if (!m_controller) return;
  m_info->refresh();
  m_streaming->refresh();
}
