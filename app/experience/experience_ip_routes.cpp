// The IP report and streaming-unlock routes of the simulated panel.
#include "experience/experience_panel.h"

namespace {

using Builder = boost::json::object (ExperienceData::*)(const ExperienceNode&) const;

// The builder for the part of the path behind the server id, or null for any other part.
Builder ipBuilder(const QString& rest) {
  if (rest == u"ip-quality") return &ExperienceData::ipQuality;
  if (rest == u"ip-info") return &ExperienceData::ipInfo;
  if (rest == u"ip-reports/latest") return &ExperienceData::ipReport;
  if (rest == u"streaming-unlock") return &ExperienceData::streaming;
  return nullptr;
}

}  // namespace

void ExperiencePanel::addIpRoutes() {
  m_router.add(
      ExperienceRequest::Method::Get, ExperienceRouter::Pattern::segments(QStringLiteral("api/servers/*/**")),
      [this](const ExperienceRequest&, const ExperienceRouter::Match& match) -> std::optional<ExperienceResponse> {
        const Builder build = ipBuilder(match.captures.at(1));
        if (!build) return std::nullopt;  // not an IP route; later routes or the unknown-path answer
        const ExperienceNode* node = experienceNode(match.captures.at(0));
        if (!node) return ExperienceResponse::failure(404, QStringLiteral("服务器不存在"));
        return ExperienceResponse::json(200, (m_data.*build)(*node));
      });
}
