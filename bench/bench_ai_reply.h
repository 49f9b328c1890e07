#pragma once

#include <QString>

// An assistant reply of `length` characters: Chinese text with headings, bold, inline code and link
// spans, ordered and unordered lists, quotes and code blocks, the same on every run.
inline QString benchAiReply(qsizetype length) {
  const QString words = QStringLiteral(
      "节点负载在过去一小时内持续升高，主要来自 **nginx** 与 `php-fpm` 进程，磁盘写入也明显增加。"
      "建议先查看错误日志，再根据 [监控面板](https://panel.example/x) 中的曲线判断是否需要扩容。");
  QString text;
  for (int section = 1; text.size() < length; ++section) {
    text += QStringLiteral("## 第 %1 部分：排查结果\n\n").arg(section);
    text += words + words + u'\n' + words + QStringLiteral("\n\n");
    for (int i = 1; i <= 5; ++i) text += QStringLiteral("%1. 第 %1 步：").arg(i) + words.first(40) + u'\n';
    text += u'\n';
    for (int i = 0; i < 3; ++i) text += QStringLiteral("- 备注：") + words.first(30) + u'\n';
    text += QStringLiteral("\n> 提示：") + words.first(50) + QStringLiteral("\n\n```bash\n");
    for (int i = 0; i < 8; ++i)
      text += QStringLiteral("journalctl -u nginx --since \"%1 min ago\" | grep -i error | tail -n 50\n").arg(i);
    text += QStringLiteral("```\n\n");
  }
  return text.first(length);
}
