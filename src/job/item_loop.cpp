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
#include "job/pipeline.h"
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
  ErrorContext* errors = nullptr;  // the extraction's message; the loop's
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
  ItemLoop(DecoderObject* decoder, const ModuleRow& module, PathManager* pathManager,
           ProgressSink* progressSink, ErrorContext* errorContext)
      : decoder_(decoder),
        module_(module),
        pathManager_(pathManager),
        sink_(progressSink),
        errors_(errorContext),
        pipeline_(PipelineOf(progressSink)),
        choices_(pathManager->choices != nullptr ? *pathManager->choices : OutputChoices{}) {}

  ~ItemLoop() {
    if (staged_ == nullptr) return;
    for (uint32_t k = 0; k < window_; ++k) {
      staged_[k].Release();
      ErrorContextDestroy(staged_[k].errors);
    }
  }

  int Run() {
    const uint32_t count = DecoderObjectItemCount(decoder_);
    ProgressSinkAddItemTotal(sink_, count);
    StartStaging(count);
    int result = 1;
    bool stopped = false;
    for (uint32_t i = 0; i < count && !stopped; ++i) {
      ProgressSinkWaitWhilePaused(sink_);
      ErrorContextClearError(errors_);
      if (ProgressSinkAbortRequested(sink_)) {
        // Items never reached count as done, so the progress ends full.
        ProgressSinkAddItemsDone(sink_, count - i);
        stopped = true;
        break;
      }
      StageUpTo(i, count);
      Process(i);
      ProgressSinkAddItemsDone(sink_, 1);
      if (ErrorContextHasError(errors_)) {
        ProgressSinkLog(sink_, ErrorContextMessage(errors_), ErrorContextTopName(errors_));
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
    if (copiedThroughWindows_) PipelineCommitAll(pipeline_);
    if (!PopPaths() || !PopNames()) result = 0;
    return result;
  }

 private:
  // Steps from the name to the output; an early return skips to the count.
  void Process(uint32_t i) {
    StagedItem* staged = staged_ != nullptr ? &staged_[i % window_] : nullptr;
    item_.name = staged != nullptr ? std::move(staged->name) : DecoderObjectItemName(decoder_, i);
    if (item_.name == nullptr) {
      ErrorContextSetError(errors_, StemMessage(StemText::kNoItemName, module_.moduleName));
      return;
    }
    const char* name = item_.name.get();
    const int pushed = module_.itemsNamedAfterContainer
                           ? PushNameOfItemNamedAfterContainer(errors_, decoder_->head, name)
                           : ErrorContextPushJoinedName(errors_, name);
    if (!pushed) {
      ErrorContextSetError(errors_, StemMessage(StemText::kNamePush, module_.moduleName));
      return;
    }
    ++item_.namesPushed;
    pathManager_->moduleName = module_.moduleName;
    FileTime time{};
    // Only an archive's items are members; a picture's items are its frames.
    bool selected = true;
    if (!module_.itemsNamedAfterContainer) {
      if (!PathManagerPushMemberPath(pathManager_, name, i)) {
        ErrorContextSetError(errors_, StemMessage(StemText::kPathPush, module_.moduleName));
        return;
      }
      ++item_.membersPushed;
      const NameVerdict verdict =
          NameSelectionCheck(choices_.selection, PathManagerMemberPath(pathManager_));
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
        if (ErrorContextHasError(staged->errors)) {
          ErrorContextSetError(errors_, ErrorContextMessage(staged->errors));
        }
        return;
      }
      item_.item = std::move(staged->item);
      item_.ahead = std::move(staged->ahead);
      item_.aheadOffer = staged->aheadOffer;
      staged->Release();
    } else {
      itemTime = DecoderObjectItemTime(decoder_, &time, i) ? &time : nullptr;
      if (!DecoderObjectExtractItem(decoder_, i, &item_.item, errors_)) return;
    }
    switch (item_.item.kind) {
      case ItemKind::kData: break;
      case ItemKind::kPicture:
        if (pipeline_ != nullptr) {
          if (!PipelinePicture(pipeline_, pathManager_, name, std::move(item_.item.picture),
                               itemTime, module_.moduleName, errors_)) {
            ErrorContextSetError(errors_, StemMessage(StemText::kOutput, module_.moduleName));
          }
          return;
        }
        if (!ImageOutput(pathManager_, name, item_.item.picture, itemTime, sink_, errors_)) {
          ErrorContextSetError(errors_, StemMessage(StemText::kOutput, module_.moduleName));
        }
        return;
      case ItemKind::kWritten:
        // Other outputs are named with nothing in flight, as one thread names them.
        PipelineCommitAll(pipeline_);
        (void)WrittenOutput(pathManager_, name, *item_.item.writer, itemTime, sink_, errors_);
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
        (void)DecodeAheadOffer(item_.ahead.get(), pathManager_, sink_, errors_, &handled);
        if (handled || ErrorContextHasError(errors_)) break;
        continue;
      }
      if (offer.pushAdditionalPath) {
        if (PathManagerAdditionalDepth(pathManager_) >= kMaxArchiveNesting) continue;
        if (!PathManagerPushJoinedAdditionalPath(pathManager_, name)) {
          ErrorContextSetError(errors_, StemMessage(StemText::kPathPush, module_.moduleName));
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
            ErrorContextSetError(errors_, StemMessage(StemText::kPathPop, module_.moduleName));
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
    pathManager_->moduleName = module_.moduleName;
    // Members kept as stored are copied here, as FileOutput keeps them; a
    // damaged one too: its bytes are whole inside this archive.
    if (pipeline_ != nullptr && !choices_.raw && StreamReadableOnWorkers(item_.item.stream.get())) {
      item_.ahead.reset();
      if (item_.item.bytes.data() == nullptr) copiedThroughWindows_ = true;
      if (!PipelineCopy(pipeline_, pathManager_, name, std::move(item_.item), itemTime,
                        module_.moduleName, errors_)) {
        ErrorContextSetError(errors_, StemMessage(StemText::kOutput, module_.moduleName));
      }
      return;
    }
    PipelineCommitAll(pipeline_);
    if (!FileOutput(pathManager_, name, item_.item.stream.get(), item_.item.Size(), itemTime,
                    sink_, errors_)) {
      ErrorContextSetError(errors_, StemMessage(StemText::kOutput, module_.moduleName));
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
    ProgressSinkLog(sink_, note.message, ErrorContextTopName(errors_));
    ErrorContextClearError(errors_);
    const NestedOffer* offer = nullptr;
    for (const NestedOffer& candidate : module_.offers) {
      if (std::strcmp(candidate.module->moduleName, note.module) == 0) offer = &candidate;
    }
    // Members kept as stored are no pictures: only an archive is salvaged.
    if (!note.salvage || offer == nullptr || (choices_.raw && !offer->pushAdditionalPath)) {
      return true;
    }
    if (offer->pushAdditionalPath) {
      if (!PathManagerPushJoinedAdditionalPath(pathManager_, item_.name.get())) {
        ErrorContextSetError(errors_, StemMessage(StemText::kPathPush, module_.moduleName));
        return false;
      }
      ++item_.pathsPushed;
    }
    if (!ModuleSalvage(*offer->module, item_.name.get(), stream, size, itemTime, pathManager_,
                       sink_, errors_)) {
      // The salvage could not begin; the member is still copied as stored.
      ProgressSinkLog(sink_, ErrorContextMessage(errors_), ErrorContextTopName(errors_));
      ErrorContextClearError(errors_);
    }
    while (item_.pathsPushed > 0) {
      if (!PathManagerPopAdditionalPath(pathManager_)) {
        ErrorContextSetError(errors_, StemMessage(StemText::kPathPop, module_.moduleName));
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
                      itemTime, pathManager_, sink_, errors_, &handled);
    return handled;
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
                  archive.moduleName);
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
        NameSelectionCheck(choices_.selection, PathManagerMemberPath(pathManager_));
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
    if (pipeline_ == nullptr || count < 2) return;
    bool picturesInside = false;
    for (const NestedOffer& offer : module_.offers) {
      if (offer.module->decodesAhead) picturesInside = true;
    }
    if (!picturesInside) return;
    const uint32_t window = PipelineDecodeWindow(pipeline_);
    if (window == 0) return;
    auto* staged = new (std::nothrow) StagedItem[window];
    if (staged == nullptr) return;
    for (uint32_t k = 0; k < window; ++k) {
      staged[k].errors = ErrorContextCreate(0);
      if (staged[k].errors == nullptr) {
        for (uint32_t m = 0; m < k; ++m) ErrorContextDestroy(staged[m].errors);
        delete[] staged;
        return;
      }
      ErrorContextSetPixelLimit(staged[k].errors, ErrorContextPixelLimit(errors_));
    }
    staged_.reset(staged);
    window_ = window;
  }

  void StageUpTo(uint32_t i, uint32_t count) {
    if (staged_ == nullptr) return;
    for (; nextStaged_ < count && nextStaged_ < i + window_; ++nextStaged_) {
      Stage(nextStaged_);
    }
  }

  void Stage(uint32_t j) {
    StagedItem& staged = staged_[j % window_];
    staged.Release();
    staged.name = DecoderObjectItemName(decoder_, j);
    if (staged.name == nullptr) return;
    staged.hasTime = DecoderObjectItemTime(decoder_, &staged.time, j) != 0;
    ErrorContextClearError(staged.errors);
    // A member not chosen is not read ahead either; one only looked into
    // for what it holds, or kept as stored, is no picture to decode ahead.
    const MemberChoice choice = ChoiceOf(staged.name.get(), j);
    if (choice == MemberChoice::kSkip) return;
    staged.extracted = DecoderObjectExtractItem(decoder_, j, &staged.item, staged.errors);
    if (!staged.extracted || staged.item.kind != ItemKind::kData) return;
    if (choice != MemberChoice::kTake || choices_.raw) return;
    const int k = AheadOffer(staged.item);
    if (k < 0) return;
    staged.ahead.reset(DecodeAheadStart(pipeline_, *module_.offers[k].module, staged.name.get(),
                                        staged.item.stream.get(), staged.item.Size(),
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
    if (staged_ == nullptr) return;
    for (uint32_t k = 0; k < window_; ++k) staged_[k].Release();
  }

  bool PopPaths() {
    for (; item_.membersPushed > 0; --item_.membersPushed) {
      (void)PathManagerPopMemberPath(pathManager_);
    }
    while (item_.pathsPushed > 0) {
      if (!PathManagerPopAdditionalPath(pathManager_)) {
        ErrorContextSetError(errors_, StemMessage(StemText::kPathPop, module_.moduleName));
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
        ErrorContextSetError(errors_, StemMessage(StemText::kNamePop, module_.moduleName));
        item_.namesPushed = 0;
        return false;
      }
      --item_.namesPushed;
    }
    return true;
  }

  DecoderObject* decoder_;
  const ModuleRow& module_;
  PathManager* pathManager_;
  ProgressSink* sink_;
  ErrorContext* errors_;
  Pipeline* pipeline_;  // none on one thread
  OutputChoices choices_;
  ItemState item_;
  std::unique_ptr<StagedItem[]> staged_;  // a ring of window_ items; none on one thread
  uint32_t window_ = 0;
  uint32_t nextStaged_ = 0;
  bool copiedThroughWindows_ = false;
};

}  // namespace

int ItemLoopRun(DecoderObject* decoder, const ModuleRow& module, PathManager* pathManager,
                ProgressSink* progressSink, ErrorContext* errorContext) {
  if (decoder == nullptr || pathManager == nullptr || progressSink == nullptr) return 0;
  ItemLoop loop(decoder, module, pathManager, progressSink, errorContext);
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
