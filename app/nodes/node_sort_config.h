#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// The keys the node list can be sorted by, in the order of the sort menu.
enum class NodeSortType { byDefault, name, totalTraffic, expiration, uptime, cpu, memory, disk, download, upload };

inline constexpr std::array<NodeSortType, 10> allNodeSortTypes = {
    NodeSortType::byDefault, NodeSortType::name,  NodeSortType::totalTraffic, NodeSortType::expiration,
    NodeSortType::uptime,    NodeSortType::cpu,   NodeSortType::memory,       NodeSortType::disk,
    NodeSortType::download,  NodeSortType::upload};

// The text of the sort menu: "默认排序", "名称", ...
QString nodeSortTypeLabel(NodeSortType type);
// The persisted form: the value's name ("byDefault", "totalTraffic", ...).
QString nodeSortTypeName(NodeSortType type);
// The type of a persisted name; none for any other text.
std::optional<NodeSortType> nodeSortTypeFromName(QStringView name);
// "NodeSortType." followed by the name.
QString nodeSortTypeText(NodeSortType type);

// The chosen sort. By default a higher "top" comes first.
struct NodeSortConfig {
  NodeSortType type = NodeSortType::byDefault;
  bool ascending = false;

  bool operator==(const NodeSortConfig&) const = default;
};
