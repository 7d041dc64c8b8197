/*
 * Turns the conversion's dry walk into a tree of items, then decodes one item into memory or hands
 * a choice of them back to the job. During JobPlan, ListingWalk hears both the inputs shown and
 * the planned rows: ShowSource adds an input and its root item, Member and Archive shape what lies
 * below, and Row fills in outputs, kind and module. Decoding relies on what the walk recorded, but
 * no file stays open in the listing: the input is opened again by path and the item's index path
 * followed down, with one archive decoder per level.
 */
#include "job/engine.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "core/message.h"
#include "core/name_map.h"
#include "core/sjis.h"
#include "core/stream.h"
#include "formats/protocol/decoder_object.h"
#include "job/module_table.h"
#include "output/bmp_reader.h"
#include "output/png_reader.h"
#include "output/sniffers.h"

namespace norvane {

namespace {

// The key of an item in the listing: its input's number and index path.
TextHolder ItemKey(uint32_t input, const uint32_t* index, uint32_t depth) {
  // Input 0 with index path {3, 12} gives "0/3/12", and the input itself just "0", so dropping the
  // last step of a path gives the parent's key. The longest piece, a slash and ten digits, fits
  // the 16 bytes. The result is null when memory ran out, which callers must check.
  char piece[16];
  std::snprintf(piece, sizeof piece, "%u", input);
  TextHolder key(TextDuplicate(piece));
  for (uint32_t k = 0; k < depth && key != nullptr; ++k) {
    std::snprintf(piece, sizeof piece, "/%u", index[k]);
    key.reset(TextConcat(key.get(), piece));
  }
  return key;
}

bool EndsWithPng(const char* path) {
  const size_t length = TextLength(path);
  return length >= 4 && SjisCompareNoCase(path + length - 4, ".png") == 0;
}

// Builds the listing from what the conversion's walk reports. The job's
// listener is heard too, and counts the inputs as they are shown.
class ListingWalk final : public JobListener {
 public:
  ListingWalk(EngineListing* listing, JobListener* outer) : listing_(listing), outer_(outer) {}

  // Once set, Member and Row ignore further reports and EngineList returns 0. It does not stop the
  // walk itself, since AbortRequested asks the outer listener alone.
  bool failed = false;  // memory ran out

  // The lambdas capture nothing so that they convert to plain function pointers; the object
  // travels as the user pointer instead, and so must outlive the walk that uses the listener.
  PlanListener Listener() {
    PlanListener listener{[](void* user, const PlannedOutput& row) {
                            static_cast<ListingWalk*>(user)->Row(row);
                          },
                          this};
    listener.member = [](void* user, const uint32_t* index, uint32_t depth, const char* namePath,
                         uint64_t size) {
      static_cast<ListingWalk*>(user)->Member(index, depth, namePath, size);
    };
    listener.archive = [](void* user, const uint32_t* index, uint32_t depth, const char*,
                          const char* moduleName) {
      static_cast<ListingWalk*>(user)->Archive(index, depth, moduleName);
    };
    return listener;
  }

  // ---- The job's listener: the inputs shown; everything else passed on. ----
  void ShowSource(const char* text) override {
    EngineItem item;
    // The number is taken before the input is pushed, so it equals the position the input gets and
    // CurrentInput() gives the same number afterwards. The item keeps an empty index and no
    // parent, which is what marks it as the input's root.
    item.input = static_cast<uint32_t>(listing_->inputs.size());
    item.name.reset(TextDuplicate(text));
    TextHolder input(TextDuplicate(text));
    failed = failed || item.name == nullptr || input == nullptr ||
             !listing_->inputs.PushBack(std::move(input));
    if (!failed) Add(std::move(item));
    if (outer_ != nullptr) outer_->ShowSource(text);
  }
  int AbortRequested() override { return outer_ != nullptr ? outer_->AbortRequested() : 0; }
  void ShowDestination(const char* text) override {
    if (outer_ != nullptr) outer_->ShowDestination(text);
  }
  void FileProgress(uint32_t done, uint32_t total) override {
    if (outer_ != nullptr) outer_->FileProgress(done, total);
  }
  void ItemProgress(uint32_t written, uint32_t done, uint32_t total) override {
    if (outer_ != nullptr) outer_->ItemProgress(written, done, total);
  }
  void WaitWhilePaused() override {
    if (outer_ != nullptr) outer_->WaitWhilePaused();
  }

 private:
  // The walk goes through one input at a time, so the last one shown is the one that reports
  // belong to. The 0 for an empty list only avoids wrapping below zero.
  uint32_t CurrentInput() const {
    return listing_->inputs.empty() ? 0 : static_cast<uint32_t>(listing_->inputs.size() - 1);
  }

  // Appends the item and records its position under its key, so that later reports can find it by
  // path. The key is made before the move, which takes the index path away. Only a stored item
  // becomes last_.
  void Add(EngineItem&& item) {
    TextHolder key(ItemKey(item.input, item.index.data(), static_cast<uint32_t>(item.index.size())));
    const auto number = static_cast<uint32_t>(listing_->items.size());
    if (key == nullptr || !byKey_.Add(key.get(), number) ||
        !listing_->items.PushBack(std::move(item))) {
      failed = true;
      return;
    }
    last_ = number;
  }

  // The item at index in the current input; none when the walk gave none.
  EngineItem* Find(const uint32_t* index, uint32_t depth) {
    // The pointer leads into the items vector, so it must not be kept across an Add, which may
    // move the items.
    TextHolder key(ItemKey(CurrentInput(), index, depth));
    const uint32_t* number = key != nullptr ? byKey_.Find(key.get()) : nullptr;
    return number != nullptr ? &listing_->items[*number] : nullptr;
  }

  void Member(const uint32_t* index, uint32_t depth, const char* namePath, uint64_t size) {
    if (failed || depth == 0 || listing_->inputs.empty()) return;
    // The parent is looked up under the path without its last step: for {3, 12} of input 0 that is
    // "0/3", and for a depth of 1 the input's own key "0". A depth of 0 has no last step to drop
    // and is turned away above.
    TextHolder parentKey(ItemKey(CurrentInput(), index, depth - 1));
    const uint32_t* parent = parentKey != nullptr ? byKey_.Find(parentKey.get()) : nullptr;
    EngineItem item;
    item.parent = parent != nullptr ? *parent : kEngineNoParent;
    item.input = CurrentInput();
    item.size = size;
    item.name.reset(TextDuplicate(namePath));
    if (item.name == nullptr || !item.index.Reserve(depth)) {
      failed = true;
      return;
    }
    // Reserve has already made room for the whole path, so these pushes need no check.
    for (uint32_t k = 0; k < depth; ++k) (void)item.index.PushBack(index[k]);
    // The one that holds it is an archive.
    if (parent != nullptr) listing_->items[*parent].kind = EngineItemKind::kArchive;
    Add(std::move(item));
  }

  void Archive(const uint32_t* index, uint32_t depth, const char* moduleName) {
    EngineItem* item = Find(index, depth);
    if (item == nullptr) return;
    item->kind = EngineItemKind::kArchive;
    item->moduleName = moduleName;
  }

  // Rows without an output are log lines and go to Message. The others add their output name to
  // the item at their index path, then settle its kind; a row for an item the walk never reported
  // is dropped.
  void Row(const PlannedOutput& row) {
    if (failed || listing_->inputs.empty()) return;
    if (row.output == nullptr) {
      Message(row);
      return;
    }
    EngineItem* item = Find(row.memberIndex, row.memberDepth);
    if (item == nullptr) return;
    TextHolder output(TextDuplicate(row.output));
    if (output == nullptr || !item->outputs.PushBack(std::move(output))) {
      failed = true;
      return;
    }
    // An archive can have outputs of its own, but must stay an archive for its members to hang
    // below it, so its kind and module are left alone.
    if (item->kind == EngineItemKind::kArchive) return;
    switch (row.kind) {
      case PlannedKind::kPicture:
        // One row comes per frame: the first supplies the picture's description and each one
        // raises the count, so three rows leave frames at 3 with the first frame's picture.
        if (item->frames++ == 0) item->picture = row.picture;
        item->kind = EngineItemKind::kPicture;
        break;
      case PlannedKind::kSound:
        item->kind = EngineItemKind::kSound;
        item->sound = row.sound;
        break;
      case PlannedKind::kMember:
      case PlannedKind::kCopy:
        // A PNG member is a picture to whoever looks at it; a parts table
        // beside the pictures of one member leaves it a picture.
        if (item->kind == EngineItemKind::kNone) {
          item->kind = EndsWithPng(row.output) ? EngineItemKind::kPicture : EngineItemKind::kFile;
          if (item->kind == EngineItemKind::kPicture) item->frames = 1;
        }
        // Members got their stored size in Member; only the input itself, with its empty index,
        // still needs one from the row. A negative size is not taken over.
        if (row.size >= 0 && item->index.empty()) item->size = static_cast<uint64_t>(row.size);
        break;
    }
    item->moduleName = row.moduleName;
  }

  // A log line belongs to the last item the walk reached when its name
  // ends with that item's name path, else to the input.
  void Message(const PlannedOutput& row) {
    // A break by the user says nothing about the files, so it neither clears allReadable nor
    // becomes an item's message.
    if (row.name == nullptr && row.message != nullptr &&
        std::strcmp(row.message, SJIS_TEXT("ユーザによる中断が発生しました")) == 0) {
      return;
    }
    if (row.name == nullptr) listing_->allReadable = false;
    EngineItem* item = last_ < listing_->items.size() ? &listing_->items[last_] : nullptr;
    // A line without a name skips this test and stays with the last item reached. Otherwise the
    // separators are made alike on copies first, so that an item named "a/b.bin" matches a line
    // whose name ends in "a\b.bin".
    if (item != nullptr && row.name != nullptr && !item->index.empty()) {
      TextHolder own(TextDuplicate(item->name.get()));
      TextHolder named(TextDuplicate(row.name));
      if (own == nullptr || named == nullptr) {
        failed = true;
        return;
      }
      SlashesToBackslashes(own.get());
      SlashesToBackslashes(named.get());
      const size_t ownLength = TextLength(own.get());
      const size_t namedLength = TextLength(named.get());
      const bool ends = namedLength >= ownLength &&
                        std::strcmp(named.get() + namedLength - ownLength, own.get()) == 0;
      if (!ends) item = nullptr;
    }
    if (item == nullptr || item->index.empty()) {
      // The input's own line.
      for (size_t k = listing_->items.size(); k > 0; --k) {
        // An empty index marks an input's root item, and searching from the back finds the latest
        // input's.
        if (listing_->items[k - 1].index.empty()) {
          item = &listing_->items[k - 1];
          break;
        }
      }
    }
    // The first line about an item is kept and later ones are dropped. The text is the message
    // with the name in brackets, which stay empty when the line has no name.
    if (item == nullptr || item->message != nullptr) return;
    item->message.reset(TextConcat(row.message, "(", row.name != nullptr ? row.name : "", ")"));
  }

  EngineListing* listing_;
  JobListener* outer_;
  NameMap<uint32_t> byKey_;
  // Starts beyond every valid position, so that a message before the first item finds none.
  uint32_t last_ = UINT32_MAX;
};

// The module of a name; none for none.
const ModuleRow* ModuleNamed(const char* name) { return name != nullptr ? FindModule(name) : nullptr; }

// The stream of one member: item index of the archive module takes over
// stream's range; the item's stream (a window on it, or its own bytes).
int ExtractMember(const ModuleRow& archive, Stream* stream, uint64_t length, uint32_t index,
                  DecoderHolder* decoder, Item* item, ErrorContext* errorContext) {
  // The decoder goes into the caller's holder because the extracted item may be a window on the
  // stream it reads; it has to outlive that item.
  decoder->reset(archive.create("", stream, length, nullptr, errorContext));
  if (*decoder == nullptr) {
    // A create function that returns nothing without an error has merely declined the data, so the
    // message is supplied here; an error already recorded is kept.
    if (!ErrorContextHasError(errorContext)) {
      ErrorContextSetError(errorContext, SJIS_TEXT("対応していないファイルです"));
    }
    return 0;
  }
  if (index >= DecoderObjectItemCount(decoder->get())) {
    ErrorContextSetError(errorContext, SJIS_TEXT("指定されたファイル番号は無効です"));
    return 0;
  }
  return DecoderObjectExtractItem(decoder->get(), index, item, errorContext);
}

// The first bytes of a plain item.
int ReadHead(Stream* stream, uint64_t length, uint64_t most, EngineDecoded* decoded,
             ErrorContext* errorContext) {
  uint64_t start = 0;
  // Replaces a length of kWholeStream by the real byte count and notes where the range starts, so
  // the stream can be put back there after reading.
  if (StreamMeasureRange(stream, length, &start, &length) != StreamRangeResult::kOk) {
    ErrorContextSetError(errorContext, SJIS_TEXT("入力ストリームからサイズ、 位置の取得エラー"));
    return 0;
  }
  // With 5000 bytes stored and most at 4096, 4096 bytes are read while decoded->size still reports
  // 5000. An empty item reads nothing and succeeds.
  const uint64_t take = length < most ? length : most;
  if (take > UINT32_MAX || !decoded->bytes.Allocate(static_cast<size_t>(take))) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("先頭のバイト(項目の表示)"),
                               static_cast<uint32_t>(take));
    return 0;
  }
  if (take != 0 && StreamRead(stream, decoded->bytes.data(), static_cast<uint32_t>(take)) != take) {
    ErrorContextSetError(errorContext, SJIS_TEXT("入力ストリームからの読み込みエラー"));
    return 0;
  }
  (void)StreamSeek(stream, static_cast<int64_t>(start), StreamSeekBegin);
  decoded->kind = EngineItemKind::kFile;
  decoded->size = length;
  return 1;
}

// A member that no module decodes but the output stage writes as a picture
// (a BMP or PNG file): read as a picture.
int ReadPictureFile(Stream* stream, uint64_t length, EngineDecoded* decoded,
                    ErrorContext* errorContext) {
  // The file's bytes go into a local buffer, so decoded receives only the picture and its bytes
  // stay untouched. Whatever fails the BMP check goes to the PNG reader, whose verdict is final.
  EngineDecoded whole;
  if (!ReadHead(stream, length, UINT32_MAX, &whole, errorContext)) return 0;
  const uint8_t* data = whole.bytes.data();
  const uint64_t size = whole.bytes.size();
  int error = 0;
  const int read = BitmapCheckMemory(data, size, &error)
                       ? BmpReadPicture(data, size, &decoded->picture, errorContext)
                       : PngReadPicture(data, size, &decoded->picture, errorContext);
  if (read) decoded->kind = EngineItemKind::kPicture;
  return read;
}

}  // namespace

int EngineList(const JobRequest& request, EngineListing* listing, JobListener* listener) {
  if (listing == nullptr) return 0;
  ListingWalk walk(listing, listener);
  // JobPlan has to stand on the left: the walk clears allReadable while it runs, and the flag is
  // read only afterwards. Unreadable inputs do not make the call fail; only lack of memory does.
  listing->allReadable = JobPlan(request, walk.Listener(), &walk) != 0 && listing->allReadable;
  return walk.failed ? 0 : 1;
}

int EngineDecode(const EngineListing& listing, uint32_t item, uint32_t frame, uint64_t pixelLimit,
                 uint64_t fileBytes, EngineDecoded* decoded, ErrorContext* errorContext) {
  if (decoded == nullptr || item >= listing.items.size()) return 0;
  const EngineItem& target = listing.items[item];
  if (target.input >= listing.inputs.size()) return 0;
  ErrorContextSetPixelLimit(errorContext, pixelLimit);
  StreamHolder file(FileStreamCreate());
  if (file == nullptr || !StreamOpen(file.get(), listing.inputs[target.input].get(),
                                     StreamAccessRead, StreamOpenExisting)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("ファイルが開けませんでした"));
    return 0;
  }
  // Down the archives the item lies in, each member's stream read through
  // the archive's decoder, which stays until the end. A level goes member
  // first, then its decoder, which puts back the stream of the level above;
  // the deepest level goes first.
  struct Level {
    DecoderHolder archive{nullptr, DecoderDestroyer{nullptr}};
    Item member;
  };
  MemVector<Level> levels;
  // Room for every level is taken at once, so the pushes below cannot fail and no level moves
  // while a later one reads through it.
  if (!levels.Reserve(target.index.size())) {
    ErrorContextSetMemoryError(errorContext, nullptr, 0);
    return 0;
  }
  Stream* stream = file.get();
  uint64_t length = kWholeStream;
  const EngineItem* holder = nullptr;  // the archive item the next level lies in
  for (uint32_t depth = 0; depth < target.index.size(); ++depth) {
    const ModuleRow* archive = nullptr;
    if (depth == 0) {
      // The top level: the archive module the conversion offers first that
      // takes the file.
      for (const ModuleRow& row : TopLevelModules()) {
        if (row.group != ModuleGroup::kArchive) continue;
        // The probe only answers whether the module takes the file. It is destroyed at the end of
        // each pass, which puts the stream back before the next module, or ExtractMember, creates
        // its own decoder there.
        DecoderHolder probe(row.create("", stream, length, nullptr, errorContext),
                            DecoderDestroyer{errorContext});
        if (probe != nullptr) {
          archive = &row;
          break;
        }
      }
    } else {
      archive = holder != nullptr ? ModuleNamed(holder->moduleName) : nullptr;
    }
    if (archive == nullptr) {
      if (!ErrorContextHasError(errorContext)) {
        ErrorContextSetError(errorContext, SJIS_TEXT("対応していないファイルです"));
      }
      return 0;
    }
    (void)levels.PushBack(Level{});
    Level& level = levels.back();
    level.archive = DecoderHolder(nullptr, DecoderDestroyer{errorContext});
    if (!ExtractMember(*archive, stream, length, target.index[depth], &level.archive,
                       &level.member, errorContext)) {
      return 0;
    }
    // Only a data item has a stream to go further down into or to decode from.
    if (level.member.kind != ItemKind::kData) return 0;
    stream = level.member.stream.get();
    length = level.member.Size();
    // The item this level's member is, for the next level's module.
    for (const EngineItem& candidate : listing.items) {
      // Looks for the item whose path is the first depth + 1 steps of the target's. For {3, 12},
      // the pass at depth 0 finds {3}, whose moduleName then opens the archive at depth 1.
      if (candidate.input == target.input && candidate.index.size() == depth + 1u &&
          std::memcmp(candidate.index.data(), target.index.data(),
                      (depth + 1u) * sizeof(uint32_t)) == 0) {
        holder = &candidate;
        break;
      }
    }
  }
  const ModuleRow* module = ModuleNamed(target.moduleName);
  if (target.kind == EngineItemKind::kPicture && (module == nullptr || !module->offers.empty())) {
    return ReadPictureFile(stream, length, decoded, errorContext);
  }
  // Archives, plain files and items nothing is written of end here, as does a sound without a
  // known module: the caller gets their first bytes.
  if ((target.kind != EngineItemKind::kPicture && target.kind != EngineItemKind::kSound) ||
      module == nullptr) {
    return ReadHead(stream, length, fileBytes, decoded, errorContext);
  }
  DecoderHolder decoder(module->create(target.name.get(), stream, length, nullptr, errorContext),
                        DecoderDestroyer{errorContext});
  if (decoder == nullptr) {
    if (!ErrorContextHasError(errorContext)) {
      ErrorContextSetError(errorContext, SJIS_TEXT("対応していないファイルです"));
    }
    return 0;
  }
  if (frame >= DecoderObjectItemCount(decoder.get())) {
    ErrorContextSetError(errorContext, SJIS_TEXT("指定されたファイル番号は無効です"));
    return 0;
  }
  Item extracted;
  if (!DecoderObjectExtractItem(decoder.get(), frame, &extracted, errorContext)) return 0;
  // What the decoder hands out decides the result, not the kind in the listing: a picture is moved
  // out, a written item is run into decoded->bytes, and data is returned as first bytes while its
  // decoder is still alive.
  switch (extracted.kind) {
    case ItemKind::kPicture:
      decoded->picture = std::move(extracted.picture);
      decoded->kind = EngineItemKind::kPicture;
      return 1;
    case ItemKind::kWritten: {
      StreamHolder wave(GrowingMemoryStreamCreate(&decoded->bytes));
      if (wave == nullptr) {
        ErrorContextSetMemoryError(errorContext, nullptr, 0);
        return 0;
      }
      if (!extracted.writer->Write(wave.get(), errorContext)) return 0;
      wave.reset();  // the bytes are exactly what was written from here on
      decoded->kind = EngineItemKind::kSound;
      decoded->size = decoded->bytes.size();
      return 1;
    }
    case ItemKind::kData:
      return ReadHead(extracted.stream.get(), extracted.Size(), fileBytes, decoded, errorContext);
  }
  return 0;
}

JobStatus EngineConvert(const JobRequest& request, const EngineListing& listing,
                        const uint32_t* items, uint32_t count, JobListener* listener) {
  MemVector<ChosenItem> chosen;
  if (!chosen.Reserve(count)) return JobStatus::kNoMemory;
  for (uint32_t k = 0; k < count; ++k) {
    // Numbers outside the listing are passed over rather than failing the call, so chosen may end
    // up shorter than count.
    if (items[k] >= listing.items.size()) continue;
    const EngineItem& item = listing.items[items[k]];
    ChosenItem one;
    one.input = item.input;
    if (!one.index.Reserve(item.index.size())) return JobStatus::kNoMemory;
    for (uint32_t index : item.index) (void)one.index.PushBack(index);
    (void)chosen.PushBack(std::move(one));
  }
  // The caller's request stays as it was; the copy points into chosen, which lives until JobRun
  // returns.
  JobRequest chosenRequest = request;
  chosenRequest.chosen = chosen.data();
  chosenRequest.chosenCount = static_cast<uint32_t>(chosen.size());
  // Nothing chosen converts nothing (not everything).
  if (chosen.empty()) return JobStatus::kStarted;
  return JobRun(chosenRequest, listener);
}

}  // namespace norvane
