// Generates the trainer's artwork: the four logo bitmaps (16 bits per pixel, on
// black, so the OR blit lets the stars through) and the icon group's file, whose
// 256-pixel image is a PNG file of its own encoding.
//
//   artgen [resources folder]     (default: resources)
//
// Everything is drawn from vector shapes with 4 x 4 supersampling, using only
// +, -, *, / and sqrt on doubles, so every run and every build writes the same
// bytes. Colour depth is reduced with a fixed ordered dither.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "music/little_endian.h"

namespace {

struct Colour {
    double r, g, b;
};

Colour Rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }
Colour Mix(Colour a, Colour b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
Colour Scale(Colour a, double k) { return {a.r * k, a.g * k, a.b * k}; }
Colour Add(Colour a, Colour b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// A colour with coverage: what a shader returns for one sample.
struct Sample {
    Colour colour;
    double alpha;
};

// Piecewise-linear gradient through stops at positions 0..1.
struct Stop {
    double at;
    Colour colour;
};
Colour Gradient(const std::vector<Stop>& stops, double t) {
    if (t <= stops.front().at) return stops.front().colour;
    for (size_t i = 1; i < stops.size(); i++) {
        if (t <= stops[i].at) {
            double span = stops[i].at - stops[i - 1].at;
            return Mix(stops[i - 1].colour, stops[i].colour, span > 0 ? (t - stops[i - 1].at) / span : 1);
        }
    }
    return stops.back().colour;
}

// ---- Lettering: each glyph is a set of polylines on a 4 x 6 grid (y down). ----

struct Glyph {
    char c;
    double advance;            // grid units the pen moves after the glyph
    const char* strokes;       // "x,y x,y ...; x,y ..." polylines
};

const Glyph glyphs[] = {
    {'A', 4, "0,6 0,1 1,0 3,0 4,1 4,6; 0,3.3 4,3.3"},
    {'B', 4, "0,0 3,0 4,1 4,2 3,3 0,3; 3,3 4,4 4,5 3,6 0,6 0,0"},
    {'E', 4, "4,0 0,0 0,6 4,6; 0,3 3,3"},
    {'H', 4, "0,0 0,6; 4,0 4,6; 0,3 4,3"},
    {'I', 0, "0,0 0,6"},
    {'L', 2.9, "0,0 0,6 3.5,6"},  // the foot reaches under the next glyph
    {'M', 5, "0,6 0,0 2.5,3 5,0 5,6"},
    {'N', 4, "0,6 0,0 4,6 4,0"},
    {'O', 4, "1,0 3,0 4,1 4,5 3,6 1,6 0,5 0,1 1,0"},
    {'P', 4, "0,6 0,0 3,0 4,1 4,2 3,3 0,3"},
    {'R', 4, "0,6 0,0 3,0 4,1 4,2 3,3 0,3; 2.2,3 3,3 4,4 4,6"},
    {'S', 4, "4,1 3,0 1,0 0,1 0,2 1,3 3,3 4,4 4,5 3,6 1,6 0,5"},
    {'T', 4, "0,0 4,0; 2,0 2,6"},
    {'V', 4, "0,0 0,3.6 2,6 4,3.6 4,0"},
    {'1', 2, "0,1 1,0 1,6; 0,6 2,6"},
    {'5', 4, "4,0 0,0 0,2.8 3,2.8 4,3.8 4,5 3,6 0,6"},
    {'+', 4, "0,3 4,3; 2,1 2,5"},
    {' ', 1.5, ""},
};

const Glyph* FindGlyph(char c) {
    for (const Glyph& g : glyphs)
        if (g.c == c) return &g;
    return nullptr;
}

struct Segment {
    double x0, y0, x1, y1;
};

// Lays out text with its top-left corner at (x, y), scale pixels per grid unit
// and gap grid units between glyphs; returns the segments in pixels.
std::vector<Segment> LayOut(const char* text, double x, double y, double scale, double gap) {
    std::vector<Segment> out;
    double pen = 0;
    for (const char* p = text; *p; p++) {
        const Glyph* glyph = FindGlyph(*p);
        if (!glyph) continue;
        const char* s = glyph->strokes;
        bool havePoint = false;
        double px = 0, py = 0;
        while (*s) {
            if (*s == ';') {
                havePoint = false;
                s++;
                continue;
            }
            if (*s == ' ') {
                s++;
                continue;
            }
            char* end = nullptr;
            double gx = strtod(s, &end);
            s = end + 1;  // the comma
            double gy = strtod(s, &end);
            s = end;
            double ax = x + (pen + gx) * scale, ay = y + gy * scale;
            if (havePoint) out.push_back({px, py, ax, ay});
            px = ax, py = ay, havePoint = true;
        }
        pen += glyph->advance + gap;
    }
    return out;
}

// Width in grid units of a laid-out text.
double TextUnits(const char* text, double gap) {
    double pen = 0;
    for (const char* p = text; *p; p++) {
        const Glyph* glyph = FindGlyph(*p);
        if (glyph) pen += glyph->advance + gap;
    }
    return pen - gap;
}

double SegmentDistance(const Segment& s, double x, double y) {
    double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((x - s.x0) * dx + (y - s.y0) * dy) / length2 : 0;
    t = Clamp01(t);
    double ex = x - (s.x0 + t * dx), ey = y - (s.y0 + t * dy);
    return sqrt(ex * ex + ey * ey);
}

double Distance(const std::vector<Segment>& segments, double x, double y) {
    double best = 1e9;
    for (const Segment& s : segments) {
        double d = SegmentDistance(s, x, y);
        if (d < best) best = d;
    }
    return best;
}

// ---- Text effects: a chrome-like fill with an outline and a soft glow. ----

struct TextLook {
    std::vector<Stop> fill;   // from the text's top (0) to its bottom (1)
    Colour outline;
    double outlineWidth;      // pixels
    Colour glow;
    double glowRadius;        // pixels beyond the outline
    double halfStroke;        // pixels
    double top, height;       // the text's vertical extent, for the fill
};

// The text's sample at (x, y), or no coverage.
Sample ShadeText(const std::vector<Segment>& segments, const TextLook& look, double x, double y) {
    double sd = Distance(segments, x, y) - look.halfStroke;
    if (sd < 0) {
        double t = (y - look.top) / look.height;
        Colour c = Gradient(look.fill, t);
        // A darker rim inside the edge gives the strokes depth.
        double rim = Clamp01(1 + sd / (look.halfStroke * 0.55));
        return {Mix(c, Scale(c, 0.55), rim * rim), 1};
    }
    if (sd < look.outlineWidth) return {look.outline, 1};
    double g = 1 - (sd - look.outlineWidth) / look.glowRadius;
    if (g > 0) return {look.glow, g * g * 0.8};
    return {{0, 0, 0}, 0};
}

// ---- Images ----

struct Image {
    int width = 0, height = 0;
    std::vector<Colour> pixels;  // straight colour, 0..1, top row first
    std::vector<double> alpha;   // coverage, 0..1
};

// Renders shade(x, y) (pixel-space sample positions) with 4 x 4 supersampling.
template <typename Shader>
Image Render(int width, int height, Shader shade) {
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize((size_t)width * height);
    image.alpha.resize((size_t)width * height);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            Colour sum = {0, 0, 0};
            double coverage = 0;
            for (int sy = 0; sy < 4; sy++) {
                for (int sx = 0; sx < 4; sx++) {
                    Sample s = shade(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
                    sum = Add(sum, Scale(s.colour, s.alpha));
                    coverage += s.alpha;
                }
            }
            size_t i = (size_t)y * width + x;
            image.alpha[i] = coverage / 16;
            image.pixels[i] = coverage > 0 ? Scale(sum, 1 / coverage) : Colour{0, 0, 0};
        }
    }
    return image;
}

// Layers b over a (both straight colour with coverage).
Sample Over(Sample a, Sample b) {
    double alpha = b.alpha + a.alpha * (1 - b.alpha);
    if (alpha <= 0) return {{0, 0, 0}, 0};
    Colour c = Scale(Add(Scale(b.colour, b.alpha), Scale(a.colour, a.alpha * (1 - b.alpha))), 1 / alpha);
    return {c, alpha};
}

const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Ordered dither of one channel (0..1) to levels 0..maxLevel; black stays black.
int Dither(double v, int x, int y, int maxLevel) {
    int level = (int)floor(Clamp01(v) * maxLevel + (bayer[y & 3][x & 3] + 0.5) / 16);
    return level > maxLevel ? maxLevel : level;
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[2];
    WriteLe16(b, v);
    out.insert(out.end(), b, b + 2);
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    WriteLe32(b, v);
    out.insert(out.end(), b, b + 4);
}

void Put32Big(std::vector<uint8_t>& out, uint32_t v) {
    out.insert(out.end(), {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

// The image on black as a 16-bit (5-5-5) bottom-up device-independent bitmap.
std::vector<uint8_t> Bitmap16(const Image& image) {
    uint32_t stride = ((uint32_t)image.width * 2 + 3) & ~3u;
    uint32_t dataSize = stride * (uint32_t)image.height;
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, 54 + dataSize);
    Put32(out, 0);
    Put32(out, 54);
    Put32(out, 40);
    Put32(out, (uint32_t)image.width);
    Put32(out, (uint32_t)image.height);
    Put16(out, 1);
    Put16(out, 16);
    Put32(out, 0);  // BI_RGB: 5 bits each of red, green, blue
    Put32(out, dataSize);
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    for (int y = image.height - 1; y >= 0; y--) {
        for (int x = 0; x < image.width; x++) {
            size_t i = (size_t)y * image.width + x;
            Colour c = Scale(image.pixels[i], image.alpha[i]);
            uint32_t r = Dither(c.r, x, y, 31), g = Dither(c.g, x, y, 31), b = Dither(c.b, x, y, 31);
            Put16(out, (r << 10) | (g << 5) | b);
        }
        for (uint32_t pad = (uint32_t)image.width * 2; pad < stride; pad++) out.push_back(0);
    }
    return out;
}

// ---- The logos ----

// Chrome: pale sky above the horizon line, a dark ground rising to warm light below.
const std::vector<Stop> chromeFill = {
    {0.00, Rgb(255, 255, 255)}, {0.22, Rgb(180, 220, 255)}, {0.50, Rgb(40, 90, 210)},
    {0.52, Rgb(30, 10, 40)},    {0.70, Rgb(170, 60, 40)},   {0.88, Rgb(255, 190, 90)},
    {1.00, Rgb(255, 250, 210)},
};

// A horizontal light streak with tapered ends (the logo's speed lines).
Sample ShadeStreak(double x, double y, double x0, double x1, double cy, double halfHeight, Colour colour) {
    if (x < x0 || x > x1) return {{0, 0, 0}, 0};
    double along = (x - x0) / (x1 - x0);
    double taper = along < 0.5 ? along * 2 : (1 - along) * 2;
    double h = halfHeight * taper;
    double dy = y - cy;
    if (dy < -h || dy > h) return {{0, 0, 0}, 0};
    return {colour, taper};
}

Image LogoA() {
    // "BRIMHOLT" in chrome, 22 pixels high, with speed lines at both sides.
    const int width = 272, height = 30;
    const double scale = 3.5, gap = 1.55, half = 2.1;
    const char* text = "BRIMHOLT";
    double textWidth = TextUnits(text, gap) * scale;
    double x0 = (width - textWidth) / 2, y0 = 4;
    std::vector<Segment> segments = LayOut(text, x0, y0, scale, gap);
    TextLook look = {chromeFill, Rgb(10, 30, 90), 1.2, Rgb(60, 120, 255), 3.0, half, y0 - half, 6 * scale + 2 * half};
    return Render(width, height, [&](double x, double y) {
        Sample s = {{0, 0, 0}, 0};
        Colour streak = Rgb(90, 160, 255);
        s = Over(s, ShadeStreak(x, y, 2, x0 - 8, 9, 1.0, streak));
        s = Over(s, ShadeStreak(x, y, 14, x0 - 6, 15, 1.3, Rgb(200, 230, 255)));
        s = Over(s, ShadeStreak(x, y, 6, x0 - 10, 21, 1.0, streak));
        s = Over(s, ShadeStreak(x, y, x0 + textWidth + 10, width - 2, 9, 1.0, streak));
        s = Over(s, ShadeStreak(x, y, x0 + textWidth + 6, width - 14, 15, 1.3, Rgb(200, 230, 255)));
        s = Over(s, ShadeStreak(x, y, x0 + textWidth + 8, width - 6, 21, 1.0, streak));
        return Over(s, ShadeText(segments, look, x, y));
    });
}

// A small banner: text in a gradient between two tapered rules.
Image Banner(int width, int height, const char* text, const std::vector<Stop>& fill, Colour outline, Colour glow,
             Colour rule) {
    const double scale = 2.2, gap = 1.6, half = 1.25;
    double textWidth = TextUnits(text, gap) * scale;
    double x0 = (width - textWidth) / 2, y0 = (height - 6 * scale) / 2;
    std::vector<Segment> segments = LayOut(text, x0, y0, scale, gap);
    TextLook look = {fill, outline, 0.9, glow, 2.4, half, y0 - half, 6 * scale + 2 * half};
    double cy = height / 2.0;
    return Render(width, height, [&](double x, double y) {
        Sample s = {{0, 0, 0}, 0};
        s = Over(s, ShadeStreak(x, y, 2, x0 - 6, cy, 1.1, rule));
        s = Over(s, ShadeStreak(x, y, x0 + textWidth + 6, width - 2, cy, 1.1, rule));
        return Over(s, ShadeText(segments, look, x, y));
    });
}

Image LogoB() {
    const std::vector<Stop> gold = {{0, Rgb(255, 255, 230)}, {0.45, Rgb(255, 210, 90)}, {0.55, Rgb(200, 110, 20)},
                                    {1, Rgb(255, 180, 70)}};
    return Banner(184, 21, "PRESENTS", gold, Rgb(60, 20, 0), Rgb(255, 140, 40), Rgb(255, 170, 60));
}

Image LogoC() {
    const std::vector<Stop> green = {{0, Rgb(230, 255, 230)}, {0.45, Rgb(90, 240, 110)}, {0.55, Rgb(10, 140, 40)},
                                     {1, Rgb(120, 255, 140)}};
    return Banner(151, 21, "+15 TRAINER", green, Rgb(0, 40, 10), Rgb(40, 200, 80), Rgb(60, 220, 100));
}

Image GameLogo() {
    // "ORVALIS" over a banded planet with a ring, and a rule with a diamond below.
    const int width = 180, height = 102;
    const double scale = 4.6, gap = 1.35, half = 2.7;
    const char* text = "ORVALIS";
    double textWidth = TextUnits(text, gap) * scale;
    double x0 = (width - textWidth) / 2, y0 = 44;
    std::vector<Segment> segments = LayOut(text, x0, y0, scale, gap);
    const std::vector<Stop> fill = {{0, Rgb(255, 250, 255)}, {0.3, Rgb(255, 170, 240)}, {0.5, Rgb(190, 60, 220)},
                                    {0.52, Rgb(40, 0, 70)},  {0.75, Rgb(120, 40, 200)}, {1, Rgb(120, 220, 255)}};
    TextLook look = {fill, Rgb(20, 0, 40), 1.6, Rgb(150, 60, 255), 4.0, half, y0 - half, 6 * scale + 2 * half};
    const double cx = 90, cy = 34, radius = 30;
    const std::vector<Stop> planet = {{0, Rgb(255, 200, 120)}, {0.35, Rgb(230, 90, 60)}, {0.7, Rgb(110, 20, 90)},
                                      {1, Rgb(20, 0, 40)}};
    return Render(width, height, [&](double x, double y) {
        Sample s = {{0, 0, 0}, 0};
        // The ring's far half, behind the planet.
        double ex = (x - cx) / 62, ey = (y - cy - 2) / 9;
        double ring = sqrt(ex * ex + ey * ey);
        Sample ringSample = {Mix(Rgb(120, 200, 255), Rgb(40, 80, 200), Clamp01((x - 28) / 124)), 0};
        if (ring > 0.86 && ring < 1.0) ringSample.alpha = 0.9;
        if (y < cy + 2) s = Over(s, ringSample);
        // The planet, lit from the upper left, with soft bands.
        double dx = x - cx, dy = y - cy;
        double r = sqrt(dx * dx + dy * dy);
        if (r < radius) {
            double lx = x - (cx - 12), ly = y - (cy - 14);
            double light = Clamp01(sqrt(lx * lx + ly * ly) / (radius * 1.7));
            Colour c = Gradient(planet, light);
            double band = y - (cy - radius);
            int stripe = (int)floor(band / 7);
            if (stripe % 2 == 1) c = Scale(c, 0.82);
            double edge = Clamp01((radius - r) / 1.5);
            s = Over(s, {c, edge});
        }
        // The ring's near half, in front of the planet.
        if (y >= cy + 2) s = Over(s, ringSample);
        // Rule with a diamond under the name.
        double ruleY = 86;
        s = Over(s, ShadeStreak(x, y, 8, 172, ruleY, 1.2, Rgb(150, 110, 255)));
        double diamond = (x > cx ? x - cx : cx - x) + (y > ruleY ? y - ruleY : ruleY - y);
        if (diamond < 6) s = Over(s, {Mix(Rgb(255, 255, 255), Rgb(170, 90, 255), diamond / 6), 1});
        s = Over(s, ShadeText(segments, look, x, y));
        return s;
    });
}

// ---- The icon ----

// The icon's artwork at any size: a rounded dark-blue tile with a blue border
// and a chrome "B", shaded in a 0..1 square.
Image IconImage(int size) {
    const double n = size;
    std::vector<Segment> letter = LayOut("B", 0.34 * n, 0.2 * n, 0.1 * n, 0);
    const double half = 0.055 * n + 0.35;
    TextLook look = {chromeFill, Rgb(5, 15, 50), 0.035 * n + 0.3, Rgb(60, 140, 255), 0.06 * n + 0.5, half,
                     0.2 * n - half, 0.6 * n + 2 * half};
    const std::vector<Stop> tile = {{0, Rgb(20, 50, 140)}, {1, Rgb(0, 5, 25)}};
    return Render(size, size, [&](double x, double y) {
        double u = x / n, v = y / n;
        // Rounded square: distance outside the inner square of side 0.76, radius 0.16.
        double qx = (u > 0.5 ? u - 0.5 : 0.5 - u) - 0.34, qy = (v > 0.5 ? v - 0.5 : 0.5 - v) - 0.34;
        double ox = qx > 0 ? qx : 0, oy = qy > 0 ? qy : 0;
        double outside = sqrt(ox * ox + oy * oy) + (qx > qy ? (qx < 0 ? qx : 0) : (qy < 0 ? qy : 0)) - 0.14;
        if (outside > 0) return Sample{{0, 0, 0}, 0};
        Sample s = {Gradient(tile, (u + v) / 2), 1};
        if (outside > -0.035) s.colour = Rgb(70, 150, 255);
        return Over(s, ShadeText(letter, look, x, y));
    });
}

// The sixteen colours of the standard 4-bit palette.
const uint8_t vga[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                            {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                            {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                            {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

std::vector<uint8_t> IconPalette(int bits) {
    std::vector<uint8_t> palette;  // blue, green, red, 0
    if (bits == 4) {
        for (const auto& c : vga) palette.insert(palette.end(), {c[2], c[1], c[0], 0});
        return palette;
    }
    // 6 x 6 x 6 colour cube, then 40 greys.
    for (int r = 0; r < 6; r++)
        for (int g = 0; g < 6; g++)
            for (int b = 0; b < 6; b++) palette.insert(palette.end(), {(uint8_t)(b * 51), (uint8_t)(g * 51), (uint8_t)(r * 51), 0});
    for (int i = 0; i < 40; i++) {
        uint8_t v = (uint8_t)((i * 255 + 20) / 39);
        palette.insert(palette.end(), {v, v, v, 0});
    }
    return palette;
}

int NearestIndex(const std::vector<uint8_t>& palette, int r, int g, int b) {
    int best = 0, bestDistance = 1 << 30;
    for (size_t i = 0; i * 4 < palette.size(); i++) {
        int db = palette[i * 4] - b, dg = palette[i * 4 + 1] - g, dr = palette[i * 4 + 2] - r;
        int d = dr * dr * 3 + dg * dg * 4 + db * db * 2;
        if (d < bestDistance) bestDistance = d, best = (int)i;
    }
    return best;
}

// One icon image: header, palette, colour rows and the AND mask, bottom-up.
std::vector<uint8_t> IconEntry(const Image& image, int bits) {
    int n = image.width;
    std::vector<uint8_t> palette = bits <= 8 ? IconPalette(bits) : std::vector<uint8_t>();
    uint32_t stride = ((uint32_t)n * bits + 31) / 32 * 4;
    uint32_t maskStride = ((uint32_t)n + 31) / 32 * 4;
    std::vector<uint8_t> out;
    Put32(out, 40);
    Put32(out, (uint32_t)n);
    Put32(out, (uint32_t)n * 2);
    Put16(out, 1);
    Put16(out, (uint16_t)bits);
    Put32(out, 0);
    Put32(out, (stride + maskStride) * (uint32_t)n);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    out.insert(out.end(), palette.begin(), palette.end());
    for (int y = n - 1; y >= 0; y--) {
        std::vector<uint8_t> row(stride, 0);
        for (int x = 0; x < n; x++) {
            size_t i = (size_t)y * n + x;
            Colour c = image.pixels[i];
            double a = image.alpha[i];
            if (bits == 32) {
                row[x * 4 + 0] = (uint8_t)Dither(c.b, x, y, 255);
                row[x * 4 + 1] = (uint8_t)Dither(c.g, x, y, 255);
                row[x * 4 + 2] = (uint8_t)Dither(c.r, x, y, 255);
                row[x * 4 + 3] = (uint8_t)Dither(a, x, y, 255);
                continue;
            }
            int index = 0;
            if (a >= 0.5 && bits == 4) {
                // Dithering between the sixteen colours is noisier than the nearest one.
                index = NearestIndex(palette, (int)(c.r * 255 + 0.5), (int)(c.g * 255 + 0.5), (int)(c.b * 255 + 0.5));
            } else if (a >= 0.5) {
                // Ordered dither onto the colour cube's six steps per channel.
                index = NearestIndex(palette, Dither(c.r, x, y, 5) * 51, Dither(c.g, x, y, 5) * 51,
                                     Dither(c.b, x, y, 5) * 51);
            }
            if (bits == 4) {
                row[x / 2] |= (uint8_t)(x % 2 ? index : index << 4);
            } else {
                row[x] = (uint8_t)index;
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    for (int y = n - 1; y >= 0; y--) {
        std::vector<uint8_t> row(maskStride, 0);
        for (int x = 0; x < n; x++) {
            if (image.alpha[(size_t)y * n + x] < 0.5) row[x / 8] |= (uint8_t)(0x80 >> (x % 8));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// ---- PNG, for the 256-pixel icon image ----
// Windows reads an icon image that is a PNG file in place of the bitmap; for
// the largest image that saves most of the program's size. Everything here is
// plain and deterministic: the same pixels always give the same bytes.

uint32_t crcTable[256];

uint32_t Crc32(const uint8_t* data, size_t n, uint32_t crc = 0) {
    if (!crcTable[1]) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            crcTable[i] = c;
        }
    }
    crc = ~crc;
    for (size_t i = 0; i < n; i++) crc = crcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t Adler32(const std::vector<uint8_t>& data) {
    uint32_t a = 1, b = 0;
    for (uint8_t v : data) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

// Bits go out least significant first, as deflate packs them.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t buffer = 0;
    int count = 0;
};

void PutBits(BitWriter& w, uint32_t value, int n) {
    for (int i = 0; i < n; i++) {
        w.buffer |= ((value >> i) & 1) << w.count;
        if (++w.count == 8) {
            w.bytes.push_back((uint8_t)w.buffer);
            w.buffer = 0;
            w.count = 0;
        }
    }
}

// A Huffman code goes out most significant bit first.
void PutCode(BitWriter& w, uint32_t code, int n) {
    for (int i = n - 1; i >= 0; i--) PutBits(w, (code >> i) & 1, 1);
}

const uint16_t lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t distanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                   193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// One step of the compressed stream: a literal byte (length 0) or a match.
struct Token {
    uint16_t length, distance;
    uint8_t literal;
};

// Huffman code lengths for the symbols' counts, none above limit. Ties go to
// the lower node number, so the lengths depend on the counts alone. Counts are
// flattened until the tree fits the limit.
std::vector<uint8_t> CodeLengths(const std::vector<uint32_t>& counts, int limit) {
    const size_t n = counts.size();
    std::vector<uint8_t> lengths(n, 0);
    std::vector<size_t> used;
    for (size_t i = 0; i < n; i++)
        if (counts[i]) used.push_back(i);
    if (used.size() == 1) lengths[used[0]] = 1;
    if (used.size() < 2) return lengths;
    for (int shift = 0;; shift++) {
        std::vector<uint64_t> weight;
        std::vector<int> parent;
        for (size_t i : used) weight.push_back((counts[i] >> shift) | 1);
        parent.assign(weight.size(), -1);
        std::vector<bool> open(weight.size(), true);
        for (size_t joins = 1; joins < used.size(); joins++) {
            int a = -1, b = -1;
            for (size_t k = 0; k < weight.size(); k++) {
                if (!open[k]) continue;
                if (a < 0 || weight[k] < weight[a]) b = a, a = (int)k;
                else if (b < 0 || weight[k] < weight[b]) b = (int)k;
            }
            open[a] = open[b] = false;
            weight.push_back(weight[a] + weight[b]);
            parent.push_back(-1);
            open.push_back(true);
            parent[a] = parent[b] = (int)weight.size() - 1;
        }
        int deepest = 0;
        for (size_t k = 0; k < used.size(); k++) {
            int depth = 0;
            for (int at = (int)k; parent[at] >= 0; at = parent[at]) depth++;
            lengths[used[k]] = (uint8_t)depth;
            if (depth > deepest) deepest = depth;
        }
        if (deepest <= limit) return lengths;
    }
}

// Canonical codes for the lengths, as deflate assigns them.
std::vector<uint16_t> Codes(const std::vector<uint8_t>& lengths) {
    uint16_t perLength[16] = {}, next[16] = {};
    for (uint8_t l : lengths) perLength[l]++;
    perLength[0] = 0;
    for (int l = 1, code = 0; l < 16; l++) {
        code = (code + perLength[l - 1]) << 1;
        next[l] = (uint16_t)code;
    }
    std::vector<uint16_t> codes(lengths.size(), 0);
    for (size_t i = 0; i < lengths.size(); i++)
        if (lengths[i]) codes[i] = next[lengths[i]]++;
    return codes;
}

int LengthSymbol(int length) {
    int l = 28;
    while (lengthBase[l] > length) l--;
    return l;
}

int DistanceSymbol(int distance) {
    int d = 29;
    while (distanceBase[d] > distance) d--;
    return d;
}

// Greedy LZ77 over a 32 KB window, candidates found through chains of 3-byte hashes.
std::vector<Token> Matches(const std::vector<uint8_t>& data) {
    const int window = 32768, maxChain = 256, maxLength = 258;
    const size_t n = data.size();
    std::vector<int32_t> head(1 << 15, -1), previous(n, -1);
    auto hash = [&](size_t i) { return ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & 0x7FFF; };
    auto insert = [&](size_t i) {
        if (i + 2 >= n) return;
        int h = hash(i);
        previous[i] = head[h];
        head[h] = (int32_t)i;
    };
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < n) {
        int bestLength = 0, bestDistance = 0;
        if (i + 2 < n) {
            int chain = maxChain;
            for (int32_t j = head[hash(i)]; j >= 0 && (int)(i - j) <= window && chain-- > 0; j = previous[j]) {
                int length = 0;
                while (length < maxLength && i + length < n && data[j + length] == data[i + length]) length++;
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = (int)(i - j);
                    if (length == maxLength) break;
                }
            }
        }
        if (bestLength >= 3) {
            tokens.push_back({(uint16_t)bestLength, (uint16_t)bestDistance, 0});
            for (int k = 0; k < bestLength; k++) insert(i + k);
            i += bestLength;
        } else {
            tokens.push_back({0, 0, data[i]});
            insert(i);
            i++;
        }
    }
    return tokens;
}

// A zlib stream of one deflate block with codes made for its data.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
    std::vector<Token> tokens = Matches(data);
    std::vector<uint32_t> litCounts(286, 0), distCounts(30, 0);
    for (const Token& t : tokens) {
        if (!t.length) {
            litCounts[t.literal]++;
        } else {
            litCounts[257 + LengthSymbol(t.length)]++;
            distCounts[DistanceSymbol(t.distance)]++;
        }
    }
    litCounts[256] = 1;
    if (std::count(distCounts.begin(), distCounts.end(), 0u) == 30) distCounts[0] = 1;
    std::vector<uint8_t> litLengths = CodeLengths(litCounts, 15), distLengths = CodeLengths(distCounts, 15);
    std::vector<uint16_t> litCodes = Codes(litLengths), distCodes = Codes(distLengths);
    int hlit = 286, hdist = 30;
    while (!litLengths[hlit - 1]) hlit--;
    while (hdist > 1 && !distLengths[hdist - 1]) hdist--;

    // Both code lengths in one run, told with the code-length alphabet:
    // 16 repeats the previous length 3..6 times, 17 and 18 give 3..10 and 11..138 zeros.
    std::vector<uint8_t> all(litLengths.begin(), litLengths.begin() + hlit);
    all.insert(all.end(), distLengths.begin(), distLengths.begin() + hdist);
    struct Run {
        uint8_t symbol, extra;
    };
    std::vector<Run> runs;
    std::vector<uint32_t> runCounts(19, 0);
    for (size_t i = 0; i < all.size();) {
        size_t same = 1;
        while (i + same < all.size() && all[i + same] == all[i]) same++;
        if (all[i] == 0 && same >= 3) {
            size_t take = same > 138 ? 138 : same;
            runs.push_back(take >= 11 ? Run{18, (uint8_t)(take - 11)} : Run{17, (uint8_t)(take - 3)});
            i += take;
        } else if (all[i] != 0 && same >= 4) {
            size_t take = same > 7 ? 7 : same;
            runs.push_back({all[i], 0});
            runs.push_back({16, (uint8_t)(take - 4)});
            i += take;
        } else {
            runs.push_back({all[i], 0});
            i++;
        }
    }
    for (const Run& r : runs) runCounts[r.symbol]++;
    std::vector<uint8_t> runLengths = CodeLengths(runCounts, 7);
    std::vector<uint16_t> runCodes = Codes(runLengths);
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int hclen = 19;
    while (hclen > 4 && !runLengths[order[hclen - 1]]) hclen--;

    BitWriter w;
    w.bytes = {0x78, 0x01};  // deflate, 32 KB window, no dictionary; the check bits make it a multiple of 31
    PutBits(w, 1, 1);        // the last block
    PutBits(w, 2, 2);        // its own codes
    PutBits(w, (uint32_t)(hlit - 257), 5);
    PutBits(w, (uint32_t)(hdist - 1), 5);
    PutBits(w, (uint32_t)(hclen - 4), 4);
    for (int i = 0; i < hclen; i++) PutBits(w, runLengths[order[i]], 3);
    for (const Run& r : runs) {
        PutCode(w, runCodes[r.symbol], runLengths[r.symbol]);
        if (r.symbol == 16) PutBits(w, r.extra, 2);
        if (r.symbol == 17) PutBits(w, r.extra, 3);
        if (r.symbol == 18) PutBits(w, r.extra, 7);
    }
    for (const Token& t : tokens) {
        if (!t.length) {
            PutCode(w, litCodes[t.literal], litLengths[t.literal]);
            continue;
        }
        int l = LengthSymbol(t.length), d = DistanceSymbol(t.distance);
        PutCode(w, litCodes[257 + l], litLengths[257 + l]);
        PutBits(w, (uint32_t)(t.length - lengthBase[l]), lengthExtra[l]);
        PutCode(w, distCodes[d], distLengths[d]);
        PutBits(w, (uint32_t)(t.distance - distanceBase[d]), distanceExtra[d]);
    }
    PutCode(w, litCodes[256], litLengths[256]);
    if (w.count) PutBits(w, 0, 8 - w.count);
    Put32Big(w.bytes, Adler32(data));
    return w.bytes;
}

uint8_t Paeth(int a, int b, int c) {
    int p = a + b - c, pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    return (uint8_t)(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
    Put32Big(out, (uint32_t)body.size());
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    Put32Big(out, Crc32(out.data() + start, out.size() - start));
}

// The image as an 8-bit RGBA PNG, dithered like the 32-bit bitmaps. Each row
// takes the filter whose bytes, read as signed, sum to the least magnitude.
std::vector<uint8_t> Png(const Image& image) {
    const int w = image.width, h = image.height, stride = w * 4;
    std::vector<uint8_t> pixels((size_t)stride * h);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            size_t i = (size_t)y * w + x;
            uint8_t* p = &pixels[i * 4];
            p[0] = (uint8_t)Dither(image.pixels[i].r, x, y, 255);
            p[1] = (uint8_t)Dither(image.pixels[i].g, x, y, 255);
            p[2] = (uint8_t)Dither(image.pixels[i].b, x, y, 255);
            p[3] = (uint8_t)Dither(image.alpha[i], x, y, 255);
        }
    }
    std::vector<uint8_t> filtered;
    std::vector<uint8_t> row(stride), best(stride);
    for (int y = 0; y < h; y++) {
        const uint8_t* cur = &pixels[(size_t)y * stride];
        const uint8_t* up = y ? cur - stride : nullptr;
        long bestCost = -1;
        int bestFilter = 0;
        for (int f = 0; f < 5; f++) {
            long cost = 0;
            for (int i = 0; i < stride; i++) {
                int a = i >= 4 ? cur[i - 4] : 0, b = up ? up[i] : 0, c = up && i >= 4 ? up[i - 4] : 0;
                int predicted = f == 0 ? 0 : f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : Paeth(a, b, c);
                row[i] = (uint8_t)(cur[i] - predicted);
                cost += row[i] < 128 ? row[i] : 256 - row[i];
            }
            if (bestCost < 0 || cost < bestCost) {
                bestCost = cost;
                bestFilter = f;
                best = row;
            }
        }
        filtered.push_back((uint8_t)bestFilter);
        filtered.insert(filtered.end(), best.begin(), best.end());
    }
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    Put32Big(header, (uint32_t)w);
    Put32Big(header, (uint32_t)h);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits per channel, RGBA, deflate, no interlace
    PutChunk(out, "IHDR", header);
    PutChunk(out, "IDAT", Deflate(filtered));
    PutChunk(out, "IEND", {});
    return out;
}

// The icon group's file: ten square images from 16 to 256 pixels at 32, 8 and
// 4 bits; the 256-pixel one as PNG.
std::vector<uint8_t> IconFile() {
    const struct {
        int size, bits;
    } entries[10] = {{256, 32}, {48, 32}, {32, 32}, {16, 32}, {48, 8}, {32, 8}, {16, 8}, {48, 4}, {32, 4}, {16, 4}};
    std::vector<std::vector<uint8_t>> images;
    for (const auto& e : entries) {
        images.push_back(e.size == 256 ? Png(IconImage(e.size)) : IconEntry(IconImage(e.size), e.bits));
    }
    std::vector<uint8_t> out;
    Put16(out, 0);
    Put16(out, 1);
    Put16(out, 10);
    uint32_t offset = 6 + 16 * 10;
    for (int i = 0; i < 10; i++) {
        out.push_back((uint8_t)(entries[i].size == 256 ? 0 : entries[i].size));
        out.push_back((uint8_t)(entries[i].size == 256 ? 0 : entries[i].size));
        out.push_back((uint8_t)(entries[i].bits == 4 ? 16 : 0));
        out.push_back(0);
        Put16(out, 1);
        Put16(out, (uint16_t)entries[i].bits);
        Put32(out, (uint32_t)images[i].size());
        Put32(out, offset);
        offset += (uint32_t)images[i].size();
    }
    for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = argc > 1 ? argv[1] : "resources";
    const struct {
        const char* name;
        Image (*make)();
    } logos[4] = {{"logo_a.bmp", LogoA}, {"logo_b.bmp", LogoB}, {"logo_c.bmp", LogoC}, {"game_logo.bmp", GameLogo}};
    for (const auto& logo : logos) {
        if (!WriteFile(folder + "/" + logo.name, Bitmap16(logo.make()))) {
            fprintf(stderr, "artgen: cannot write %s/%s\n", folder.c_str(), logo.name);
            return 1;
        }
    }
    if (!WriteFile(folder + "/trainer.ico", IconFile())) {
        fprintf(stderr, "artgen: cannot write %s/trainer.ico\n", folder.c_str());
        return 1;
    }
    return 0;
}
