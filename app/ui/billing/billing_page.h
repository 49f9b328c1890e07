#pragma once

#include "billing/billing_api.h"
#include "billing/billing_cost_calculator.h"
#include "billing/billing_model.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class NodeStore;
class PanelSession;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class SegmentedControl;

// What the panel's servers cost and when they expire, every amount in CNY: the cost summary of the
// per-server billing settings (every connection), the fee model of the billing report with forecasts,
// history and cost structure (full access only), the node fees, the deleted-node archive, the expiry
// overview and the renewal hints, in three segments. Every visit loads anew; nothing is kept.
//
// Two loads, each guarded by its own flag: a load asked for while it runs is not started again. A load
// computes its figures on a pool thread and applies them on the UI thread when it ends, provided the
// page still exists. The node store is read for names and
// expiry dates once (and at the first notification that brings nodes while none were taken, and on each
// refresh); the page does not follow live statistics. Session and store are borrowed.
class BillingPage : public QWidget {
  Q_OBJECT

 public:
  enum class Segment { overview, analysis, nodes };
  // The current local time; the system clock when empty.
  using Clock = std::function<QDateTime()>;

  BillingPage(PanelSession& session, NodeStore& store, QWidget* parent = nullptr, Clock clock = {});
  ~BillingPage() override;

  Segment segment() const { return m_segment; }
  void selectSegment(Segment segment);
  // Both loads, after taking the expiry rows anew when asked and the store has nodes. Completes when
  // both have ended (at once for a load already running).
  QCoro::Task<> reload(bool recapture = false);
  // Two columns from this body width on.
  static constexpr int twoColumnWidth = 840;
  bool isWide() const { return m_wide; }

  bool costLoading() const { return m_costLoading; }
  bool feeLoading() const { return m_feeLoading; }
  const std::optional<BillingStructureFilter>& filter() const { return m_filter; }
  const QList<BillingExpireRow>& expireRows() const { return m_expireRows; }
  // Builds the body now instead of at the next turn of the event loop.
  void rebuildNow();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QDateTime now() const;
  double nowSeconds() const;
  void captureExpireRows();
  void onStoreChanged();
  QCoro::Task<> loadCost();
  QCoro::Task<> loadFee();
  void startReload(bool recapture);
  QString message(std::exception_ptr error) const;
  void openNode(const QString& sid);
  void toggleFilter(BillingAttributionDimension dimension, const QString& key);
  void requestRebuild();
  void rebuild();
  void updateActions();

  // Builders of the body; each gives a new view tree.
  QWidget* overview(bool wide);
  QWidget* costSection();
  QWidget* forecastSection(const BillingComputedModel& model);
  // The access notice, the loading text or the error row of the fee half; null when there is none.
  QWidget* feeState();
  QWidget* analysis(bool wide);
  QWidget* historyCard(const BillingComputedModel& model);
  QWidget* topFive(const BillingNodeRefs& spent);
  QWidget* structureSection(const BillingNodeRefs& spent);
  QWidget* donutCard(BillingAttributionDimension dimension, const BillingAttributionResult& result);
  QWidget* nodes(bool wide);
  QWidget* feeList(const BillingComputedModel& model);
  QWidget* expireSection();
  QWidget* deletedSection();
  QWidget* renewalSection();

  QPointer<PanelSession> m_session;
  QPointer<NodeStore> m_store;
  Clock m_clock;
  BillingApi m_api;

  Segment m_segment = Segment::overview;
  BillingForecastMode m_forecastMode = BillingForecastMode::annualized;
  BillingHistoryRange m_historyRange = BillingHistoryRange::year;
  std::optional<BillingStructureFilter> m_filter;
  bool m_archiveExpanded = false;
  std::optional<bool> m_archiveWasExpanded;  // set by a tap, for the chevron's turn
  std::optional<BillingCostStats> m_costStats;
  QList<BillingServerItem> m_serverItems;
  QStringList m_costMissingRates;  // currencies of priced servers left out for want of a rate
  std::optional<QString> m_costError;
  bool m_costLoading = false;
  std::optional<BillingComputedModel> m_model;
  QStringList m_feeMissingRates;
  QList<BillingDeletedHistoryItem> m_deleted;
  std::optional<QString> m_feeError;
  bool m_feeLoading = false;
  QList<BillingExpireRow> m_expireRows;

  bool m_wide = false;
  bool m_rebuildQueued = false;
  QToolButton* m_refresh = nullptr;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_content = nullptr;
  QVBoxLayout* m_column = nullptr;
  SegmentedControl* m_picker = nullptr;
  QWidget* m_body = nullptr;
};
