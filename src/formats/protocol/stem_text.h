// Messages of the protocol (and of the packer's encoders) that differ between
// modules only in the module's name: each is built from its family and the
// stem once, then kept.
#pragma once

namespace norvane {

enum class StemText {
  kRangeQuery,      // ストリームからのサイズ、 位置取得エラー(<S>デコーダオブジェクト作成)
  kRangePosition,   // ストリーム位置が不正(<S>デコーダオブジェクト作成)
  kDecoderArea,     // <S>デコーダオブジェクト領域(<S>デコーダオブジェクト作成)
  kNameArea,        // ファイル名領域(<S>デコーダオブジェクト作成)
  kCreateRestore,   // ストリーム位置復元エラー(<S>デコーダオブジェクト作成)
  kExpandArea,      // 展開オブジェクト領域(<S>展開オブジェクト作成)
  kNoItemName,      // ファイル名が取得できません(<S>展開)
  kNamePush,        // エラーファイル名設定エラー(<S>展開)
  kOutput,          // データの出力エラー(<S>展開)
  kNamePop,         // エラーファイル名の復元に失敗しました(<S>展開)
  kPathPush,        // 追加相対ディレクトリ設定エラー(<S>展開)
  kPathPop,         // 追加相対パスの復元に失敗しました(<S>展開)
  kOnePicture,      // <S>にする画像は一つです
  kOneSound,        // <S>にするWAVEファイルは一つです
};

// The Shift-JIS text of kind for stem ("AOS", "DPK", ...), valid for the
// rest of the process.
const char* StemMessage(StemText kind, const char* stem);

}  // namespace norvane
