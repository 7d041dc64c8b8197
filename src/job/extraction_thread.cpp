#include <cstring>

#include "core/memory.h"
#include "core/message.h"
#include "core/path_manager.h"
#include "core/sjis.h"
#include "core/stream.h"
#include "job/job.h"
#include "job/module_table.h"
#include "job/pipeline.h"
#include "platform/platform.h"

namespace norvane {

namespace {

// One job's run over its input files; the members are what every file needs.
class ExtractionRun {
 public:
  ExtractionRun(Job* job, ProgressSink* sink)
      : errors_(job->errorContext.get()),
        sink_(sink),
        list_(&job->inputList) {}

  // Steps up to the end of the loop; the caller frees the job afterwards.
  void Run(const char* outputRoot) {
    const uint32_t count = InputListCount(list_);
    ProgressSinkSetFileTotal(sink_, count);
    ProgressSinkAddItemTotal(sink_, 0);

    if (!PathManagerInit(&paths_)) {
      ProgressSinkLog(sink_,
                      SJIS_TEXT("パス管理オブジェクトの初期化に失敗しました(抽出スレッド最上位)"),
                      nullptr);
      return;
    }
    pathsReady_ = true;
    if (!SetRoot(outputRoot)) {
      ProgressSinkLog(
          sink_,
          SJIS_TEXT(
              "実行ファイルの置かれているディレクトリの取得に失敗しました(抽出スレッド最上位)"),
          nullptr);
      return;
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (!ConvertFile(i)) break;
    }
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
    return ModuleOffer(row, relativeName, stream, kWholeStream, nullptr, &paths_, sink_, errors_,
                       handled) != 0;
  }

  // Offers the stream to every module of group while none handled it.
  bool OfferGroup(ModuleGroup group, const char* relativeName, Stream* stream, bool* handled) {
    for (const ModuleRow& row : TopLevelModules()) {
      if (row.group != group || *handled) continue;
      if (!Offer(row, relativeName, stream, handled)) return false;
    }
    return true;
  }

  // One input file; false when the job must stop.
  bool ConvertFile(uint32_t i) {
    bool handled = false;
    ProgressSinkWaitWhilePaused(sink_);
    ErrorContextClearError(errors_);
    PathManagerClearRelativeDirs(&paths_);
    PathManagerClearAdditionalPaths(&paths_);
    ErrorContextClearNames(errors_);

    if (ProgressSinkAbortRequested(sink_)) {
      ProgressSinkLog(sink_, SJIS_TEXT("ユーザによる中断が発生しました"), nullptr);
      return false;
    }
    TextHolder path(InputListFullPath(list_, i));
    if (path == nullptr) {
      ProgressSinkLog(
          sink_, SJIS_TEXT("入力ファイルパス用のメモリが確保できませんでした(抽出スレッド最上位)"),
          nullptr);
      return false;
    }
    ProgressSinkShowSource(sink_, path.get());

    StreamHolder stream(FileStreamCreate());
    if (stream == nullptr) {
      ProgressSinkLog(sink_,
                      SJIS_TEXT("ファイルストリームが作成できませんでした(抽出スレッド最上位)"),
                      nullptr);
      return false;
    }
    if (!StreamOpen(stream.get(), path.get(), StreamAccessRead, StreamOpenExisting)) {
      // One file that is locked, gone or no regular file must not cost the
      // rest of the batch: it is named, counted as done and passed over.
      ProgressSinkLog(sink_, SJIS_TEXT("ファイルが開けませんでした(抽出スレッド最上位)"),
                      path.get());
      ProgressSinkAddFilesDone(sink_, 1);
      return true;
    }
    if (!ErrorContextPushName(errors_, path.get())) {
      ProgressSinkLog(sink_, SJIS_TEXT("エラーファイル名の設定に失敗しました(抽出スレッド最上位)"),
                      path.get());
      return false;
    }
    const char* relativeName = path.get() + InputListBaseLength(list_);

    if (!PathManagerPushRelativeDir(&paths_, relativeName)) {
      ProgressSinkLog(
          sink_, SJIS_TEXT("アーカイブ用相対ディレクトリの設定に失敗しました(抽出スレッド最上位)"),
          relativeName);
      return false;
    }
    if (OfferGroup(ModuleGroup::kArchive, relativeName, stream.get(), &handled)) {
      (void)PathManagerPopRelativeDir(&paths_);
      if (!handled) {
        if (!PathManagerPushRelativeDir(&paths_, "convert")) {
          ProgressSinkLog(sink_,
                          SJIS_TEXT("相対ディレクトリの設定に失敗しました(抽出スレッド最上位)"),
                          "convert");
          return false;
        }
        (void)OfferGroup(ModuleGroup::kConvert, relativeName, stream.get(), &handled);
      }
    }

    if (ErrorContextHasError(errors_)) {
      ProgressSinkLog(sink_, ErrorContextMessage(errors_), ErrorContextTopName(errors_));
    } else if (!handled) {
      ProgressSinkLog(sink_, SJIS_TEXT("対応していないファイルです"), ErrorContextTopName(errors_));
    }
    stream.reset();
    path.reset();
    ProgressSinkAddFilesDone(sink_, 1);
    return true;
  }

  ErrorContext* errors_;
  ProgressSink* sink_;
  InputList* list_;
  PathManager paths_{};
  bool pathsReady_ = false;
};

}  // namespace

void ExtractionThreadMain(void* argument) {
  auto* job = static_cast<Job*>(argument);
  if (job == nullptr) return;
  // The decoders find the job's pixel limit in the ErrorContext they are given.
  ErrorContextSetPixelLimit(job->errorContext.get(), job->maxPixels);
  {
    // More than one thread: the run reports through the pipeline, which is
    // gone, everything committed, before the job's records go.
    Pipeline* pipeline =
        job->jobs > 1 ? PipelineCreate(job->jobs, job->progressSink.get()) : nullptr;
    ExtractionRun run(job, pipeline != nullptr ? PipelineSink(pipeline) : job->progressSink.get());
    run.Run(job->outputRoot.get());
    PipelineDestroy(pipeline);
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
