/*
 * Runs a job's normal extraction on the calling thread with an output plan installed, and turns
 * what the plan and the progress sink are told into rows for a listener. JobPlan builds the job,
 * hooks a PlanWalk into its sink and settings, then runs the extraction. The walk remembers the
 * names taken and the input file last shown, so each row carries the input it came from. The
 * result depends on the log lines seen on the way.
 */
#include "job/plan.h"

#include <cstring>
#include <utility>

#include "core/memory.h"
#include "core/message.h"
#include "core/name_map.h"
#include "core/sjis.h"
#include "job/job.h"
#include "platform/platform.h"

namespace norvane {

namespace {

const char* OpenFailedText() { return SJIS_TEXT("ファイルが開けませんでした(抽出スレッド最上位)"); }

// The plan and the sink both hold this object's address as their user pointer, so it must stay in
// place until the extraction has returned.
class PlanWalk {
 public:
  PlanWalk(const PlanListener& listener, ProgressSink* sink) : listener_(listener) {
    // Two texts that the system takes for one name are one name here too.
    plan_.planned = [](void* user, const char* path) {
      TextHolder form(platform::SystemNameForm(path));
      const int* kind = form != nullptr ? static_cast<PlanWalk*>(user)->names_.Find(form.get())
                                        : nullptr;
      // A path reserved as a file gives 1, as a folder 2, and one not reserved gives 0; so does a
      // path whose system form could not be made.
      return kind != nullptr ? *kind : 0;
    };
    plan_.reserve = [](void* user, const char* path, bool folder) {
      TextHolder form(platform::SystemNameForm(path));
      return form != nullptr && static_cast<PlanWalk*>(user)->names_.Add(form.get(), folder ? 2 : 1)
                 ? 1
                 : 0;
    };
    plan_.row = [](void* user, const PlannedRow& row) {
      static_cast<PlanWalk*>(user)->Output(row);
    };
    if (listener.check != nullptr) {
      plan_.check = [](void* user, const PlannedRow& row, ContentWriter& writer) {
        // May run on a worker thread: it reads only listener_, which stays unchanged after
        // construction.
        const PlanListener& outer = static_cast<PlanWalk*>(user)->listener_;
        return outer.check(outer.user, row, writer);
      };
    }
    if (listener.archive != nullptr) {
      plan_.archive = [](void* user, const uint32_t* index, uint32_t depth, const char* folder,
                         const char* moduleName) {
        const PlanListener& outer = static_cast<PlanWalk*>(user)->listener_;
        outer.archive(outer.user, index, depth, folder, moduleName);
      };
    }
    if (listener.member != nullptr) {
      plan_.member = [](void* user, const uint32_t* index, uint32_t depth, const char* namePath,
                        uint64_t size) {
        const PlanListener& outer = static_cast<PlanWalk*>(user)->listener_;
        outer.member(outer.user, index, depth, namePath, size);
      };
    }
    plan_.emptyRoot = listener.emptyRoot;
    plan_.user = this;
    // The source shown is the input file of the rows that follow; the log
    // lines become rows. Both still reach whoever listened before.
    showSource_ = sink->showSource;
    sink->showSource = {&ShowSourceThunk, this};
    sink->log = {&LogThunk, this};
  }

  const OutputPlan* Plan() const { return &plan_; }
  bool AllReadable() const { return allReadable_; }

 private:
  static void ShowSourceThunk(void* user, const char* text) {
    auto* self = static_cast<PlanWalk*>(user);
    // Copied because later rows point at it. The next source replaces the copy, so a listener must
    // duplicate an input name it wants to keep.
    self->input_.reset(TextDuplicate(text));
    if (self->showSource_.callback != nullptr) {
      self->showSource_.callback(self->showSource_.user, text);
    }
  }

  static void LogThunk(void* user, const char* message, const char* name) {
    auto* self = static_cast<PlanWalk*>(user);
    // A line without a name is the job's own failure or the user's abort:
    // an input was not read either way.
    if (name == nullptr || (message != nullptr && std::strcmp(message, OpenFailedText()) == 0)) {
      self->allReadable_ = false;
    }
    // A log row has no output path, and its kind is only a filler: a listener tells it from an
    // output by the null path.
    PlannedOutput row{self->input_.get(), nullptr, PlannedKind::kMember, kPlannedSizeUnknown,
                      nullptr, -1, message, name, nullptr, 0, nullptr, 0, {}, {}};
    self->listener_.row(self->listener_.user, row);
  }

  void Output(const PlannedRow& planned) {
    PlannedKind kind = planned.kind;
    // A member's bytes written unchanged are a copy when they are no member.
    if (kind == PlannedKind::kMember && planned.member == nullptr) kind = PlannedKind::kCopy;
    PlannedOutput row{input_.get(),       planned.belowRoot,   kind,
                      planned.size,       planned.member,      planned.frame,
                      nullptr,            nullptr,             planned.memberIndex,
                      planned.memberDepth, planned.moduleName, planned.verdict,
                      planned.picture,    planned.sound};
    listener_.row(listener_.user, row);
  }

  PlanListener listener_;
  OutputPlan plan_{};
  NameMap<int> names_;  // the names taken: 1 a file, 2 a folder
  TextHolder input_;
  ProgressSlot<ProgressTextFn> showSource_{};
  // Only ever goes from true to false, so one unreadable input decides the result of the whole
  // walk.
  bool allReadable_ = true;
};

}  // namespace

int JobPlan(const JobRequest& request, const PlanListener& listener, JobListener* jobListener) {
  if (listener.row == nullptr) return 0;
  Job* job = nullptr;
  // A job that did not start gives 0, the same result as an unreadable input.
  if (JobBuild(request, jobListener, &job) != JobStatus::kStarted) return 0;
  PlanWalk walk(listener, job->progressSink.get());
  // Points into walk, which outlives the extraction below because both are in this scope.
  job->settings.plan = walk.Plan();
  ExtractionThreadMain(job);
  return walk.AllReadable() ? 1 : 0;
}

}  // namespace norvane
