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
  std::vector<uint8_t> rows;  // the rows as stored, unfiltered, top row first
  std::vector<uint8_t> palette;  // red, green, blue per PLTE entry
};

// Decodes with libpng (CRCs and zlib data checked); false on any error.
bool ReadPng(const std::vector<uint8_t>& file, PngFile* png);

// Runs pngcheck on the file when it is installed; true when it accepts the
// file or is not there to ask.
bool PngcheckAccepts(const std::filesystem::path& file);

// True where ImageMagick (/usr/bin/convert, the real one) can be run: never
// on Windows.
bool ImageMagickAvailable();
// Decodes the file with ImageMagick into 0xRRGGBBAA per pixel, top row
// first (a palette looked up, alpha 0xFF without an alpha channel); false
// when ImageMagick is not there or refuses the file.
bool ImageMagickRgba(const std::filesystem::path& file, uint32_t width, uint32_t height,
                     std::vector<uint32_t>* rgba);

}  // namespace norvane::test

namespace norvane::test {

// ---- Comparing written files ----

// The file without its tIME and tEXt chunks, so that two PNGs written at
// different moments compare equal when everything else is; other bytes are
// returned unchanged.
std::vector<uint8_t> PngWithoutTimeStamps(const std::vector<uint8_t>& file);

// The image data of a PNG as its IDAT chunks inflate: each row's filter
// type and filtered bytes. False when the chunks or the zlib stream are
// damaged.
bool PngImageData(const std::vector<uint8_t>& file, std::vector<uint8_t>* data);
// The image data libpng 1.6 makes of the rows a decoded file holds, written
// as that file is (the same size, colour type, depth and palette) with all
// five filters: what libpng's own filter choice gives for those rows.
bool LibpngImageData(const PngFile& png, std::vector<uint8_t>* data);
// The file libpng 1.6 writes of those rows at a zlib level, with all five
// filters and no other chunk than IHDR, PLTE, IDAT and IEND.
bool LibpngWrite(const PngFile& png, int level, std::vector<uint8_t>* file);
// The file without its time stamps and with its IDAT chunks replaced by
// one record of the inflated image data (length, "IDAT", the data), so that
// two PNGs compare equal when they hold the same chunks, the same filtered
// rows and the same pixels, however the data was compressed; an empty
// vector when the image data does not inflate. Other bytes are returned
// unchanged.
std::vector<uint8_t> PngWithImageDataInflated(const std::vector<uint8_t>& file);

// The picture an uncompressed 4-, 8-, 24- or 32-bit BMP file holds, as a
// decoder hands it out (rows bottom row first, the palette's entries as
// stored, all 2^bits of them when biClrUsed is 0); false for anything else.
bool PictureFromBmp(const std::vector<uint8_t>& file, ::norvane::Picture* picture);

// SHA-256 of the bytes, as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const std::vector<uint8_t>& bytes);

}  // namespace norvane::test
