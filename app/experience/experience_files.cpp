/*
 * Presents a fixed in-memory tree as a node's file system. kTree names each directory's children,
 * kFiles holds the file texts, and /etc/hostname is built from the node's hostname. list walks a
 * directory's children, classing each one as a directory by looking it up in kTree and sizing
 * files through read. addRoutes registers one route for every method under the sftp path. It
 * builds an ExperienceFiles per request, normalizes the query path, serves list and download on
 * GET, and refuses everything else with 403.
 */
#include "experience/experience_files.h"

#include "experience/experience_data.h"
#include "experience/experience_router.h"

#include <QStringList>

#include <array>
#include <utility>

namespace {

// Four child slots; unused slots are null, and list stops at the first null.
struct Directory {
  const char* path;
  std::array<const char*, 4> children;  // null-terminated early
};

// Children in the order they are listed.
constexpr std::array<Directory, 7> kTree{{
    {"/", {"etc", "opt", "var", "README.txt"}},
    {"/etc", {"nginx", "hostname", nullptr, nullptr}},
    {"/etc/nginx", {"nginx.conf", nullptr, nullptr, nullptr}},
    {"/opt", {"relay", nullptr, nullptr, nullptr}},
    {"/opt/relay", {"worker.js", "package.json", nullptr, nullptr}},
    {"/var", {"log", nullptr, nullptr, nullptr}},
    {"/var/log", {"quorvik.log", nullptr, nullptr, nullptr}},
}};

// Exact paths to their contents; /etc/hostname is not here because read() builds it.
constexpr std::pair<const char*, const char*> kFiles[] = {
    {"/README.txt", "Quorvik 体验文件系统\n\n这里的目录和文件均为内置示例。不会读取服务器，也不会上传或删除内容。\n"},
    {"/etc/nginx/nginx.conf",
     "worker_processes auto;\nevents { worker_connections 1024; }\nhttp { access_log /var/log/nginx/access.log; }\n"},
    {"/opt/relay/worker.js", "// Experience fixture\nexport async function run() { return 'sample'; }\n"},
    {"/opt/relay/package.json", "{\"name\":\"relay-worker\",\"version\":\"1.8.0\"}\n"},
    {"/var/log/quorvik.log", "18:20:01 WARN cpu usage above 90%\n18:20:08 INFO diagnostics sample collected\n"},
};

// Exact string comparison with no normalization, so callers pass a path already run through
// normalizePath.
const Directory* directoryAt(const QString& path) {
  for (const Directory& directory : kTree) {
    if (path == QLatin1String(directory.path)) return &directory;
  }
  return nullptr;
}

// The message for every refused operation.
const QString kReadonly = QStringLiteral("体验模式不支持修改文件，上传、删除、改名和新建目录都不可用");

}  // namespace

ExperienceFiles::ExperienceFiles(QString hostname, const QDateTime& startedAt)
    : m_hostname(std::move(hostname)), m_mtime(startedAt.toMSecsSinceEpoch() - 277'200'000) {}

std::optional<boost::json::array> ExperienceFiles::list(const QString& path) const {
  const Directory* directory = directoryAt(path);
  if (!directory) return std::nullopt;
  boost::json::array entries;
  for (const char* name : directory->children) {
    if (!name) break;
    // Joining to the root avoids a double slash: "/" + "etc" gives "/etc", while "/etc" + "nginx"
    // gives "/etc/nginx".
    const QString child = path == QLatin1String("/") ? QLatin1Char('/') + QLatin1String(name)
                                                     : path + QLatin1Char('/') + QLatin1String(name);
    const bool isDirectory = directoryAt(child) != nullptr;
    boost::json::object entry;
    entry["name"] = name;
    entry["path"] = child.toStdString();
    entry["isDirectory"] = isDirectory;
    entry["isSymlink"] = false;
    // Directories report 4096. File sizes come from read(), so /etc/hostname's size is the
    // hostname's UTF-8 length plus 1.
    entry["size"] = isDirectory ? 4096 : std::int64_t(read(child).value_or(QByteArray()).size());
    entry["mode"] = isDirectory ? "rwxr-xr-x" : "rw-r--r--";
    entry["mtime"] = m_mtime;
    entry["uid"] = 0;
    entry["gid"] = 0;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<QByteArray> ExperienceFiles::read(const QString& path) const {
  // The hostname file is checked before the constant files and ends with a newline.
  if (path == QLatin1String("/etc/hostname")) return (m_hostname + QLatin1Char('\n')).toUtf8();
  for (const auto& [filePath, content] : kFiles) {
    if (path == QLatin1String(filePath)) return QByteArray(content);
  }
  return std::nullopt;
}

QString ExperienceFiles::normalizePath(const QString& path) {
  QStringList kept;
  for (const QString& segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (segment != QLatin1String(".")) kept.append(segment);
  }
  // Always starts with "/", so empty input gives "/".
  return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

void ExperienceFiles::addRoutes(ExperienceRouter& router, const ExperienceData& data) {
  using Pattern = ExperienceRouter::Pattern;
  using Method = ExperienceRequest::Method;
  // nullopt matches any method. The two wildcards capture the server id and the operation.
  router.add(std::nullopt, Pattern::segments(QStringLiteral("api/admin/v1/sftp/servers/*/*")),
             [&data](const ExperienceRequest& request,
                     const ExperienceRouter::Match& match) -> std::optional<ExperienceResponse> {
               const ExperienceNode* node = experienceNode(match.captures[0]);
               // An unknown server answers 404 before the path or operation is looked at.
               if (!node) return ExperienceResponse::failure(404, QStringLiteral("服务器不存在"));
               const ExperienceFiles files(JsonText::toQString(node->hostname), data.startedAt());
               // A missing path parameter normalizes to the root.
               const QString path = normalizePath(request.queryValue(QStringLiteral("path")).value_or(QString()));
               const QString& operation = match.captures[1];
               if (request.method == Method::Get && operation == QLatin1String("list")) {
                 std::optional<boost::json::array> entries = files.list(path);
                 // A file path or an unknown path both fail here, since only kTree directories
                 // list.
                 if (!entries) return ExperienceResponse::failure(404, QStringLiteral("目录不存在：") + path);
                 boost::json::object listing;
                 listing["path"] = path.toStdString();
                 listing["items"] = std::move(*entries);
                 boost::json::object body;
                 body["success"] = true;
                 body["message"] = "ok";
                 body["data"] = std::move(listing);
                 return ExperienceResponse::json(200, body);
               }
               if (request.method == Method::Get && operation == QLatin1String("download")) {
                 std::optional<QByteArray> bytes = files.read(path);
                 if (!bytes) return ExperienceResponse::failure(404, QStringLiteral("文件不存在：") + path);
                 // The name comes from the tree (the file exists), so it cannot break the header.
                 const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
                 ExperienceResponse response;
                 response.status = 200;
                 response.contentType = QByteArrayLiteral("application/octet-stream");
                 // Marks the body as a download with the file's own name.
                 response.headers.append(
                     {QByteArrayLiteral("Content-Disposition"), "attachment; filename=\"" + name.toUtf8() + '"'});
                 response.body = std::move(*bytes);
                 return response;
               }
               // Any other method, or any other operation name, is refused as read-only with 403
               // and its own code.
               return ExperienceResponse::failure(403, kReadonly, QStringLiteral("EXPERIENCE_READONLY"));
             });
}
