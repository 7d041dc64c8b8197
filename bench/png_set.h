// The PNG benchmark's pictures: photos, flat game-like pictures and
// pictures with alpha, each as blue, green, red (and alpha) rows, top row
// first. Photos and two of the alpha pictures come from Debian's
// mate-backgrounds, decoded by ImageMagick when the set is made; the rest
// is drawn here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvane::bench {

struct SetPicture {
  std::string name;
  std::string kind;  // "photo", "game" or "alpha"
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 3;  // 3: blue, green, red; 4: and alpha
  std::vector<uint8_t> pixels;
};

// The three kinds, in the order the set holds them.
const std::vector<std::string>& PngSetKinds();

// Four pictures of each kind, width × height. A picture whose file or whose
// ImageMagick is missing is drawn instead (a photo-like picture), and a
// line on stdout says so. scratch: a folder for ImageMagick's output.
std::vector<SetPicture> PngSetBuild(const std::string& scratch, uint32_t width, uint32_t height);

}  // namespace norvane::bench
