/*
 * Entry points that check for null before the virtual calls: a null object, or for expanding a
 * null path manager or progress sink, gives 0 with no error recorded.
 */
#include "job/expand_object.h"

namespace norvane {

int ExpandObjectExpand(ExpandObject* object, PathManager* pathManager, ProgressSink* progressSink,
                       ErrorContext* errorContext) {
  if (object == nullptr || pathManager == nullptr || progressSink == nullptr) return 0;
  return object->Expand(pathManager, progressSink, errorContext);
}

int ExpandObjectDestroy(ExpandObject* object, ErrorContext* errorContext) {
  if (object == nullptr) return 0;
  return object->Destroy(errorContext);
}

}  // namespace norvane
