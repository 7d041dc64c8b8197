#include <cctype>
#include <cstring>

#include "core/message.h"
#include "core/sjis.h"
#include "pack/pack.h"
#include "pack/pack_internal.h"

namespace norvane {
namespace {

// The extension of path's last component, without its dot; "" when none.
const char* ExtensionOf(const char* path) {
  const int64_t slash = SjisFindLast(path, '\\');
  const char* name = slash >= 0 ? path + slash + 1 : path;
  const int64_t dot = SjisFindLast(name, '.');
  return dot >= 0 ? name + dot + 1 : "";
}

bool ExtensionIs(const char* path, const char* extension) {
  const char* own = ExtensionOf(path);
  if (std::strlen(own) != std::strlen(extension)) return false;
  for (size_t i = 0; own[i] != 0; ++i) {
    if (std::tolower(static_cast<unsigned char>(own[i])) != extension[i]) return false;
  }
  return true;
}

}  // namespace

PackArchiveKind PackArchiveKindOf(const char* path) {
  if (path == nullptr) return PackArchiveKind::kNone;
  if (ExtensionIs(path, "aos")) return PackArchiveKind::kAos;
  if (ExtensionIs(path, "dpk")) return PackArchiveKind::kDpk;
  return PackArchiveKind::kNone;
}

int PackModeOf(const PackRequest& request, PackMode* mode) {
  if (request.output == nullptr || mode == nullptr) return 0;
  // A patch writes the base's own format, whatever the output is named.
  if (request.base != nullptr) {
    *mode = PackMode::kPatch;
    return 1;
  }
  if (PackArchiveKindOf(request.output) != PackArchiveKind::kNone) {
    *mode = PackMode::kBuild;
    return 1;
  }
  if (ExtensionIs(request.output, "abm") || ExtensionIs(request.output, "dbm") ||
      ExtensionIs(request.output, "dwv")) {
    *mode = PackMode::kEncode;
    return 1;
  }
  return 0;
}

int PackRun(const PackRequest& request, const PackListener& listener) {
  ErrorContextHolder holder(ErrorContextCreate(0));
  ErrorContext* errors = holder.get();
  if (errors == nullptr) {
    if (listener.log != nullptr) {
      listener.log(listener.user, SJIS_TEXT("メモリの確保に失敗しました"), nullptr);
    }
    return 0;
  }
  ErrorContextSetPixelLimit(errors, request.maxPixels);
  PackMode mode = PackMode::kBuild;
  int result = 0;
  if (!PackModeOf(request, &mode)) {
    ErrorContextSetError2(errors, SJIS_TEXT("出力先の拡張子は .aos .dpk .abm .dbm .dwv のどれかです"),
                          nullptr);
  } else if (mode == PackMode::kBuild) {
    result = PackBuild(request, errors);
  } else if (mode == PackMode::kEncode) {
    result = PackEncode(request, errors);
  } else {
    result = PackPatch(request, errors);
  }
  if (!result && listener.log != nullptr) {
    listener.log(listener.user,
                 ErrorContextHasError(errors) ? ErrorContextMessage(errors)
                                              : SJIS_TEXT("出力できませんでした"),
                 nullptr);
  }
  return result;
}

}  // namespace norvane
