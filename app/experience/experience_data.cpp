/*
 * Holds the constant five-server sample fleet and derives every time-dependent value from it. Live
 * figures are the base values plus a seven-step wave, indexed by whole 2-second steps since the
 * start and clamped to ranges. Cumulative counters grow linearly with the base rates. The static
 * noise helpers hash a text key, so the same key always gives the same scattered value without any
 * random source. ExperienceData reads its clock once at construction to fix the start, and offline
 * time, expiry and elapsed time are all measured from that start.
 */
#include "experience/experience_data.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Binary units: 2^30 and 2^40 bytes.
constexpr double kGiB = 1073741824.0;
constexpr double kTiB = 1099511627776.0;

// Tags and disks live in static arrays so the spans in kFleet point at storage that lasts the
// whole program.
constexpr std::string_view kHk1Tags[] = {"CMI", "原生 IP"};
constexpr std::string_view kHk2Tags[] = {"HKT", "BGP", "IPv6"};
constexpr std::string_view kUs1Tags[] = {"4837"};
constexpr std::string_view kDe1Tags[] = {"Hetzner"};
constexpr std::string_view kJp3Tags[] = {"IIJ"};

constexpr ExperienceDisk kHk1Disks[] = {{"/dev/root", "/", "ext4", 34 * kGiB, 80 * kGiB},
                                        {"/dev/vdb1", "/data", "xfs", 120 * kGiB, 240 * kGiB}};
constexpr ExperienceDisk kHk2Disks[] = {{"/dev/root", "/", "ext4", 18 * kGiB, 20 * kGiB},
                                        {"/dev/vdb1", "/data", "xfs", 50 * kGiB, 80 * kGiB}};
constexpr ExperienceDisk kUs1Disks[] = {{"/dev/root", "/", "ext4", 96 * kGiB, 180 * kGiB},
                                        {"/dev/vdb1", "/data", "xfs", 210 * kGiB, 512 * kGiB}};
constexpr ExperienceDisk kDe1Disks[] = {{"/dev/root", "/", "ext4", 96 * kGiB, 240 * kGiB},
                                        {"/dev/vdb1", "/data", "xfs", 480 * kGiB, 960 * kGiB}};
constexpr ExperienceDisk kJp3Disks[] = {{"/dev/root", "/", "ext4", 12 * kGiB, 40 * kGiB}};

// Notable cases: de1 has trafficLimit 0 (unlimited), so its traffic ratio never alerts. jp3 is
// offline and has no expiry. hk2 is the node that live() keeps at 91 % CPU or more.
constexpr std::array<ExperienceNode, 5> kFleet = {{
    {.id = "hk1",
     .name = "HK-1",
     .groupId = "hk",
     .groupName = "香港",
     .countryCode = "HK",
     .countryNameZh = "香港",
     .country = "Hong Kong",
     .tags = kHk1Tags,
     .hostname = "hk1-edge",
     .platform = "Debian",
     .platformVersion = "12",
     .kernelArch = "x86_64",
     .protocolBadge = "dual",
     .online = true,
     .cpu = 23,
     .cores = 4,
     .cpuModel = "Intel Xeon E-2386G",
     .load = {0.28, 0.31, 0.35},
     .mem = 41,
     .memTotal = 8 * kGiB,
     .swap = 12,
     .swapTotal = 2 * kGiB,
     .netIn = 3400000,
     .netOut = 1200000,
     .totalIn = 2.1 * kTiB,
     .totalOut = 1.4 * kTiB,
     .disks = kHk1Disks,
     .trafficUsed = 0.23 * kTiB,
     .trafficLimit = 1 * kTiB,
     .latencyMs = 42,
     .lossPercent = 0,
     .uptime = 11070720,
     .daysUntilExpiry = 85,
     .top = 500,
     .ip = "203.0.113.10",
     .asn = 64496,
     .asnName = "Hong Kong Transit",
     .city = "Hong Kong",
     .region = "Kowloon",
     .timezone = "Asia/Hong_Kong",
     .latitude = 22.32,
     .longitude = 114.17},
    {.id = "hk2",
     .name = "HK-2 · BGP 高防中转",
     .groupId = "hk",
     .groupName = "香港",
     .countryCode = "HK",
     .countryNameZh = "香港",
     .country = "Hong Kong",
     .tags = kHk2Tags,
     .hostname = "hk2-bgp",
     .platform = "Ubuntu",
     .platformVersion = "22.04",
     .kernelArch = "x86_64",
     .protocolBadge = "ipv6",
     .online = true,
     .cpu = 95,
     .cores = 2,
     .cpuModel = "AMD EPYC 7B13",
     .load = {2.18, 1.94, 1.62},
     .mem = 72,
     .memTotal = 4 * kGiB,
     .swap = 28,
     .swapTotal = 2 * kGiB,
     .netIn = 900000,
     .netOut = 400000,
     .totalIn = 0.8 * kTiB,
     .totalOut = 0.5 * kTiB,
     .disks = kHk2Disks,
     .trafficUsed = 0.86 * kTiB,
     .trafficLimit = 1 * kTiB,
     .latencyMs = 186,
     .lossPercent = 4,
     .uptime = 3125880,
     .daysUntilExpiry = 12,
     .top = 400,
     .ip = "203.0.113.24",
     .asn = 64496,
     .asnName = "Hong Kong Transit",
     .city = "Hong Kong",
     .region = "Tsuen Wan",
     .timezone = "Asia/Hong_Kong",
     .latitude = 22.37,
     .longitude = 114.11},
    {.id = "us1",
     .name = "US-1",
     .groupId = "us",
     .groupName = "美国",
     .countryCode = "US",
     .countryNameZh = "美国",
     .country = "United States",
     .tags = kUs1Tags,
     .hostname = "us1-west",
     .platform = "AlmaLinux",
     .platformVersion = "9.4",
     .kernelArch = "aarch64",
     .protocolBadge = "ipv4",
     .online = true,
     .cpu = 38,
     .cores = 8,
     .cpuModel = "Ampere Altra",
     .load = {1.24, 1.08, 0.92},
     .mem = 55,
     .memTotal = 16 * kGiB,
     .swap = 8,
     .swapTotal = 4 * kGiB,
     .netIn = 21000000,
     .netOut = 8100000,
     .totalIn = 9.7 * kTiB,
     .totalOut = 6.2 * kTiB,
     .disks = kUs1Disks,
     .trafficUsed = 9.2 * kTiB,
     .trafficLimit = 10 * kTiB,
     .latencyMs = 152,
     .lossPercent = 0,
     .uptime = 5564460,
     .daysUntilExpiry = 210,
     .top = 300,
     .ip = "198.51.100.7",
     .asn = 64497,
     .asnName = "US West Network",
     .city = "Los Angeles",
     .region = "California",
     .timezone = "America/Los_Angeles",
     .latitude = 34.05,
     .longitude = -118.24},
    {.id = "de1",
     .name = "DE-1",
     .groupId = "eu",
     .groupName = "欧洲",
     .countryCode = "DE",
     .countryNameZh = "德国",
     .country = "Germany",
     .tags = kDe1Tags,
     .hostname = "de1-core",
     .platform = "Arch Linux",
     .platformVersion = "",
     .kernelArch = "x86_64",
     .protocolBadge = "dual",
     .online = true,
     .cpu = 12,
     .cores = 4,
     .cpuModel = "Intel Xeon Gold",
     .load = {0.12, 0.18, 0.16},
     .mem = 34,
     .memTotal = 8 * kGiB,
     .swap = std::nullopt,
     .swapTotal = 0,
     .netIn = 1800000,
     .netOut = 5400000,
     .totalIn = 3.2 * kTiB,
     .totalOut = 8.9 * kTiB,
     .disks = kDe1Disks,
     .trafficUsed = 1.6 * kTiB,
     .trafficLimit = 0,
     .latencyMs = 231,
     .lossPercent = 0,
     .uptime = 457200,
     .daysUntilExpiry = 5,
     .top = 200,
     .ip = "198.51.100.42",
     .asn = 64498,
     .asnName = "EU Central Network",
     .city = "Frankfurt am Main",
     .region = "Hesse",
     .timezone = "Europe/Berlin",
     .latitude = 50.11,
     .longitude = 8.68},
    {.id = "jp3",
     .name = "JP-3",
     .groupId = "jp",
     .groupName = "日本",
     .countryCode = "JP",
     .countryNameZh = "日本",
     .country = "Japan",
     .tags = kJp3Tags,
     .hostname = "jp3-edge",
     .platform = "Linux",
     .platformVersion = "",
     .kernelArch = "x86_64",
     .protocolBadge = "ipv4",
     .online = false,
     .cpu = 0,
     .cores = 2,
     .cpuModel = "Intel Xeon",
     .load = {0, 0, 0},
     .mem = 0,
     .memTotal = 4 * kGiB,
     .swap = std::nullopt,
     .swapTotal = 0,
     .netIn = 0,
     .netOut = 0,
     .totalIn = 1.1 * kTiB,
     .totalOut = 0.7 * kTiB,
     .disks = kJp3Disks,
     .trafficUsed = 0.4 * kTiB,
     .trafficLimit = 2 * kTiB,
     .latencyMs = 0,
     .lossPercent = 0,
     .uptime = 0,
     .daysUntilExpiry = std::nullopt,
     .top = 100,
     .ip = "192.0.2.88",
     .asn = 64499,
     .asnName = "Tokyo Edge Network",
     .city = "Tokyo",
     .region = "Tokyo",
     .timezone = "Asia/Tokyo",
     .latitude = 35.69,
     .longitude = 139.69},
}};

// The shared wave of the live values; each series reads it at its own phase.
constexpr std::array<double, 7> kWave = {0, 0.55, -0.35, 0.8, -0.6, 0.25, -0.15};

// The step comes from live(), where elapsed time is clamped to 0, so the index is step modulo 7.
// For example, step 9 reads kWave[2] = -0.35.
double wave(qint64 step) { return kWave[size_t(step % qint64(kWave.size()))]; }

// Clamps value into [low, high]; callers pass low <= high.
double keepWithin(double value, double low, double high) { return std::min(std::max(value, low), high); }

// Halves away from zero.
double twoDecimals(double value) { return std::round(value * 100) / 100; }

}  // namespace

// hk2 alerts on CPU 95. us1 alerts on traffic, since 9.2 / 10 = 0.92.
bool ExperienceNode::isAlert() const {
  // An offline node never alerts, whatever its stored figures.
  if (!online) return false;
  // With a limit of 0 the ratio is 0, so only CPU and memory can raise the alert.
  const double ratio = trafficLimit > 0 ? trafficUsed / trafficLimit : 0;
  return cpu >= 90 || mem >= 90 || ratio >= 0.9;
}

// A span over the static array, in the fleet's fixed order.
std::span<const ExperienceNode> experienceFleet() { return kFleet; }

// Linear search over the five entries. The returned pointer refers to static storage and stays
// valid.
const ExperienceNode* experienceNode(QStringView id) {
  for (const ExperienceNode& node : kFleet) {
    if (id == QLatin1StringView(node.id.data(), qsizetype(node.id.size()))) return &node;  // ids are ASCII
  }
  return nullptr;
}

ExperienceData::ExperienceData(Clock clock) : m_clock(std::move(clock)) {
  // An empty clock falls back to the system's local time.
  if (!m_clock) m_clock = [] { return QDateTime::currentDateTime(); };
  // The start is read once; elapsed time, expiry and offlineSince are all offsets from it.
  m_startedAt = m_clock();
  // 12000 s is 3 h 20 min before the start.
  m_offlineSince = m_startedAt.addSecs(-12000);
}

QDateTime ExperienceData::now() const { return m_clock(); }

// Milliseconds divided by 1000, so the value has at most three decimals.
double ExperienceData::nowSec() const { return double(now().toMSecsSinceEpoch()) / 1000; }

ExperienceLive ExperienceData::live(const ExperienceNode& node) const { return live(node, now()); }

ExperienceLive ExperienceData::live(const ExperienceNode& node, const QDateTime& now) const {
  // Clamped at 0, so an instant before the start yields the start's values.
  const qint64 elapsedMs = std::max<qint64>(0, now.toMSecsSinceEpoch() - m_startedAt.toMSecsSinceEpoch());
  const double elapsed = double(elapsedMs) / 1000;
  // Whole 2-second steps: 5.3 s elapsed gives d = 2.
  const auto d = qint64(elapsed / 2);

  ExperienceLive live;
  live.totalIn = node.totalIn;
  live.totalOut = node.totalOut;
  live.trafficUsed = node.trafficUsed;
  // An offline node keeps its base counters and reports zero CPU, memory, rates and uptime, with
  // no swap.
  if (!node.online) return live;

  const bool hot = node.id == "hk2";
  // CPU is the base plus 6 times the wave, clamped to [2, 88], or to [2, 99] for hk2, which is
  // then raised to at least 91. For hk2 at d = 3: 95 + 4.8 = 99.8 becomes 99. At d = 4: 95 - 3.6 =
  // 91.4.
  live.cpu = std::min(std::max(node.cpu + 6 * wave(d), 2.0), hot ? 99.0 : 88.0);
  if (hot) live.cpu = std::max(live.cpu, 91.0);
  // Each series reads the wave at its own offset (d, d+1, ...), so they do not peak together.
  live.mem = keepWithin(node.mem + 2 * wave(d + 1), 10, 95);
  // Only nodes with swap get a value; de1 and jp3 keep none.
  if (node.swap) live.swap = keepWithin(*node.swap + 1.4 * wave(d + 2), 0, 65);
  // The amplitude is 12 % of the base plus a floor. For hk1: 0.12 * 3.4e6 + 60000 = 468000, so at
  // wave 0.8 netIn is 3774400.
  live.netIn = keepWithin(node.netIn + (0.12 * node.netIn + 60000) * wave(d + 3), 8000, 6e7);
  live.netOut = keepWithin(node.netOut + (0.12 * node.netOut + 30000) * wave(d + 4), 4000, 2.5e7);
  // Counters grow with the base rates, not the waved ones, so they never run backwards.
  live.totalIn = node.totalIn + node.netIn * elapsed;
  live.totalOut = node.totalOut + node.netOut * elapsed;
  // Monthly traffic grows by both directions together.
  live.trafficUsed = node.trafficUsed + (node.netIn + node.netOut) * elapsed;
  // Uptime advances with real elapsed time, not in 2-second steps.
  live.uptime = node.uptime + elapsed;
  return live;
}

// FNV-1a offset basis and prime, then a shift-multiply mix. The low 24 bits divided by 2^24 fall
// in [0, 1). An empty key hashes only the basis through the mix.
double ExperienceData::unit(QStringView key) {
  std::uint32_t h = 2166136261u;
  for (const QChar c : key) {
    h ^= std::uint32_t(c.unicode());
    h *= 16777619u;
  }
  h ^= h >> 15;
  h *= 739982445u;
  h ^= h >> 12;
  return double(h & 0xFFFFFFu) / 16777216.0;
}

double ExperienceData::nearValue(QStringView key, double value, double spread) {
  // The factor lies in [1 - spread, 1 + spread). For example, unit 0.75 with spread 0.2 gives 1.1,
  // so 100 becomes 110. The max keeps results at 0 or above when spread exceeds 1.
  return std::max(0.0, value * ((unit(key) - 0.5) * spread * 2 + 1));
}

double ExperienceData::loss(const ExperienceNode& node, QStringView key) {
  const QString base = key.toString();
  // The suffixes "-l" and "-l2" draw two independent numbers from one key.
  const double u = unit(QString(base + QLatin1String("-l")));
  // A lossy node scatters ±60 % around its rate: hk2's 4 % ranges over [1.6, 6.4).
  if (node.lossPercent >= 1) return twoDecimals(std::max(0.0, node.lossPercent * ((u - 0.5) * 1.2 + 1)));
  // A practically loss-free node shows a little loss at a few points only.
  if (u >= 0.88) return twoDecimals(unit(QString(base + QLatin1String("-l2"))) * 1.5 + 0.5);
  // About 88 % of keys on a loss-free node show exactly 0; the rest show 0.5 to 2.0.
  return 0;
}

std::optional<qint64> ExperienceData::expireTime(const ExperienceNode& node) const {
  if (!node.daysUntilExpiry) return std::nullopt;
  // Days are counted from the start in whole 86400 s days: hk1's 85 days is the start plus
  // 7,344,000 s.
  return m_startedAt.toSecsSinceEpoch() + qint64(*node.daysUntilExpiry) * 86400;
}
