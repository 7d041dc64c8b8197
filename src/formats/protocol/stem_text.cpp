#include "formats/protocol/stem_text.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/message.h"

namespace norvane {
namespace {

std::string Utf8Text(StemText kind, const std::string& stem) {
  switch (kind) {
    case StemText::kRangeQuery:
      return "ストリームからのサイズ、 位置取得エラー(" + stem + "デコーダオブジェクト作成)";
    case StemText::kRangePosition:
      return "ストリーム位置が不正(" + stem + "デコーダオブジェクト作成)";
    case StemText::kDecoderArea:
      return stem + "デコーダオブジェクト領域(" + stem + "デコーダオブジェクト作成)";
    case StemText::kNameArea:
      return "ファイル名領域(" + stem + "デコーダオブジェクト作成)";
    case StemText::kCreateRestore:
      return "ストリーム位置復元エラー(" + stem + "デコーダオブジェクト作成)";
    case StemText::kExpandArea:
      return "展開オブジェクト領域(" + stem + "展開オブジェクト作成)";
    case StemText::kNoItemName:
      return "ファイル名が取得できません(" + stem + "展開)";
    case StemText::kNamePush:
      return "エラーファイル名設定エラー(" + stem + "展開)";
    case StemText::kOutput:
      return "データの出力エラー(" + stem + "展開)";
    case StemText::kNamePop:
      return "エラーファイル名の復元に失敗しました(" + stem + "展開)";
    case StemText::kPathPush:
      return "追加相対ディレクトリ設定エラー(" + stem + "展開)";
    case StemText::kPathPop:
      return "追加相対パスの復元に失敗しました(" + stem + "展開)";
    case StemText::kOnePicture:
      return stem + "にする画像は一つです";
    case StemText::kOneSound:
      return stem + "にするWAVEファイルは一つです";
  }
  return stem;
}

struct CachedText {
  StemText kind;
  std::string stem;
  std::unique_ptr<SjisLiteral> text;
};

}  // namespace

const char* StemMessage(StemText kind, const char* stem) {
  // A handful of stems times a dozen kinds: a short list is enough, and the
  // lock keeps tests that run jobs on several threads safe.
  static std::mutex lock;
  static std::vector<CachedText> cache;
  const std::string key = stem != nullptr ? stem : "";
  const std::lock_guard<std::mutex> guard(lock);
  for (const CachedText& entry : cache) {
    if (entry.kind == kind && entry.stem == key) return entry.text->c_str();
  }
  auto text = std::make_unique<SjisLiteral>(Utf8Text(kind, key).c_str());
  // A conversion that ran out of memory is not kept, so the next use tries again.
  if (text->c_str()[0] == '\0') return "";
  cache.push_back({kind, key, std::move(text)});
  return cache.back().text->c_str();
}

}  // namespace norvane
