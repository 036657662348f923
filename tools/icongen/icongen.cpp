// Draws Tessaloom's program icon: a lattice radio mast sending waves, standing
// on a blue LED plate. The small sizes sit on whole pixels and drop the
// details that would only blur.
//
// usage: icongen ICON_ROOT
// writes ICON_ROOT/hicolor/<N>x<N>/apps/tessaloom.png for every size, and for
// the sizes the program embeds ICON_ROOT/pixels/<N>.rgba: the same pixels as
// bytes R, G, B, A (not premultiplied), row by row, which it shows without
// decoding anything at start.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A new entry also needs a branch in DrawIcon that suits it: Style32 has fixed coordinates, so a
// 24 pixel icon would get a plate reaching x = 30 and be cut off.
constexpr int kSizes[] = {16, 32, 48, 64, 128, 256};
// Each entry must also be in kSizes, because main walks only that list and WriteIcon merely checks
// whether the current size is here too.
constexpr int kEmbeddedSizes[] = {16, 32, 48, 64};

struct Rgb {
  double r, g, b;
};
constexpr Rgb kMast = {0.27, 0.32, 0.40};
constexpr Rgb kWave = {0.10, 0.45, 0.95};
constexpr Rgb kBeacon = {0.92, 0.20, 0.16};
constexpr Rgb kPlateTop = {0.18, 0.32, 1.00};
constexpr Rgb kPlateBottom = {0.00, 0.05, 0.74};
constexpr Rgb kPlateEdge = {0.00, 0.03, 0.42};

// Every length in pixels of the icon being drawn.
struct Style {
  // plate_y is also the ground line of the mast: MastPath ends the legs and the lowest braces
  // there.
  double plate_x, plate_y, plate_w, plate_h, plate_radius;
  bool plate_edge;
  double apex_x, apex_y, half_base, leg_width;
  int brace_levels;  // 0: a single crossbar
  double brace_width;
  int waves;
  // wave_spread is an angle in radians, not a length: each arc reaches that far above and below
  // the horizontal, so 0.64 gives an arc of about 73 degrees.
  double first_wave, wave_spacing, wave_width, wave_spread;
  double beacon_radius;
  bool beacon_rim;
  double halo;  // light outline that keeps the mast visible on dark panels
};

Style Style32() {
  // With plate_y at 21.5 and a height of 9, the one pixel edge stroke fills rows 21 and 30
  // exactly. The outermost wave has radius 5.0 + 2 * 3.6 = 12.2 and still fits beside apex_x = 16.
  return {.plate_x = 2,
          .plate_y = 21.5,
          .plate_w = 28,
          .plate_h = 9,
          .plate_radius = 2,
          .plate_edge = true,
          .apex_x = 16,
          .apex_y = 8.5,
          .half_base = 5.5,
          .leg_width = 1.8,
          .brace_levels = 2,
          .brace_width = 1.0,
          .waves = 3,
          .first_wave = 5.0,
          .wave_spacing = 3.6,
          .wave_width = 1.5,
          .wave_spread = 0.66,
          .beacon_radius = 2.4,
          .beacon_rim = false,
          .halo = 0.8};
}

// Designed on 256 pixels; strokes keep at least the width that still reads.
Style StyleScaled(int n) {
  // The factor is 1 at 256 and 0.25 at 64. The minimums take over as it shrinks: legs are 9.5 *
  // 0.25 = 2.375 wide at 64, but at 48 the scaled 1.78 is raised to 1.8.
  const double u = n / 256.0;
  return {.plate_x = 15 * u,
          .plate_y = 179 * u,
          .plate_w = 226 * u,
          .plate_h = 61 * u,
          .plate_radius = 12 * u,
          .plate_edge = true,
          .apex_x = 128 * u,
          .apex_y = 66 * u,
          .half_base = 44 * u,
          .leg_width = std::max(1.8, 9.5 * u),
          .brace_levels = n >= 128 ? 4 : (n >= 64 ? 3 : 2),
          .brace_width = std::max(1.0, 4.2 * u),
          .waves = 3,
          .first_wave = 36 * u,
          .wave_spacing = 29 * u,
          .wave_width = std::max(1.8, 9.5 * u),
          .wave_spread = 0.64,
          .beacon_radius = std::max(3.0, 13 * u),
          .beacon_rim = n >= 64,
          .halo = std::max(0.8, 3 * u)};
}

void Source(cairo_t* cr, Rgb c) {
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

// Adds the outline clockwise from the top right corner; cairo_arc itself draws the straight side
// from the end of the previous arc. The new sub-path keeps a leftover current point from being
// joined to the first corner. r must be at most half the shorter side.
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void DrawPlate(cairo_t* cr, const Style& s, int n) {
  RoundedRect(cr, s.plate_x, s.plate_y, s.plate_w, s.plate_h, s.plate_radius);
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, s.plate_y, 0, s.plate_y + s.plate_h);
  cairo_pattern_add_color_stop_rgb(fill, 0, kPlateTop.r, kPlateTop.g, kPlateTop.b);
  cairo_pattern_add_color_stop_rgb(fill, 1, kPlateBottom.r, kPlateBottom.g, kPlateBottom.b);
  cairo_set_source(cr, fill);
  // The path is kept so that the edge can be stroked along the same outline.
  cairo_fill_preserve(cr);
  // The context holds its own reference to the pattern, so ours can go now.
  cairo_pattern_destroy(fill);
  if (s.plate_edge) {
    Source(cr, kPlateEdge);
    cairo_set_line_width(cr, std::max(1.0, n / 100.0));
    cairo_stroke(cr);
  }
  // Without an edge stroke the outline would still be pending and would be stroked in white along
  // with the letters.
  cairo_new_path(cr);

  cairo_set_source_rgb(cr, 1, 1, 1);
  const double mid_x = s.plate_x + s.plate_w / 2, mid_y = s.plate_y + s.plate_h / 2;
  // "-TL-" in straight strokes on whole pixels; the segment font would blur.
  const double h = std::round(s.plate_h * 0.56), w = std::round(h * 0.8);
  const double top = std::round(mid_y - h / 2);
  const double lw = std::max(1.0, std::round(h / 5));
  const double gap = std::round(w * 0.45);
  // Traced at 32 pixels: h = 5, w = 4, gap = 2, lw = 1 and mid_x = 16, so tx = 11 and lx = 17. T
  // fills columns 11 to 14, L fills 17 to 20, and both start on row 24.
  const double tx = std::round(mid_x - gap / 2 - w), lx = tx + w + gap;
  const double half = lw / 2;
  cairo_set_line_width(cr, lw);
  // Square caps lengthen each end by half the line width, which is why the end points below are
  // pulled in by half: the ink then stops at the letter box.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
  cairo_move_to(cr, tx + half, top + half);  // T
  cairo_line_to(cr, tx + w - half, top + half);
  // The stem's left edge is rounded first and half added after, so its sides fall on pixel borders
  // for odd and even widths alike. At 32 pixels that is round(12.5) + 0.5 = 13.5, filling column
  // 13.
  cairo_move_to(cr, std::round(tx + w / 2 - half) + half, top + half);
  cairo_line_to(cr, std::round(tx + w / 2 - half) + half, top + h - half);
  cairo_move_to(cr, lx + half, top + half);  // L
  cairo_line_to(cr, lx + half, top + h - half);
  cairo_line_to(cr, lx + w - half, top + h - half);
  const double dash_y = std::round(mid_y - half) + half;
  cairo_move_to(cr, tx - gap - w * 0.7 + half, dash_y);  // the minus signs
  cairo_line_to(cr, tx - gap - half, dash_y);
  cairo_move_to(cr, lx + w + gap + half, dash_y);
  cairo_line_to(cr, lx + w + gap + w * 0.7 - half, dash_y);
  cairo_stroke(cr);
}

// The mast's legs and bracing as one path, so a halo can be stroked under it.
void MastPath(cairo_t* cr, const Style& s, bool legs) {
  const double base_y = s.plate_y;
  // The x of the left (side -1) or right (side 1) leg at height y, by linear interpolation from
  // the apex to the base. At 256 pixels, y = 122.5 is halfway down, so the right leg is at 128 +
  // 22 = 150.
  const auto leg_x = [&](double y, int side) {
    return s.apex_x + side * s.half_base * (y - s.apex_y) / (base_y - s.apex_y);
  };
  if (legs) {
    cairo_move_to(cr, s.apex_x - s.half_base, base_y);
    cairo_line_to(cr, s.apex_x, s.apex_y);
    cairo_line_to(cr, s.apex_x + s.half_base, base_y);
    return;
  }
  if (s.brace_levels == 0) {
    const double y = std::floor(s.apex_y + (base_y - s.apex_y) * 0.55) + 0.5;
    cairo_move_to(cr, leg_x(y, -1), y);
    cairo_line_to(cr, leg_x(y, 1), y);
    return;
  }
  // The top fifth stays open. At 256 pixels bracing starts at 66 + 113 * 0.2 = 88.6 and each of
  // the four levels is 22.6 high: a cross with a bar along its top. The base gets no bar.
  double y0 = s.apex_y + (base_y - s.apex_y) * 0.2;
  const double step = (base_y - y0) / s.brace_levels;
  for (int i = 0; i < s.brace_levels; ++i) {
    const double y1 = y0 + step;
    cairo_move_to(cr, leg_x(y0, -1), y0);
    cairo_line_to(cr, leg_x(y1, 1), y1);
    cairo_move_to(cr, leg_x(y0, 1), y0);
    cairo_line_to(cr, leg_x(y1, -1), y1);
    cairo_move_to(cr, leg_x(y0, -1), y0);
    cairo_line_to(cr, leg_x(y0, 1), y0);
    y0 = y1;
  }
}

void DrawMast(cairo_t* cr, const Style& s) {
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // Both halos go down before any dark stroke; otherwise the halo of the legs would lighten the
  // bracing already drawn.
  if (s.halo > 0) {
    cairo_set_source_rgba(cr, 1, 1, 1, 0.5);
    MastPath(cr, s, false);
    // A stroke is centred on its path, so the halo is added twice to show once on each side.
    cairo_set_line_width(cr, s.brace_width + 2 * s.halo);
    cairo_stroke(cr);
    MastPath(cr, s, true);
    cairo_set_line_width(cr, s.leg_width + 2 * s.halo);
    cairo_stroke(cr);
  }
  Source(cr, kMast);
  MastPath(cr, s, false);
  cairo_set_line_width(cr, s.brace_width);
  cairo_set_line_cap(cr, s.brace_levels == 0 ? CAIRO_LINE_CAP_BUTT : CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // Legs come after the bracing to cover the ends of the braces.
  MastPath(cr, s, true);
  cairo_set_line_width(cr, s.leg_width);
  cairo_stroke(cr);
}

void DrawWaves(cairo_t* cr, const Style& s) {
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, s.wave_width);
  Source(cr, kWave);
  for (int i = 0; i < s.waves; ++i) {
    const double r = s.first_wave + i * s.wave_spacing;
    // Starts each arc afresh; without it cairo would draw a line across the mast from one arc to
    // the next.
    cairo_new_sub_path(cr);
    cairo_arc(cr, s.apex_x, s.apex_y, r, -s.wave_spread, s.wave_spread);
    cairo_new_sub_path(cr);
    // The same arc mirrored to the left, around the angle pi.
    cairo_arc(cr, s.apex_x, s.apex_y, r, M_PI - s.wave_spread, M_PI + s.wave_spread);
  }
  cairo_stroke(cr);

  cairo_new_path(cr);
  // The beacon is painted after the mast and waves, so it covers the tip where the legs meet.
  cairo_arc(cr, s.apex_x, s.apex_y, s.beacon_radius, 0, 2 * M_PI);
  Source(cr, kBeacon);
  cairo_fill_preserve(cr);
  if (s.beacon_rim) {
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    cairo_set_line_width(cr, std::max(1.0, s.beacon_radius * 0.22));
    cairo_stroke(cr);
  }
  cairo_new_path(cr);
}

// At 16 pixels every stroke is one pixel, so the icon is drawn pixel by
// pixel: b wave, + wave end (faded), r beacon, m mast, n mast edge (faded),
// p plate, w lit bar, o plate corner (faded).
constexpr const char* kPixels16[16] = {
    "................",  //
    "...+........+...",  //
    "..b..b....b..b..",  //
    "..b.b..rr..b.b..",  //
    "..b.b..rr..b.b..",  //
    "..b..b.mm.b..b..",  //
    "...+..nmmn..+...",  //
    "......m..m......",  //
    ".....nmmmmn.....",  //
    ".....m....m.....",  //
    "....nm....mn....",  //
    ".oppppppppppppo.",  //
    ".ppwwppwwppwwpp.",  //
    ".ppwwppwwppwwpp.",  //
    ".oppppppppppppo.",  //
    "................",  //
};

void DrawPixels16(cairo_t* cr) {
  for (int y = 0; y < 16; ++y) {
    // The plate's gradient, row by row.
    const double t = (y - 11) / 3.0;
    // The blend runs from 0 to 1 over rows 11 to 14, the only rows with plate letters. On other
    // rows t is out of range, but the colour is not used there.
    const Rgb plate = {kPlateTop.r + t * (kPlateBottom.r - kPlateTop.r),
                       kPlateTop.g + t * (kPlateBottom.g - kPlateTop.g),
                       kPlateTop.b + t * (kPlateBottom.b - kPlateTop.b)};
    for (int x = 0; x < 16; ++x) {
      Rgb c;
      double alpha = 1.0;
      switch (kPixels16[y][x]) {
        case 'b':
          c = kWave;
          break;
        case '+':
          c = kWave, alpha = 0.55;
          break;
        case 'r':
          c = kBeacon;
          break;
        case 'm':
          c = kMast;
          break;
        case 'n':
          c = kMast, alpha = 0.45;
          break;
        case 'p':
          c = plate;
          break;
        case 'o':
          c = plate, alpha = 0.6;
          break;
        case 'w':
          c = {1, 1, 1};
          break;
        default:
          // Continues the x loop, leaving the pixel transparent. Every other case sets c, which
          // starts uninitialised, so a new letter must do so too.
          continue;
      }
      cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
      // A unit square on whole coordinates covers exactly one pixel, so antialiasing spreads
      // nothing to its neighbours.
      cairo_rectangle(cr, x, y, 1, 1);
      cairo_fill(cr);
    }
  }
}

void DrawIcon(cairo_t* cr, int n) {
  if (n == 16) return DrawPixels16(cr);
  const Style s = n <= 32 ? Style32() : StyleScaled(n);
  DrawMast(cr, s);  // the plate covers the feet
  DrawPlate(cr, s, n);
  DrawWaves(cr, s);
}

bool MakeDirectory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) std::fprintf(stderr, "icongen: %s: %s\n", dir.c_str(), ec.message().c_str());
  // Success is judged by ec, because create_directories returns false for a directory that already
  // exists.
  return !ec;
}

// The surface's pixels as the PNG writer stores them: cairo keeps them
// premultiplied in native byte order, a pixbuf wants them straight, in bytes.
bool WritePixels(cairo_surface_t* surface, const std::filesystem::path& file) {
  // Pending drawing must reach the memory before it is read directly.
  cairo_surface_flush(surface);
  const int n = cairo_image_surface_get_width(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<unsigned char> bytes;
  bytes.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * 4);
  for (int y = 0; y < n; ++y) {
    // Rows are found by stride, in bytes, since cairo may pad them beyond n * 4.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < n; ++x) {
      const std::uint32_t pixel = row[x];
      const unsigned alpha = pixel >> 24;
      for (int shift : {16, 8, 0}) {
        const unsigned c = (pixel >> shift) & 0xFF;
        // Undoes the premultiplication with rounding: c = 64 at alpha 128 gives (16320 + 64) / 128
        // = 128. Fully transparent pixels are written as zeros, which also avoids dividing by
        // zero.
        bytes.push_back(alpha == 0 ? 0 : static_cast<unsigned char>((c * 255 + alpha / 2) / alpha));
      }
      bytes.push_back(static_cast<unsigned char>(alpha));
    }
  }
  std::FILE* out = std::fopen(file.c_str(), "wb");
  const bool written = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // Buffered bytes may only reach the disk on closing, so a failed close counts as a failed write.
  if (out && std::fclose(out) != 0) return false;
  if (!written) std::fprintf(stderr, "icongen: %s: cannot write\n", file.c_str());
  return written;
}

bool WriteIcon(const std::filesystem::path& root, int n) {
  const std::string dim = std::to_string(n) + "x" + std::to_string(n);
  const std::filesystem::path dir = root / "hicolor" / dim / "apps";
  if (!MakeDirectory(dir)) return false;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, n, n);
  cairo_t* cr = cairo_create(surface);
  DrawIcon(cr, n);
  cairo_destroy(cr);
  const std::filesystem::path file = dir / "tessaloom.png";
  // A surface that could not be created also reports its error here, as cairo carries the status
  // along.
  const cairo_status_t status = cairo_surface_write_to_png(surface, file.c_str());
  bool written = status == CAIRO_STATUS_SUCCESS;
  if (!written) {
    std::fprintf(stderr, "icongen: %s: %s\n", file.c_str(), cairo_status_to_string(status));
  }
  // The raw file is made only after the PNG succeeded and from the same surface, so the two show
  // the same image.
  if (written && std::find(std::begin(kEmbeddedSizes), std::end(kEmbeddedSizes), n) !=
                     std::end(kEmbeddedSizes)) {
    written = MakeDirectory(root / "pixels") &&
              WritePixels(surface, root / "pixels" / (std::to_string(n) + ".rgba"));
  }
  cairo_surface_destroy(surface);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: icongen ICON_ROOT\n");
    return 2;
  }
  for (int n : kSizes) {
    // Stops at the first size that fails; files already written stay in place.
    if (!WriteIcon(argv[1], n)) return 1;
  }
  return 0;
}
