/*
 * Maps each NodeSortType to its persisted name and menu label through one table indexed by the
 * enum's value, so the table's rows must follow the enum's declaration order. Reading a persisted
 * name scans allNodeSortTypes for an exact, case-sensitive match, and any other text gives none.
 */
#include "nodes/node_sort_config.h"

namespace {

struct TypeInfo {
  const char16_t* name;
  const char16_t* label;
};

// Indexed by the enum's value.
constexpr std::array<TypeInfo, 10> kTypes = {{
    {u"byDefault", u"默认排序"},
    {u"name", u"名称"},
    {u"totalTraffic", u"总流量"},
    {u"expiration", u"到期时间"},
    {u"uptime", u"在线时间"},
    {u"cpu", u"CPU 使用率"},
    {u"memory", u"内存使用率"},
    {u"disk", u"硬盘使用率"},
    {u"download", u"下载速度"},
    {u"upload", u"上传速度"},
}};

const TypeInfo& info(NodeSortType type) { return kTypes[size_t(type)]; }

}  // namespace

QString nodeSortTypeLabel(NodeSortType type) { return QString::fromUtf16(info(type).label); }

QString nodeSortTypeName(NodeSortType type) { return QString::fromUtf16(info(type).name); }

std::optional<NodeSortType> nodeSortTypeFromName(QStringView name) {
  for (NodeSortType type : allNodeSortTypes) {
    if (name == QStringView(info(type).name)) return type;
  }
  return std::nullopt;
}

QString nodeSortTypeText(NodeSortType type) { return QStringLiteral("NodeSortType.") + nodeSortTypeName(type); }
