// Draws the program's icon and writes it as an icon file with five images: 16 x 16 and
// 32 x 32 in 16 and in 256 colours, and 48 x 48 in 256 colours.
//
//   draw_icon OUT.ico
//
// The picture is a blue carton with a red "remove" badge. The 256-colour images are
// smoothed (4 x 4 samples per pixel); the 16-colour images use the standard 16-colour
// palette without smoothing. The committed src/ui/program.ico is this tool's output; a
// native test checks that both still agree.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

struct Rgb {
  double r, g, b;
};

struct Sample {
  Rgb colour;
  double alpha;
};

// The parts of the picture, each with its colour in the smooth images and its index in
// the 16-colour palette.
enum Part { NONE, CARTON, LID, TAPE, BADGE, MARK };
const Rgb SMOOTH[] = {{0, 0, 0},       {38, 92, 168}, {74, 136, 214},
                      {214, 182, 118}, {206, 48, 40}, {255, 255, 255}};
const int PLAIN[] = {0, 4, 12, 11, 9, 15};

bool inside(double x, double y, double left, double top, double right, double bottom) {
  return x >= left && x < right && y >= top && y < bottom;
}

// The part at a point of the unit square (y grows downwards).
Part paint(double x, double y) {
  double dx = x - 0.70, dy = y - 0.70;
  double distance = dx * dx + dy * dy;
  if (distance < 0.27 * 0.27) return inside(x, y, 0.55, 0.65, 0.85, 0.75) ? MARK : BADGE;
  if (distance < 0.31 * 0.31) return MARK;
  if (inside(x, y, 0.36, 0.20, 0.46, 0.88)) return TAPE;
  if (inside(x, y, 0.04, 0.20, 0.80, 0.36)) return LID;
  if (inside(x, y, 0.08, 0.36, 0.76, 0.88)) return CARTON;
  return NONE;
}

Sample pixel(int column, int row, int size, int samples) {
  Sample sum = {{0, 0, 0}, 0};
  for (int sy = 0; sy < samples; ++sy) {
    for (int sx = 0; sx < samples; ++sx) {
      double x = (column + (sx + 0.5) / samples) / size;
      double y = (row + (sy + 0.5) / samples) / size;
      Part part = paint(x, y);
      if (part == NONE) continue;
      sum.colour.r += SMOOTH[part].r;
      sum.colour.g += SMOOTH[part].g;
      sum.colour.b += SMOOTH[part].b;
      sum.alpha += 1;
    }
  }
  if (sum.alpha > 0) {
    sum.colour.r /= sum.alpha;
    sum.colour.g /= sum.alpha;
    sum.colour.b /= sum.alpha;
  }
  sum.alpha /= samples * samples;
  return sum;
}

std::vector<Rgb> standardPalette() {
  return {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
          {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
          {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
          {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
}

// A 6 x 6 x 6 colour cube, then a ramp of greys, then black.
std::vector<Rgb> widePalette() {
  std::vector<Rgb> palette;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) palette.push_back({r * 51.0, g * 51.0, b * 51.0});
  for (int i = 1; palette.size() < 256; ++i) palette.push_back({i * 6.5, i * 6.5, i * 6.5});
  return palette;
}

int nearest(const std::vector<Rgb>& palette, const Rgb& c) {
  int best = 0;
  double bestDistance = 1e18;
  for (size_t i = 0; i < palette.size(); ++i) {
    double dr = palette[i].r - c.r, dg = palette[i].g - c.g, db = palette[i].b - c.b;
    double distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<int>(i);
    }
  }
  return best;
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// One image as the icon file stores it: header, palette, colour rows, mask rows, both
// bottom-up with rows padded to four bytes.
std::vector<uint8_t> image(int size, int bits) {
  std::vector<Rgb> palette = bits == 4 ? standardPalette() : widePalette();
  int colourStride = (size * bits + 31) / 32 * 4;
  int maskStride = (size + 31) / 32 * 4;
  std::vector<uint8_t> colours(colourStride * size, 0), mask(maskStride * size, 0);
  for (int row = 0; row < size; ++row) {
    int stored = size - 1 - row;
    for (int column = 0; column < size; ++column) {
      int index;
      if (bits == 4) {
        Part part = paint((column + 0.5) / size, (row + 0.5) / size);
        index = PLAIN[part];
        if (part == NONE) mask[stored * maskStride + column / 8] |= 0x80 >> (column % 8);
      } else {
        Sample s = pixel(column, row, size, 4);
        index = nearest(palette, s.colour);
        if (s.alpha < 0.5) {
          mask[stored * maskStride + column / 8] |= 0x80 >> (column % 8);
          index = 0;
        }
      }
      if (bits == 8) {
        colours[stored * colourStride + column] = static_cast<uint8_t>(index);
      } else {
        int shift = column % 2 ? 0 : 4;
        colours[stored * colourStride + column / 2] |= static_cast<uint8_t>(index << shift);
      }
    }
  }
  // The 256-colour images keep only the palette entries they use (in palette order),
  // with their number in biClrUsed: the pixels stay 8 bits each and show the same
  // colours, and each image is about 900 bytes smaller than with the whole table.
  if (bits == 8) {
    std::vector<int> newIndex(palette.size(), -1);
    for (uint8_t index : colours) newIndex[index] = 0;
    std::vector<Rgb> used;
    for (size_t i = 0; i < palette.size(); ++i) {
      if (newIndex[i] < 0) continue;
      newIndex[i] = static_cast<int>(used.size());
      used.push_back(palette[i]);
    }
    for (uint8_t& index : colours) index = static_cast<uint8_t>(newIndex[index]);
    palette = used;
  }
  std::vector<uint8_t> out;
  put32(out, 40);
  put32(out, size);
  put32(out, size * 2);
  put16(out, 1);
  put16(out, bits);
  put32(out, 0);
  put32(out, static_cast<uint32_t>(colours.size() + mask.size()));
  put32(out, 0);
  put32(out, 0);
  put32(out, bits == 8 ? static_cast<uint32_t>(palette.size()) : 0);
  put32(out, 0);
  for (const Rgb& c : palette) {
    out.push_back(static_cast<uint8_t>(c.b));
    out.push_back(static_cast<uint8_t>(c.g));
    out.push_back(static_cast<uint8_t>(c.r));
    out.push_back(0);
  }
  out.insert(out.end(), colours.begin(), colours.end());
  out.insert(out.end(), mask.begin(), mask.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_icon OUT.ico\n");
    return 2;
  }
  const int formats[5][2] = {{16, 4}, {16, 8}, {32, 4}, {32, 8}, {48, 8}};
  std::vector<std::vector<uint8_t>> images;
  for (const auto& format : formats) images.push_back(image(format[0], format[1]));
  std::vector<uint8_t> file;
  put16(file, 0);
  put16(file, 1);
  put16(file, 5);
  uint32_t offset = 6 + 16 * 5;
  for (int i = 0; i < 5; ++i) {
    file.push_back(static_cast<uint8_t>(formats[i][0]));
    file.push_back(static_cast<uint8_t>(formats[i][0]));
    file.push_back(formats[i][1] == 4 ? 16 : 0);
    file.push_back(0);
    put16(file, 1);
    put16(file, formats[i][1]);
    put32(file, static_cast<uint32_t>(images[i].size()));
    put32(file, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const auto& bytes : images) file.insert(file.end(), bytes.begin(), bytes.end());
  FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
