#include <cstring>
#include <memory>

#include "core/memory.h"
#include "core/message.h"
#include "core/name_glob.h"
#include "core/path_manager.h"
#include "core/sjis.h"
#include "core/stream.h"
#include "job/decode_ahead.h"
#include "job/job.h"
#include "job/module_table.h"
#include "job/output_sink.h"
#include "job/read_ahead.h"
#include "output/file_output.h"
#include "platform/platform.h"

namespace norvane {

namespace {

// An input file opened before its turn, with its decoding begun on a worker
// when a picture module may take it. Opening and the checks that decline
// touch nothing but the file, so it is the file its turn would have opened.
struct StagedFile {
  TextHolder path;
  StreamHolder stream;
  bool opened = false;
  DecodeAheadHolder ahead;  // reads the stream, so it goes first
  const ModuleRow* aheadModule = nullptr;

  void Release() {
    ahead.reset();
    aheadModule = nullptr;
    stream.reset();
    path.reset();
    opened = false;
  }
};

// One job's run over its input files; the members are what every file needs.
class ExtractionRun {
 public:
  ExtractionRun(Job* job, OutputSink* output)
      : errors_(job->errorContext.get()),
        sink_(job->progressSink.get()),
        list_(&job->inputList),
        choices_(&job->settings) {
    run_.settings = job->settings;
    run_.pixelLimit = job->maxPixels;
    run_.reporter = sink_;
    run_.paths = &paths_;
    run_.errors = errors_;
    run_.output = output;
  }

  // Steps up to the end of the loop; the caller frees the job afterwards.
  void Run(const char* outputRoot) {
    const uint32_t count = InputListCount(list_);
    ProgressSinkSetFileTotal(sink_, count);
    ProgressSinkAddItemTotal(sink_, 0);

    if (!PathManagerInit(&paths_)) {
      RunLog(run_,
                      SJIS_TEXT("パス管理オブジェクトの初期化に失敗しました(抽出スレッド最上位)"),
                      nullptr);
      return;
    }
    pathsReady_ = true;
    if (!SetRoot(outputRoot)) {
      RunLog(
          run_,
          SJIS_TEXT(
              "実行ファイルの置かれているディレクトリの取得に失敗しました(抽出スレッド最上位)"),
          nullptr);
      return;
    }
    StartStaging(count);
    for (uint32_t i = 0; i < count; ++i) {
      if (!ConvertFile(i, count)) break;
    }
    // What was opened ahead goes before the pipeline its workers belong to.
    for (StagedFile& staged : staged_) staged.Release();
    current_.Release();
  }

  ~ExtractionRun() {
    if (pathsReady_) PathManagerRelease(&paths_);
  }

 private:
  bool SetRoot(const char* outputRoot) {
    if (outputRoot != nullptr) return PathManagerSetRoot(&paths_, outputRoot) != 0;
    TextHolder folder(ExecutableFolder());
    return folder != nullptr && PathManagerSetRoot(&paths_, folder.get()) != 0;
  }

  // Offers the stream to one module; false when the error context holds an
  // error afterwards, which ends the offers for this file.
  bool Offer(const ModuleRow& row, const char* relativeName, Stream* stream, bool* handled) {
    if (&row == current_.aheadModule) {
      return DecodeAheadOffer(current_.ahead.get(), run_, handled) != 0;
    }
    return ModuleOffer(row, relativeName, stream, kWholeStream, nullptr, run_,
                       handled) != 0;
  }

  // Offers the stream to every module of group while none handled it; those
  // before the one decoding ahead were certain to decline.
  bool OfferGroup(ModuleGroup group, const char* relativeName, Stream* stream, bool* handled) {
    bool beforeAhead = current_.aheadModule != nullptr;
    for (const ModuleRow& row : TopLevelModules()) {
      if (&row == current_.aheadModule) beforeAhead = false;
      if (row.group != group || *handled || beforeAhead) continue;
      if (!Offer(row, relativeName, stream, handled)) return false;
    }
    return true;
  }

  // With several threads the files of a batch are opened a window ahead,
  // and the pictures among them decoded on the workers meanwhile.
  void StartStaging(uint32_t count) {
    const uint32_t window = run_.output->DecodeWindow();
    if (window == 0 || count < 2) return;
    (void)staged_.Start(window);  // without room each file is opened at its turn
  }

  void StageUpTo(uint32_t i, uint32_t count) {
    staged_.StageUpTo(i, count, [this](uint32_t j, StagedFile& staged) { Stage(j, staged); });
  }

  void Stage(uint32_t j, StagedFile& staged) {
    staged.Release();
    staged.path.reset(InputListFullPath(list_, j));
    if (staged.path == nullptr) return;
    staged.stream.reset(FileStreamCreate());
    if (staged.stream == nullptr) return;
    staged.opened = StreamOpen(staged.stream.get(), staged.path.get(), StreamAccessRead,
                               StreamOpenExisting) != 0;
    if (!staged.opened || !StreamReadableOnWorkers(staged.stream.get())) return;
    // The pictures in flight bound what is decoded ahead.
    if (!run_.output->RoomAhead()) return;
    for (const ModuleRow& row : TopLevelModules()) {
      const AheadStep step = AheadStepFor(row, staged.stream.get(), kWholeStream);
      if (step == AheadStep::kDeclines) continue;
      if (step == AheadStep::kDecodeHere) {
        const char* relativeName = staged.path.get() + InputListBaseLength(list_);
        // A file not chosen, or kept as stored, is no picture to decode.
        if (choices_->raw || !Selected(relativeName, j)) return;
        staged.ahead.reset(DecodeAheadStart(run_.output, row, relativeName, staged.stream.get(),
                                            kWholeStream, nullptr, errors_));
        if (staged.ahead != nullptr) staged.aheadModule = &row;
      }
      return;
    }
  }

  // A file that is no archive, in a run that keeps members as stored: when a
  // module recognises it, it is written as it is.
  bool CopyRecognised(const char* relativeName, Stream* stream, bool* handled) {
    for (const ModuleRow& row : TopLevelModules()) {
      if (row.group != ModuleGroup::kConvert || *handled) continue;
      DecoderHolder decoder(row.create(relativeName, stream, kWholeStream, nullptr, errors_),
                            DecoderDestroyer{errors_});
      *handled = decoder != nullptr;
      decoder.reset();
      if (ErrorContextHasError(errors_)) return false;
    }
    if (*handled &&
        !FileOutput(&paths_, relativeName, stream, kWholeStream, nullptr, run_.settings, sink_,
                    errors_) &&
        !ErrorContextHasError(errors_)) {
      ErrorContextSetError(errors_, SJIS_TEXT("データの出力エラー(抽出スレッド最上位)"));
    }
    return true;
  }

  // The module whose damage note the error context holds, or none.
  const ModuleRow* NotedModule() const {
    const DamageNote* note = ErrorContextDamage(errors_);
    return note != nullptr ? FindModule(note->module) : nullptr;
  }

  enum class Damage { kNone, kTold, kStop };

  // A file no module took that one said was damaged: the note takes the
  // place of the unsupported line, and what the module can salvage of it is
  // written where its conversion would have written. kStop: the relative
  // directory could not be set, which ends the job as it does above.
  Damage TellDamage(const char* relativeName, Stream* stream) {
    const DamageNote* held = ErrorContextDamage(errors_);
    const ModuleRow* module = NotedModule();
    if (held == nullptr || module == nullptr) return Damage::kNone;
    const DamageNote note = *held;
    if (!DamageWorthTelling(note, stream, kWholeStream)) return Damage::kNone;
    RunLog(run_, note.message, ErrorContextTopName(errors_));
    ErrorContextClearError(errors_);
    // A picture kept as stored is no picture to salvage.
    if (!note.salvage || (choices_->raw && module->group == ModuleGroup::kConvert)) {
      return Damage::kTold;
    }
    PathManagerClearRelativeDirs(&paths_);
    const bool archive = module->group == ModuleGroup::kArchive;
    const char* folder = archive ? relativeName : "convert";
    if (!PathManagerPushRelativeDir(&paths_, folder)) {
      RunLog(
          run_,
          archive ? SJIS_TEXT("アーカイブ用相対ディレクトリの設定に失敗しました(抽出スレッド最上位)")
                  : SJIS_TEXT("相対ディレクトリの設定に失敗しました(抽出スレッド最上位)"),
          folder);
      return Damage::kStop;
    }
    (void)ModuleSalvage(*module, relativeName, stream, kWholeStream, nullptr, run_);
    return Damage::kTold;
  }

  // Whether the selection takes a file that is no archive, by its own name.
  bool Selected(const char* relativeName, uint32_t input) const {
    const char* own = relativeName + (SjisFindLast(relativeName, '\\') + 1);
    return NameSelectionCheckAt(choices_->selection, own, input, nullptr, 0).selected;
  }

  // One input file; false when the job must stop.
  bool ConvertFile(uint32_t i, uint32_t count) {
    current_.Release();
    bool handled = false;
    ProgressSinkWaitWhilePaused(sink_);
    ErrorContextClearError(errors_);
    PathManagerClearRelativeDirs(&paths_);
    PathManagerClearAdditionalPaths(&paths_);
    PathManagerClearMemberPaths(&paths_);
    paths_.frame = -1;
    paths_.moduleName = nullptr;
    paths_.input = i;
    ErrorContextClearNames(errors_);

    if (RunAbortRequested(run_)) {
      RunLog(run_, SJIS_TEXT("ユーザによる中断が発生しました"), nullptr);
      return false;
    }
    StageUpTo(i, count);
    StagedFile* staged = staged_.At(i);
    TextHolder path(staged != nullptr ? std::move(staged->path) : TextHolder(InputListFullPath(list_, i)));
    if (path == nullptr) {
      RunLog(
          run_, SJIS_TEXT("入力ファイルパス用のメモリが確保できませんでした(抽出スレッド最上位)"),
          nullptr);
      return false;
    }
    RunShowSource(run_, path.get());

    StreamHolder stream(staged != nullptr ? std::move(staged->stream) : StreamHolder(FileStreamCreate()));
    // The decoding ahead reads the stream: whatever the way out, it goes first.
    struct AheadGoesFirst {
      StagedFile& file;
      ~AheadGoesFirst() { file.Release(); }
    } aheadGoesFirst{current_};
    if (stream == nullptr) {
      RunLog(run_,
                      SJIS_TEXT("ファイルストリームが作成できませんでした(抽出スレッド最上位)"),
                      nullptr);
      return false;
    }
    const bool opened = staged != nullptr
                            ? staged->opened
                            : StreamOpen(stream.get(), path.get(), StreamAccessRead,
                                         StreamOpenExisting) != 0;
    if (staged != nullptr) {
      current_.ahead = std::move(staged->ahead);
      current_.aheadModule = staged->aheadModule;
      staged->Release();
    }
    if (!opened) {
      // One file that is locked, gone or no regular file must not cost the
      // rest of the batch: it is named, counted as done and passed over.
      RunLog(run_, SJIS_TEXT("ファイルが開けませんでした(抽出スレッド最上位)"),
                      path.get());
      ProgressSinkAddFilesDone(sink_, 1);
      return true;
    }
    if (!ErrorContextPushName(errors_, path.get())) {
      RunLog(run_, SJIS_TEXT("エラーファイル名の設定に失敗しました(抽出スレッド最上位)"),
                      path.get());
      return false;
    }
    const char* relativeName = path.get() + InputListBaseLength(list_);

    if (!PathManagerPushRelativeDir(&paths_, relativeName)) {
      RunLog(
          run_, SJIS_TEXT("アーカイブ用相対ディレクトリの設定に失敗しました(抽出スレッド最上位)"),
          relativeName);
      return false;
    }
    if (OfferGroup(ModuleGroup::kArchive, relativeName, stream.get(), &handled)) {
      (void)PathManagerPopRelativeDir(&paths_);
      if (!handled && !Selected(relativeName, i)) {
        // Not chosen: neither decoded nor named as unsupported. An archive
        // that was damaged is still one whose members were chosen.
        if (NotedModule() == nullptr || NotedModule()->group != ModuleGroup::kArchive) {
          handled = true;
        }
      } else if (!handled) {
        if (!PathManagerPushRelativeDir(&paths_, "convert")) {
          RunLog(run_,
                          SJIS_TEXT("相対ディレクトリの設定に失敗しました(抽出スレッド最上位)"),
                          "convert");
          return false;
        }
        if (choices_->raw) {
          (void)CopyRecognised(relativeName, stream.get(), &handled);
        } else {
          (void)OfferGroup(ModuleGroup::kConvert, relativeName, stream.get(), &handled);
        }
      }
    }

    if (!ErrorContextHasError(errors_) && !handled) {
      switch (TellDamage(relativeName, stream.get())) {
        case Damage::kNone:
          RunLog(run_, SJIS_TEXT("対応していないファイルです"),
                          ErrorContextTopName(errors_));
          break;
        case Damage::kTold: break;
        case Damage::kStop: return false;
      }
    }
    if (ErrorContextHasError(errors_)) {
      RunLog(run_, ErrorContextMessage(errors_), ErrorContextTopName(errors_));
    }
    current_.Release();
    stream.reset();
    path.reset();
    ProgressSinkAddFilesDone(sink_, 1);
    return true;
  }

  ErrorContext* errors_;
  ProgressSink* sink_;
  InputList* list_;
  const OutputSettings* choices_;
  PathManager paths_{};
  bool pathsReady_ = false;
  RunContext run_;
  ReadAheadRing<StagedFile> staged_;  // inactive on one thread
  StagedFile current_;  // the decoding ahead of the file at its turn
};

}  // namespace

void ExtractionThreadMain(void* argument) {
  auto* job = static_cast<Job*>(argument);
  if (job == nullptr) return;
  // The decoders find the job's pixel limit in the ErrorContext they are given.
  ErrorContextSetPixelLimit(job->errorContext.get(), job->maxPixels);
  {
    // The sink of the run's outputs is chosen once: pipelined with more than
    // one thread. It is gone, everything committed, before the job's
    // records go.
    OutputSink* output = OutputSinkCreate(job->jobs, job->progressSink.get(),
                                          job->settings.plan != nullptr, job->memoryBudget);
    {
      ExtractionRun run(job, output);
      run.Run(job->outputRoot.get());
    }
    OutputSinkDestroy(output);
  }
  // The records go in this order, and the finished callback is the last word
  // the front end hears from the job.
  job->errorContext.reset();
  InputListRelease(&job->inputList);
  std::unique_ptr<ProgressSink, ProgressSinkDestroyer> sink = std::move(job->progressSink);
  ProgressSinkFinished(sink.get());
  sink.reset();
  JobDestroy(job);
}

}  // namespace norvane
