#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <boost/json.hpp>

#include <optional>

class ExperienceData;
class ExperienceRouter;

// The read-only sample file tree of one node: a fixed tree of directories and six small text files,
// the same for every node but /etc/hostname. Nothing here touches a real file system; paths are exact
// keys of the tree (".." is a name like any other and matches nothing).
class ExperienceFiles {
 public:
  ExperienceFiles(QString hostname, const QDateTime& startedAt);

  // The entries of a directory of the tree, or nothing for any other path.
  std::optional<boost::json::array> list(const QString& path) const;
  // The bytes of a file of the tree, or nothing for any other path (a directory included).
  std::optional<QByteArray> read(const QString& path) const;

  // Splits at "/", drops empty and "." segments, keeps ".." unresolved: "etc//nginx/./" is "/etc/nginx".
  static QString normalizePath(const QString& path);

  // The file routes: list and download served for sample nodes, every change refused as read-only.
  static void addRoutes(ExperienceRouter& router, const ExperienceData& data);

 private:
  QString m_hostname;
  qint64 m_mtime = 0;  // milliseconds since the epoch, of every entry
};
