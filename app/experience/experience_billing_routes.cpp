// The billing routes of the simulated panel.
#include "experience/experience_panel.h"

void ExperiencePanel::addBillingRoutes() {
  using Match = ExperienceRouter::Match;
  using Pattern = ExperienceRouter::Pattern;
  using Answer = std::optional<ExperienceResponse>;
  const auto get = ExperienceRequest::Method::Get;
  m_router.add(get, Pattern::exact(QStringLiteral("/api/servers/billing")),
               [this](const ExperienceRequest&, const Match&) -> Answer {
                 return ExperienceResponse::json(200, m_data.serverBilling());
               });
  m_router.add(get, Pattern::exact(QStringLiteral("/api/admin/billing-report/summary")),
               [this](const ExperienceRequest&, const Match&) -> Answer {
                 return ExperienceResponse::json(200, m_data.billingReport());
               });
  m_router.add(get, Pattern::exact(QStringLiteral("/api/admin/billing-report/history")),
               [this](const ExperienceRequest&, const Match&) -> Answer {
                 return ExperienceResponse::json(200, m_data.billingHistory());
               });
  m_router.add(get, Pattern::exact(QStringLiteral("/api/exchange/cny/table")),
               [this](const ExperienceRequest& request, const Match&) -> Answer {
                 // Without the parameter the list holds one empty text, which names no code.
                 const QStringList bases = request.queryValue(QStringLiteral("bases")).value_or(QString()).split(u',');
                 return ExperienceResponse::json(200, m_data.cnyTable(bases));
               });
}
