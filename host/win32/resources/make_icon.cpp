// Draws the program's icon and writes it as a .ico with PNG images of 16, 32, 48 and 256 pixels. Built and
// run on the build machine; needs nothing beyond the standard library.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Straight colour components with alpha, each from 0 to 1. Sample's result is premultiplied by
// alpha.
struct Colour {
  double r, g, b, a;
};

// Coverage-weighted layers, back to front, in unit coordinates (0..1 across the icon).
double RoundedSquare(double x, double y, double radius) {
  // The point is clamped into the square inset by the radius, and it lies inside when it is within
  // the radius of that clamped point. Example with radius 0.22: the corner (0, 0) clamps to (0.22,
  // 0.22), and 0.0968 > 0.0484 puts it outside.
  const double cx = std::fmin(std::fmax(x, radius), 1 - radius);
  const double cy = std::fmin(std::fmax(y, radius), 1 - radius);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius ? 1 : 0;
}

double Capsule(double x, double y, double ax, double ay, double bx, double by, double halfWidth) {
  const double dx = bx - ax, dy = by - ay;
  // t is the point's projection onto segment a to b, clamped to its ends. The result is a segment
  // with round caps of half-width halfWidth.
  double t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
  t = std::fmin(std::fmax(t, 0.0), 1.0);
  const double px = ax + t * dx - x, py = ay + t * dy - y;
  return px * px + py * py <= halfWidth * halfWidth ? 1 : 0;
}

Colour Sample(double x, double y) {
  Colour out{0, 0, 0, 0};
  // Porter-Duff "over" in premultiplied form. Coverage here is only 0 or 1, so each layer either
  // replaces or leaves the pixel; the edges are smoothed by supersampling in Render.
  auto over = [&out](Colour c, double coverage) {
    const double a = c.a * coverage;
    out.r = c.r * a + out.r * (1 - a);
    out.g = c.g * a + out.g * (1 - a);
    out.b = c.b * a + out.b * (1 - a);
    out.a = a + out.a * (1 - a);
  };
  const Colour surface{0x1C / 255.0, 0x1C / 255.0, 0x1E / 255.0, 1};
  const Colour ink{0xF2 / 255.0, 0xF2 / 255.0, 0xF7 / 255.0, 1};
  const Colour healthy{0x30 / 255.0, 0xD1 / 255.0, 0x58 / 255.0, 1};
  over(surface, RoundedSquare(x, y, 0.22));
  // One distance from (0.47, 0.47) drives both the ring between 0.20 and 0.30 and the dot of
  // radius 0.08.
  const double d = std::hypot(x - 0.47, y - 0.47);
  over(ink, d <= 0.30 && d >= 0.20 ? 1 : 0);
  over(ink, Capsule(x, y, 0.63, 0.63, 0.79, 0.79, 0.055));
  over(healthy, d <= 0.08 ? 1 : 0);
  return out;
}

std::vector<uint8_t> Render(int size) {
  constexpr int kSub = 4;
  std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          // Sample points sit at the centres of a 4 by 4 grid inside the pixel. At size 16, pixel
          // 0 and sub-sample 0 give (0 + 0.125) / 16.
          const Colour c = Sample((px + (sx + 0.5) / kSub) / size, (py + (sy + 0.5) / kSub) / size);
          r += c.r;  // premultiplied, so averaging is exact
          g += c.g;
          b += c.b;
          a += c.a;
        }
      }
      constexpr double n = kSub * kSub;
      r /= n, g /= n, b /= n, a /= n;
      uint8_t* p = &rgba[(static_cast<size_t>(py) * size + px) * 4];
      // The colour is un-premultiplied for PNG's straight alpha. A fully transparent pixel is
      // written as 0, 0, 0, 0.
      p[0] = static_cast<uint8_t>(std::lround(a > 0 ? r / a * 255 : 0));
      p[1] = static_cast<uint8_t>(std::lround(a > 0 ? g / a * 255 : 0));
      p[2] = static_cast<uint8_t>(std::lround(a > 0 ? b / a * 255 : 0));
      p[3] = static_cast<uint8_t>(std::lround(a * 255));
    }
  }
  return rgba;
}

uint32_t Crc32(const uint8_t* data, size_t length, uint32_t crc = 0) {
  // The table is built once, on the first call, and shared by later calls.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void PutBig32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The length counts only the data. The CRC covers the four type bytes plus the data.
void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  PutBig32(png, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  PutBig32(png, Crc32(body.data(), body.size()));
}

// A zlib stream of stored (uncompressed) blocks: small icons, no compressor needed.
std::vector<uint8_t> ZlibStored(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> out{0x78, 0x01};
  size_t offset = 0;
  do {
    // Stored blocks hold at most 65535 bytes each. The 256-pixel image has 256 * 1025 = 262400 raw
    // bytes, which makes four full blocks and a last block of 260. Empty input still yields one
    // final empty block.
    const size_t length = std::min<size_t>(65535, raw.size() - offset);
    const bool last = offset + length == raw.size();
    // Each block header carries the final-block bit, then LEN and its ones' complement, both
    // little-endian.
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<uint8_t>(length));
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(~length));
    out.push_back(static_cast<uint8_t>(~length >> 8));
    out.insert(out.end(), raw.begin() + offset, raw.begin() + offset + length);
    offset += length;
  } while (offset < raw.size());
  // The Adler-32 checksum of the uncompressed bytes, written big-endian at the end as zlib
  // requires.
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBig32(out, (b << 16) | a);
  return out;
}

std::vector<uint8_t> Png(int size) {
  const std::vector<uint8_t> rgba = Render(size);
  std::vector<uint8_t> raw;
  for (int y = 0; y < size; ++y) {
    // Every scanline starts with a filter-type byte, so each row is 1 + size * 4 bytes.
    raw.push_back(0);  // no filter
    raw.insert(raw.end(), rgba.begin() + static_cast<long>(y) * size * 4,
               rgba.begin() + static_cast<long>(y + 1) * size * 4);
  }
  std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBig32(header, static_cast<uint32_t>(size));
  PutBig32(header, static_cast<uint32_t>(size));
  // The five bytes are bit depth 8, colour type 6 (RGBA), and compression, filter and interlace
  // all 0.
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", ZlibStored(raw));
  Chunk(png, "IEND", {});
  return png;
}

void PutLittle(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose is checked too, because buffered write errors can surface only on close.
  return std::fclose(file) == 0 && ok;
}

}  // namespace

// make_icon <out.ico> [<preview.png>]: the icon, and optionally its 256-pixel image alone for viewing.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_icon <out.ico> [<preview.png>]\n");
    return 2;
  }
  const int sizes[] = {16, 32, 48, 256};
  std::vector<std::vector<uint8_t>> images;
  for (int size : sizes) images.push_back(Png(size));

  std::vector<uint8_t> ico;
  PutLittle(ico, 0, 2);  // reserved
  PutLittle(ico, 1, 2);  // icon
  PutLittle(ico, static_cast<uint32_t>(images.size()), 2);
  // The images start after the 6-byte header and one 16-byte entry per image; with four images the
  // first is at 70.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    // The width and height fields are one byte each, so 256 is stored as 0.
    ico.push_back(static_cast<uint8_t>(sizes[i] == 256 ? 0 : sizes[i]));  // 0 means 256
    ico.push_back(static_cast<uint8_t>(sizes[i] == 256 ? 0 : sizes[i]));
    ico.push_back(0);  // no palette
    ico.push_back(0);
    PutLittle(ico, 1, 2);   // planes
    PutLittle(ico, 32, 2);  // bits per pixel
    PutLittle(ico, static_cast<uint32_t>(images[i].size()), 4);
    PutLittle(ico, offset, 4);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const auto& image : images) ico.insert(ico.end(), image.begin(), image.end());

  if (!Write(argv[1], ico)) {
    std::fprintf(stderr, "make_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  // The preview is images.back(), the 256-pixel PNG, because 256 is the last entry in sizes.
  if (argc > 2 && !Write(argv[2], images.back())) {
    std::fprintf(stderr, "make_icon: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
