/*
 * Builds the pictures that the PNG benchmark encodes, at one requested size, as rows of blue,
 * green, red and, for some, alpha with the top row first. Photos come from an external command
 * that writes raw pixels to a scratch file, which is read back and deleted; when that yields
 * nothing, a computed picture takes the place. Scenes are painted back to front on a canvas that
 * keeps red, green, blue, alpha, and are reordered only on export. The set is grouped by kind, and
 * the list of kinds must agree with the kinds given to the pictures.
 */
#include "png_set.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "abm_writer.h"

namespace norvane::bench {

namespace {

namespace fs = std::filesystem;

constexpr const char* kImageMagick = "/usr/bin/convert";
// Ends in a slash because relative file names are appended to it directly.
constexpr const char* kBackgrounds = "/usr/share/backgrounds/mate/";

// Channels run from 0 to 255 but are ints, so that blending can take negative differences. Three
// values in braces give an opaque colour.
struct Colour {
  int r, g, b, a = 255;
};

// A picture being drawn, as red, green, blue, alpha per pixel.
class Canvas {
 public:
  // The pixels start as zeros, that is transparent black. Widening to size_t comes first, so the
  // product is not computed in 32 bits.
  Canvas(uint32_t width, uint32_t height) : width_(width), height_(height), rgba_(size_t{width} * height * 4) {}

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  // Blends over what is there and drops points outside the canvas, so shapes may overhang the
  // borders. Set has no such check.
  void Put(int x, int y, Colour c, double cover = 1.0) {
    if (x < 0 || y < 0 || x >= static_cast<int>(width_) || y >= static_cast<int>(height_)) return;
    uint8_t* p = &rgba_[(size_t{static_cast<uint32_t>(y)} * width_ + static_cast<uint32_t>(x)) * 4];
    // Coverage and the colour's own alpha become one weight from 0 to 1; at 0.5, a channel of 100
    // under a colour of 200 becomes 150.
    cover = std::clamp(cover, 0.0, 1.0) * c.a / 255.0;
    const int channels[3] = {c.r, c.g, c.b};
    for (int k = 0; k < 3; ++k) {
      p[k] = static_cast<uint8_t>(std::lround(p[k] + (channels[k] - p[k]) * cover));
    }
    // Alpha moves towards 255, not towards c.a, which is already in the weight: full coverage with
    // alpha 128 on a clear pixel gives 128.
    p[3] = static_cast<uint8_t>(std::lround(p[3] + (255 - p[3]) * cover));
  }
  // Replaces all four bytes without blending. The caller keeps x and y inside the canvas and the
  // channels within 0 to 255, since the casts would wrap.
  void Set(uint32_t x, uint32_t y, Colour c) {
    uint8_t* p = &rgba_[(size_t{y} * width_ + x) * 4];
    p[0] = static_cast<uint8_t>(c.r);
    p[1] = static_cast<uint8_t>(c.g);
    p[2] = static_cast<uint8_t>(c.b);
    p[3] = static_cast<uint8_t>(c.a);
  }
  uint8_t* At(uint32_t x, uint32_t y) { return &rgba_[(size_t{y} * width_ + x) * 4]; }

  // x1 and y1 are exclusive, and a rectangle with no width or height draws nothing. Painting goes
  // through Put, so a translucent colour blends.
  void Rect(int x0, int y0, int x1, int y1, Colour c) {
    for (int y = std::max(y0, 0); y < std::min(y1, static_cast<int>(height_)); ++y) {
      for (int x = std::max(x0, 0); x < std::min(x1, static_cast<int>(width_)); ++x) Put(x, y, c);
    }
  }
  // A framed panel: a border of `border` pixels around a fill.
  void Panel(int x0, int y0, int x1, int y1, int border, Colour edge, Colour fill) {
    Rect(x0, y0, x1, y1, edge);
    // The fill covers the middle of the edge colour, so it must be opaque to hide it. A box no
    // wider than two borders stays all edge.
    Rect(x0 + border, y0 + border, x1 - border, y1 - border, fill);
  }
  // An ellipse with smooth edges and an outline `outline` pixels wide.
  void Ellipse(double cx, double cy, double rx, double ry, Colour fill, double outline,
               Colour edge) {
    // Two spare pixels on each side take in the soft rim outside the ellipse; Put clips whatever
    // leaves the canvas.
    const int x0 = static_cast<int>(cx - rx - 2), x1 = static_cast<int>(cx + rx + 2);
    const int y0 = static_cast<int>(cy - ry - 2), y1 = static_cast<int>(cy + ry + 2);
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        // Measured from the pixel's centre and divided by the radii, so a length of 1 lies on the
        // edge.
        const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
        // Distance to the edge in pixels, roughly.
        const double d = (std::sqrt(dx * dx + dy * dy) - 1.0) * std::min(rx, ry);
        if (d > 1.0) continue;
        if (outline > 0) {
          // The edge colour first fills the whole ellipse, then the fill covers it from `outline`
          // pixels further in. With an outline of 3, the fill has no cover at d = -2.5, half at -3
          // and all at -3.5.
          Put(x, y, edge, 0.5 - d);
          Put(x, y, fill, -d - outline + 0.5);
        } else {
          Put(x, y, fill, 0.5 - d);
        }
      }
    }
  }

  // Top row first, blue, green, red (and alpha).
  std::vector<uint8_t> Bgr(uint32_t channels) const {
    std::vector<uint8_t> out;
    out.reserve(size_t{width_} * height_ * channels);
    for (size_t i = 0; i < rgba_.size(); i += 4) {
      out.push_back(rgba_[i + 2]);
      out.push_back(rgba_[i + 1]);
      out.push_back(rgba_[i]);
      // Any count other than 4 yields three bytes per pixel; alpha is then dropped without
      // blending the colour.
      if (channels == 4) out.push_back(rgba_[i + 3]);
    }
    return out;
  }

 private:
  uint32_t width_, height_;
  std::vector<uint8_t> rgba_;
};

// Gives a at t = 0 and b at t = 1, rounded towards zero. The result is opaque whatever the alpha
// of a and b, and t is not clamped here.
Colour Mixed(Colour a, Colour b, double t) {
  return {static_cast<int>(a.r + (b.r - a.r) * t), static_cast<int>(a.g + (b.g - a.g) * t),
          static_cast<int>(a.b + (b.b - a.b) * t), 255};
}

void VerticalGradient(Canvas& c, int y0, int y1, Colour top, Colour bottom) {
  for (int y = y0; y < y1; ++y) {
    const Colour row = Mixed(top, bottom, static_cast<double>(y - y0) / std::max(1, y1 - y0));
    for (uint32_t x = 0; x < c.width(); ++x) c.Set(x, static_cast<uint32_t>(y), row);
  }
}

// An event scene: sky, sun, hills, a tiled road and a house, flat colours.
Canvas EventScene(uint32_t w, uint32_t h) {
  Canvas c(w, h);
  const int H = static_cast<int>(h), W = static_cast<int>(w);
  VerticalGradient(c, 0, H * 2 / 3, {90, 150, 230}, {230, 200, 170});
  c.Ellipse(W * 0.75, H * 0.2, H * 0.09, H * 0.09, {255, 240, 180}, 3, {40, 30, 20});
  for (int x = 0; x < W; ++x) {
    // The two waves add up to at most 0.08 of the height, so the ridge stays between 0.42 and 0.58
    // of it, above the road at two thirds.
    const int top = H / 2 + static_cast<int>(std::sin(x * 0.004) * H * 0.06 + std::sin(x * 0.011) * H * 0.02);
    for (int y = top; y < H * 2 / 3; ++y) c.Set(static_cast<uint32_t>(x), static_cast<uint32_t>(y), y < top + 3 ? Colour{30, 50, 30} : Colour{70, 130, 70});
  }
  for (int y = H * 2 / 3; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      // Neighbouring 48-pixel tiles alternate in shade, and the joint test wins over both on the
      // first row and column of a tile.
      const bool tile = ((x / 48) + (y / 48)) % 2 == 0;
      const bool joint = x % 48 == 0 || y % 48 == 0;
      c.Set(static_cast<uint32_t>(x), static_cast<uint32_t>(y), joint ? Colour{60, 55, 50} : tile ? Colour{150, 140, 120} : Colour{170, 160, 135});
    }
  }
  c.Panel(W / 8, H / 3, W / 8 + W / 4, H * 2 / 3, 4, {40, 30, 20}, {200, 120, 90});
  for (int k = 0; k < 3; ++k) {
    // At a width of 1920 the wall spans 240 to 720 and the windows start at 280, 440 and 600, each
    // 96 wide.
    const int x = W / 8 + 40 + k * (W / 12);
    c.Panel(x, H / 3 + 60, x + W / 20, H / 3 + 60 + H / 10, 3, {40, 30, 20}, {120, 180, 220});
  }
  return c;
}

// A cel-shaded character over a soft background, or over nothing.
void Character(Canvas& c, double cx, double cy, double s) {
  // Later ellipses cover earlier ones, so the order of the calls matters. Positions and radii
  // scale with s, while outlines keep their width in pixels; where the outline is 0, Ellipse
  // ignores this colour.
  const Colour line{35, 25, 30};
  c.Ellipse(cx, cy + s * 1.6, s * 0.9, s * 1.1, {70, 80, 150}, 4, line);      // body
  c.Ellipse(cx, cy + s * 1.3, s * 0.6, s * 0.5, {55, 62, 125}, 0, line);      // shade
  c.Ellipse(cx, cy - s * 0.1, s * 1.05, s * 1.0, {120, 60, 40}, 4, line);     // hair
  c.Ellipse(cx, cy + s * 0.1, s * 0.8, s * 0.8, {250, 220, 200}, 3, line);    // face
  c.Ellipse(cx + s * 0.2, cy + s * 0.35, s * 0.45, s * 0.35, {235, 195, 175}, 0, line);
  c.Ellipse(cx - s * 0.3, cy + s * 0.05, s * 0.12, s * 0.18, {60, 120, 200}, 2, line);  // eyes
  c.Ellipse(cx + s * 0.3, cy + s * 0.05, s * 0.12, s * 0.18, {60, 120, 200}, 2, line);
  c.Ellipse(cx - s * 0.27, cy - s * 0.01, s * 0.04, s * 0.05, {255, 255, 255}, 0, line);
  c.Ellipse(cx + s * 0.33, cy - s * 0.01, s * 0.04, s * 0.05, {255, 255, 255}, 0, line);
  c.Ellipse(cx - s * 0.5, cy - s * 0.55, s * 0.5, s * 0.22, {150, 80, 55}, 0, line);   // highlight
}

Canvas CharacterScene(uint32_t w, uint32_t h) {
  Canvas c(w, h);
  const double W = w, H = h;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Distance in picture widths from a point slightly above the middle. The blend below ends at
      // 0.625 widths, and its limit of 1 keeps Mixed from running past the outer colour in tall
      // pictures.
      const double d = std::hypot(x - W * 0.5, y - H * 0.45) / W;
      c.Set(x, y, Mixed({250, 230, 240}, {170, 140, 200}, std::min(1.0, d * 1.6)));
    }
  }
  Character(c, W * 0.5, H * 0.38, H * 0.22);
  return c;
}

// A 5×7 glyph of a made-up script, from its number.
bool GlyphBit(uint32_t glyph, int gx, int gy) { return (fixtures::PatternMix(glyph * 97 + static_cast<uint32_t>(gy * 5 + gx)) & 3) == 0; }

// A menu screen: panels, framed buttons and lines of text with a shadow.
Canvas MenuScreen(uint32_t w, uint32_t h) {
  Canvas c(w, h);
  const int W = static_cast<int>(w), H = static_cast<int>(h);
  VerticalGradient(c, 0, H, {20, 30, 70}, {10, 10, 30});
  c.Panel(W / 20, H / 20, W * 19 / 20, H / 6, 3, {200, 200, 230}, {40, 50, 110});
  c.Panel(W / 20, H / 5, W * 2 / 5, H * 19 / 20, 3, {200, 200, 230}, {30, 40, 90});
  c.Panel(W * 9 / 20, H / 5, W * 19 / 20, H * 19 / 20, 3, {200, 200, 230}, {30, 40, 90});
  for (int k = 0; k < 8; ++k) {
    const int y = H / 5 + 30 + k * (H / 11);
    c.Panel(W / 20 + 20, y, W * 2 / 5 - 20, y + H / 14, 2, {150, 160, 210}, k == 2 ? Colour{90, 110, 190} : Colour{50, 60, 130});
  }
  // Gives 3 at a height of 1080. The minimum of 1 matters below 360, where a scale of 0 would keep
  // the loop over x from advancing.
  const int scale = std::max(1, H / 360);
  uint32_t glyph = 1;
  for (int line = 0; line < 14; ++line) {
    const int y = H / 5 + 40 + line * 10 * scale * 2;
    // Stops before text reaches the panel's lower end; at a height of 1080 this leaves 13 of the
    // 14 lines.
    if (y + 8 * scale >= H * 19 / 20) break;
    // A cell is six dots wide, five for the glyph and one as a gap, hence 18 pixels at scale 3.
    for (int x = W * 9 / 20 + 30; x + 6 * scale < W * 19 / 20 - 30; x += 6 * scale) {
      if (fixtures::PatternMix(glyph++) % 9 == 0) continue;  // a space
      for (int gy = 0; gy < 7; ++gy) {
        for (int gx = 0; gx < 5; ++gx) {
          // The running number is reduced to 64 shapes, so glyphs recur exactly, as letters of a
          // font do.
          if (!GlyphBit(glyph % 64, gx, gy)) continue;
          // The shadow lies one pixel right and down, where it can touch only dots that come later
          // in this scan, so it does not darken dots already drawn in the glyph.
          c.Rect(x + gx * scale + 1, y + gy * scale + 1, x + (gx + 1) * scale + 1, y + (gy + 1) * scale + 1, {0, 0, 0});
          c.Rect(x + gx * scale, y + gy * scale, x + (gx + 1) * scale, y + (gy + 1) * scale, {240, 240, 250});
        }
      }
    }
  }
  return c;
}

// A tile map in pixel art: sixteen colours, 16×16 tiles drawn three times
// their size.
Canvas TileMap(uint32_t w, uint32_t h) {
  static const Colour kPalette[16] = {
      {20, 20, 30},   {60, 140, 60},  {80, 170, 70},  {40, 100, 50},  {50, 90, 200},  {80, 130, 230},
      {150, 110, 70}, {190, 150, 100}, {120, 120, 130}, {170, 170, 180}, {230, 220, 150}, {200, 60, 50},
      {250, 250, 250}, {90, 60, 40},   {30, 60, 140},  {250, 200, 60}};
  // Eight tiles: grass, flowers, water, bricks, path, tree, roof, wall.
  uint8_t tiles[8][16][16];
  for (uint32_t t = 0; t < 8; ++t) {
    for (uint32_t y = 0; y < 16; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        // Depends only on the tile and the place in it, so every copy of a tile on the map is
        // identical.
        const uint32_t n = fixtures::PatternMix(t * 4096 + y * 16 + x);
        uint8_t v = 0;
        switch (t) {
          case 0: v = n % 11 == 0 ? 3 : n % 7 == 0 ? 2 : 1; break;
          // A flower takes palette entry 11 or 15, the latter being the last one.
          case 1: v = (x % 6 == 2 && y % 5 == 1) ? 11 + (n % 2) * 4 : n % 9 == 0 ? 3 : 1; break;
          case 2: v = ((x + y / 4 * 3) % 8 == 0) ? 5 : y % 8 == 3 && x % 5 < 2 ? 12 : 4; break;
          // Mortar runs along every fourth row, and the upright joints shift by 4 columns from
          // course to course, half of a brick's 8.
          case 3: v = (y % 4 == 0 || (x + (y / 4) * 4) % 8 == 0) ? 8 : 9; break;
          case 4: v = n % 13 == 0 ? 6 : 7; break;
          // The subtractions wrap in unsigned arithmetic, but the squares come out right: x = 5
          // gives 9. The crown is tested first, so the trunk shows only in rows 14 and 15.
          case 5: v = (x - 8) * (x - 8) + (y - 7) * (y - 7) < 40 ? (n % 5 == 0 ? 2 : 3) : (x >= 7 && x <= 8 && y > 10) ? 13 : 1; break;
          case 6: v = y % 4 == 3 ? 13 : (x + y) % 4 == 0 ? 11 : 6; break;
          default: v = x % 8 == 0 || y % 8 == 0 ? 8 : 10; break;
        }
        tiles[t][y][x] = v;
      }
    }
  }
  Canvas c(w, h);
  constexpr uint32_t kZoom = 3, kTile = 16 * kZoom;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t tx = x / kTile, ty = y / kTile;
      uint32_t t = 0;
      // Tested first, so the road also cuts through the house, at tile row 10, and through the
      // pond.
      if (ty % 7 == 3) {
        t = 4;  // a road
      } else if (tx > 24 && tx < 32 && ty > 4 && ty < 12) {
        t = ty < 7 ? 6 : 7;  // a house
      } else if (tx < 8 && ty > 12) {
        t = 2;  // a pond
      } else {
        // Taken from tile coordinates, not pixels, so all 48×48 pixels of a tile agree on its
        // kind.
        const uint32_t n = fixtures::PatternMix(tx * 131 + ty * 977) % 10;
        t = n < 6 ? 0 : n < 8 ? 1 : n < 9 ? 5 : 3;
      }
      // The remainder within the tile is divided by the zoom: x = 100 lies in tile column 2 at
      // offset 4, which is drawn column 1.
      c.Set(x, y, kPalette[tiles[t][(y % kTile) / kZoom][(x % kTile) / kZoom]]);
    }
  }
  return c;
}

// Smooth shapes and a little noise: compresses like a photo; stands in for
// a photo that cannot be decoded here.
Canvas PhotoLike(uint32_t w, uint32_t h, uint32_t seed) {
  Canvas c(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // From -4 to 4, and shared by the three channels of a pixel, so it changes brightness rather
      // than hue. The cast to int comes before the subtraction to allow negative values.
      const int noise = static_cast<int>(fixtures::PatternMix(y * w + x + seed * 7777) % 9) - 4;
      const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
      const double blob = std::exp(-((fx - 0.4) * (fx - 0.4) + (fy - 0.5) * (fy - 0.5)) * 12);
      // Sums can pass 255, red reaching up to 274, and Set would wrap them.
      auto v = [](double d) { return static_cast<int>(std::clamp(d, 0.0, 255.0)); };
      c.Set(x, y, {v(200 * blob + 40 * std::sin(fx * 9 + seed) + 30 + noise),
                   v(120 * (1 - fy) + 60 * std::cos(fx * 5 + fy * 3) + 50 + noise),
                   v(90 * fy + 50 * (1 - blob) + 20 * std::sin(fy * 17) + 40 + noise)});
    }
  }
  return c;
}

// A file of mate-backgrounds, scaled to cover width × height and cut to it,
// as blue, green, red (and alpha) rows; empty when it cannot be decoded.
std::vector<uint8_t> Decode(const std::string& scratch, const std::string& file, uint32_t width,
                            uint32_t height, uint32_t channels) {
  const std::string path = std::string(kBackgrounds) + file;
  if (!fs::exists(path) || !fs::exists(kImageMagick)) return {};
  const std::string raw = scratch + "/decoded.raw";
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // The ^ scales until both sides are covered, then -extent cuts around the centre: a 3000×2000
  // source for 1920×1080 becomes 1920×1280 and loses 100 rows at the top and bottom.
  const std::string command = std::string(kImageMagick) + " '" + path + "' -background none -resize " + size +
                              "^ -gravity center -extent " + size + " -depth 8 " +
                              (channels == 4 ? "bgra:'" : "bgr:'") + raw + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each call uses the same scratch name, so removing the file keeps a later call from reading old
  // pixels.
  fs::remove(raw);
  // The raw data has no header, so its length is the only check that it holds one picture of the
  // expected size and channels.
  if (bytes.size() != size_t{width} * height * channels) return {};
  return bytes;
}

}  // namespace

// The benchmark sums the whole set by walking this list, so a picture whose kind is not in it
// would be missing from the totals.
const std::vector<std::string>& PngSetKinds() {
  static const std::vector<std::string> kinds = {"photo", "game", "alpha"};
  return kinds;
}

std::vector<SetPicture> PngSetBuild(const std::string& scratch, uint32_t width, uint32_t height) {
  std::vector<SetPicture> set;
  auto add = [&](const std::string& name, const std::string& kind, uint32_t channels,
                 std::vector<uint8_t> pixels) {
    set.push_back({name, kind, width, height, channels, std::move(pixels)});
  };
  // A file, or a photo-like picture in its place (with made-up alpha for a
  // picture that should have it).
  auto file = [&](const std::string& path, const std::string& kind, uint32_t channels, uint32_t seed) {
    std::vector<uint8_t> pixels = Decode(scratch, path, width, height, channels);
    if (pixels.empty()) {
      std::printf("png set: %s%s cannot be decoded here; a photo-like picture stands in\n",
                  kBackgrounds, path.c_str());
      Canvas c = PhotoLike(width, height, seed);
      for (uint32_t y = 0; y < height; ++y) {
        // Alpha rises from 0 at the left to 254 at a width of 1920. For three channels it has no
        // effect, since Bgr drops it.
        for (uint32_t x = 0; x < width; ++x) c.At(x, y)[3] = static_cast<uint8_t>(x * 255 / width);
      }
      pixels = c.Bgr(channels);
    }
    add(fs::path(path).stem().string(), kind, channels, std::move(pixels));
  };

  // The last number only seeds the substitute; distinct seeds keep several substitutes from being
  // the same picture.
  file("nature/LadyBird.jpg", "photo", 3, 1);
  file("nature/Aqua.jpg", "photo", 3, 2);
  file("nature/Dune.jpg", "photo", 3, 3);
  file("nature/GreenMeadow.jpg", "photo", 3, 4);

  add("event scene", "game", 3, EventScene(width, height).Bgr(3));
  add("character", "game", 3, CharacterScene(width, height).Bgr(3));
  add("menu screen", "game", 3, MenuScreen(width, height).Bgr(3));
  add("tile map", "game", 3, TileMap(width, height).Bgr(3));

  file("abstract/Arc-Colors-Transparent-Wallpaper.png", "alpha", 4, 5);
  file("abstract/Gulp.png", "alpha", 4, 6);
  {
    // A sprite: the character on nothing, with a soft shadow below it.
    Canvas sprite(width, height);
    const double W = width, H = height;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        // Below 1 inside a flat ellipse with half axes of 0.3 and 0.05 heights. The shadow's alpha
        // falls from 120 at its centre to 0 at the rim.
        const double d = std::hypot((x - W * 0.5) / (H * 0.3), (y - H * 0.92) / (H * 0.05));
        sprite.Set(x, y, {0, 0, 0, d < 1 ? static_cast<int>(120 * (1 - d)) : 0});
      }
    }
    // Must follow the shadow, because Set overwrites whole pixels while the character blends over
    // them.
    Character(sprite, W * 0.5, H * 0.38, H * 0.22);
    add("sprite", "alpha", 4, sprite.Bgr(4));
  }
  {
    // A photo faded out towards its corners, with a clear window.
    std::vector<uint8_t> photo = Decode(scratch, "nature/Storm.jpg", width, height, 3);
    if (photo.empty()) {
      std::printf("png set: %snature/Storm.jpg cannot be decoded here; a photo-like picture stands in\n",
                  kBackgrounds);
      photo = PhotoLike(width, height, 7).Bgr(3);
    }
    std::vector<uint8_t> pixels;
    pixels.reserve(size_t{width} * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = &photo[(size_t{y} * width + x) * 3];
        // Up to 0.4 the photo stays opaque. The middle of a side is at 1.1, giving an alpha of
        // about 76, and the corners at about 1.56 are fully clear.
        const double d = std::hypot((x - width * 0.5) / width, (y - height * 0.5) / height) * 2.2;
        const bool window = x > width * 0.6 && x < width * 0.8 && y > height * 0.2 && y < height * 0.45;
        // Only alpha becomes 0 in the window; the photo's colours stay in the bytes beneath, so
        // the clear area is not flat data.
        pixels.insert(pixels.end(), {p[0], p[1], p[2],
                                     window ? uint8_t{0} : static_cast<uint8_t>(255 * std::clamp(1.4 - d, 0.0, 1.0))});
      }
    }
    add("faded Storm", "alpha", 4, std::move(pixels));
  }
  return set;
}

}  // namespace norvane::bench
