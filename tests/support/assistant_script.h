#pragma once

// One scripted conversation of the loopback assistant, shared by the tab's end-to-end test and the
// real-display pictures: the panel's current conversation with a short history, a question's job whose
// events stream a reply with a tool step, a load card and a command waiting for approval.

#include "support/fake_assistant_server.h"

#include <boost/json.hpp>

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace assistant_script {

inline const QString kBase = QStringLiteral("/api/admin/v1/global-ai");
inline const QString kMessages = kBase + QStringLiteral("/conversations/s1/messages");
inline const QString kJob = kBase + QStringLiteral("/jobs/job-1");

inline FakeAnswer ok(boost::json::value data) {
  return FakeAnswer::json(200, {{"success", true}, {"data", std::move(data)}});
}

inline QByteArray sseEvent(int id, const char* name, const QByteArray& data) {
  return "id: " + QByteArray::number(id) + "\nevent: " + name + "\ndata: " + data + "\n\n";
}

// The answers of a panel whose current conversation "日常巡检" holds one earlier exchange.
inline void serve(FakeAssistantServer& server) {
  server.setAnswer("GET", kBase + QStringLiteral("/conversations/current"),
                   ok({{"conversation", {{"sessionId", "s1"}, {"title", "日常巡检"}}}}));
  server.setAnswer(
      "GET", kBase + QStringLiteral("/conversations"),
      ok({{"currentSessionId", "s1"},
          {"conversations", {{{"sessionId", "s1"}, {"title", "日常巡检"}}, {{"sessionId", "s2"}, {"title", ""}}}}}));
  server.setAnswer("GET", kMessages,
                   ok({{"messages",
                        {{{"id", "m1"}, {"role", "user"}, {"kind", "chat"}, {"content", "昨晚有节点离线吗？"}},
                         {{"id", "m2"},
                          {"role", "assistant"},
                          {"kind", "chat"},
                          {"content", "没有。**5 台**节点整夜在线，最长的一次延迟抖动在 `02:14`。"}}}}}));
  server.setAnswer("POST", kMessages, ok({{"jobId", "job-1"}}));
  server.setAnswer("GET", kJob, ok({{"status", "running"}}));
  server.setAnswer("POST", kJob + QStringLiteral("/confirm"), FakeAnswer::json(200, {{"success", true}}));
  server.streamEvents(kJob + QStringLiteral("/events"));
}

// A load card of the last hour of node "东京-01", as the panel sends it.
inline QByteArray loadCard(const QDateTime& end) {
  boost::json::array points;
  for (int i = 0; i <= 12; ++i) {
    const QDateTime at = end.addSecs(qint64(i - 12) * 300);
    const double cpu = 40 + 45 * (i >= 8 ? 1.0 : i / 8.0) - (i == 12 ? 3 : 0);
    points.push_back({{"ts", at.toMSecsSinceEpoch()}, {"cpu", cpu}, {"mem", 55 + i}});
  }
  boost::json::object card{{"v", 1},
                           {"kind", "load_trend"},
                           {"name", "东京-01"},
                           {"from", end.addSecs(-3600).toMSecsSinceEpoch()},
                           {"to", end.toMSecsSinceEpoch()},
                           {"points", points}};
  return QByteArray::fromStdString(boost::json::serialize(boost::json::object{{"cardId", "load-1"}, {"card", card}}));
}

inline QByteArray approval(const QDateTime& expiresAt) {
  return QByteArray(R"({"approvalId":"ap-1","command":"systemctl restart app","commandHash":"h1",)") +
         R"("targetSids":["n1"],"targetLabels":["东京-01"],"riskLevel":"medium","expiresAt":)" +
         QByteArray::number(expiresAt.toMSecsSinceEpoch()) + "}";
}

// The job's events up to the approval: reasoning, a tool step, the card, the reply and the approval.
inline QByteArray turnEvents(const QDateTime& now) {
  return sseEvent(1, "global_ai.text_delta", R"({"channel":"assistant","delta":"我先查一下东京-01 的负载。"})") +
         ": keep-alive\n\n" + sseEvent(2, "global_ai.tool_call", R"({"stepId":"st1","alias":"查询负载"})") +
         sseEvent(3, "global_ai.tool_step", R"({"stepId":"st1","ok":true,"message":"CPU 82%，内存 67%"})") +
         sseEvent(4, "global_ai.card", loadCard(now)) +
         sseEvent(5, "global_ai.text_delta",
                  R"({"channel":"assistant","delta":"过去一小时 CPU 从 40% 升到 **85%**，内存平稳。\n\n)"
                  R"(可能的原因：\n1. 应用进程占用升高\n2. 定时任务集中执行\n\n建议先重启应用：)"
                  R"(\n```\nsystemctl restart app\n```"})") +
         sseEvent(6, "global_ai.confirmation_required", approval(now.addSecs(300)));
}

// After the decision: the command runs, its result arrives and the job ends.
inline QByteArray endEvents() {
  return sseEvent(7, "global_ai.exec_start", R"({"command":"systemctl restart app"})") +
         sseEvent(8, "global_ai.tool_result",
                  R"({"commandHash":"h1","ok":true,"results":[{"target":"东京-01","ok":true}]})") +
         sseEvent(9, "global_ai.done", "{}");
}

}  // namespace assistant_script

// A turn streamed the way a panel streams it, for the tab on a real display: the reply grows in small
// pieces around a tool step, an unlock card, a renewals card without a card id and a two-line command in
// a code block waiting for approval; the history sent after a pause holds the whole reply in one step
// (with a list and a paragraph the stream had not brought yet); the job ends with the command's result.
namespace assistant_script::streamed {

inline const QString kQuestion = QStringLiteral("磁盘和解锁情况怎么样？");
inline const QString kCommand = QStringLiteral("systemctl restart app\ndf -h /");
inline const QString kFirst = QStringLiteral("我先看一下两台节点的解锁情况和续费。");
inline const QString kReply = QStringLiteral(
    "东京-01 可以解锁 **Netflix**，香港-02 不能看 Disney+。磁盘方面，东京-01 的根分区已经用了 91%，"
    "日志目录 `/var/log/app` 最大。\n\n建议先重启应用并查看根分区：\n```\nsystemctl restart app\ndf -h /\n```\n");
inline const QString kWhole =
    kReply +
    QStringLiteral(
        "\n可能的原因：\n1. 应用日志没有轮转，一直写在同一个文件里\n2. 临时文件没有清理\n3. 数据库备份留在本机\n\n"
        "确认后我会执行上面的两条命令，再把结果告诉你。");

inline QByteArray delta(const QString& text) {
  return QByteArray::fromStdString(
      boost::json::serialize(boost::json::object{{"channel", "assistant"}, {"delta", text.toStdString()}}));
}

inline boost::json::object unlockCard() {
  return {{"v", 1},
          {"kind", "unlock_compare"},
          {"columns", {{{"label", "Netflix"}}, {{"label", "Disney+"}}}},
          {"rows",
           {{{"name", "东京-01"},
             {"ok", 1},
             {"total", 2},
             {"best", true},
             {"cells", {{{"status", "ok"}, {"region", "jp"}}, {{"status", "no"}}}}},
            {{"name", "香港-02"}, {"ok", 1}, {"total", 2}, {"cells", {{{"status", "ok"}}}}}}},
          {"note", "字母是解锁地区，✕ 是不能用"}};
}

inline boost::json::object renewalsCard() {
  return {{"v", 1},
          {"kind", "renewals"},
          {"count", 2},
          {"items",
           {{{"name", "东京-01"},
             {"cycle", "月付"},
             {"currency", "USD"},
             {"dueAt", "2026-03-07T23:30:00Z"},
             {"daysLeft", 5},
             {"amount", 12.5}},
            {{"name", "香港-02"}, {"cycle", "年付"}, {"currency", "CNY"}, {"daysLeft", 40}, {"amount", 300}}}}};
}

inline QByteArray approval(const QDateTime& expiresAt) {
  return QByteArray::fromStdString(
      boost::json::serialize(boost::json::object{{"approvalId", "ap-2"},
                                                 {"command", kCommand.toStdString()},
                                                 {"commandHash", "h2"},
                                                 {"targetSids", {"n1"}},
                                                 {"targetLabels", {"东京-01"}},
                                                 {"riskLevel", "medium"},
                                                 {"expiresAt", expiresAt.toMSecsSinceEpoch()}}));
}

// Every event up to the approval, one after the other, the text in pieces of a few characters.
inline QList<QByteArray> turnEvents(const QDateTime& now) {
  QList<QByteArray> events;
  int id = 0;
  const auto pieces = [&](const QString& text, qsizetype size) {
    for (qsizetype at = 0; at < text.size(); at += size)
      events.append(sseEvent(++id, "global_ai.text_delta", delta(text.mid(at, size))));
  };
  pieces(kFirst, 4);
  events.append(sseEvent(++id, "global_ai.tool_call", R"({"stepId":"st1","alias":"查询解锁和续费"})"));
  events.append(sseEvent(++id, "global_ai.tool_step", R"({"stepId":"st1","ok":true,"message":"2 台节点"})"));
  events.append(sseEvent(++id, "global_ai.card",
                         QByteArray::fromStdString(boost::json::serialize(
                             boost::json::object{{"cardId", "unlock-1"}, {"card", unlockCard()}}))));
  events.append(
      sseEvent(++id, "global_ai.card",
               QByteArray::fromStdString(boost::json::serialize(boost::json::object{{"card", renewalsCard()}}))));
  pieces(kReply, 7);
  events.append(sseEvent(++id, "global_ai.confirmation_required", approval(now.addSecs(600))));
  return events;
}

inline QByteArray endEvents() {
  const QByteArray exec =
      QByteArray::fromStdString(boost::json::serialize(boost::json::object{{"command", kCommand.toStdString()}}));
  return sseEvent(40, "global_ai.exec_start", exec) +
         sseEvent(41, "global_ai.tool_result",
                  R"({"commandHash":"h2","ok":true,"results":[{"target":"东京-01","ok":true}]})") +
         sseEvent(42, "global_ai.done", "{}");
}

// The conversation's history: the earlier exchange, then, once the panel has them, this turn's question,
// its cards (the renewals card without a card id) and its whole reply.
inline FakeAnswer history(bool withTurn) {
  boost::json::array messages{
      {{"id", "m1"}, {"role", "user"}, {"kind", "chat"}, {"content", "昨晚有节点离线吗？"}},
      {{"id", "m2"}, {"role", "assistant"}, {"kind", "chat"}, {"content", "没有。**5 台**节点整夜在线。"}}};
  if (withTurn) {
    messages.push_back({{"id", "m3"}, {"role", "user"}, {"kind", "chat"}, {"content", kQuestion.toStdString()}});
    messages.push_back({{"id", "m4"},
                        {"role", "tool"},
                        {"kind", "card"},
                        {"content", boost::json::serialize(unlockCard())},
                        {"meta", {{"cardId", "unlock-1"}}}});
    messages.push_back(
        {{"id", "m5"}, {"role", "tool"}, {"kind", "card"}, {"content", boost::json::serialize(renewalsCard())}});
    messages.push_back({{"id", "m6"}, {"role", "assistant"}, {"kind", "chat"}, {"content", kWhole.toStdString()}});
  }
  return ok({{"messages", messages}});
}

}  // namespace assistant_script::streamed
