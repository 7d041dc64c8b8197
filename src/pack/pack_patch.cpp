#include "core/message.h"
#include "pack/pack_internal.h"

namespace norvane {

int PackPatch(const PackRequest& request, ErrorContext* errorContext) {
  (void)request;
  ErrorContextSetError(errorContext, SJIS_TEXT("未実装"));
  return 0;
}

}  // namespace norvane
