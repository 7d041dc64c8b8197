// The top-level module table: every input file is offered to these create
// functions in order.
#pragma once

#include <span>

#include "job/expand_object.h"

namespace norvane {

enum class ModuleGroup {
  kArchive,  // relative directory: the input file's relative name
  kConvert,  // relative directory: "convert"
};

struct ModuleRow {
  ModuleGroup group;
  const char* moduleName;
  ExpandObjectCreateFn create;
};

std::span<const ModuleRow> TopLevelModules();

// The create functions, one per module (declared here so the table and the
// container modules can name them).
ExpandObject* AosExpandObjectCreate(const char* name, Stream* stream, uint64_t length,
                                    const FileTime* itemTime, ErrorContext* errorContext);
ExpandObject* DpkExpandObjectCreate(const char* name, Stream* stream, uint64_t length,
                                    const FileTime* itemTime, ErrorContext* errorContext);
ExpandObject* AbmExpandObjectCreate(const char* name, Stream* stream, uint64_t length,
                                    const FileTime* itemTime, ErrorContext* errorContext);
ExpandObject* DbmExpandObjectCreate(const char* name, Stream* stream, uint64_t length,
                                    const FileTime* itemTime, ErrorContext* errorContext);
ExpandObject* DwvExpandObjectCreate(const char* name, Stream* stream, uint64_t length,
                                    const FileTime* itemTime, ErrorContext* errorContext);

}  // namespace norvane
