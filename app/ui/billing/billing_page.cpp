// The billing page: its state, its two loads, the frame (app bar, segments, one or two columns) and the
// overview segment. The analysis and nodes segments are in billing_page_sections.cpp.
#include "ui/billing/billing_page.h"

#include "billing/billing_format.h"
#include "billing/billing_report_calculator.h"
#include "core/detached.h"
#include "core/off_thread.h"
#include "core/panel_api.h"
#include "core/panel_error.h"
#include "core/panel_session.h"
#include "nodes/node_store.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/segmented_control.h"
#include "ui/billing/billing_views.h"
#include "ui/detail/node_detail_page.h"
#include "ui/navigator.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/scroll_bars.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

// Every awaited task is a named local: GCC 12 mishandles temporaries inside a co_await expression.

using namespace billing_view;

namespace {

// The requests take copies of the API, so a page closed meanwhile is not touched by them.
QCoro::Task<QList<BillingDeletedHistoryItem>> deletedOrEmpty(BillingApi api) {
  try {
    QCoro::Task<QList<BillingDeletedHistoryItem>> loading = api.deletedHistory();
    QList<BillingDeletedHistoryItem> items = co_await std::move(loading);
    co_return items;
  } catch (...) {
    // A missing archive is no failure of the fee model.
  }
  co_return QList<BillingDeletedHistoryItem>{};
}

// The rates of the codes, or an empty table when they cannot be had.
QCoro::Task<BillingRateTable> ratesOrEmpty(BillingApi api, QStringList codes) {
  if (codes.isEmpty()) co_return BillingRateTable{};
  try {
    QCoro::Task<BillingRateTable> loading = api.cnyRates(std::move(codes));
    BillingRateTable rates = co_await std::move(loading);
    co_return rates;
  } catch (...) {
    // The calculators treat the currencies concerned as having no rate; the page says which.
  }
  co_return BillingRateTable{};
}

QStringList sortedUnique(QStringList codes) {
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

QString whole(qint64 n) { return QString::number(n); }

// What a cost load computes from the server list, on a pool thread.
struct CostFigures {
  QList<BillingServerItem> items;
  BillingCostStats stats;
  QStringList missingRates;  // currencies of priced servers left out for want of a rate
};

CostFigures costFigures(QList<BillingServerItem> items, const BillingRateTable& rates, double now) {
  QStringList missing;
  for (const BillingServerItem& item : items) {
    if (item.price > 0 && item.expireTime && *item.expireTime > 0 &&
        !BillingCostCalculator::resolveRateCny(item, rates))
      missing.append(item.currency.toUpper());
  }
  CostFigures figures;
  figures.stats = BillingCostCalculator::stats(items, rates, now);
  figures.items = std::move(items);
  figures.missingRates = sortedUnique(missing);
  return figures;
}

// What a fee load computes from the report, on a pool thread.
struct FeeFigures {
  BillingComputedModel model;
  QStringList missingRates;
};

FeeFigures feeFigures(const BillingAdminReport& report, const BillingRateTable& rates, double now) {
  const BillingRatesMap map = BillingReportCalculator::buildRatesMap(report.nodes, rates);
  QStringList missing;
  for (const BillingReportNode& node : report.nodes) {
    const std::optional<double> manual = node.billing ? node.billing->manualRateCny : std::nullopt;
    const QString code = BillingReportCalculator::currencyOf(node);
    if (map.value(BillingReportCalculator::rateKey(code, manual)).source == BillingFxRate::Source::missing)
      missing.append(code);
  }
  return {BillingReportCalculator::computeBillingModel(report, map, now), sortedUnique(missing)};
}

}  // namespace

BillingPage::BillingPage(PanelSession& session, NodeStore& store, QWidget* parent, Clock clock)
    : QWidget(parent),
      m_session(&session),
      m_store(&store),
      m_clock(std::move(clock)),
      m_api(session, PanelApi(session)) {
  setObjectName(QStringLiteral("billingPage"));
  setBackgroundRole(QPalette::Window);
  setAutoFillBackground(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* bar = new AppBar(this);
  auto* title = new QLabel(QStringLiteral("账单"), bar);
  title->setTextFormat(Qt::PlainText);
  title->setProperty("themeRole", QStringLiteral("appBarTitle"));
  title->setObjectName(QStringLiteral("title"));
  bar->row()->addWidget(title, 1);
  // The desktop's pull-to-refresh: like pulling, it also runs while a load is under way.
  m_refresh = bar->addRefresh([this] { startReload(true); });
  layout->addWidget(bar);

  m_scroll = new QScrollArea(this);
  m_scroll->setObjectName(QStringLiteral("scroll"));
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setWidgetResizable(true);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ScrollBars::reserveRoom(m_scroll);  // nothing shifts sideways when a segment outgrows the view
  ScrollBars::followFocus(m_scroll);
  m_scroll->setFocusPolicy(Qt::NoFocus);  // no Tab stop of its own: it scrolls for whatever has the focus
  m_scroll->viewport()->setAutoFillBackground(false);
  m_content = new QWidget(m_scroll);
  m_content->setObjectName(QStringLiteral("content"));
  m_content->setAutoFillBackground(false);
  m_column = new QVBoxLayout(m_content);
  m_column->setContentsMargins(16, 8, 8, 24);  // 8 less on the right: the scroll bar's room
  m_column->setSpacing(kGap);
  m_picker = new SegmentedControl({QStringLiteral("概览"), QStringLiteral("分析"), QStringLiteral("节点")}, m_content);
  m_picker->setObjectName(QStringLiteral("segments"));
  m_picker->setCompact(true);
  connect(m_picker, &SegmentedControl::currentIndexChanged, this, [this](int index) { selectSegment(Segment(index)); });
  m_column->addWidget(m_picker, 0, Qt::AlignLeft);
  m_column->addStretch(1);
  m_scroll->setWidget(m_content);
  layout->addWidget(m_scroll, 1);

  connect(&store, &NodeStore::changed, this, &BillingPage::onStoreChanged);
  captureExpireRows();
  // The loads start before the first build, so that its frame says they are under way.
  startReload(false);
  rebuildNow();
}

BillingPage::~BillingPage() = default;

QDateTime BillingPage::now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

double BillingPage::nowSeconds() const { return double(now().toMSecsSinceEpoch()) / 1000; }

void BillingPage::selectSegment(Segment segment) {
  if (m_picker->currentIndex() != int(segment)) {
    const QSignalBlocker quiet(m_picker);
    m_picker->setCurrentIndex(int(segment));
  }
  if (m_segment == segment) return;
  m_segment = segment;
  requestRebuild();
}

void BillingPage::captureExpireRows() {
  m_expireRows.clear();
  if (!m_store) return;
  // Held in UTC: comparing and subtracting local date-times asks the zone rules every time.
  for (const NodeSnapshot& node : m_store->nodes()) {
    std::optional<QDateTime> expiry;
    if (const std::optional<qint64> ms = node.expiresAtMs()) expiry = QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
    m_expireRows.append({node.sid(), node.name(), expiry});
  }
}

void BillingPage::onStoreChanged() {
  if (!m_expireRows.isEmpty() || !m_store || m_store->nodes().isEmpty()) return;
  captureExpireRows();
  requestRebuild();
}

void BillingPage::startReload(bool recapture) {
  // Runs on by itself; both loads catch their own failures.
  Detached::start(reload(recapture));
}

QCoro::Task<> BillingPage::reload(bool recapture) {
  if (recapture && m_store && !m_store->nodes().isEmpty()) {
    captureExpireRows();
    requestRebuild();
  }
  QCoro::Task<> cost = loadCost();
  QCoro::Task<> fee = loadFee();
  // Nothing of the page is touched after this point: it may be gone.
  co_await std::move(cost);
  co_await std::move(fee);
}

QCoro::Task<> BillingPage::loadCost() {
  if (m_costLoading) co_return;
  const QPointer<BillingPage> self(this);
  m_costLoading = true;
  m_costError.reset();
  requestRebuild();
  const BillingApi api = m_api;
  std::exception_ptr failure;
  try {
    QCoro::Task<QList<BillingServerItem>> loading = api.serverBilling();
    QList<BillingServerItem> items = co_await std::move(loading);
    QCoro::Task<BillingRateTable> fetching = ratesOrEmpty(api, BillingCostCalculator::currenciesNeedingAutoFx(items));
    const BillingRateTable rates = co_await std::move(fetching);
    if (!self) co_return;
    QCoro::Task<CostFigures> computing =
        OffThread::run([items = std::move(items), rates, now = nowSeconds()]() mutable {
          return costFigures(std::move(items), rates, now);
        });
    CostFigures figures = co_await std::move(computing);
    if (!self) co_return;
    m_costStats = figures.stats;
    m_serverItems = std::move(figures.items);
    m_costMissingRates = std::move(figures.missingRates);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) m_costError = message(failure);
  m_costLoading = false;
  requestRebuild();
}

QCoro::Task<> BillingPage::loadFee() {
  if (m_feeLoading) co_return;
  m_model.reset();
  m_deleted.clear();
  m_feeError.reset();
  m_filter.reset();
  m_feeMissingRates.clear();
  requestRebuild();
  if (!m_api.hasFullAccess()) co_return;
  const QPointer<BillingPage> self(this);
  m_feeLoading = true;
  requestRebuild();
  const BillingApi api = m_api;
  QCoro::Task<QList<BillingDeletedHistoryItem>> history = deletedOrEmpty(api);
  std::exception_ptr failure;
  try {
    QCoro::Task<BillingAdminReport> loading = api.adminReport();
    BillingAdminReport report = co_await std::move(loading);
    QList<BillingDeletedHistoryItem> deleted = co_await std::move(history);
    QCoro::Task<BillingRateTable> fetching =
        ratesOrEmpty(api, BillingReportCalculator::currenciesNeedingAutoFx(report.nodes));
    const BillingRateTable rates = co_await std::move(fetching);
    if (!self) co_return;
    // The model of thousands of nodes is computed, and the report freed, on a pool thread.
    QCoro::Task<FeeFigures> computing = OffThread::run(
        [report = std::move(report), rates, now = nowSeconds()] { return feeFigures(report, rates, now); });
    FeeFigures figures = co_await std::move(computing);
    if (!self) co_return;
    m_model = std::move(figures.model);
    m_deleted = std::move(deleted);
    m_feeMissingRates = std::move(figures.missingRates);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) m_feeError = message(failure);
  m_feeLoading = false;
  requestRebuild();
}

QString BillingPage::message(std::exception_ptr error) const {
  try {
    std::rethrow_exception(error);
  } catch (const PanelError& e) {
    if (e.kind() == PanelErrorKind::forbidden) return BillingApi::unavailableMessage(m_api.accessScope());
    return e.message();
  } catch (...) {
  }
  return BillingApi::incompatibleText();
}

void BillingPage::openNode(const QString& sid) {
  Navigator* navigator = Navigator::of(this);
  if (!navigator || !m_store || !m_session) return;
  navigator->push(new NodeDetailPage(sid, *m_store, *m_session));
}

void BillingPage::toggleFilter(BillingAttributionDimension dimension, const QString& key) {
  const BillingStructureFilter picked{dimension, key};
  if (m_filter == picked) {
    m_filter.reset();
  } else {
    m_filter = picked;
  }
  requestRebuild();
}

void BillingPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool wide = width() >= twoColumnWidth;
  if (wide == m_wide) return;
  m_wide = wide;
  requestRebuild();
}

// State changes come in bursts (a load's start and end, both loads at once): one build per turn, and
// never from inside a handler of a view the build replaces.
void BillingPage::requestRebuild() {
  updateActions();
  if (m_rebuildQueued) return;
  m_rebuildQueued = true;
  // A build made meanwhile (rebuildNow) leaves nothing for this one to do.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (m_rebuildQueued) rebuild();
      },
      Qt::QueuedConnection);
}

void BillingPage::rebuildNow() {
  m_wide = width() >= twoColumnWidth;
  rebuild();
}

void BillingPage::updateActions() { m_refresh->setEnabled(!m_costLoading && !m_feeLoading); }

void BillingPage::rebuild() {
  m_rebuildQueued = false;
  QScrollBar* scrollBar = m_scroll->verticalScrollBar();
  const int kept = scrollBar->value();
  QWidget* body = nullptr;
  switch (m_segment) {
    case Segment::overview: body = overview(m_wide); break;
    case Segment::analysis: body = analysis(m_wide); break;
    case Segment::nodes: body = nodes(m_wide); break;
  }
  m_content->setUpdatesEnabled(false);
  delete m_body;
  m_body = body;
  m_column->insertWidget(1, body);
  // Shown now rather than at the layout's next turn, so the layout below counts it.
  body->show();
  updateActions();
  // Laid out at once, so that the list keeps its place.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  scrollBar->setValue(kept);
  m_content->setUpdatesEnabled(true);
}

// --- overview ----------------------------------------------------------------------------------------------

QWidget* BillingPage::overview(bool wide) {
  auto* reference =
      new TextLabel(QStringLiteral("参考值，非正式账单"), 12, QFont::Normal, AppColors::secondaryText, nullptr);
  QList<QWidget*> second;
  if (QWidget* state = feeState()) {
    second.append(state);
  } else if (m_model) {
    second.append(forecastSection(*m_model));
    auto* quality = new TextLabel(BillingFormat::qualitySummary(m_model->quality), 12, QFont::Normal,
                                  AppColors::secondaryText, nullptr, 0);
    quality->setObjectName(QStringLiteral("quality"));
    second.append(quality);
  }
  return twoColumns(wide, {reference, costSection()}, second, nullptr);
}

QWidget* BillingPage::costSection() {
  QList<QWidget*> views{sectionLabel(QStringLiteral("成本汇总"), nullptr)};
  if (m_costLoading && !m_costStats) {
    views.append(loadingText(nullptr));
  } else if (m_costError) {
    views.append(errorText(
        *m_costError, [this] { Detached::start(loadCost()); }, nullptr));
  } else if (!m_costStats) {
    views.append(emptyText(QStringLiteral("暂无计费配置"), nullptr));
  } else {
    views.append(kpiGrid({{QStringLiteral("计费节点"), whole(m_costStats->count), std::nullopt},
                          {QStringLiteral("月均成本"), BillingFormat::cny(m_costStats->monthlyCny), std::nullopt},
                          {QStringLiteral("剩余价值"), BillingFormat::cny(m_costStats->remainingCny), std::nullopt},
                          {QStringLiteral("7 天内到期（含已过期）"), whole(m_costStats->dueWithin7Days), std::nullopt}},
                         nullptr));
    // Servers without a rate are in none of the figures above; say so rather than show them too low.
    if (!m_costMissingRates.isEmpty())
      views.append(
          notice(QStringLiteral("汇率不可用，以下币种的服务器未计入：") + m_costMissingRates.join(u'、'), nullptr));
  }
  QWidget* section = stack(views, nullptr);
  section->setObjectName(QStringLiteral("costSection"));
  return section;
}

QWidget* BillingPage::forecastSection(const BillingComputedModel& model) {
  const BillingReportKpis kpis = BillingReportCalculator::computeKpis(model, m_forecastMode, nowSeconds());
  auto* heading = new QWidget;
  auto* row = new QHBoxLayout(heading);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(sectionLabel(QStringLiteral("预估口径"), heading), 1);
  QList<PillItem> modes;
  for (BillingForecastMode mode : {BillingForecastMode::annualized, BillingForecastMode::renewal}) {
    modes.append({billingForecastModeLabel(mode), mode == m_forecastMode, [this, mode] {
                    m_forecastMode = mode;
                    requestRebuild();
                  }});
  }
  QWidget* modePills = pills(modes, heading);
  modePills->setObjectName(QStringLiteral("modes"));
  row->addWidget(modePills);

  const QString none = QStringLiteral("—");
  QList<KpiItem> cards{
      {QStringLiteral("当前周期参考"), BillingFormat::cny(kpis.spentCny),
       QStringLiteral("已纳入 %1 个").arg(kpis.spentNodes)},
      {billingForecastModeNext30Title(m_forecastMode), BillingFormat::cny(kpis.next30DaysCny), std::nullopt},
      {QStringLiteral("未来30天需续费"), QStringLiteral("%1 个").arg(kpis.expiringNodes),
       QStringLiteral("合计：") + BillingFormat::cny(kpis.expiringCny)},
      {billingForecastModeNext12Title(m_forecastMode), BillingFormat::cny(kpis.next12MonthsCny), std::nullopt},
      {QStringLiteral("花费最高节点"), kpis.topNodeName.value_or(none),
       kpis.topNodeCny ? QStringLiteral("本期参考：") + BillingFormat::cny(*kpis.topNodeCny) : none},
  };
  QList<QWidget*> views{heading, kpiGrid(cards, nullptr)};
  if (!m_feeMissingRates.isEmpty())
    views.append(notice(QStringLiteral("汇率不可用，以下币种的节点未计入：") + m_feeMissingRates.join(u'、'), nullptr));
  QWidget* section = stack(views, nullptr);
  section->setObjectName(QStringLiteral("forecastSection"));
  return section;
}

QWidget* BillingPage::feeState() {
  if (!m_api.hasFullAccess()) return notice(BillingApi::unavailableMessage(m_api.accessScope()), nullptr);
  if (m_feeLoading) return loadingText(nullptr);
  if (m_feeError) {
    return errorText(
        *m_feeError, [this] { Detached::start(loadFee()); }, nullptr);
  }
  return nullptr;
}
