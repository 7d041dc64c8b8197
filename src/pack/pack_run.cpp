/*
 * Turns a pack request into one of three jobs: build, encode or patch. The output's extension
 * selects a row of the format registry, and the writer functions set in that row decide between
 * building and encoding; a base file in the request overrides both. PackRun owns the error context
 * for the whole job, lends it to the chosen worker and logs one message if the job fails.
 */
#include <cstring>
#include <string>

#include "core/message.h"
#include "core/sjis.h"
#include "formats/registry/format_registry.h"
#include "pack/pack.h"
#include "pack/pack_internal.h"

namespace norvane {
namespace {

// The extension of path's last component, without its dot; "" when none.
const char* ExtensionOf(const char* path) {
  // The folder part goes first, so that a dot in it does not count: "a.b\c" gives "",
  // "a.b\c.d.dpk" gives "dpk".
  const int64_t slash = SjisFindLast(path, '\\');
  const char* name = slash >= 0 ? path + slash + 1 : path;
  const int64_t dot = SjisFindLast(name, '.');
  return dot >= 0 ? name + dot + 1 : "";
}

// "出力先の拡張子は .aos .dpk .abm .dbm .dwv のどれかです": every extension
// of the formats the packer writes.
const char* UnknownExtensionText() {
  // Built on the first call and kept until the program ends, so the returned pointer stays usable.
  static const SjisLiteral text([] {
    std::string utf8 = "出力先の拡張子は";
    for (const FormatRow* row : FormatRows()) {
      // The same test as in PackFormatOf; keep both alike, or the message lists extensions that
      // are refused.
      if (row->pack.input == PackInput::kNone) continue;
      for (const char* extension : row->extensions) utf8 += std::string(" .") + extension;
    }
    return utf8 + " のどれかです";
  }().c_str());
  return text.c_str();
}

}  // namespace

const FormatRow* PackFormatOf(const char* path) {
  if (path == nullptr) return nullptr;
  const FormatRow* format = FindFormatByExtension(ExtensionOf(path));
  // A registered format that cannot be packed is treated like an unknown extension.
  return format != nullptr && format->pack.input != PackInput::kNone ? format : nullptr;
}

const FormatRow* PackArchiveFormatOf(const char* path) {
  const FormatRow* format = PackFormatOf(path);
  return format != nullptr && format->pack.writeArchive != nullptr ? format : nullptr;
}

bool PackFoldersNest(const FormatRow& format) {
  for (const NestedFormat& nested : format.nests) {
    if (nested.ownFolder && std::strcmp(nested.name, format.name) == 0) return true;
  }
  return false;
}

// Returns 0 with *mode untouched when there is no output or no writer for it.
int PackModeOf(const PackRequest& request, PackMode* mode) {
  if (request.output == nullptr || mode == nullptr) return 0;
  // A patch writes the base's own format, whatever the output is named.
  if (request.base != nullptr) {
    *mode = PackMode::kPatch;
    return 1;
  }
  const FormatRow* format = PackFormatOf(request.output);
  if (format == nullptr) return 0;
  // Checked before encode, so a row with both writers builds an archive.
  if (format->pack.writeArchive != nullptr) {
    *mode = PackMode::kBuild;
    return 1;
  }
  if (format->pack.encode != nullptr) {
    *mode = PackMode::kEncode;
    return 1;
  }
  return 0;
}

int PackRun(const PackRequest& request, const PackListener& listener) {
  ErrorContextHolder holder(ErrorContextCreate(0));
  ErrorContext* errors = holder.get();
  // Without a context there is nowhere to record the error, so it goes straight to the listener.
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
    ErrorContextSetError2(errors, UnknownExtensionText(), nullptr);
  } else if (mode == PackMode::kBuild) {
    result = PackBuild(request, errors);
  } else if (mode == PackMode::kEncode) {
    result = PackEncode(request, errors);
  } else {
    result = PackPatch(request, errors);
  }
  // Logged while holder still keeps the context alive, since the message is read from it; a worker
  // that failed without recording anything gets the general text.
  if (!result && listener.log != nullptr) {
    listener.log(listener.user,
                 ErrorContextHasError(errors) ? ErrorContextMessage(errors)
                                              : SJIS_TEXT("出力できませんでした"),
                 nullptr);
  }
  return result;
}

}  // namespace norvane
