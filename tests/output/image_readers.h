// Independent readers for what the output stage writes: a tiny BMP reader,
// PNG reading through libpng's read API, and a BMP builder for inputs that
// no tool writes (run-length 4-bit data, odd masks, broken headers).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/picture.h"

namespace norvane::test {

// A decoded picture, top row first. Palette pictures keep their indexes and
// palette (0xRRGGBB); true-colour ones hold 0xRRGGBBAA per pixel.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  bool indexed = false;
  std::vector<uint32_t> palette;
  std::vector<uint32_t> pixels;

  // 0xRRGGBBAA of every pixel (palette looked up, alpha 0xFF).
  std::vector<uint32_t> Rgba() const;
};

// ---- BMP ----
struct BmpHeaders {
  uint32_t fileSize = 0;
  uint32_t pixelOffset = 0;
  uint32_t infoSize = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  uint32_t compression = 0;
  uint32_t sizeImage = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t clrUsed = 0;
  uint32_t clrImportant = 0;
  std::vector<uint32_t> masks;  // with BI_BITFIELDS
};

// Reads an uncompressed BMP (what the writer makes); false when the bytes
// do not hold one. For 32 bits the fourth byte is the alpha of the pixel;
// other true-colour pixels get alpha 0xFF.
bool ReadBmp(const std::vector<uint8_t>& file, BmpHeaders* headers, Picture* picture);

// Input bitmaps for the tests, written field by field.
struct BmpLayout {
  int32_t width = 1;
  int32_t height = 1;  // negative: top-down
  uint16_t bitCount = 24;
  uint32_t compression = 0;
  uint32_t clrUsed = 0;
  uint32_t clrImportant = 0;
  uint32_t sizeImage = 0;  // 0: stride × rows for uncompressed data
  uint32_t infoSize = 40;
  uint16_t planes = 1;
  int32_t pelsPerMeter = 2835;
  std::vector<uint32_t> masks;    // written after the info header when given
  std::vector<uint32_t> palette;  // 0xRRGGBB entries
  std::vector<uint8_t> pixelData; // stored exactly
};
std::vector<uint8_t> BuildBmp(const BmpLayout& layout);

// Packs top-row-first pixel values into stored rows (bits 1 to 32; values
// are palette indexes, 16-bit words, 0xRRGGBB for 24 bits and 0xAARRGGBB
// for 32 bits), bottom row first unless topDown.
std::vector<uint8_t> PackRows(uint32_t width, uint32_t height, uint32_t bits, bool topDown,
                              const std::vector<uint32_t>& values);

// ---- PNG ----
struct PngFile {
  uint32_t width = 0;
  uint32_t height = 0;
  int bitDepth = 0;
  int colourType = 0;
  int interlace = 0;
  uint32_t paletteEntries = 0;
  std::vector<std::string> chunks;  // types in file order
  std::vector<std::pair<std::string, std::string>> texts;  // keyword, text
  bool hasTime = false;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  Picture picture;
};

// Decodes with libpng (CRCs and zlib data checked); false on any error.
bool ReadPng(const std::vector<uint8_t>& file, PngFile* png);

// Runs pngcheck on the file when it is installed; true when it accepts the
// file or is not there to ask.
bool PngcheckAccepts(const std::filesystem::path& file);

}  // namespace norvane::test

namespace norvane::test {

// ---- Comparing written files ----

// The file without its tIME and tEXt chunks, so that two PNGs written at
// different moments compare equal when everything else is; other bytes are
// returned unchanged.
std::vector<uint8_t> PngWithoutTimeStamps(const std::vector<uint8_t>& file);

// The picture an uncompressed 4-, 8-, 24- or 32-bit BMP file holds, as a
// decoder hands it out (rows bottom row first, the palette's entries as
// stored, all 2^bits of them when biClrUsed is 0); false for anything else.
bool PictureFromBmp(const std::vector<uint8_t>& file, ::norvane::Picture* picture);

// SHA-256 of the bytes, as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const std::vector<uint8_t>& bytes);

}  // namespace norvane::test
