#include "job/item_loop.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core/memory.h"
#include "core/name_glob.h"
#include "core/sjis.h"
#include "formats/protocol/stem_text.h"
#include "job/decode_ahead.h"
#include "job/output_sink.h"
#include "job/read_ahead.h"
#include "output/file_output.h"
#include "output/image_output.h"
#include "output/output_path.h"
#include "output/written_output.h"

namespace norvane {

namespace {

// Archives nested deeper than this are not opened again: such a member is
// offered on and written as a file. Real archives nest a few levels; a
// crafted one could otherwise nest until the stack or memory runs out.
constexpr uint32_t kMaxArchiveNesting = 16;

// Everything one item holds while it is processed; released in the order
// the loop fixes.
struct ItemState {
  TextHolder name;
  Item item;
  DecodeAheadHolder ahead;  // reads the item, so it goes first
  int aheadOffer = -1;      // the offer ahead takes
  uint32_t namesPushed = 0;
  uint32_t pathsPushed = 0;
  uint32_t membersPushed = 0;
};

// An item read before its turn, with its decoding begun on a worker when
// a picture module may take it. Reading ahead touches nothing but the
// decoder, so the item is the one its turn would have read.
struct StagedItem {
  TextHolder name;
  FileTime time{};
  bool hasTime = false;
  int extracted = 0;
  ErrorContextHolder errors;  // the extraction's message
  Item item;
  DecodeAheadHolder ahead;
  int aheadOffer = -1;

  void Release() {
    ahead.reset();
    item.Reset();
    name.reset();
    aheadOffer = -1;
  }
};

class ItemLoop {
 public:
  ItemLoop(DecoderObject* decoder, const ModuleRow& module, RunContext& run)
      : decoder_(decoder),
        module_(module),
        run_(run),
        pathManager_(run.paths),
        sink_(run.reporter),
        errors_(run.errors),
        choices_(run.settings) {}

  ~ItemLoop() { ReleaseStaged(); }

  int Run() {
    const uint32_t count = DecoderObjectItemCount(decoder_);
    ProgressSinkAddItemTotal(sink_, count);
    StartStaging(count);
    int result = 1;
    bool stopped = false;
    for (uint32_t i = 0; i < count && !stopped; ++i) {
      ProgressSinkWaitWhilePaused(sink_);
      ErrorContextClearError(errors_);
      if (RunAbortRequested(run_)) {
        // Items never reached count as done, so the progress ends full.
        ProgressSinkAddItemsDone(sink_, count - i);
        stopped = true;
        break;
      }
      StageUpTo(i, count);
      Process(i);
      ProgressSinkAddItemsDone(sink_, 1);
      if (ErrorContextHasError(errors_)) {
        RunLog(run_, ErrorContextMessage(errors_), ErrorContextTopName(errors_));
      }
      ReleaseItem();
      if (!PopPaths() || !PopNames()) {
        result = 0;
        stopped = true;
      }
    }
    if (result == 1 && !stopped) ErrorContextClearError(errors_);
    // A stop leaves nothing pushed or held behind.
    ReleaseItem();
    ReleaseStaged();
    // Members copied on the workers through windows read the decoder's
    // stream, which goes with the decoder once this returns.
    if (copiedThroughWindows_) run_.output->Settle();
    if (!PopPaths() || !PopNames()) result = 0;
    return result;
  }

 private:
  // Steps from the name to the output; an early return skips to the count.
  void Process(uint32_t i) {
    StagedItem* staged = staged_.At(i);
    item_.name = staged != nullptr ? std::move(staged->name) : DecoderObjectItemName(decoder_, i);
    if (item_.name == nullptr) {
      ErrorContextSetError(errors_, StemMessage(StemText::kNoItemName, module_.name));
      return;
    }
    const char* name = item_.name.get();
    const int pushed = module_.itemsNamedAfterContainer
                           ? PushNameOfItemNamedAfterContainer(errors_, decoder_->head, name)
                           : ErrorContextPushJoinedName(errors_, name);
    if (!pushed) {
      ErrorContextSetError(errors_, StemMessage(StemText::kNamePush, module_.name));
      return;
    }
    ++item_.namesPushed;
    pathManager_->moduleName = module_.name;
    FileTime time{};
    // Only an archive's items are members; a picture's items are its frames.
    bool selected = true;
    if (!module_.itemsNamedAfterContainer) {
      if (!PathManagerPushMemberPath(pathManager_, name, i)) {
        ErrorContextSetError(errors_, StemMessage(StemText::kPathPush, module_.name));
        return;
      }
      ++item_.membersPushed;
      const NameVerdict verdict =
          NameSelectionCheckAt(choices_.selection, PathManagerMemberPath(pathManager_),
                               pathManager_->input, pathManager_->memberIndices.data(),
                               static_cast<uint32_t>(pathManager_->memberIndices.size()));
      selected = verdict.selected;
      // An unselected member is not even read, unless it may be an archive
      // that holds selected ones.
      if (!selected && !(verdict.mayHoldSelected && OpensArchives())) return;
    } else {
      pathManager_->frame = DecoderObjectItemCount(decoder_) > 1 ? static_cast<int32_t>(i) : -1;
    }
    const FileTime* itemTime = nullptr;
    if (staged != nullptr) {
      if (staged->hasTime) itemTime = &staged->time;
      if (!staged->extracted) {
        ReportMember();
        if (ErrorContextHasError(staged->errors.get())) {
          ErrorContextSetError(errors_, ErrorContextMessage(staged->errors.get()));
        }
        return;
      }
      item_.item = std::move(staged->item);
      item_.ahead = std::move(staged->ahead);
      item_.aheadOffer = staged->aheadOffer;
      staged->Release();
      ReportMember();
    } else {
      itemTime = DecoderObjectItemTime(decoder_, &time, i) ? &time : nullptr;
      const int extracted = DecoderObjectExtractItem(decoder_, i, &item_.item, errors_);
      ReportMember();
      if (!extracted) return;
    }
    switch (item_.item.kind) {
      case ItemKind::kData: break;
      case ItemKind::kPicture:
        if (!run_.output->Picture(run_, name, std::move(item_.item.picture), itemTime,
                                  module_.name)) {
          ErrorContextSetError(errors_, StemMessage(StemText::kOutput, module_.name));
        }
        return;
      case ItemKind::kWritten:
        (void)run_.output->Written(run_, name, *item_.item.writer, itemTime);
        return;
    }
    bool handled = false;
    for (int k = 0; k < static_cast<int>(module_.offers.size()); ++k) {
      const NestedOffer& offer = module_.offers[k];
      // Kept as stored, or looked into only for what it holds: archives alone.
      if ((choices_.raw || !selected) && !offer.pushAdditionalPath) continue;
      if (offer.pushAdditionalPath && choices_.noNested) continue;
      // The offers before the one decoding ahead were certain to decline.
      if (k < item_.aheadOffer) continue;
      if (k == item_.aheadOffer) {
        (void)DecodeAheadOffer(item_.ahead.get(), run_, &handled);
        if (handled || ErrorContextHasError(errors_)) break;
        continue;
      }
      if (offer.pushAdditionalPath) {
        if (PathManagerAdditionalDepth(pathManager_) >= kMaxArchiveNesting) continue;
        if (!PathManagerPushJoinedAdditionalPath(pathManager_, name)) {
          ErrorContextSetError(errors_, StemMessage(StemText::kPathPush, module_.name));
          return;
        }
        ++item_.pathsPushed;
      }
      handled = Offer(*offer.module, itemTime);
      if (handled && offer.pushAdditionalPath) ReportArchive(*offer.module);
      if (handled || ErrorContextHasError(errors_)) break;
      // The item is no archive: what follows belongs in this archive's folder.
      if (offer.pushAdditionalPath) {
        while (item_.pathsPushed > 0) {
          if (!PathManagerPopAdditionalPath(pathManager_)) {
            ErrorContextSetError(errors_, StemMessage(StemText::kPathPop, module_.name));
            return;
          }
          --item_.pathsPushed;
        }
      }
    }
    if (handled || ErrorContextHasError(errors_)) return;
    if (!TellDamage(itemTime)) return;
    if (!selected) return;
    // A nested module that declined, or a salvage, may have named its own
    // outputs' module.
    pathManager_->moduleName = module_.name;
    // The member is copied, a damaged one too: its bytes are whole inside
    // this archive. What decodes ahead reads it, so that goes first.
    item_.ahead.reset();
    if (item_.item.bytes.data() == nullptr) copiedThroughWindows_ = true;
    if (!run_.output->Copy(run_, name, std::move(item_.item), itemTime, module_.name)) {
      ErrorContextSetError(errors_, StemMessage(StemText::kOutput, module_.name));
    }
  }

  // A member no module took that one said was damaged: the note is logged
  // with the member's name path, and what the module can salvage of it is
  // written as its expansion would have been. false when the stacks could
  // not be set, with the error recorded.
  bool TellDamage(const FileTime* itemTime) {
    const DamageNote* held = ErrorContextDamage(errors_);
    if (held == nullptr) return true;
    const DamageNote note = *held;
    Stream* stream = item_.item.stream.get();
    const uint64_t size = item_.item.Size();
    if (!DamageWorthTelling(note, stream, size)) return true;
    RunLog(run_, note.message, ErrorContextTopName(errors_));
    ErrorContextClearError(errors_);
    const NestedOffer* offer = nullptr;
    for (const NestedOffer& candidate : module_.offers) {
      if (std::strcmp(candidate.module->name, note.module) == 0) offer = &candidate;
    }
    // Members kept as stored are no pictures: only an archive is salvaged.
    if (!note.salvage || offer == nullptr || (choices_.raw && !offer->pushAdditionalPath)) {
      return true;
    }
    if (offer->pushAdditionalPath) {
      if (!PathManagerPushJoinedAdditionalPath(pathManager_, item_.name.get())) {
        ErrorContextSetError(errors_, StemMessage(StemText::kPathPush, module_.name));
        return false;
      }
      ++item_.pathsPushed;
    }
    if (!ModuleSalvage(*offer->module, item_.name.get(), stream, size, itemTime, run_)) {
      // The salvage could not begin; the member is still copied as stored.
      RunLog(run_, ErrorContextMessage(errors_), ErrorContextTopName(errors_));
      ErrorContextClearError(errors_);
    }
    while (item_.pathsPushed > 0) {
      if (!PathManagerPopAdditionalPath(pathManager_)) {
        ErrorContextSetError(errors_, StemMessage(StemText::kPathPop, module_.name));
        return false;
      }
      --item_.pathsPushed;
    }
    return true;
  }

  // One nested module: it expands the item and its decoder goes at once,
  // which puts the item stream back.
  bool Offer(const ModuleRow& module, const FileTime* itemTime) {
    bool handled = false;
    (void)ModuleOffer(module, item_.name.get(), item_.item.stream.get(), item_.item.Size(),
                      itemTime, run_, &handled);
    return handled;
  }

  // Tells a plan that wants to know each member of an archive that is read.
  void ReportMember() {
    const OutputPlan* plan = choices_.plan;
    if (plan == nullptr || plan->member == nullptr || module_.itemsNamedAfterContainer) return;
    plan->member(plan->user, pathManager_->memberIndices.data(),
                 static_cast<uint32_t>(pathManager_->memberIndices.size()),
                 PathManagerMemberPath(pathManager_),
                 item_.item.kind == ItemKind::kData ? item_.item.Size() : 0);
  }

  // Tells a plan that wants to know which member an archive module opened,
  // and the folder its members go to.
  void ReportArchive(const ModuleRow& archive) {
    const OutputPlan* plan = choices_.plan;
    if (plan == nullptr || plan->archive == nullptr) return;
    const char* additional = PathManagerAdditionalPath(pathManager_);
    if (additional == nullptr) return;
    TextHolder folder(SystemFolders(additional, TextLength(additional)));
    if (folder == nullptr) return;
    plan->archive(plan->user, pathManager_->memberIndices.data(),
                  static_cast<uint32_t>(pathManager_->memberIndices.size()), folder.get(),
                  archive.name);
  }

  enum class MemberChoice { kTake, kLookInside, kSkip };

  // What the selection says of this archive's member name, as Process
  // decides it.
  MemberChoice ChoiceOf(const char* name, uint32_t index) {
    if (choices_.selection == nullptr || module_.itemsNamedAfterContainer) {
      return MemberChoice::kTake;
    }
    // Memory for the path ran out: the turn's own push says so.
    if (!PathManagerPushMemberPath(pathManager_, name, index)) return MemberChoice::kTake;
    const NameVerdict verdict =
        NameSelectionCheckAt(choices_.selection, PathManagerMemberPath(pathManager_),
                             pathManager_->input, pathManager_->memberIndices.data(),
                             static_cast<uint32_t>(pathManager_->memberIndices.size()));
    (void)PathManagerPopMemberPath(pathManager_);
    if (verdict.selected) return MemberChoice::kTake;
    return verdict.mayHoldSelected && OpensArchives() ? MemberChoice::kLookInside
                                                       : MemberChoice::kSkip;
  }

  bool OpensArchives() const {
    if (choices_.noNested) return false;
    for (const NestedOffer& offer : module_.offers) {
      if (offer.pushAdditionalPath) return true;
    }
    return false;
  }

  void ReleaseItem() {
    item_.ahead.reset();
    item_.aheadOffer = -1;
    item_.item.Reset();
    item_.name.reset();
    pathManager_->frame = -1;
  }

  // With several threads, the items of an archive whose members a picture
  // module may take are read a window ahead, and their decoding begins on
  // the workers meanwhile.
  void StartStaging(uint32_t count) {
    const uint32_t window = run_.output->DecodeWindow();
    if (window == 0 || count < 2) return;
    bool picturesInside = false;
    for (const NestedOffer& offer : module_.offers) {
      if (offer.module->decodesAhead) picturesInside = true;
    }
    if (!picturesInside || !staged_.Start(window)) return;
    for (StagedItem& staged : staged_) {
      staged.errors.reset(ErrorContextCreate(0));
      if (staged.errors == nullptr) {
        (void)staged_.Start(0);  // no staging: each item is read at its turn
        return;
      }
      ErrorContextSetPixelLimit(staged.errors.get(), ErrorContextPixelLimit(errors_));
    }
  }

  void StageUpTo(uint32_t i, uint32_t count) {
    staged_.StageUpTo(i, count, [this](uint32_t j, StagedItem& staged) { Stage(j, staged); });
  }

  void Stage(uint32_t j, StagedItem& staged) {
    staged.Release();
    staged.name = DecoderObjectItemName(decoder_, j);
    if (staged.name == nullptr) return;
    staged.hasTime = DecoderObjectItemTime(decoder_, &staged.time, j) != 0;
    ErrorContextClearError(staged.errors.get());
    // A member not chosen is not read ahead either; one only looked into
    // for what it holds, or kept as stored, is no picture to decode ahead.
    const MemberChoice choice = ChoiceOf(staged.name.get(), j);
    if (choice == MemberChoice::kSkip) return;
    staged.extracted = DecoderObjectExtractItem(decoder_, j, &staged.item, staged.errors.get());
    if (!staged.extracted || staged.item.kind != ItemKind::kData) return;
    if (choice != MemberChoice::kTake || choices_.raw) return;
    // The pictures in flight bound what is decoded ahead; past them the
    // item is decoded at its turn.
    if (!run_.output->RoomAhead()) return;
    const int k = AheadOffer(staged.item);
    if (k < 0) return;
    staged.ahead.reset(DecodeAheadStart(run_.output, *module_.offers[k].module,
                                        staged.name.get(), staged.item.stream.get(),
                                        staged.item.Size(),
                                        staged.hasTime ? &staged.time : nullptr, errors_));
    if (staged.ahead != nullptr) staged.aheadOffer = k;
  }

  // The offer that may decode the item ahead: a picture module's, when
  // every offer before it would decline the item without a word.
  int AheadOffer(const Item& item) const {
    Stream* stream = item.stream.get();
    if (!StreamReadableOnWorkers(stream)) return -1;
    for (int k = 0; k < static_cast<int>(module_.offers.size()); ++k) {
      switch (AheadStepFor(*module_.offers[k].module, stream, item.Size())) {
        case AheadStep::kDeclines: continue;
        case AheadStep::kDecodeHere: return k;
        case AheadStep::kStop: return -1;
      }
    }
    return -1;
  }

  void ReleaseStaged() {
    for (StagedItem& staged : staged_) staged.Release();
  }

  bool PopPaths() {
    for (; item_.membersPushed > 0; --item_.membersPushed) {
      (void)PathManagerPopMemberPath(pathManager_);
    }
    while (item_.pathsPushed > 0) {
      if (!PathManagerPopAdditionalPath(pathManager_)) {
        ErrorContextSetError(errors_, StemMessage(StemText::kPathPop, module_.name));
        item_.pathsPushed = 0;
        return false;
      }
      --item_.pathsPushed;
    }
    return true;
  }

  bool PopNames() {
    while (item_.namesPushed > 0) {
      if (!ErrorContextPopName(errors_)) {
        ErrorContextSetError(errors_, StemMessage(StemText::kNamePop, module_.name));
        item_.namesPushed = 0;
        return false;
      }
      --item_.namesPushed;
    }
    return true;
  }

  DecoderObject* decoder_;
  const ModuleRow& module_;
  RunContext& run_;
  PathManager* pathManager_;
  ProgressSink* sink_;
  ErrorContext* errors_;
  const OutputSettings& choices_;
  ItemState item_;
  ReadAheadRing<StagedItem> staged_;  // inactive on one thread
  bool copiedThroughWindows_ = false;
};

}  // namespace

int ItemLoopRun(DecoderObject* decoder, const ModuleRow& module, RunContext& run) {
  if (decoder == nullptr || run.paths == nullptr || run.reporter == nullptr) return 0;
  ItemLoop loop(decoder, module, run);
  return loop.Run();
}

int PushNameOfItemNamedAfterContainer(ErrorContext* errorContext, const DecoderHead& head,
                                      const char* itemName) {
  if (itemName == nullptr) return 0;
  TextHolder own(TextDuplicate(head.name != nullptr ? head.name.get() : ""));
  if (own == nullptr) return 0;
  SlashesToBackslashes(own.get());
  if (std::strcmp(own.get(), itemName) == 0) {
    // The item is the container's one picture or sound: its name path is the
    // container's. The entry is pushed all the same, so pops stay paired.
    const char* top = ErrorContextTopName(errorContext);
    return ErrorContextPushName(errorContext, top != nullptr ? top : itemName);
  }
  const size_t folders = static_cast<size_t>(SjisFindLast(own.get(), '\\') + 1);
  const char* part = itemName;
  if (folders > 0 && std::strncmp(own.get(), itemName, folders) == 0) part += folders;
  return ErrorContextPushJoinedName(errorContext, part);
}

}  // namespace norvane
